// A tiny PNG whose header claims a picture of any size: what a reference
// file may say that its pixels do not back.
#ifndef TESTS_EMULATOR_CLAIMING_PNG_H
#define TESTS_EMULATOR_CLAIMING_PNG_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "emulator/png.h"
#include "tests/emulator/scenario_fixture.h"

// The CRC of a PNG chunk (ISO 3309, as the format defines it).
inline std::uint32_t ChunkCrc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void PutBigEndian(std::string* bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A PNG of one pixel whose header claims `width` x `height`, its header's CRC
// made right so that the header itself is accepted.
inline std::filesystem::path ClaimingPng(const std::filesystem::path& folder, std::uint32_t width, std::uint32_t height) {
    const std::filesystem::path path = folder / "claims.png";
    std::string error;
    EXPECT_TRUE(emulator::WritePng(path, 1, 1, {1, 2, 3}, &error)) << error;
    std::string bytes = ReadBytes(path);
    // Signature (8), then the header chunk: length (4), "IHDR", width, height, ...
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    PutBigEndian(&bytes, 16, width);
    PutBigEndian(&bytes, 20, height);
    PutBigEndian(&bytes, 29, ChunkCrc(bytes.substr(12, 17)));
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

#endif
