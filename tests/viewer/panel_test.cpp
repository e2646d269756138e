// The panel on screen: the hit test's bounds, hidden buttons under AV-IN,
// the landscape tap-back, the pictures that show and the mute mark.
#include <gmock/gmock.h>

#include "tests/viewer/viewer_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using handheld::Milliseconds;

constexpr std::uint16_t kPanelBlue = 0x001F;
// The screen is read back as 5-6-5 pixels, so a grey of 102 in each channel becomes 12, 25 and 12,
// packed as 0x632C. A comparison against the unreduced value would never match.
constexpr std::uint16_t kButtonGrey = ((102 >> 3) << 11) | ((102 >> 2) << 5) | (102 >> 3);
constexpr std::uint16_t kRedPixel = 0xF800;


// Starts each test from a running viewer in portrait with the start-up requests already taken, so
// TakeRequests in a test body returns just what that test caused. Taps go in through Press or
// TapAt, and results are read from the request list, the call log and the screen pixels.
class PanelTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        AttachDevice();
        Start();
        // Empties the list of what starting sent; without this the exact request lists expected
        // below would begin with start-up traffic.
        TakeRequests();
    }
    void Press(int button) {
        POINT p = ButtonCentre(button);
        TapAt(p.x, p.y);
    }
    // Counts red pixels in x 140 to 179 and y 8 to 21, a window a few pixels wider on each side
    // than the mark itself. Zero therefore means no mark, and callers ask for more than 10 rather
    // than an exact count.
    int RedPixelsOfTheMuteMark() {
        int red = 0;
        for (int y = 8; y < 22; ++y) {
            for (int x = 140; x < 180; ++x) red += hh.PixelAt(x, y) == kRedPixel;
        }
        return red;
    }
};

// One pen position and the exact requests it must cause; an empty list means the tap must send
// nothing.
struct PenCase {
    const char* name;
    int x, y;
    std::vector<Request> sent;
};

class PenBoundsTest : public PanelTest, public ::testing::WithParamInterface<PenCase> {};

TEST_P(PenBoundsTest, APenDownPressesTheButtonWhoseRectangleHoldsIt) {
    TapAt(GetParam().x, GetParam().y);
    EXPECT_THAT(TakeRequests(), ElementsAreArray(GetParam().sent));
}

// The right and bottom edges belong to a button: 230 and 305 press the sound button, 231 and 306
// miss it. The hit area is thus one column and one row larger than the picture, which is right
// minus left wide and 15 high. In the left column, y 266 still presses the input button, 267 to
// 269 lie in a gap and 270 is already the landscape button.
INSTANTIATE_TEST_SUITE_P(
    Bounds, PenBoundsTest,
    ::testing::Values(PenCase{"SoundBottomRightIncluded", 230, 305, {One(TVT_IOCTL_SET_SOUND, 2)}},
                      PenCase{"SoundTopLeftIncluded", 157, 290, {One(TVT_IOCTL_SET_SOUND, 2)}},
                      PenCase{"RightOfSound", 231, 305, {}},
                      PenCase{"BelowSound", 200, 306, {}},
                      PenCase{"InputsExtraRow", 10, 266, {One(TVT_IOCTL_SELECT_INPUT, 0xC1)}},
                      PenCase{"InputsExtraRowRightEdge", 75, 266, {One(TVT_IOCTL_SELECT_INPUT, 0xC1)}},
                      PenCase{"BelowInput", 10, 267, {}},
                      PenCase{"LandscapeTopEdge", 10, 270, {One(TVT_IOCTL_SET_DISPLAY_MODE, 8)}},
                      PenCase{"LeftOfInput", 9, 258, {}},
                      PenCase{"BetweenTheColumns", 80, 258, {}},
                      PenCase{"BetweenPreviousAndNext", 116, 258, {}},
                      PenCase{"InThePicture", 120, 100, {}}),
    [](const ::testing::TestParamInfo<PenCase>& info) { return std::string(info.param.name); });

TEST_F(PanelTest, APenUpAloneDoesNothing) {
    hh.ClearCallLog();
    POINT p = ButtonCentre(B_CHANNEL_UP);
    // The pen-up is sent without a pen-down before it. The run until idle lets the viewer handle
    // it first; otherwise the checks below would pass merely because nothing had been processed
    // yet.
    hh.PenUp(p.x, p.y);
    hh.RunUntilIdle();
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(CountCalls("LoadBitmapW"), 0u);
}

