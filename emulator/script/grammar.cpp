/*
 * Splits a script into lines and hands each one to the row that its first word names, collecting
 * the commands or stopping at the first error. The language tables supply the rows, and a row's
 * own parse function reads the arguments, so this code knows no single command. A single line
 * takes the same path as a whole script. Conditions are parsed by a separate entry that looks up a
 * condition row in the same way.
 */
#include "emulator/script/grammar.h"

namespace emulator {

// `negated` is set here but not reset, so the caller must pass a fresh Condition. One leading
// `not` is taken off; a second is looked up as a condition's name.
bool ParseCondition(const Language& language, std::span<const Word> words, bool with_value, Condition* condition,
                    std::string* error) {
    if (words.empty()) {
        *error = "expected a condition (" + language.ConditionList(with_value, with_value) + ")";
        return false;
    }
    if (with_value && words[0].Is("not")) {
        condition->negated = true;
        words = words.subspan(1);
        if (words.empty()) {
            *error = "expected a condition after \"not\"";
            return false;
        }
    }
    // A quoted word is text and does not name a condition, even when its letters match a row.
    const ConditionRow* row = words[0].quoted ? nullptr : language.FindCondition(words[0].text);
    if (row == nullptr) {
        // After a `not` the message does not offer another one.
        const bool not_may_lead = with_value && !condition->negated;
        *error = "unknown condition \"" + words[0].text + "\" (" + language.ConditionList(with_value, not_may_lead) +
                 ")";
        return false;
    }
    condition->row = row;
    return row->parse(ConditionWords{*row, words.subspan(1), with_value, error}, &condition->value);
}

namespace {

// `line` from the command's word on. A comment after the command is no part
// of it, unless its row takes the rest of the line as text: then the line is
// read whole.
bool ParseCommand(const Language& language, std::string_view line, Command* command, std::string* error) {
    // The row decides whether a comment counts as text, but the row is known only after the first
    // word is read, so the line is first split without its comment. ParseScript passes a line that
    // starts with neither a blank nor `#`, which is what makes words[0] available.
    std::string_view before_comment = line.substr(0, CommentStart(line));
    std::vector<Word> words;
    if (!SplitWords(before_comment, &words, error)) return false;
    const CommandRow* row = language.FindCommand(words[0].text);
    if (row == nullptr) {
        *error = "unknown command \"" + words[0].text + "\" (" + language.CommandList() + ")";
        return false;
    }
    if (row->trailing_comment == TrailingComment::kText && before_comment.size() != line.size()) {
        words.clear();
        if (!SplitWords(line, &words, error)) return false;
    } else {
        line = before_comment;
    }
    command->row = row;
    command->text = std::string(line);
    // A carriage return is dropped for every row, but trailing blanks stay when the row takes
    // text, where they may matter. For other rows `cmd a  # note` is kept as `cmd a`.
    while (!command->text.empty() && (command->text.back() == '\r' || (row->trailing_comment != TrailingComment::kText &&
                                                                     (command->text.back() == ' ' || command->text.back() == '\t')))) {
        command->text.pop_back();
    }
    return row->parse(CommandWords{*row, line, words, language, error}, &command->arguments);
}

}  // namespace

ScriptParse ParseScript(const Language& language, std::string_view text) {
    ScriptParse result;
    int number = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        ++number;
        std::size_t first = line.find_first_not_of(" \t\r");
        std::string error;
        // This comes before the comment test, so a NUL inside a comment is an error too.
        if (line.find('\0') != std::string_view::npos) {
            error = "a NUL character";
        } else if (first != std::string_view::npos && line[first] != '#') {
            Command command;
            command.line = number;
            if (ParseCommand(language, line.substr(first), &command, &error)) {
                result.commands.push_back(std::move(command));
            }
        }
        // Failure is recognised by the message and not by ParseCommand's result, so a row's parse
        // function that returns false must also set the error.
        if (!error.empty()) {
            result.commands.clear();
            result.error_line = number;
            result.error = std::move(error);
            return result;
        }
        if (end == text.size()) break;
        at = end + 1;
    }
    return result;
}

ScriptParse ParseLine(const Language& language, std::string_view line) {
    // Even a trailing newline is refused, so the loop in ParseScript runs once and yields at most
    // one command.
    if (line.find('\n') != std::string_view::npos) {
        ScriptParse result;
        result.error_line = 1;
        result.error = "more than one line";
        return result;
    }
    return ParseScript(language, line);
}

}  // namespace emulator
