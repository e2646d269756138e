// The script's grammar: a text into commands, each line by the row its first
// word names (emulator/script/table.h); a condition by the row its word
// names. One command a line; `#` at the start of a line (after blanks) makes
// it a comment, and blank lines are skipped. The first line that does not
// parse is the script's error, and then no command is kept.
#ifndef EMULATOR_SCRIPT_GRAMMAR_H
#define EMULATOR_SCRIPT_GRAMMAR_H

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/script/table.h"

namespace emulator {

struct ScriptParse {
    std::vector<Command> commands;
    int error_line = 0;  // 0: every line parsed
    std::string error;
    bool ok() const { return error_line == 0; }
};

ScriptParse ParseScript(const Language& language, std::string_view text);
// One line alone (the control socket's); its number is 1.
ScriptParse ParseLine(const Language& language, std::string_view line);

// `words` as a condition (with `not` first when `with_value`), with its value
// (`expect`, `wait-until`) or without it (`query`).
bool ParseCondition(const Language& language, std::span<const Word> words, bool with_value, Condition* condition,
                    std::string* error);

}  // namespace emulator

#endif
