// The shapes most conditions share, for their rows: how the words after the
// condition's word are read and how the value is written back. A condition
// of a shape here needs nothing more than its row and its evaluate function.
//
// In a query a condition names nothing but its word (its row's own parse
// says otherwise: `query control 1002`).
#ifndef EMULATOR_SCRIPT_CONDITION_SHAPES_H
#define EMULATOR_SCRIPT_CONDITION_SHAPES_H

#include <cstdint>
#include <string>

#include "emulator/script/table.h"

namespace emulator {

// "\"TEXT\"".
std::string Quoted(const std::string& text);

// True in a query, which names only the condition's word: then `*ok` says
// whether it did (false with the usage error when more follows).
bool AsQuery(const ConditionWords& words, ConditionValue* value, bool* ok);

// A number up to kLimit: `tuned 431250`.
bool ParseIntegerUpTo(const ConditionWords& words, ConditionValue* value, std::uint64_t limit);
template <std::uint64_t kLimit>
bool ParseInteger(const ConditionWords& words, ConditionValue* value) {
    return ParseIntegerUpTo(words, value, kLimit);
}
std::string DescribeInteger(const Condition& condition);

// A number up to kLimit or `none`: `dialog 127`, `level none`.
bool ParseIntegerOrNoneUpTo(const ConditionWords& words, ConditionValue* value, std::uint64_t limit);
template <std::uint64_t kLimit>
bool ParseIntegerOrNone(const ConditionWords& words, ConditionValue* value) {
    return ParseIntegerOrNoneUpTo(words, value, kLimit);
}
std::string DescribeIntegerOrNone(const Condition& condition);

// One of the words the row's grammar lists after its word ("sound
// B/G|I|D/K"), quoted or not.
bool ParseWordOf(const ConditionWords& words, ConditionValue* value);
// The same, unquoted only: a switch (`mute on`, `card in`).
bool ParseSwitch(const ConditionWords& words, ConditionValue* value);
std::string DescribeChoice(const Condition& condition);

// A quoted name, or `none`: `station "ZELVO ONE"`.
bool ParseQuotedNameOrNone(const ConditionWords& words, ConditionValue* value);
// A name quoted or not, or the word `none`: `window "ZelvoTV"`.
bool ParseNameOrNone(const ConditionWords& words, ConditionValue* value);
std::string DescribeNameOrNone(const Condition& condition);

}  // namespace emulator

#endif
