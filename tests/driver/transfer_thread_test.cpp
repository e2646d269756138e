// The transfer thread's passes: line changes, words copied, key and requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tvt.h>

#include <algorithm>
#include <vector>

#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "tests/driver/card_fixture.h"

namespace {

using ::testing::ElementsAre;

// Must differ from 0xFFFF, the word the floating data port yields, so that Stored can tell copied
// pixels from untouched ones.
constexpr USHORT kGuard = 0x1234;
constexpr int kMargin = 4096;  // pixels of guard before and after the screen

// Runs the transfer thread against a 240 x 320 screen that lies between two guard bands in one
// vector of 4096 + 76800 + 4096 = 84992 words. Surface.baseAddress points into that vector, so it
// must not be resized while the thread runs.
class TransferThreadTest : public CardFixture {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        memory.assign(240 * 320 + 2 * kMargin, kGuard);
        Surface.kind = SURFACE_GAME_API;
        hh.Run([this] {
            DisplayGeometryLoad();
            TransferThreadLoad();
            Surface.kind = SURFACE_GAME_API;
            Surface.gameApi = {240, 320, 2, 480, 16, 0};
            Surface.baseAddress = memory.data() + kMargin;
            ApplyDisplayMode(0);
            EnableCapture(1);
            StartTransferThread();
        });
        card.trace().SetKinds({.cycles = true, .data_port = true, .transactions = true});
        // Cleared last, so that the counts in a test start after the bus traffic of the setup.
        card.trace().Clear();
    }
    void TearDown() override {
        hh.Run([] {
            TransferThreadUnload();
            DisplayGeometryUnload();
        });
        CardFixture::TearDown();
    }

    // Signals one frame interrupt. Passes alternate between arming a capture and copying it, so a
    // test calls this twice for each copied frame.
    void Frame() {
        OnHandheld([] { FrameInterruptCallback(0); });
    }
    int DataReads() const {
        return static_cast<int>(std::count_if(card.trace().cycles().begin(), card.trace().cycles().end(),
                                              [](const auto& c) { return !c.write && c.offset == card::kRegData; }));
    }
    int Stored() const {
        return static_cast<int>(std::count(memory.begin() + kMargin, memory.end() - kMargin, 0xFFFF));
    }
    bool GuardIntact() const {
        return std::all_of(memory.begin(), memory.begin() + kMargin, [](USHORT p) { return p == kGuard; }) &&
               std::all_of(memory.end() - kMargin, memory.end(), [](USHORT p) { return p == kGuard; });
    }

    std::vector<USHORT> memory;
};

TEST_F(TransferThreadTest, TheFirstEventArmsACaptureAndTheSecondCopiesTheFrame) {
    Frame();
    EXPECT_EQ(DataReads(), 0);
    EXPECT_EQ(card.control() & (CTRL_FLASH_SELECT | CTRL_HOST_READ | CTRL_CAPTURE), CTRL_FLASH_SELECT | CTRL_CAPTURE);
    // Both passes keep bit 0x80 clear until their last write, so the other bits change while it is
    // low. This pass ends at 0xD8, with 0x40 set and 0x20 clear; the copy pass below ends at 0xB8,
    // with those two reversed.
    EXPECT_THAT(Writes(card::kRegControl), ElementsAre(0x18, 0x58, 0x58, 0xD8));
    card.trace().Clear();
    Frame();
    // A copy makes one data read more than there are pixels: 1 + 43200 = 43201.
    EXPECT_EQ(DataReads(), 1 + 240 * 180);
    EXPECT_EQ(Stored(), 240 * 180);  // the floating data port reads 0xFFFF
    EXPECT_TRUE(GuardIntact());
    EXPECT_EQ(card.control() & (CTRL_FLASH_SELECT | CTRL_HOST_READ | CTRL_CAPTURE), CTRL_HOST_READ | CTRL_CAPTURE);
    EXPECT_THAT(Writes(card::kRegControl), ElementsAre(0x58, 0x18, 0x38, 0xB8));
}

TEST_F(TransferThreadTest, HalvedColumnsAndRowsReadAQuarterOfTheWordsAndFillTheSameArea) {
    OnHandheld([] { ApplyDisplayMode(DM_HALF_COLUMNS | DM_HALF_ROWS); });
    Frame();
    Frame();
    // Each of the 120 * 90 = 10800 words fills a block of 2 x 2 pixels, which gives the full 43200
    // pixels again.
    EXPECT_EQ(DataReads(), 1 + 120 * 90);
    EXPECT_EQ(Stored(), 240 * 180);
    EXPECT_TRUE(GuardIntact());
}

TEST_F(TransferThreadTest, EventsDuringAPassDoNotQueue) {
    Frame();
    OnHandheld([] {
        FrameInterruptCallback(0);  // a copy pass runs at once at priority 105...
        FrameInterruptCallback(0);  // ...so this one finds a fresh wait
    });
    EXPECT_EQ(DataReads(), 1 + 240 * 180);  // one copy, then one arm pass
}

