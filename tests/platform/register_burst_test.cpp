// Reads a device answers ahead: served by the bus, told back to the device
// before anything else reaches it, each still one bus cycle; the block read
// READ_REGISTER_BUFFER_USHORT; and the local heap's addresses.
#include <ceddk.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "handheld/handheld.h"

namespace {

using handheld::Handheld;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::uint32_t kFifo = 12;   // reads walk through `words`
constexpr std::uint32_t kOther = 2;   // reads 0x0055

// A FIFO at one offset: each read takes the next word (0xFFFF once empty).
// With `answers_ahead` it offers the rest of its words to the bus. Every step
// the device sees is logged in order, with the clock the bus gave it.
class FifoDevice : public handheld::SlotDevice {
public:
    std::uint16_t ReadRegister(std::uint32_t offset) override {
        log.push_back("R" + std::to_string(offset));
        clocks.push_back(bus->CycleClock());
        if (offset != kFifo) return 0x0055;
        return position < words.size() ? words[position++] : 0xFFFF;
    }
    void WriteRegister(std::uint32_t offset, std::uint16_t value) override {
        log.push_back("W" + std::to_string(offset) + "=" + std::to_string(value));
    }
    ReadAhead ReadsAhead(std::uint32_t offset) override {
        if (!answers_ahead || offset != kFifo || position >= words.size()) return {};
        return {words.data() + position, words.size() - position};
    }
    void ReadsServed(std::uint32_t offset, std::size_t count) override {
        log.push_back("served " + std::to_string(count) + " of R" + std::to_string(offset));
        clocks.push_back(bus->CycleClock());
        position += count;
    }
    void Inserted(handheld::SlotBus& slot_bus) override { bus = &slot_bus; }
    void Removed() override { bus = nullptr; }

    std::vector<std::uint16_t> words{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006};
    std::size_t position = 0;
    bool answers_ahead = true;
    std::vector<std::string> log;
    std::vector<handheld::Micros> clocks;
    handheld::SlotBus* bus = nullptr;
};

class ReadBurst : public ::testing::Test {
protected:
    void Start(handheld::Execution execution = handheld::Execution::kSerial) {
        hh = std::make_unique<Handheld>(handheld::Options{execution});
        hh->InsertCard(device);
        window = hh->MapCardWindow(0, 32);
        ASSERT_NE(window, nullptr);
    }
    volatile USHORT* Register(std::uint32_t offset) const { return window + offset / 2; }
    std::vector<USHORT> ReadFifo(int count) const {
        std::vector<USHORT> read;
        for (int i = 0; i < count; ++i) read.push_back(READ_REGISTER_USHORT(Register(kFifo)));
        return read;
    }

