// The scenario script's fuzz target (scripts, and lines from the control
// socket, come from outside): any bytes parse to commands in line order or
// to one error with a line number inside the text and no commands; a check
// written back as the script's reader describes it parses to the same check.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emulator/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    emulator::ScriptParse result = emulator::ParseScript(text);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (!result.ok()) {
        if (result.error_line < 1 || static_cast<std::size_t>(result.error_line) > lines || result.error.empty() ||
            !result.commands.empty()) {
            std::abort();
        }
        return 0;
    }
    int previous = 0;
    for (const emulator::Command& command : result.commands) {
        if (command.line <= previous || static_cast<std::size_t>(command.line) > lines) std::abort();
        previous = command.line;
        if (command.kind != emulator::CommandKind::kExpect) continue;
        const emulator::Condition& condition = command.condition;
        // Paths are written unquoted; texts holding a quote cannot be quoted.
        if (condition.kind == emulator::CheckKind::kFileSha256 || condition.kind == emulator::CheckKind::kFileSame ||
            condition.kind == emulator::CheckKind::kScreen || condition.text.find('"') != std::string::npos ||
            condition.text2.find('"') != std::string::npos) {
            continue;
        }
        std::string described = emulator::Describe(condition);
        emulator::ScriptParse again = emulator::ParseScript("expect " + described);
        if (!again.ok() || again.commands.size() != 1 || emulator::Describe(again.commands[0].condition) != described) {
            std::abort();
        }
    }
    return 0;
}
