/*
 * Splits a script line into words, finds where its comment starts, and reads numbers and
 * millisecond times from text. CommentStart and SplitWords must agree on what a word is, so a rule
 * changed in one has to change in the other. SplitWords gives `#` no meaning of its own, so a
 * comment has to be cut off before it runs.
 */
#include "emulator/script/words.h"

#include <charconv>
#include <cstdlib>

namespace emulator {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

// Walks the words as SplitWords does.
std::size_t CommentStart(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size()) {
        char c = line[at];
        if (Blank(c)) {
            ++at;
        } else if (c == '#') {
            return at;
        } else if (c == '"') {
            std::size_t end = line.find('"', at + 1);
            // An unclosed quote hides any later `#`; the line stays whole and SplitWords can
            // report the quote.
            if (end == std::string_view::npos) return std::string_view::npos;
            at = end + 1;
        } else {
            while (at < line.size() && !Blank(line[at])) ++at;
        }
    }
    return std::string_view::npos;
}

bool SplitWords(std::string_view line, std::vector<Word>* words, std::string* error) {
    std::size_t at = 0;
    while (at < line.size()) {
        char c = line[at];
        if (Blank(c)) {
            ++at;
        } else if (c == '"') {
            std::size_t end = line.find('"', at + 1);
            if (end == std::string_view::npos) {
                *error = "a quoted word is not closed";
                return false;
            }
            words->push_back(Word{std::string(line.substr(at + 1, end - at - 1)), true});
            at = end + 1;
        } else {
            // A quote or `#` inside a bare word is ordinary text: ab"c is one word.
            std::size_t end = at;
            while (end < line.size() && !Blank(line[end])) ++end;
            words->push_back(Word{std::string(line.substr(at, end - at)), false});
            at = end;
        }
    }
    return true;
}

bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t* value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    auto [last, error] = std::from_chars(begin, end, *value, base);
    // Requiring last == end refuses trailing text such as 12x, and also a lone 0x, which is read
    // as decimal and stops at the x. *value may be written even when the result is false.
    return begin != end && error == std::errc() && last == end && *value <= limit;
}

bool ParseMilliseconds(const std::string& text, std::uint64_t limit_ms, std::uint64_t* micros) {
    std::size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::uint64_t ms = 0, fraction = 0;
    if (!ParseNumber(whole, limit_ms, &ms) || whole.rfind("0x", 0) == 0) return false;
    if (dot != std::string::npos) {
        std::string digits = text.substr(dot + 1);
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        // Decimals of a millisecond: ".5" is 500 microseconds.
        while (digits.size() < 3) digits += '0';
        // Base 10 keeps a leading zero from meaning octal: .05 is padded to 050, 50 microseconds.
        fraction = std::strtoull(digits.c_str(), nullptr, 10);
    }
    *micros = ms * 1000 + fraction;
    // The limit is tested again with the decimals: with a limit of 1000, "1000" passes but
    // "1000.001" gives 1000001 and fails.
    return *micros <= limit_ms * 1000;
}

}  // namespace emulator
