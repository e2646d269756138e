/*
 * Converts between UTF-8 and UTF-16, with UTF-32 as the step between when decoding. Decoding is
 * strict and returns false at the first malformed sequence; encoding accepts everything and
 * replaces unpaired surrogates. The UTF-16 decoder relies on the UTF-32 one for all validation.
 */
#include "emulator/utf8.h"

namespace emulator {

// Appends to out without clearing it; on failure the characters before the bad one remain there.
bool DecodeUtf8(std::string_view text, std::u32string* out) {
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        char32_t code = 0;
        std::size_t extra = 0;
        if (byte < 0x80) code = byte;
        else if ((byte & 0xE0) == 0xC0) code = byte & 0x1F, extra = 1;
        else if ((byte & 0xF0) == 0xE0) code = byte & 0x0F, extra = 2;
        else if ((byte & 0xF8) == 0xF0) code = byte & 0x07, extra = 3;
        else return false;
        // Refuses a sequence cut off by the end of the text before its missing bytes are read.
        if (i + extra >= text.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to
        // 0, below the 0x80 that two bytes must reach; E2 82 AC gives 0x20AC and passes.
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        out->push_back(code);
        i += extra + 1;
    }
    return true;
}

bool DecodeUtf8(std::string_view text, std::u16string* out) {
    // Decoded aside first, so out stays untouched when the text is malformed.
    std::u32string codes;
    if (!DecodeUtf8(text, &codes)) return false;
    for (char32_t code : codes) {
        if (code >= 0x10000) {
            // U+1F600 becomes 0xF600, whose upper ten bits give D83D and lower ten DE00.
            code -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(code));
        }
    }
    return true;
}

std::string EncodeUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        // Joins a high and a low half and skips the second; the bounds test keeps a high half at
        // the end from reading beyond the text.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // A lone half has no valid UTF-8 form, so the replacement character goes out as EF BF
            // BD.
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

}  // namespace emulator