TEST_F(TransferThreadTest, AKeyHeldOverSeveralCopyPassesTogglesMuteOnceOnRelease) {
    card.PressKey();
    std::vector<LONG> mute;
    // Each round is an arm pass and a copy pass, and mute stays 0 in all three while the key is
    // down. The copy pass after the release sets it to 1 and the next one leaves it there, hence
    // 0, 0, 0, 1, 1.
    for (int copy = 0; copy < 3; ++copy) {
        Frame();
        Frame();
        mute.push_back(MuteState.load());
    }
    card.ReleaseKey();
    Frame();
    Frame();
    mute.push_back(MuteState.load());
    Frame();
    Frame();
    mute.push_back(MuteState.load());
    EXPECT_THAT(mute, ElementsAre(0, 0, 0, 1, 1));
    EXPECT_NE(card.control() & CTRL_MUTE, 0);
    card.PressKey();
    Frame();
    Frame();
    card.ReleaseKey();
    Frame();
    Frame();
    EXPECT_EQ(MuteState.load(), 0);
    EXPECT_EQ(card.control() & CTRL_MUTE, 0);
}

TEST_F(TransferThreadTest, AKeyPressedAndReleasedBetweenTwoCopyPassesDoesNothing) {
    Frame();
    Frame();
    // Press and release both fall between two copy passes, so neither pass sees the key down.
    card.PressKey();
    card.ReleaseKey();
    Frame();
    Frame();
    EXPECT_EQ(MuteState.load(), 0);
}

// The key's state is the thread's own: a press seen before viewing stopped
// and released while nothing watched is no press of the new viewing, which
// neither mutes nor spends its first copy pass on that release.
TEST_F(TransferThreadTest, AKeyHeldWhenViewingStopsAndReleasedBeforeItRestartsIsNoPress) {
    card.PressKey();
    Frame();
    Frame();  // the key seen held
    OnHandheld([] { StopTransferThread(); });
    card.ReleaseKey();
    // The pending request is the probe: had the first copy pass after the restart been spent on
    // the old release, the strobe writes expected below would be missing.
    card.RaiseRequestA();
    OnHandheld([] { StartTransferThread(); });
    card.trace().Clear();
    Frame();
    Frame();
    EXPECT_EQ(MuteState.load(), 0);
    EXPECT_THAT(Writes(card::kRegStrobe), ElementsAre(0, 1, 0));

    // Held across the restart, its release is one press as ever.
    card.PressKey();
    Frame();
    Frame();
    OnHandheld([] {
        StopTransferThread();
        StartTransferThread();
    });
    Frame();
    Frame();
    EXPECT_EQ(MuteState.load(), 0);
    card.ReleaseKey();
    Frame();
    Frame();
    EXPECT_EQ(MuteState.load(), 1);
}

// Four copy passes in turn take the held key, its release, request A and request B. The trace is
// not cleared in between, so the 2, 3, 2 for B follows the 0, 1, 0 for A.
TEST_F(TransferThreadTest, RequestAIsAnsweredFirstAndNeitherWhileTheKeyIsDown) {
    card.RaiseRequestA();
    card.RaiseRequestB();
    card.PressKey();
    Frame();
    Frame();
    EXPECT_TRUE(Writes(card::kRegStrobe).empty());
    card.ReleaseKey();
    Frame();
    Frame();  // handles the release
    EXPECT_TRUE(Writes(card::kRegStrobe).empty());
    Frame();
    Frame();
    EXPECT_THAT(Writes(card::kRegStrobe), ElementsAre(0, 1, 0));
    EXPECT_FALSE(card.request_a());
    EXPECT_TRUE(card.request_b());
    Frame();
    Frame();
    EXPECT_THAT(Writes(card::kRegStrobe), ElementsAre(0, 1, 0, 2, 3, 2));
    EXPECT_FALSE(card.request_b());
}

TEST_F(TransferThreadTest, CaptureSwitchedOffByTheControlPathStaysOff) {
    OnHandheld([] { EnableCapture(0); });
    Frame();
    Frame();
    EXPECT_EQ(card.control() & CTRL_CAPTURE, 0);
    OnHandheld([] { EnableCapture(1); });
    EXPECT_NE(card.control() & CTRL_CAPTURE, 0);
}

TEST_F(TransferThreadTest, StoppingEndsTheThreadAndItsEventAndLaterFramesTouchNothing) {
    std::size_t objects_running = hh.LiveKernelObjects();
    OnHandheld([] { StopTransferThread(); });
    EXPECT_EQ(hh.LiveThreads(), 0u);
    EXPECT_EQ(hh.LiveKernelObjects(), objects_running - 2);  // the thread and its event
    card.trace().Clear();
    Frame();
    Frame();
    // An empty trace means that not even a status read reached the card.
    EXPECT_TRUE(card.trace().cycles().empty());
    OnHandheld([] { StartTransferThread(); });  // a new start of viewing
    EXPECT_EQ(hh.LiveThreads(), 1u);
}

}  // namespace
