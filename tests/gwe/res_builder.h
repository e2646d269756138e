// Builds .res files record by record, for tests that need a damaged one.
#ifndef TESTS_GWE_RES_BUILDER_H
#define TESTS_GWE_RES_BUILDER_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gwe_test {

using Bytes = std::vector<std::uint8_t>;

// The low byte goes first and bits above 16 are dropped, so 0x12345 is appended as 45 23. Put32
// relies on this order to write its low half before its high half.
inline void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One record with ordinal type and name.
inline Bytes Record(std::uint16_t type, std::uint16_t name, const Bytes& data) {
    Bytes out;
    // The size is taken before the padding below, so the padding is not counted in it.
    Put32(out, static_cast<std::uint32_t>(data.size()));
    // With ordinal type and name the header has a fixed length: 4 + 4 for the sizes, 4 + 4 for the
    // ordinals and 16 for the rest make 32.
    Put32(out, 32);
    Put16(out, 0xFFFF);
    Put16(out, type);
    Put16(out, 0xFFFF);
    Put16(out, name);
    Put32(out, 0);
    Put16(out, 0x1030);
    Put16(out, 0x0409);
    Put32(out, 0);
    Put32(out, 0);
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

inline Bytes File(const std::vector<Bytes>& records) {
    // The empty leading record takes 32 bytes, so the first real record starts at offset 32.
    Bytes out = Record(0, 0, {});
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// A 2 x 2 bitmap at 24 bits.
inline Bytes SmallBitmap() {
    Bytes out;
    Put32(out, 40);
    Put32(out, 2);
    Put32(out, 2);
    Put16(out, 1);
    Put16(out, 24);
    // Six zero fields complete the 40 bytes announced at the start: 16 are written above and 24
    // here.
    for (int i = 0; i < 6; ++i) Put32(out, 0);
    for (int i = 0; i < 16; ++i) out.push_back(0xFF);  // two rows of 8 bytes
    return out;
}

inline Bytes StringBlock(const std::u16string& first) {
    Bytes out;
    Put16(out, static_cast<std::uint32_t>(first.size()));
    for (char16_t c : first) Put16(out, c);
    for (int i = 1; i < 16; ++i) Put16(out, 0);
    return out;
}

// A path that cannot be opened gives an empty vector, not an error.
inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace gwe_test

#endif