TEST_F(PanelTest, TheScreenShowsTheBackgroundAndTheNormalPicturesAgainAfterAPress) {
    EXPECT_EQ(hh.PixelAt(0, 0), kPanelBlue);      // title strip
    EXPECT_EQ(hh.PixelAt(0, 100), 0x0000);        // picture area
    EXPECT_EQ(hh.PixelAt(0, 319), kPanelBlue);    // panel
    for (int b = 0; b < BUTTON_COUNT; ++b) {
        // The top left corner pixel tells a button's state, because the lettering does not reach
        // it: grey is normal, black is pressed and panel blue is hidden.
        EXPECT_EQ(hh.PixelAt(buttonTable[b].left, buttonTable[b].top), kButtonGrey) << b;
    }
    EXPECT_EQ(RedPixelsOfTheMuteMark(), 0);
    hh.ClearCallLog();
    Press(B_CHANNEL_UP);
    EXPECT_EQ(hh.PixelAt(buttonTable[B_CHANNEL_UP].left, buttonTable[B_CHANNEL_UP].top), kButtonGrey);
    // Pressed then normal picture, at the button's corner.
    std::vector<std::string> blits;
    for (const auto& record : hh.CallLog()) {
        if (record.function == "LoadBitmapW") blits.push_back(record.arguments);
    }
    // Exactly two loads also shows that a press redraws just its own button, not the background or
    // its neighbours.
    ASSERT_EQ(blits.size(), 2u);
    EXPECT_NE(blits[0].find("109"), std::string::npos) << blits[0];
    EXPECT_NE(blits[1].find("110"), std::string::npos) << blits[1];
}

TEST_F(PanelTest, AvInHidesTheFirstNineButtonsAndTheirPlacesDoNothing) {
    Press(B_INPUT);
    TakeRequests();
    for (int b = 0; b < 9; ++b) {
        // The colour is read before the tap, and the tap then goes to the centre of the same
        // hidden button. Nine such taps must leave the request list empty.
        EXPECT_EQ(hh.PixelAt(buttonTable[b].left, buttonTable[b].top), kPanelBlue) << b;
        Press(b);
    }
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(StatusText(), u"AV-IN");
    Press(B_QUALITY);
    Press(B_LANDSCAPE);
    // In landscape a tap on the picture area returns to portrait, though the same spot does
    // nothing in portrait. It has to come before the next press of the input button, which would
    // otherwise be used up as the return tap.
    TapAt(120, 100);  // back from landscape
    Press(B_INPUT);
    // Landscape adds 8 to the mode in force: quality gives 2, landscape 2 + 8 = 10, and the return
    // goes back to 2 rather than 0.
    EXPECT_THAT(TakeRequests(),
                ElementsAre(One(TVT_IOCTL_SET_DISPLAY_MODE, 2), One(TVT_IOCTL_SET_DISPLAY_MODE, 10),
                            One(TVT_IOCTL_SET_DISPLAY_MODE, 2), One(TVT_IOCTL_SELECT_INPUT, 0xC0)));
    for (int b = 0; b < 9; ++b) EXPECT_EQ(hh.PixelAt(buttonTable[b].left, buttonTable[b].top), kButtonGrey) << b;
}

TEST_F(PanelTest, InLandscapeATapOnTheLandscapeButtonReturnsToPortraitOnceAndRedrawsThePanel) {
    Press(B_LANDSCAPE);
    EXPECT_THAT(TakeRequests(), ElementsAre(One(TVT_IOCTL_SET_DISPLAY_MODE, 8)));
    hh.ClearCallLog();
    Press(B_LANDSCAPE);
    // A single request proves that the tap is consumed by the return; if it also counted as a
    // press, a second request with 8 would follow.
    EXPECT_THAT(TakeRequests(), ElementsAre(One(TVT_IOCTL_SET_DISPLAY_MODE, 0)));
    EXPECT_EQ(Tuning.displayMode, 0);
    // The whole panel: background and twelve buttons; no pressed picture.
    EXPECT_EQ(CountCalls("LoadBitmapW"), 13u);
    // Back in portrait a tap presses again.
    Press(B_CHANNEL_UP);
    EXPECT_EQ(TakeRequests().size(), 1u);
}

