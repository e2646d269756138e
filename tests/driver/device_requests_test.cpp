// Control requests on "TVT1:" as a program sends them, through the device
// manager to the loaded driver: what the caller finds in its own output
// buffer and output-length variable afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tvt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/driver/attached_fixture.h"

namespace {

using ::testing::ElementsAreArray;

constexpr BYTE kPreset = 0xAA;
constexpr DWORD kLengthPreset = 0x77;

struct RequestCase {
    const char* name;
    DWORD code;
    std::vector<BYTE> in;
    BOOL result;
    std::vector<BYTE> out;  // all 8 bytes of the caller's buffer afterwards
    friend void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }
};

class DeviceRequest : public Attached, public ::testing::WithParamInterface<RequestCase> {};

// The caller offers 4 of its 8 bytes. The driver writes at most its one
// answer byte and never the output length; the device manager adds nothing.
TEST_P(DeviceRequest, TheCallerKeepsEveryByteAndTheLengthTheDriverDidNotWrite) {
    const RequestCase& c = GetParam();
    Insert();
    ASSERT_TRUE(hh.DevicePresent("TVT1:"));
    std::vector<BYTE> out(8, kPreset);
    DWORD returned = kLengthPreset;
    BOOL result = -1;
    const std::size_t logged_before = hh.CallLog().size();
    hh.Run([&] {
        HANDLE device = CreateFileW(u"TVT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        std::vector<BYTE> in = c.in;
        result = DeviceIoControl(device, c.code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                                 out.data(), 4, &returned, nullptr);
        CloseHandle(device);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_THAT(out, ElementsAreArray(c.out));
    EXPECT_EQ(returned, kLengthPreset);
    // The log shows the output as the caller found it.
    std::vector<handheld::CallRecord> log = hh.CallLog();
    std::string logged;
    for (std::size_t i = logged_before; i < log.size(); ++i) {
        if (log[i].function == "DeviceIoControl") logged = log[i].arguments;
    }
    std::string hex;
    char byte[4];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", c.out[static_cast<std::size_t>(i)]);
        hex += byte;
    }
    EXPECT_THAT(logged, ::testing::EndsWith(" out=" + hex));
    Remove();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DeviceRequest,
    ::testing::Values(
        // Refused: nothing written at all.
        RequestCase{"UnknownCode", 10, {1, 2}, FALSE, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        RequestCase{"TuneWithoutItsSecondByte", TVT_IOCTL_TUNE, {8}, FALSE,
                    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        // The first UHF channel carries a station: its one answer byte is 1.
        RequestCase{"TuneWritesItsAnswerByteOnly", TVT_IOCTL_TUNE, {8, 0}, TRUE,
                    {0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        RequestCase{"MuteWritesItsAnswerByteOnly", TVT_IOCTL_GET_MUTE, {}, TRUE,
                    {0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        // A code without an answer leaves the whole buffer.
        RequestCase{"SoundWritesNothing", TVT_IOCTL_SET_SOUND, {SOUND_VALUE_BG}, TRUE,
                    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
