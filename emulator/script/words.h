// The script's words and numbers, below every grammar that reads them.
//
// A line is blank-separated words; a word in double quotes is taken whole,
// blanks and all, and remembers that it was quoted: a station named "none"
// is not the word `none`, and a quoted "on" is no switch.
#ifndef EMULATOR_SCRIPT_WORDS_H
#define EMULATOR_SCRIPT_WORDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

struct Word {
    std::string text;
    bool quoted = false;
    // The bare word `keyword`, not a quoted text that reads the same.
    bool Is(std::string_view keyword) const { return !quoted && text == keyword; }
};

// Where a comment starts in a line: at a `#` that begins a word (the line's
// first or one after a blank) outside a quoted word; npos when none does.
std::size_t CommentStart(std::string_view line);

// The words of one line; false with "a quoted word is not closed".
bool SplitWords(std::string_view line, std::vector<Word>* words, std::string* error);

// A decimal number or a 0x hexadecimal one, at most `limit`.
bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t* value);

// Milliseconds with up to three decimals ("16.5" is 16500), as microseconds,
// at most `limit_ms` milliseconds; decimal only.
bool ParseMilliseconds(const std::string& text, std::uint64_t limit_ms, std::uint64_t* micros);

// The longest time a `wait` or a `wait-until` may be given: a day.
constexpr std::uint64_t kLongestWaitMs = 24ull * 3600 * 1000;

}  // namespace emulator

#endif
