// The kernel's own components (call log, failure injection, card slot, local
// heap) where the rest of the handheld meets them: they outlive every thread
// and every later component, and the card slot is the bus its card sees.
#include <ceddk.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "handheld/handheld.h"
#include "platform/kernel/card_slot.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/local_heap.h"
#include "tests/platform/recording_device.h"

namespace {

using handheld::Handheld;
using handheld::Milliseconds;
using ::testing::ElementsAre;

constexpr std::size_t kUnseen = std::numeric_limits<std::size_t>::max();

// What a component saw of the kernel's own components while the handheld
// was being destroyed.
struct Teardown {
    std::size_t live_threads = kUnseen;
    std::size_t blocks_before = kUnseen;
    bool freed = false;
    std::size_t blocks_after = kUnseen;
    std::size_t windows_after = kUnseen;
    bool logged = false;
};

// A component made after the kernel and before any block or window exists,
// which gives back a block and a window of a thread's in its destructor, as
// a component that owns what its threads left behind does.
struct LateComponent final : handheld::Subsystem {
    explicit LateComponent(handheld::Kernel& owner) : kernel(owner) {}
    ~LateComponent() override {
        if (seen == nullptr) return;
        seen->live_threads = kernel.LiveThreads();
        auto& heap = kernel.Get<handheld::LocalHeap>();
        seen->blocks_before = heap.LiveAllocations();
        seen->freed = heap.Free(block);
        seen->blocks_after = heap.LiveAllocations();
        auto& slot = kernel.Get<handheld::CardSlot>();
        slot.UnmapWindow(window);
        seen->windows_after = slot.MappedWindows();
        kernel.LogCall(nullptr, "late component", "", "gone");
        seen->logged = true;
    }

    handheld::Kernel& kernel;
    Teardown* seen = nullptr;
    void* block = nullptr;
    volatile USHORT* window = nullptr;
};

TEST(KernelComponents, OutliveEveryThreadAndEveryComponentMadeAfterThem) {
    Teardown seen;
    std::vector<std::string> heard;
    {
        Handheld hh;
        auto& late = hh.kernel().Get<LateComponent>();
        late.seen = &seen;
        hh.SetCallListener([&heard](const handheld::CallRecord& call) { heard.push_back(call.function); });
        hh.StartThread("holder", handheld::kNormalPriority, [&late] {
            late.block = LocalAlloc(LPTR, 32);
            Sleep(INFINITE);  // still waiting when the handheld goes
        });
        hh.RunUntilIdle();
        ASSERT_NE(late.block, nullptr);
        late.window = hh.MapCardWindow(0, 32);
        ASSERT_NE(late.window, nullptr);
        ASSERT_EQ(hh.LiveThreads(), 1u);
        heard.clear();
    }
    // Every thread had ended, and the block its thread left was still live.
    EXPECT_EQ(seen.live_threads, 0u);
    EXPECT_EQ(seen.blocks_before, 1u);
    EXPECT_TRUE(seen.freed);
    EXPECT_EQ(seen.blocks_after, 0u);
    EXPECT_EQ(seen.windows_after, 0u);
    EXPECT_TRUE(seen.logged);
    EXPECT_THAT(heard, ElementsAre("late component"));
}

using platform_test::RecordingDevice;

TEST(CardSlotBus, AWindowKeptAcrossACardsRemovalReachesTheNextCardInserted) {
    Handheld hh;
    RecordingDevice first;
    RecordingDevice second;
    hh.InsertCard(first);
    volatile USHORT* window = hh.MapCardWindow(0x10, 32);
    ASSERT_NE(window, nullptr);
    std::vector<USHORT> reads;
    auto read = [&] { hh.Run([&] { reads.push_back(READ_REGISTER_USHORT(window + 1)); }); };
    read();
    hh.RemoveCard();
    read();
    hh.InsertCard(second);
    read();
    hh.Run([&] { WRITE_REGISTER_USHORT(window, 5); });
    EXPECT_THAT(reads, ElementsAre(0x112, 0xFFFF, 0x112));
    EXPECT_THAT(first.cycles, ElementsAre("R18"));
    EXPECT_THAT(second.cycles, ElementsAre("R18", "W16=5"));
    EXPECT_EQ(hh.MappedCardWindows(), 1u);
}

// The card's timing goes through the slot it was given: an event runs at its
// time, its interrupt line reaches the handler, a cancelled event never runs.
// In concurrent execution the thread the event wakes runs at once; the slot
// runs the event holding the bus, so that thread's read sees what the event
// left, never its middle.
TEST(CardSlotBus, ACardsTimedEventsRunAtTheirTimeThroughItsSlotAndACancelledOneNever) {
    Handheld hh(handheld::Options{handheld::Execution::kConcurrent});
    RecordingDevice card;
    hh.InsertCard(card);
    ASSERT_NE(card.bus, nullptr);
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    auto interrupt = hh.kernel().CreateEvent(false, false);
    HANDLE handle = hh.kernel().AddHandle(interrupt);
    hh.SetInterruptHandler([&](bool asserted) {
        if (asserted) hh.kernel().SetEventState(nullptr, *interrupt, EVENT_SET);
    });
    USHORT value = 0;
    DWORD woken_at = 0;
    hh.StartThread("reader", handheld::kNormalPriority, [&] {
        WaitForSingleObject(handle, INFINITE);
        woken_at = GetTickCount();
        value = READ_REGISTER_USHORT(window);
    });
    hh.RunUntilIdle();
    bool cancelled_ran = false;
    handheld::SlotBus& bus = *card.bus;
    auto cancelled = bus.ScheduleAt(bus.Now() + Milliseconds(2), [&] { cancelled_ran = true; });
    bus.ScheduleAt(bus.Now() + Milliseconds(5), [&] {
        card.phase = 1;
        bus.SetInterruptLine(true);  // the reader runs from here on
        card.phase = 2;
    });
    bus.CancelScheduled(cancelled);
    hh.RunFor(Milliseconds(10));
    EXPECT_FALSE(cancelled_ran);
    EXPECT_EQ(woken_at, 5u);
    EXPECT_EQ(value, 0x102);  // the event's end state, never its middle
    EXPECT_THAT(card.cycles, ElementsAre("R0"));
    hh.Run([&] { CloseHandle(handle); });
}

}  // namespace
