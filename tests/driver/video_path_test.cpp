// The whole video path on the card model: decoder programmed, colour table in
// flash, capture on, interrupts delivered to the transfer thread, frames in
// display memory where the geometry says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tvt.h>

#include <algorithm>
#include <vector>

#include "driver/colour_table.h"
#include "driver/decoder.h"
#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "platform/kernel/kernel.h"
#include "tests/driver/card_fixture.h"

namespace {

constexpr USHORT kOutsideFrame = 0x0821;

class VideoPath : public CardFixture {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        card.trace().SetKinds(card::Trace::Kinds::None());
        // The interrupt line wakes a handheld thread standing in for the
        // platform's interrupt dispatch, which calls the driver's callback.
        interrupt = hh.kernel().CreateEvent(false, false);
        hh.SetInterruptHandler([this](bool asserted) {
            if (asserted) hh.kernel().SetEventState(nullptr, *interrupt, EVENT_SET);
        });
        HANDLE handle = hh.kernel().AddHandle(interrupt);
        hh.StartThread("interrupt", 100, [handle] {
            for (;;) {
                WaitForSingleObject(handle, INFINITE);
                FrameInterruptCallback(0);
            }
        });
        memory.assign(240 * 320, kOutsideFrame);
        std::vector<USHORT> table(COLOUR_TABLE_WORDS);
        hh.Run([&] {
            ComputeColourTable(table.data());
            DisplayGeometryLoad();
            TransferThreadLoad();
            Surface.kind = SURFACE_GAME_API;
            Surface.gameApi = {240, 320, 2, 480, 16, 0};
            Surface.baseAddress = memory.data();
            TunerTune(8, 0);  // UHF S37: a station
            ApplyDisplayMode(0);
            DecoderInit(static_cast<USHORT>(Geometry.sourceColumns), static_cast<USHORT>(Geometry.sourceRows));
            SetFlashSelect(1);
            SetHostRead(0);
            StartTransferThread();
            EnableCapture(1);
        });
        card.flash().SetWords(std::vector<std::uint16_t>(table.begin(), table.end()));
    }
    void TearDown() override {
        hh.Run([] {
            TransferThreadUnload();
            DisplayGeometryUnload();
        });
        CardFixture::TearDown();
    }
    void SetMode(BYTE mode) {
        hh.Run([mode] {
            ApplyDisplayMode(mode);
            DecoderReset();
            DecoderProgramForStandard(static_cast<USHORT>(Geometry.sourceColumns), static_cast<USHORT>(Geometry.sourceRows));
            DecoderReset();
        });
    }
    USHORT At(int x, int y) const { return memory[static_cast<std::size_t>(y * 240 + x)]; }

    std::shared_ptr<handheld::EventObject> interrupt;
    std::vector<USHORT> memory;
};

TEST_F(VideoPath, EverySecondFieldReachesTheScreenInPortrait) {
    // Field 1 is captured (the lines start routed to capture) and arms the
    // thread; field 2 is captured again and copied.
    hh.RunFor(handheld::Milliseconds(40));
    ASSERT_EQ(card.frames_captured(), 2u);
    const std::vector<std::uint16_t>& frame = card.frame_memory();
    ASSERT_EQ(frame.size(), 240u * 180u);
    for (int y = 0; y < 180; ++y) {
        for (int x = 0; x < 240; ++x) {
            ASSERT_EQ(At(x, 29 + y), frame[static_cast<std::size_t>(y * 240 + x)]) << x << "," << y;
        }
    }
    for (int y : {0, 28, 209, 319}) EXPECT_EQ(At(0, y), kOutsideFrame) << y;
    // The picture is the station's, in colour: not white, not one colour.
    EXPECT_GT(std::count_if(frame.begin(), frame.end(), [&](std::uint16_t p) { return p != frame[0]; }), 1000);
    hh.RunFor(handheld::Milliseconds(960));
    EXPECT_EQ(card.frames_captured(), 26u);  // 50 fields a second, every second one captured and copied
}

TEST_F(VideoPath, LandscapeTurnsThe320By240PictureAQuarterTurnOverTheWholeScreen) {
    SetMode(DM_LANDSCAPE);
    hh.RunFor(handheld::Milliseconds(200));
    ASSERT_EQ(card.FrameColumns(), 320);
    ASSERT_EQ(card.FrameRows(), 240);
    // Stop capture after a copy so that frame memory holds what was drawn.
    hh.Run([] { EnableCapture(0); });
    const std::vector<std::uint16_t>& frame = card.frame_memory();
    ASSERT_EQ(frame.size(), 320u * 240u);
    for (int i = 0; i < 240; i += 7) {
        for (int j = 0; j < 320; j += 5) {
            // Source pixel j of row i: x = i, y = 319 - j.
            ASSERT_EQ(At(i, 319 - j), frame[static_cast<std::size_t>(i * 320 + j)]) << i << "," << j;
        }
    }
}

TEST_F(VideoPath, AWrongTableInFlashShowsWrongColours) {
    card.flash().SetWords(std::vector<std::uint16_t>(COLOUR_TABLE_WORDS, 0xF800));  // everything red
    hh.RunFor(handheld::Milliseconds(40));
    for (int y = 29; y < 209; y += 11) {
        for (int x = 0; x < 240; x += 11) ASSERT_EQ(At(x, y), 0xF800);
    }
}

}  // namespace