TEST_F(PanelTest, TheMuteMarkFollowsTheCardWithin1500MsAndThePanelIsNotRedrawnWhileItStays) {
    hh.ClearCallLog();
    hh.RunFor(Milliseconds(3000));
    EXPECT_EQ(CountCalls("LoadBitmapW"), 0u);  // two polls, nothing changed
    // One poll falls in each 1500 ms, so 3000 ms gives two.
    EXPECT_EQ(TakeRequests(true).size(), 2u);
    SetMute(1);
    // Waiting one full poll period guarantees that a poll sees the new state, wherever in the
    // period the change fell.
    hh.RunFor(Milliseconds(1500));
    EXPECT_GT(RedPixelsOfTheMuteMark(), 10);
    EXPECT_EQ(Panel.muteShown, 1);
    // Clears the loads made when the mark appeared, so the count below covers just the two polls
    // during which the card's state matches muteShown and no redraw is due.
    hh.ClearCallLog();
    hh.RunFor(Milliseconds(3000));
    EXPECT_EQ(CountCalls("LoadBitmapW"), 0u);
    SetMute(0);
    hh.RunFor(Milliseconds(1500));
    EXPECT_EQ(RedPixelsOfTheMuteMark(), 0);
    EXPECT_EQ(Panel.muteShown, 0);
}

TEST_F(PanelTest, TheStatusLineIsABlackBoxWithWhiteTextAtItsPlace) {
    EXPECT_TRUE(DrewText("TV(B/G) - UHF 431.25MHz (CH: S37)"));
    // The box's left edge column and the row above it.
    EXPECT_EQ(hh.PixelAt(5, 221), 0x0000);
    EXPECT_EQ(hh.PixelAt(234, 221), 0x0000);
    EXPECT_EQ(hh.PixelAt(4, 221), 0x0000);  // picture area outside is black too
    // The box spans x 5 to 234 and y 220 to 233. A lower limit on white pixels shows that text was
    // drawn without tying the test to exact glyph shapes.
    int white = 0;
    for (int y = 220; y < 234; ++y) {
        for (int x = 5; x < 235; ++x) white += hh.PixelAt(x, y) == 0xFFFF;
    }
    EXPECT_GT(white, 20);
}

// On the 480 x 640 screen the viewer, not high-resolution aware, is drawn at
// twice its size and the pen's positions are halved for it.
class VgaPanelTest : public ViewerTest {
protected:
    // The display profile has to reach the base constructor. Vga is static because it runs before
    // any part of this object has been constructed.
    VgaPanelTest() : ViewerTest(Vga()) {}
    static handheld::Options Vga() {
        handheld::Options options;
        options.display = handheld::DisplayProfile::kVga;
        return options;
    }
};

TEST_F(VgaPanelTest, ButtonsAreDrawnAtTwiceTheirSizeAndTapsLandOnThem) {
    AttachDevice();
    Start();
    TakeRequests();
    const ButtonRow& up = buttonTable[B_CHANNEL_UP];
    // Program pixel (x, y) covers screen columns 2x and 2x + 1 and the same for rows, so both
    // corners of the doubled pixel are grey while the column just before it still belongs to the
    // panel.
    EXPECT_EQ(hh.PixelAt(2 * up.left, 2 * up.top), kButtonGrey);
    EXPECT_EQ(hh.PixelAt(2 * up.left + 1, 2 * up.top + 1), kButtonGrey);
    EXPECT_EQ(hh.PixelAt(2 * up.left - 1, 2 * up.top), kPanelBlue);
    // Halving drops the remainder: with a right edge of 230, screen column 461 becomes 230 and
    // hits, while 462 becomes 231 and misses.
    TapAt(2 * up.right + 1, 2 * up.bottom + 1);  // the button's last program pixel
    EXPECT_THAT(TakeRequests(), ElementsAre(Request{TVT_IOCTL_TUNE, {BAND_CODE_UHF, 1}}));
    TapAt(2 * up.right + 2, 2 * up.bottom);  // one program pixel to the right
    EXPECT_TRUE(TakeRequests().empty());
}

}  // namespace
