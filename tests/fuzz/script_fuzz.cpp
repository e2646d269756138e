// The scenario script parser's fuzz target: any bytes parse to commands or to
// one error with a line number inside the text and no commands; every command
// parsed has its line, in order, and the fields its kind needs; a check
// written back as the reader describes it parses to the same check; and the
// same text parses the same way again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emulator/script.h"

namespace {

#define CHECK(condition)                                                                            \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "script_fuzz: %s failed at line %d\n", #condition, __LINE__);      \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

constexpr std::uint64_t kDayMilliseconds = 24ull * 60 * 60 * 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    emulator::ScriptParse parse = emulator::ParseScript(text);
    int lines = 1;
    for (char c : text) lines += c == '\n';
    if (!parse.ok()) {
        CHECK(parse.error_line >= 1 && parse.error_line <= lines);
        CHECK(!parse.error.empty());
        CHECK(parse.commands.empty());
    }
    int previous = 0;
    for (const emulator::Command& command : parse.commands) {
        CHECK(command.line > previous && command.line <= lines);
        previous = command.line;
        switch (command.kind) {
            case emulator::CommandKind::kWait: CHECK(command.number <= kDayMilliseconds); break;
            case emulator::CommandKind::kType:
            case emulator::CommandKind::kScreenshot:
            case emulator::CommandKind::kDumpFlash:
            case emulator::CommandKind::kTrace:
            case emulator::CommandKind::kVcd:
            case emulator::CommandKind::kFiles: CHECK(!command.text.empty()); break;
            case emulator::CommandKind::kControlClick:
            case emulator::CommandKind::kControlSelect: CHECK(command.number <= 0xFFFF); break;
            case emulator::CommandKind::kStation: {
                // Every change names a channel of the plan; an added station
                // lies on it with a level the line-up allows.
                const emulator::StationChange& change = command.station;
                CHECK(change.channel != nullptr);
                if (change.action == emulator::StationChange::Action::kAdd) {
                    CHECK(change.station.channel == change.channel && !change.station.name.empty());
                    CHECK(std::llabs(change.station.carrier_khz - change.channel->carrier_khz) <= 4000);
                    CHECK(change.station.level_dbuv >= 0 && change.station.level_dbuv <= 120);
                }
                if (change.action == emulator::StationChange::Action::kSet) {
                    CHECK(change.level_dbuv.has_value() || change.offset_khz.has_value());
                    CHECK(!change.level_dbuv || (*change.level_dbuv >= 0 && *change.level_dbuv <= 120));
                    CHECK(!change.offset_khz || std::llabs(*change.offset_khz) <= 4000);
                }
                break;
            }
            case emulator::CommandKind::kPress: CHECK(!command.text.empty()); break;
            default: break;
        }
        if (command.kind != emulator::CommandKind::kExpect) continue;
        // Paths are written unquoted; a text holding a quote cannot be quoted.
        const emulator::Condition& condition = command.condition;
        if (condition.kind == emulator::CheckKind::kFileSha256 || condition.kind == emulator::CheckKind::kFileSame ||
            condition.kind == emulator::CheckKind::kScreen || condition.text.find('"') != std::string::npos ||
            condition.text2.find('"') != std::string::npos) {
            continue;
        }
        std::string described = emulator::Describe(condition);
        emulator::ScriptParse written = emulator::ParseScript("expect " + described);
        CHECK(written.ok() && written.commands.size() == 1);
        CHECK(emulator::Describe(written.commands[0].condition) == described);
    }
    emulator::ScriptParse again = emulator::ParseScript(text);
    CHECK(again.error_line == parse.error_line && again.error == parse.error);
    CHECK(again.commands.size() == parse.commands.size());
    return 0;
}
