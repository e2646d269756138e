// UTF-8 as the emulator's text files, panel and messages use it: decoding
// that refuses every malformed sequence (overlong forms, surrogates, code
// points above U+10FFFF, cut-off sequences), and conversion to and from the
// handheld's UTF-16.
#ifndef EMULATOR_UTF8_H
#define EMULATOR_UTF8_H

#include <string>
#include <string_view>

namespace emulator {

// The code points of `text`; false on the first malformed sequence.
bool DecodeUtf8(std::string_view text, std::u32string* out);

// The same as UTF-16, appended to `out`; false (and nothing appended) on the
// first malformed sequence.
bool DecodeUtf8(std::string_view text, std::u16string* out);

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);

}  // namespace emulator

#endif
