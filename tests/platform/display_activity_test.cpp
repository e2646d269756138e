// The handheld's display activity, which lets the picture meter leave out
// the compare of a slice: it moves with everything that may write display
// memory and stands still while nothing of the handheld runs. And the next
// deadline, which tells a caller how long nothing will run.
#include <gtest/gtest.h>
#include <rawframebuffer.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "handheld/handheld.h"

namespace {

using handheld::Handheld;
using handheld::Milliseconds;

// The raw frame buffer's address as a program gets it (the vga profile
// answers the escape).
USHORT* RawFrameBuffer() {
    HDC screen = GetDC(nullptr);
    RawFrameBufferInfo info{};
    ExtEscape(screen, GETRAWFRAMEBUFFER, 0, nullptr, sizeof info, reinterpret_cast<LPSTR>(&info));
    ReleaseDC(nullptr, screen);
    return static_cast<USHORT*>(info.pFramePointer);
}

struct WriterCase {
    const char* name;
    // Writes display memory some way, after the fixture has handed a thread
    // the frame buffer's address in an earlier run.
    std::function<void(Handheld& hh, USHORT* frame)> write;
};

class DisplayActivityWriters : public ::testing::TestWithParam<WriterCase> {};

// Whatever wrote the pixel, the activity moved across the write, so that a
// meter trusting it never skips a changed screen.
TEST_P(DisplayActivityWriters, MovesWithEveryWayDisplayMemoryIsWritten) {
    handheld::Options options;
    options.display = handheld::DisplayProfile::kVga;
    Handheld hh(options);
    USHORT* frame = nullptr;
    hh.Run([&] { frame = RawFrameBuffer(); });
    ASSERT_NE(frame, nullptr);
    hh.RunFor(Milliseconds(100));
    const std::uint16_t before = hh.PixelAt(0, 0);
    const std::uint64_t activity = hh.DisplayActivity();
    GetParam().write(hh, frame);
    EXPECT_NE(hh.PixelAt(0, 0), before) << "the case wrote nothing";
    EXPECT_NE(hh.DisplayActivity(), activity);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DisplayActivityWriters,
    ::testing::Values(
        // A thread writes through the address it kept from before.
        WriterCase{"AThroughAKeptPointer",
                   [](Handheld& hh, USHORT* frame) {
                       hh.StartThread("writer", handheld::kNormalPriority, [frame] { frame[0] = 0x1357; });
                       hh.RunUntilIdle();
                   }},
        // A thread that slept wakes at its deadline and writes.
        WriterCase{"AfterATimedWait",
                   [](Handheld& hh, USHORT* frame) {
                       hh.StartThread("sleeper", handheld::kNormalPriority, [frame] {
                           Sleep(50);
                           frame[0] = 0x2468;
                       });
                       hh.RunUntilIdle();  // asleep now: nothing written yet
                       hh.RunFor(Milliseconds(60));
                   }},
        // A hardware event's action runs on the driving thread.
        WriterCase{"AHardwareEvent",
                   [](Handheld& hh, USHORT* frame) {
                       hh.ScheduleAt(hh.Now() + Milliseconds(5), [frame] { frame[0] = 0x0F0F; });
                       hh.RunFor(Milliseconds(10));
                   }},
        // The platform's own drawing.
        WriterCase{"GdiDrawing", [](Handheld& hh, USHORT*) {
                       hh.Run([] {
                           HDC screen = GetDC(nullptr);
                           RECT all{0, 0, 240, 320};
                           FillRect(screen, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
                           ReleaseDC(nullptr, screen);
                       });
                   }}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// While no thread is ready and nothing is due, time passing, the host
// looking at the screen and asking for the next deadline leave it alone.
TEST(DisplayActivity, StandsStillWhileNothingOfTheHandheldRuns) {
    Handheld hh;
    hh.StartThread("waiter", handheld::kNormalPriority, [] {
        HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, INFINITE);
    });
    hh.RunUntilIdle();
    const std::uint64_t activity = hh.DisplayActivity();
    hh.RunFor(Milliseconds(1000));
    (void)hh.Display();
    (void)hh.PixelAt(10, 10);
    EXPECT_EQ(hh.NextDeadline(), handheld::kForever);
    EXPECT_EQ(hh.DisplayActivity(), activity);
}

// The next deadline is the earliest of the timed waits and the hardware
// events, and none once they are past.
TEST(DisplayActivity, TheNextDeadlineIsTheEarliestTimedWaitOrEvent) {
    Handheld hh;
    EXPECT_EQ(hh.NextDeadline(), handheld::kForever);
    hh.StartThread("sleeper", handheld::kNormalPriority, [] { Sleep(70); });
    hh.RunUntilIdle();
    EXPECT_EQ(hh.NextDeadline(), Milliseconds(70));
    hh.ScheduleAt(Milliseconds(30), [] {});
    EXPECT_EQ(hh.NextDeadline(), Milliseconds(30));
    hh.RunFor(Milliseconds(40));
    EXPECT_EQ(hh.NextDeadline(), Milliseconds(70));
    hh.RunFor(Milliseconds(40));
    EXPECT_EQ(hh.NextDeadline(), handheld::kForever);
}

// In virtual time running ahead is running: the clock ends where RunFor's
// would, with what was due on the way run.
TEST(DisplayActivity, RunningAheadInVirtualTimeIsRunning) {
    Handheld hh;
    bool fired = false;
    hh.ScheduleAt(Milliseconds(15), [&] { fired = true; });
    hh.RunAhead(Milliseconds(20), Milliseconds(10));
    EXPECT_TRUE(fired);
    EXPECT_EQ(hh.Now(), Milliseconds(20));
}

}  // namespace
