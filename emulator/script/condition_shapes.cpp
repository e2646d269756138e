/*
 * Parses and writes back the kinds of value that many conditions share: a number, a word from a
 * list, a name, with `none` allowed in some. Each parser first asks AsQuery, which deals with a
 * line that may carry no value, and otherwise wants exactly one word. What it stores in the
 * ConditionValue is the type that the matching Describe function reads; a mismatch, such as
 * describing a query's empty value, makes std::get throw.
 */
#include "emulator/script/condition_shapes.h"

#include <algorithm>

namespace emulator {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The return value says whether this was a query, `*ok` whether it was well formed. On true the
// caller returns `ok` at once; on false `*ok` has not been set and the caller goes on to read its
// value.
bool AsQuery(const ConditionWords& words, ConditionValue* value, bool* ok) {
    if (words.with_value) return false;
    *value = std::monostate{};
    *ok = words.size() == 0 || words.Usage();
    return true;
}

bool ParseIntegerUpTo(const ConditionWords& words, ConditionValue* value, std::uint64_t limit) {
    if (bool ok = false; AsQuery(words, value, &ok)) return ok;
    Integer integer;
    // A number above `limit` ends in the same usage error as a missing or an extra word.
    if (words.size() != 1 || !words.Number(0, limit, &integer.value)) return words.Usage();
    *value = integer;
    return true;
}

std::string DescribeInteger(const Condition& condition) {
    return std::to_string(std::get<Integer>(condition.value).value);
}

bool ParseIntegerOrNoneUpTo(const ConditionWords& words, ConditionValue* value, std::uint64_t limit) {
    if (bool ok = false; AsQuery(words, value, &ok)) return ok;
    if (words.size() != 1) return words.Usage();
    IntegerOrNone integer;
    // `none` leaves the optional empty, which keeps it apart from 0.
    if (!words[0].Is("none")) {
        std::int64_t number = 0;
        if (!words.Number(0, limit, &number)) return words.Usage();
        integer.value = number;
    }
    *value = integer;
    return true;
}

std::string DescribeIntegerOrNone(const Condition& condition) {
    const IntegerOrNone& integer = std::get<IntegerOrNone>(condition.value);
    return integer.value ? std::to_string(*integer.value) : "none";
}

namespace {

bool ParseChoice(const ConditionWords& words, ConditionValue* value, bool quoted_allowed) {
    if (bool ok = false; AsQuery(words, value, &ok)) return ok;
    if (words.size() != 1 || (words[0].quoted && !quoted_allowed)) return words.Usage();
    // The choices come from the row's own grammar text, so a word added there is accepted here
    // without a change. The comparison is exact, letter case included.
    std::vector<std::string_view> choices = words.Choices();
    if (std::find(choices.begin(), choices.end(), words[0].text) == choices.end()) return words.Usage();
    *value = Choice{words[0].text};
    return true;
}

}  // namespace

bool ParseWordOf(const ConditionWords& words, ConditionValue* value) { return ParseChoice(words, value, true); }

bool ParseSwitch(const ConditionWords& words, ConditionValue* value) { return ParseChoice(words, value, false); }

std::string DescribeChoice(const Condition& condition) { return std::get<Choice>(condition.value).word; }

namespace {

bool ParseName(const ConditionWords& words, ConditionValue* value, bool quotes_needed) {
    if (bool ok = false; AsQuery(words, value, &ok)) return ok;
    if (words.size() != 1) return words.Usage();
    NameOrNone name;
    if (!words[0].Is("none")) {
        // Tested after `none`, which needs no quotes even where a name does.
        if (quotes_needed && !words[0].quoted) return words.Usage();
        name.name = words[0].text;
    }
    *value = name;
    return true;
}

}  // namespace

bool ParseQuotedNameOrNone(const ConditionWords& words, ConditionValue* value) {
    return ParseName(words, value, true);
}

bool ParseNameOrNone(const ConditionWords& words, ConditionValue* value) { return ParseName(words, value, false); }

std::string DescribeNameOrNone(const Condition& condition) {
    const NameOrNone& name = std::get<NameOrNone>(condition.value);
    return name.name ? Quoted(*name.name) : "none";
}

}  // namespace emulator
