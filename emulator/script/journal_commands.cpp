/*
 * Checks one journal entry against the script language: it must parse as exactly one command,
 * whose own journal use matches the kind given. An empty string means it passed.
 */
#include "emulator/script/journal_commands.h"

#include "emulator/script/grammar.h"
#include "emulator/script/language.h"
#include "emulator/script/runner.h"

namespace emulator {

std::string JournalCommandProblem(JournalKind kind, const std::string& text) {
    const std::string quoted = "\"" + text.substr(0, 40) + "\"";
    const ScriptParse parsed = ParseLine(ScriptLanguage(), text);
    if (!parsed.ok() || parsed.commands.size() != 1) {
        // A text that parses but holds no command has no parse error to append.
        return quoted + " is not a command" + (parsed.error.empty() ? std::string() : ": " + parsed.error);
    }
    const bool input = kind == JournalKind::kInput;
    if (JournalKindOf(parsed.commands.front()) != (input ? JournalUse::kInput : JournalUse::kOutput)) {
        return quoted + " is not journaled as an " + (input ? "input" : "output");
    }
    return {};
}

}  // namespace emulator
