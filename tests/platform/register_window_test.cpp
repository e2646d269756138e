// Register access of a mapped card window reaches the device in the slot.
#include <ceddk.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "handheld/handheld.h"
#include "tests/platform/recording_device.h"

namespace {

using handheld::Handheld;
using ::testing::ElementsAre;

using platform_test::RecordingDevice;

TEST(RegisterWindow, AccessesReachTheCardAtTheirOffsetInOrder) {
    Handheld hh;
    RecordingDevice card;
    hh.InsertCard(card);
    ASSERT_NE(card.bus, nullptr);
    // A size of 32 bytes makes 16 registers of two bytes each, so the valid indexes run from
    // window + 0 to window + 15.
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    ASSERT_NE(window, nullptr);
    std::vector<USHORT> reads;
    hh.Run([&] {
        // Pointer steps count USHORTs while the card sees byte offsets: window + 2 arrives as "W4"
        // and window + 7 as "W14". The log writes values in decimal, so 0x3F shows as 63.
        WRITE_REGISTER_USHORT(window + 2, 7);
        reads.push_back(READ_REGISTER_USHORT(window + 1));
        // The repeated read must make a second bus cycle of its own; a cached or merged read would
        // leave a single "R2".
        reads.push_back(READ_REGISTER_USHORT(window + 1));
        WRITE_REGISTER_USHORT(window + 7, 0x3F);
    });
    EXPECT_THAT(card.cycles, ElementsAre("W4=7", "R2", "R2", "W14=63"));
    EXPECT_THAT(reads, ElementsAre(0x102, 0x102));
}

TEST(RegisterWindow, AWindowWhoseCardIsGoneReadsAsAFloatingBus) {
    Handheld hh;
    RecordingDevice card;
    hh.InsertCard(card);
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    hh.RemoveCard();
    EXPECT_EQ(card.bus, nullptr);
    hh.Run([&] {
        // The pointer outlives the card. A read then yields all ones and a write is dropped, and
        // the empty cycle list shows that neither reached the removed device.
        EXPECT_EQ(READ_REGISTER_USHORT(window + 1), 0xFFFF);
        WRITE_REGISTER_USHORT(window, 1);
    });
    EXPECT_TRUE(card.cycles.empty());
}

TEST(RegisterWindow, SlotsComeBackWhenWindowsAreUnmapped) {
    Handheld hh;
    RecordingDevice card;
    hh.InsertCard(card);
    // Three times as many map-unmap rounds as there are slots, each window
    // reaching the card at its own offset.
    for (std::uint32_t round = 0; round < 3 * Handheld::kCardWindowSlots; ++round) {
        // The offset moves by one register each round, so a reused slot that kept its earlier
        // mapping would put the wrong offset in the last cycle. With 64 slots the last round is
        // 191 and the cycle "R382".
        volatile USHORT* window = hh.MapCardWindow(2 * round, 32);
        ASSERT_NE(window, nullptr) << "round " << round;
        hh.Run([&] { READ_REGISTER_USHORT(window); });
        hh.UnmapCardWindow(window);
    }
    EXPECT_EQ(hh.MappedCardWindows(), 0u);
    EXPECT_EQ(card.cycles.back(), "R" + std::to_string(2 * (3 * Handheld::kCardWindowSlots - 1)));
}

TEST(RegisterWindow, EverySlotHeldRefusesOneMoreUntilOneIsUnmapped) {
    Handheld hh;
    std::vector<volatile USHORT*> held;
    for (std::size_t i = 0; i < Handheld::kCardWindowSlots; ++i) {
        held.push_back(hh.MapCardWindow(0, 32));
        ASSERT_NE(held.back(), nullptr) << "window " << i;
    }
    EXPECT_EQ(hh.MapCardWindow(0, 32), nullptr);
    // This leaves exactly one slot free, so the next mapping has to come back at the same address.
    hh.UnmapCardWindow(held[17]);
    volatile USHORT* again = hh.MapCardWindow(0, 32);
    EXPECT_EQ(again, held[17]);
    EXPECT_EQ(hh.MappedCardWindows(), Handheld::kCardWindowSlots);
}

using RegisterWindowDeathTest = ::testing::Test;

// The pointer only serves the register access functions. Dereferencing it directly has to kill the
// process, and volatile keeps the compiler from dropping the unused read.
TEST(RegisterWindowDeathTest, TheWindowsHostAddressIsNotMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Handheld hh;
            volatile USHORT* window = hh.MapCardWindow(0, 32);
            (void)*window;
        },
        "");
}

TEST(RegisterWindowDeathTest, AnAccessOutsideEveryWindowIsABusFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // window + 16 is byte 32, the first one past the window.
    EXPECT_DEATH(
        {
            Handheld hh;
            volatile USHORT* window = hh.MapCardWindow(0, 32);
            hh.Run([&] { READ_REGISTER_USHORT(window + 16); });
        },
        "bus fault: thread 'test' reads 0x[0-9a-f]+, which lies in no mapped card window");
}

}  // namespace
