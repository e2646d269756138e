// Handheld::HandedOut: the memory the handheld gave its programs, told from
// values that only look like host addresses (record bytes, the host's own
// memory), by the handheld's bookkeeping.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "handheld/handheld.h"

namespace {

using handheld::Handheld;

std::uint64_t AddressOf(const volatile void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// A global of the host program: the bodies a test gives its programs keep
// their data here.
std::uint32_t program_data[4];

struct Case {
    const char* name;
    // Runs on a handheld thread (or, for some, outside it) and gives the
    // value to ask about.
    std::uint64_t (*value)(Handheld& hh);
    bool handed_out;
};

std::uint64_t OnThread(Handheld& hh, const std::function<std::uint64_t()>& body) {
    std::uint64_t value = 0;
    hh.Run([&] { value = body(); });
    return value;
}

const Case kCases[] = {
    {"ALocalAllocBlock",
     [](Handheld& hh) { return OnThread(hh, [] { return AddressOf(static_cast<char*>(LocalAlloc(LPTR, 40)) + 8); }); },
     true},
    // LocalFree names its block after the block has gone.
    {"AFreedLocalAllocBlock",
     [](Handheld& hh) {
         return OnThread(hh, [] {
             void* block = LocalAlloc(LPTR, 40);
             LocalFree(block);
             return AddressOf(block);
         });
     },
     true},
    {"AMappedRegisterWindow", [](Handheld& hh) { return AddressOf(hh.MapCardWindow(0, 32) + 3); }, true},
    {"DisplayMemory", [](Handheld& hh) { return AddressOf(hh.Display().pixels + 1000); }, true},
    {"TheHostProgramsData", [](Handheld&) { return AddressOf(&program_data[2]); }, true},
    {"APlatformModulesExport",
     [](Handheld& hh) {
         return OnThread(hh, [] {
             return AddressOf(reinterpret_cast<void*>(GetProcAddressW(LoadLibraryW(u"pcmcia.dll"), u"CardRequestWindow")));
         });
     },
     true},
    // Eight bytes of a Card Services window record, read little-endian.
    {"RecordBytes", [](Handheld&) -> std::uint64_t { return 0x0000002000090000ull; }, false},
    {"AHostHeapBlock",
     [](Handheld&) {
         static const auto host = std::make_unique<std::uint64_t[]>(64);
         return AddressOf(&host[5]);
     },
     false},
};

class HandedOut : public ::testing::TestWithParam<Case> {};

TEST_P(HandedOut, IsTheHandheldsOwnMemoryOnly) {
    Handheld hh;
    std::uint64_t value = GetParam().value(hh);
    ASSERT_NE(value, 0u);
    EXPECT_EQ(hh.HandedOut(value), GetParam().handed_out) << std::hex << value;
}

INSTANTIATE_TEST_SUITE_P(Values, HandedOut, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A handheld thread's stack is its program's while the thread runs, and the
// handheld's no longer once it has ended; the driving thread's never is.
TEST(HandedOutStacks, AreTheRunningHandheldThreads) {
    Handheld hh;
    std::uint64_t on_stack = 0;
    bool while_running = false;
    hh.Run([&] {
        char buffer[64] = {};
        on_stack = AddressOf(&buffer[10]);
        while_running = hh.HandedOut(on_stack);
    });
    EXPECT_TRUE(while_running);
    EXPECT_FALSE(hh.HandedOut(on_stack)) << "the thread has ended";
    char outside[16] = {};
    EXPECT_FALSE(hh.HandedOut(AddressOf(&outside[4])));
}

// Another handheld's memory is not this one's.
TEST(HandedOutHandhelds, AnswerForTheirOwnMemory) {
    Handheld one, other;
    const std::uint64_t window = AddressOf(one.MapCardWindow(0, 32));
    EXPECT_TRUE(one.HandedOut(window));
    EXPECT_FALSE(other.HandedOut(window));
}

}  // namespace
