// The compiled pictures: each button picture has its button's size, grey with
// white lettering when normal, black with yellow lettering when pressed; the
// two backgrounds differ only by the red MUTE mark in the title strip.
#include <gtest/gtest.h>

#include <map>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/viewer.h"

namespace {

constexpr std::uint16_t kGrey = ((102 >> 3) << 11) | ((102 >> 2) << 5) | (102 >> 3);
constexpr std::uint16_t kWhite = 0xFFFF, kBlack = 0x0000, kYellow = 0xFFE0, kRed = 0xF800, kBlue = 0x001F;

struct PictureCase {
    int button;
    bool pressed;
};

// Googletest needs a unique name of letters, digits and underscores for each case; button 3 gives
// Button3Normal and Button3Pressed.
std::string Name(const ::testing::TestParamInfo<PictureCase>& info) {
    return "Button" + std::to_string(info.param.button) + (info.param.pressed ? "Pressed" : "Normal");
}

// The pictures drawn from the program's instance, without the program running.
class PicturesTest : public ViewerTest {
protected:
    // DrawPicture takes no instance argument, so the viewer's state must hold one before a picture
    // is drawn. It is set after ResetViewer so that the reset cannot undo it.
    void SetUp() override {
        ViewerTest::SetUp();
        ResetViewer();
        Viewer.instance = kInstance;
    }
};

class PictureTest : public PicturesTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureTest, HasTheButtonsSizeAndColours) {
    const ButtonRow& row = buttonTable[GetParam().button];
    WORD id = GetParam().pressed ? row.pressedPicture : row.normalPicture;
    // Zeroed because a failed ASSERT in the lambda below leaves only the lambda, not the test. The
    // size checks then compare against 0 and fail instead of reading an undefined value.
    BITMAP size{};
    // The drawing calls run inside the handheld through Run, and the pixels are read back after it
    // returns.
    hh.Run([&] {
        HBITMAP bitmap = LoadBitmapW(kInstance, MAKEINTRESOURCEW(id));
        ASSERT_NE(bitmap, nullptr);
        GetObjectW(bitmap, sizeof size, &size);
        DeleteObject(bitmap);
        HDC screen = GetDC(nullptr);
        DrawPicture(screen, 0, 0, id);
        ReleaseDC(nullptr, screen);
    });
    EXPECT_EQ(size.bmWidth, row.right - row.left);
    EXPECT_EQ(size.bmHeight, 15);
    std::map<std::uint16_t, int> colours;
    for (int y = 0; y < size.bmHeight; ++y) {
        for (int x = 0; x < size.bmWidth; ++x) ++colours[hh.PixelAt(x, y)];
    }
    std::uint16_t ground = GetParam().pressed ? kBlack : kGrey;
    std::uint16_t letters = GetParam().pressed ? kYellow : kWhite;
    EXPECT_EQ(hh.PixelAt(0, 0), ground);
    EXPECT_GT(colours[letters], 5) << "no lettering";
    // Ground and lettering together must account for every pixel, which rules out a third colour
    // such as smoothed letter edges. A picture 40 wide and 15 high would have to count 600.
    EXPECT_EQ(colours[ground] + colours[letters], size.bmWidth * size.bmHeight);
}

std::vector<PictureCase> AllButtons() {
    std::vector<PictureCase> cases;
    for (int b = 0; b < BUTTON_COUNT; ++b) {
        cases.push_back({b, false});
        cases.push_back({b, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Buttons, PictureTest, ::testing::ValuesIn(AllButtons()), Name);

// Draws both backgrounds in turn at the screen's origin and copies each into its own vector before
// the next one overwrites it. The copies are then compared pixel by pixel, and the plain one is
// also checked for its layout.
TEST_F(PicturesTest, TheBackgroundsDifferOnlyByTheMuteMark) {
    std::vector<std::uint16_t> plain, muted;
    for (WORD id : {WORD{PICTURE_BACKGROUND}, WORD{PICTURE_BACKGROUND_MUTED}}) {
        hh.Run([&] {
            HDC screen = GetDC(nullptr);
            DrawPicture(screen, 0, 0, id);
            ReleaseDC(nullptr, screen);
        });
        std::vector<std::uint16_t>& into = id == PICTURE_BACKGROUND ? plain : muted;
        for (int y = 0; y < 320; ++y) {
            for (int x = 0; x < 240; ++x) into.push_back(hh.PixelAt(x, y));
        }
    }
    int red = 0, yellow = 0;
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 240; ++x) {
            // Both copies are stored row by row, so pixel (144, 11) is at 11 * 240 + 144 = 2784.
            std::size_t at = static_cast<std::size_t>(y * 240 + x);
            // The mark's box is 32 by 8 pixels with both ends included. Outside it the two
            // pictures must be identical; inside it the red pixels of the muted one are counted.
            bool in_mark = x >= 144 && x <= 175 && y >= 11 && y <= 18;
            if (!in_mark) {
                ASSERT_EQ(plain[at], muted[at]) << x << "," << y;
            } else if (muted[at] == kRed) {
                ++red;
            }
            // The plain picture has three bands: rows 0 to 29 are the blue title strip with yellow
            // lettering, 30 to 234 the black picture area, and 235 to 319 the blue panel. Moving a
            // band in the artwork means changing these limits too.
            if (y < 30) {
                yellow += plain[at] == kYellow;
                if (plain[at] != kYellow) {
                    ASSERT_EQ(plain[at], kBlue) << x << "," << y;
                }
            } else if (y < 235) {
                ASSERT_EQ(plain[at], kBlack) << x << "," << y;
            } else {
                ASSERT_EQ(plain[at], kBlue) << x << "," << y;
            }
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(yellow, 50);  // the title lettering
}

}  // namespace