    FifoDevice device;
    std::unique_ptr<Handheld> hh;
    volatile USHORT* window = nullptr;
};

// What ends a burst of four FIFO reads, and what the device sees after the
// count of them.
struct BurstEnd {
    const char* name;
    std::function<void(volatile USHORT* window)> step;  // on the thread, after the reads
    std::vector<std::string> log_after;                 // what the device saw after the first read
    bool step_reaches_the_platform = true;              // else only the thread's end does
};

void PrintTo(const BurstEnd& end, std::ostream* out) { *out << end.name; }

class ReadBurstEnd : public ReadBurst, public ::testing::WithParamInterface<BurstEnd> {};

TEST_P(ReadBurstEnd, TellsTheDeviceHowManyReadsItServedBeforeAnythingElseReachesIt) {
    Start();
    hh->RunFor(handheld::Milliseconds(3));
    std::vector<USHORT> read;
    std::size_t position_after_step = 0;
    hh->Run([&] {
        read = ReadFifo(4);
        GetParam().step(window);
        position_after_step = device.position;
    });
    EXPECT_THAT(read, ElementsAre(0x1001, 0x1002, 0x1003, 0x1004));
    // Accounted for before the step returned, or at the latest when the thread ended.
    if (GetParam().step_reaches_the_platform) {
        EXPECT_GE(position_after_step, 4u);
    }
    EXPECT_GE(device.position, 4u);
    EXPECT_THAT(device.log, ElementsAreArray(GetParam().log_after));
    // Each bus cycle, served ahead or not, at the handheld's clock.
    for (handheld::Micros clock : device.clocks) EXPECT_EQ(clock, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReadBurstEnd,
    ::testing::Values(
        BurstEnd{"ReadOfAnotherRegister",
                 [](volatile USHORT* w) { EXPECT_EQ(READ_REGISTER_USHORT(w + kOther / 2), 0x0055); },
                 {"served 4 of R12", "R2"}},
        BurstEnd{"WriteOfTheSameRegister", [](volatile USHORT* w) { WRITE_REGISTER_USHORT(w + kFifo / 2, 9); },
                 {"served 4 of R12", "W12=9"}},
        BurstEnd{"AnyOtherPlatformCall", [](volatile USHORT*) { (void)GetTickCount(); }, {"served 4 of R12"}},
        BurstEnd{"ABlockRead",
                 [](volatile USHORT* w) {
                     USHORT rest[3] = {};
                     READ_REGISTER_BUFFER_USHORT(w + kFifo / 2, rest, 3);
                     EXPECT_THAT(rest, ElementsAre(0x1005, 0x1006, 0xFFFF));
                 },
                 // The block: two words answered ahead, then the empty FIFO cycle by cycle.
                 {"served 4 of R12", "served 2 of R12", "R12"}},
        BurstEnd{"TheThreadsEnd", [](volatile USHORT*) {}, {"served 4 of R12"}, false}),
    [](const ::testing::TestParamInfo<BurstEnd>& info) { return std::string(info.param.name); });

TEST_F(ReadBurst, ReadsPastTheWordsAnsweredAheadAreCyclesOfTheirOwn) {
    Start();
    std::vector<USHORT> read;
    hh->Run([&] { read = ReadFifo(8); });
    EXPECT_THAT(read, ElementsAre(0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0xFFFF, 0xFFFF));
    EXPECT_THAT(device.log, ElementsAre("served 6 of R12", "R12", "R12"));
}

// The same reads give the same words and leave the device in the same place
// with the burst, without it, and in concurrent execution (which never
// serves reads ahead).
struct Route {
    const char* name;
    handheld::Execution execution;
    bool answers_ahead;
    bool served_ahead;
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class ReadRoute : public ReadBurst, public ::testing::WithParamInterface<Route> {};

TEST_P(ReadRoute, GivesTheSameWordsWhicheverWayTheyAreServed) {
    device.answers_ahead = GetParam().answers_ahead;
    Start(GetParam().execution);
    std::vector<USHORT> read, block(4);
    hh->Run([&] {
        read = ReadFifo(2);
        read.push_back(READ_REGISTER_USHORT(Register(kOther)));
        READ_REGISTER_BUFFER_USHORT(Register(kFifo), block.data(), 4);
    });
    EXPECT_THAT(read, ElementsAre(0x1001, 0x1002, 0x0055));
    EXPECT_THAT(block, ElementsAre(0x1003, 0x1004, 0x1005, 0x1006));
    EXPECT_EQ(device.position, 6u);
    bool served = false;
    for (const std::string& step : device.log) served = served || step.rfind("served", 0) == 0;
    EXPECT_EQ(served, GetParam().served_ahead);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, ReadRoute,
    ::testing::Values(Route{"SerialAnsweredAhead", handheld::Execution::kSerial, true, true},
                      Route{"SerialCycleByCycle", handheld::Execution::kSerial, false, false},
                      // Only the block read takes words ahead there, holding the bus.
                      Route{"ConcurrentAnsweredAhead", handheld::Execution::kConcurrent, true, true},
                      Route{"ConcurrentCycleByCycle", handheld::Execution::kConcurrent, false, false}),
    [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

TEST_F(ReadBurst, ConcurrentExecutionServesNoSingleReadAhead) {
    Start(handheld::Execution::kConcurrent);
    std::vector<USHORT> read;
    hh->Run([&] { read = ReadFifo(3); });
    EXPECT_THAT(read, ElementsAre(0x1001, 0x1002, 0x1003));
    EXPECT_THAT(device.log, ElementsAre("R12", "R12", "R12"));
}

// READ_REGISTER_USHORT is inline in callers; the platform library still
// exports it for callers that find it by name. Both take their words from the
// one burst of the thread.
using RegisterRead = USHORT (*)(volatile USHORT*);

RegisterRead ExportedRegisterRead() {
    Dl_info platform{};
    if (dladdr(reinterpret_cast<void*>(&GetTickCount), &platform) == 0) return nullptr;
    void* library = dlopen(platform.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    auto read = reinterpret_cast<RegisterRead>(dlsym(library, "READ_REGISTER_USHORT"));
    dlclose(library);
    return read;
}

TEST_F(ReadBurst, ReadsInlineAndThroughTheExportedEntryShareOneBurst) {
    RegisterRead exported = ExportedRegisterRead();
    ASSERT_NE(exported, nullptr);
    Start();
    std::vector<USHORT> read;
    hh->Run([&] {
        for (int i = 0; i < 7; ++i) {
            volatile USHORT* fifo = Register(kFifo);
            read.push_back(i % 2 != 0 ? exported(fifo) : READ_REGISTER_USHORT(fifo));
        }
    });
    EXPECT_THAT(read, ElementsAre(0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0xFFFF));
    EXPECT_THAT(device.log, ElementsAre("served 6 of R12", "R12"));
}

struct OutsideRead {
    const char* name;
    bool exported;
};

void PrintTo(const OutsideRead& read, std::ostream* out) { *out << read.name; }

class RegisterReadOutsideDeathTest : public ReadBurst, public ::testing::WithParamInterface<OutsideRead> {};

// The driving thread has no burst and is no handheld thread: the read stops
// the program and names the call instead of reaching the card.
TEST_P(RegisterReadOutsideDeathTest, StopsNamingTheCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RegisterRead read = GetParam().exported ? ExportedRegisterRead() : [](volatile USHORT* reg) {
        return READ_REGISTER_USHORT(reg);
    };
    ASSERT_NE(read, nullptr);
    EXPECT_DEATH(
        {
            Start();
            (void)read(Register(kFifo));
        },
        "READ_REGISTER_USHORT called from a thread outside every handheld");
}

INSTANTIATE_TEST_SUITE_P(Entries, RegisterReadOutsideDeathTest,
                         ::testing::Values(OutsideRead{"Inline", false}, OutsideRead{"Exported", true}),
                         [](const ::testing::TestParamInfo<OutsideRead>& info) {
                             return std::string(info.param.name);
                         });

struct EmptyBlock {
    const char* name;
    bool card_in;
    bool with_buffer;
    ULONG count;
    std::vector<USHORT> expected;  // the buffer afterwards
};

void PrintTo(const EmptyBlock& block, std::ostream* out) { *out << block.name; }

class BlockReadWithoutCycles : public ReadBurst, public ::testing::WithParamInterface<EmptyBlock> {};

TEST_P(BlockReadWithoutCycles, ReachesNoDevice) {
    Start();
    if (!GetParam().card_in) hh->RemoveCard();
    std::vector<USHORT> buffer(3, 0x7777);
    hh->Run([&] {
        READ_REGISTER_BUFFER_USHORT(Register(kFifo), GetParam().with_buffer ? buffer.data() : nullptr,
                                    GetParam().count);
    });
    EXPECT_EQ(buffer, GetParam().expected);
    EXPECT_TRUE(device.log.empty());
    EXPECT_EQ(device.position, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockReadWithoutCycles,
    ::testing::Values(EmptyBlock{"NoWords", true, true, 0, {0x7777, 0x7777, 0x7777}},
                      EmptyBlock{"NoBuffer", true, false, 3, {0x7777, 0x7777, 0x7777}},
                      // A window whose card has gone reads as a floating bus.
                      EmptyBlock{"CardGone", false, true, 2, {0xFFFF, 0xFFFF, 0x7777}}),
    [](const ::testing::TestParamInfo<EmptyBlock>& info) { return std::string(info.param.name); });

using ReadBurstDeathTest = ReadBurst;

TEST_F(ReadBurstDeathTest, ABlockReadOutsideEveryWindowIsABusFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Start();
            USHORT word = 0;
            hh->Run([&] { READ_REGISTER_BUFFER_USHORT(window + 64, &word, 1); });
        },
        "bus fault: thread 'test' reads");
}

// ---- The local heap ------------------------------------------------------------

TEST(LocalHeapAddresses, AFreedBlocksAddressIsNeverHandedOutAgain) {
    Handheld hh;
    hh.Run([&] {
        std::set<void*> seen;
        for (int round = 0; round < 50; ++round) {
            void* small = LocalAlloc(LMEM_FIXED, 24);
            void* large = LocalAlloc(LMEM_FIXED, 70000);
            ASSERT_NE(small, nullptr);
            ASSERT_NE(large, nullptr);
            EXPECT_TRUE(seen.insert(small).second) << round;
            EXPECT_TRUE(seen.insert(large).second) << round;
            EXPECT_EQ(LocalFree(small), nullptr);
            EXPECT_EQ(LocalFree(large), nullptr);
        }
    });
    EXPECT_EQ(hh.LiveLocalAllocations(), 0u);
}

TEST(LocalHeapAddresses, BlocksAreZeroedAndAFreedBlockCannotBeFreedAgain) {
    Handheld hh;
    hh.Run([&] {
        auto* bytes = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, 5000));
        ASSERT_NE(bytes, nullptr);
        for (int i = 0; i < 5000; ++i) ASSERT_EQ(bytes[i], 0) << i;
        bytes[4999] = 1;  // the whole block is usable
        EXPECT_EQ(LocalFree(bytes), nullptr);
        EXPECT_EQ(LocalFree(bytes), bytes);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(LocalAlloc(LMEM_FIXED, static_cast<UINT>(-1)), nullptr);
    });
}

using LocalHeapDeathTest = ::testing::Test;

TEST(LocalHeapDeathTest, AFreedBlockFaultsOnAccess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Handheld hh;
            hh.Run([] {
                auto* bytes = static_cast<volatile unsigned char*>(LocalAlloc(LMEM_ZEROINIT, 16));
                LocalFree(const_cast<unsigned char*>(bytes));
                bytes[0] = 1;
            });
        },
        "");
}

}  // namespace
