/*
 * Finds the script language's rows by word and gives the rows' parse functions their shared
 * helpers for counting words, reading numbers and reporting errors. The helpers that fail write
 * the reason through `error` and return false, so a parser can return their result directly. The
 * description functions go through the condition's own row, which must therefore be set.
 */
#include "emulator/script/table.h"

#include <algorithm>

namespace emulator {

bool IsCheck(const Command& command) {
    return std::holds_alternative<Expectation>(command.arguments) || std::holds_alternative<Await>(command.arguments);
}

const Condition* QueryOf(const Command& command) {
    // The pointer returned points into the command itself, so it lasts only while the command and
    // its arguments do.
    const Question* question = std::get_if<Question>(&command.arguments);
    return question != nullptr ? &question->condition : nullptr;
}

bool CommandWords::Fail(std::string message) const {
    *error = std::move(message);
    return false;
}

bool CommandWords::Count(std::size_t count, std::string_view usage) const {
    // The message is built only on a mismatch; a right count leaves `error` untouched.
    return words.size() == count || Fail("expected \"" + std::string(usage) + "\"");
}

bool CommandWords::Count(std::size_t count) const { return Count(count, row.grammar); }

std::string_view CommandWords::Rest() const {
    std::string_view verb = words[0].text;
    std::size_t at = line.find(verb) + verb.size();
    // Only one blank is dropped, so a second one belongs to the text: "type  hi" gives " hi". A
    // line of the verb alone gives an empty text.
    if (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string_view text = line.substr(std::min(at, line.size()));
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

bool ConditionWords::Usage() const {
    if (with_value) return Fail("expected \"" + std::string(row.grammar) + "\"");
    // A query names what it asks about, never the value an expect would hold.
    return Fail("expected \"query " + std::string(row.query_grammar.empty() ? row.word : row.query_grammar) +
                "\" (a query takes the condition without its value)");
}

bool ConditionWords::Fail(std::string message) const {
    *error = std::move(message);
    return false;
}

bool ConditionWords::Number(std::size_t index, std::uint64_t limit, std::int64_t* value) const {
    std::uint64_t number = 0;
    // A failure here leaves both `value` and `error` as they were, so the caller must report it. A
    // quoted "5" is refused even though its text is a number.
    if (values[index].quoted || !ParseNumber(values[index].text, limit, &number)) return false;
    *value = static_cast<std::int64_t>(number);
    return true;
}

std::vector<std::string_view> ConditionWords::Choices() const {
    // Skips the word and the blank after it: for "mute on|off" that is 5 characters, leaving
    // "on|off". A grammar of the word alone is clamped to an empty rest and yields no choices.
    std::string_view rest = row.grammar.substr(std::min(row.grammar.size(), row.word.size() + 1));
    std::vector<std::string_view> choices;
    while (!rest.empty()) {
        std::size_t bar = rest.find('|');
        choices.push_back(rest.substr(0, bar));
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
    return choices;
}

const CommandRow* Language::FindCommand(std::string_view word) const {
    for (const CommandRow* row : commands) {
        if (row->word == word) return row;
    }
    return nullptr;
}

const ConditionRow* Language::FindCondition(std::string_view word) const {
    for (const ConditionRow* row : conditions) {
        if (row->word == word) return row;
    }
    return nullptr;
}

std::string Language::ConditionList(bool with_value, bool with_not) const {
    std::string list = with_not ? "not" : "";
    for (const ConditionRow* row : conditions) {
        if (!with_value && !row->queried) continue;
        list += (list.empty() ? "" : ", ") + std::string(row->word);
    }
    return list;
}

std::string Language::CommandList() const {
    std::string list;
    std::vector<std::string_view> seen;
    for (const CommandRow* row : commands) {
        // Searching what was already listed, rather than sorting, keeps the rows' order with each
        // word at its first place.
        if (std::find(seen.begin(), seen.end(), row->word) != seen.end()) continue;
        seen.push_back(row->word);
        list += (list.empty() ? "" : ", ") + std::string(row->word);
    }
    return list;
}

std::string Describe(const Condition& condition) {
    if (!condition.negated) return DescribeValue(condition);
    return "not " + DescribeValue(condition);
}

std::string DescribeValue(const Condition& condition) {
    return std::string(condition.row->word) + " " + condition.row->describe(condition);
}

std::string QueryName(const Condition& condition) {
    std::string name(condition.row->word);
    // `query` may be null, unlike `describe`, which is called unchecked and so must be set in each
    // row.
    if (condition.row->query != nullptr) name += " " + condition.row->query(condition);
    return name;
}

}  // namespace emulator
