// Drawing on display memory, read back at chosen pixels. Text is checked for
// where it may and may not land, never for how a glyph looks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "handheld/handheld.h"

namespace {

using handheld::Handheld;
using handheld::Rgb565;

// Draws through GDI calls on a simulated device and checks what reached display memory. A test
// body draws inside a function given to hh.Run, calls Snap before that function ends, and looks at
// single pixels or counts them in the copy afterwards. The order matters because the windows
// vanish with the thread that made them. Colours go in as COLORREF values but are read back as
// 16-bit 565 values, which is what these constants hold.
constexpr std::uint16_t kRed = Rgb565(255, 0, 0);
constexpr std::uint16_t kBlue = Rgb565(0, 0, 255);
constexpr std::uint16_t kBlack = 0;
constexpr std::uint16_t kWhite = 0xFFFF;
constexpr std::uint16_t kGreen = Rgb565(0, 255, 0);

// Leaves every message to the default handling, so a window of this class shows nothing but its
// white class brush until a test draws on it.
LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

class GdiTest : public ::testing::Test {
protected:
    // Takes the options so that a derived fixture can start the device with another display.
    explicit GdiTest(handheld::Options options = {}) : hh(options) {}

    // Registers the class in a run of its own. The registration has to outlast that run, since the
    // test bodies create their windows in later ones.
    void SetUp() override {
        hh.Run([&] {
            WNDCLASSW window_class{};
            window_class.lpfnWndProc = PlainProc;
            window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            window_class.lpszClassName = u"Plain";
            RegisterClassW(&window_class);
        });
    }

    // Creates a window with no border or caption, so client 0,0 is the window's own corner.
    // UpdateWindow gets the white background painted at once; left pending, that paint could later
    // wipe out what the test drew.
    HWND Window(int x, int y, int width, int height) {
        HWND window = CreateWindowExW(0, u"Plain", u"", WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                                      nullptr, nullptr);
        UpdateWindow(window);
        return window;
    }

    // Paints the whole screen one colour through the screen DC.
    static void FillScreen(COLORREF colour) {
        HDC screen = GetDC(nullptr);
        HBRUSH brush = CreateSolidBrush(colour);
        // The screen size as programs see it. On the VGA display the same rectangle covers all 480
        // by 640 pixels.
        RECT all{0, 0, 240, 320};
        FillRect(screen, &all, brush);
        DeleteObject(brush);
        ReleaseDC(nullptr, screen);
    }

    // Keeps what the screen shows: the windows of a thread go when it ends.
    void Snap() {
        handheld::DisplayMemory memory = hh.Display();
        shot_width = memory.width;
        // Copies the rows as one run, which relies on there being no padding between them: a
        // stride of exactly two bytes per pixel, such as 960 for a width of 480.
        shot.assign(memory.pixels, memory.pixels + memory.width * memory.height);
    }
    // Takes display pixels, not program coordinates, which differ on the VGA display. at() throws
    // for an index past the copy, and so for a read before the first Snap, but x must stay below
    // shot_width or the index falls in the next row.
    std::uint16_t Pixel(int x, int y) const { return shot.at(static_cast<std::size_t>(y * shot_width + x)); }

    // Counts pixels of `rect` that are not `colour`.
    int CountOther(const RECT& rect, std::uint16_t colour) const {
        // Right and bottom are exclusive, as in GDI: {10, 10, 20, 20} covers 10 by 10, or 100
        // pixels.
        int count = 0;
        for (int y = rect.top; y < rect.bottom; ++y) {
            for (int x = rect.left; x < rect.right; ++x) count += Pixel(x, y) != colour;
        }
        return count;
    }

    Handheld hh;
    // The display row by row as the last Snap found it; empty until then.
    std::vector<std::uint16_t> shot;
    int shot_width = 0;
};

TEST_F(GdiTest, AFilledBoxLandsAtTheWindowsPlaceOnScreen) {
    hh.Run([&] {
        HWND window = Window(10, 20, 100, 100);
        HDC dc = GetDC(window);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        // In client coordinates. With the window at 10,20 the first pixel 5,6 lands on screen
        // 15,26, and the exclusive corner 15,16 on 25,36.
        RECT box{5, 6, 15, 16};
        EXPECT_EQ(FillRect(dc, &box, red), 1);
        ReleaseDC(window, dc);
        DeleteObject(red);
        Snap();
    });
    EXPECT_EQ(Pixel(15, 26), kRed);   // first pixel
    EXPECT_EQ(Pixel(24, 35), kRed);   // last pixel
    EXPECT_EQ(Pixel(25, 35), kWhite); // right edge is exclusive
    EXPECT_EQ(Pixel(24, 36), kWhite); // bottom edge is exclusive
    EXPECT_EQ(Pixel(14, 26), kWhite);
    // Zero shows that the deleted brush is gone and that the stock brush used by the window class
    // does not count as live.
    EXPECT_EQ(hh.LiveGdiObjects(), 0u);
}

TEST_F(GdiTest, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
    hh.Run([&] {
        HWND window = Window(0, 0, 240, 320);
        HDC dc = GetDC(window);
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        HGDIOBJ old_brush = SelectObject(dc, blue);
        // A fresh DC holds the stock white brush. SelectObject hands it back, and it is selected
        // again below so that the blue brush is out of use when it is deleted.
        EXPECT_EQ(old_brush, GetStockObject(WHITE_BRUSH));
        EXPECT_TRUE(Rectangle(dc, 5, 220, 235, 234));
        SelectObject(dc, old_brush);
        DeleteObject(blue);
        ReleaseDC(window, dc);
        Snap();
    });
    EXPECT_EQ(Pixel(5, 220), kBlack);    // outline, default black pen
    EXPECT_EQ(Pixel(234, 233), kBlack);  // outline at right - 1, bottom - 1
    EXPECT_EQ(Pixel(6, 221), kBlue);     // inside
    EXPECT_EQ(Pixel(233, 232), kBlue);
    EXPECT_EQ(Pixel(235, 233), kWhite);  // outside
    EXPECT_EQ(Pixel(100, 234), kWhite);
}

TEST_F(GdiTest, ABlittedBitmapLandsAtItsPlace) {
    hh.Run([&] {
        HWND window = Window(20, 30, 200, 200);
        HDC dc = GetDC(window);
        HDC memory = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 4);
        // A memory DC draws into whatever bitmap is selected in it. The previous one is kept
        // because the new bitmap can only be deleted after being swapped out again.
        HGDIOBJ old = SelectObject(memory, bitmap);
        // The bitmap: green, with one red pixel in its top right corner.
        HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
        RECT all{0, 0, 8, 4};
        FillRect(memory, &all, green);
        SetPixel(memory, 7, 0, RGB(255, 0, 0));
        BITMAP info{};
        EXPECT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
        EXPECT_EQ(info.bmWidth, 8);
        EXPECT_EQ(info.bmHeight, 4);
        // All 8 by 4 pixels go to client 50,60, so on screen they fill x 70 to 77 and y 90 to 93.
        // The checks below sample both sides of those edges.
        EXPECT_TRUE(BitBlt(dc, 50, 60, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY));
        // Still selected: it cannot be deleted yet.
        EXPECT_FALSE(DeleteObject(bitmap));
        SelectObject(memory, old);
        EXPECT_TRUE(DeleteObject(bitmap));
        DeleteDC(memory);
        DeleteObject(green);
        ReleaseDC(window, dc);
        Snap();
    });
    EXPECT_EQ(Pixel(70, 90), kGreen);   // window 20,30 + 50,60
    EXPECT_EQ(Pixel(77, 90), kRed);
    EXPECT_EQ(Pixel(77, 93), kGreen);
    EXPECT_EQ(Pixel(78, 90), kWhite);
    EXPECT_EQ(Pixel(70, 94), kWhite);
    EXPECT_EQ(Pixel(69, 90), kWhite);
    EXPECT_EQ(hh.LiveGdiObjects(), 0u);
}

TEST_F(GdiTest, AWindowsDrawingStaysOutOfTheWindowAboveIt) {
    hh.Run([&] {
        HWND below = Window(0, 0, 240, 320);
        // Covers x and y 100 to 149. Its white background is already on screen when the window
        // below is filled, so any black found there would have come through from that fill.
        Window(100, 100, 50, 50);  // on top
        HDC dc = GetDC(below);
        RECT all{0, 0, 240, 320};
        // The rectangle spans the whole window, including the part that is covered; only the
        // clipping of the window's DC keeps the upper window white.
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ReleaseDC(below, dc);
        Snap();
    });
    EXPECT_EQ(Pixel(99, 120), kBlack);
    EXPECT_EQ(Pixel(100, 120), kWhite);
    EXPECT_EQ(Pixel(149, 149), kWhite);
    EXPECT_EQ(Pixel(150, 149), kBlack);
}

TEST_F(GdiTest, TheScreenDcDrawsOverEveryWindow) {
    hh.Run([&] {
        Window(0, 0, 240, 320);
        // The screen DC is not clipped by windows, unlike the DC of a single window in the test
        // above.
        FillScreen(RGB(0, 0, 255));
        Snap();
    });
    EXPECT_EQ(CountOther(RECT{0, 0, 240, 320}, kBlue), 0);
}

// Asks to fill the whole window on every paint. The DC from BeginPaint is clipped to the area
// needing paint, so the pixels that turn black show exactly that area. BeginPaint also marks the
// area as painted; without it WM_PAINT would keep coming.
LRESULT CALLBACK FillOnPaintProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT all{0, 0, 240, 320};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(GdiTest, APaintDrawsOnlyWhereTheWindowNeedsPainting) {
    hh.Run([&] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = FillOnPaintProc;
        window_class.lpszClassName = u"Filler";
        RegisterClassW(&window_class);
        HWND window = CreateWindowExW(0, u"Filler", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                                      nullptr);
        // This first paint covers the whole window and uses up its initial update area. The screen
        // is then whitened, so that only the part invalidated next can turn black.
        UpdateWindow(window);
        FillScreen(RGB(255, 255, 255));
        RECT part{10, 10, 20, 20};
        // Pixels 10 to 19 both ways, the 100 counted below. FALSE asks for no background erase.
        InvalidateRect(window, &part, FALSE);
        UpdateWindow(window);
        Snap();
    });
    EXPECT_EQ(Pixel(10, 10), kBlack);
    EXPECT_EQ(Pixel(19, 19), kBlack);
    EXPECT_EQ(Pixel(20, 19), kWhite);
    EXPECT_EQ(Pixel(9, 10), kWhite);
    EXPECT_EQ(CountOther(RECT{0, 0, 240, 320}, kWhite), 100);
}

// ---- Text -------------------------------------------------------------------------------

struct ClipCase {
    // Used as the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    bool use_draw_text;
};

// Puts both text calls through the same check on the same box, so that neither can clip
// differently unnoticed.
class TextClipTest : public GdiTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(TextClipTest, ClippedTextStaysInsideItsBox) {
    const RECT box{5, 220, 60, 234};
    hh.Run([&] {
        FillScreen(RGB(0, 0, 255));
        HDC dc = GetDC(nullptr);
        // With an opaque black background the whole text cell is drawn, not just the strokes, so a
        // spill of either shows up against the blue.
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, RGB(0, 0, 0));
        SetTextColor(dc, RGB(255, 255, 255));
        // Far wider than the box, and starting left of it.
        const char16_t* text = u"WWWW Clipped text that runs well past the right edge";
        // DrawTextW clips to its rectangle unless told not to, while ExtTextOutW does so only with
        // ETO_CLIPPED. DrawTextW starts at the box's left edge, x 5; ExtTextOutW starts at x 0, so
        // it also tests the clipping on the left.
        if (GetParam().use_draw_text) {
            RECT r = box;
            DrawTextW(dc, text, -1, &r, DT_LEFT | DT_TOP | DT_SINGLELINE);
        } else {
            ExtTextOutW(dc, 0, 222, ETO_CLIPPED, &box, text,
                        static_cast<UINT>(std::char_traits<char16_t>::length(text)), nullptr);
        }
        ReleaseDC(nullptr, dc);
        Snap();
    });
    // Nothing outside the box changed; inside, the text drew something.
    EXPECT_EQ(CountOther(RECT{0, 200, 240, 220}, kBlue), 0);
    EXPECT_EQ(CountOther(RECT{0, 234, 240, 260}, kBlue), 0);
    EXPECT_EQ(CountOther(RECT{0, 220, 5, 234}, kBlue), 0);
    EXPECT_EQ(CountOther(RECT{60, 220, 240, 234}, kBlue), 0);
    EXPECT_GT(CountOther(RECT{5, 220, 60, 234}, kBlue), 0);
}

// The last argument turns each case into a readable name ending, such as
// ClippedTextStaysInsideItsBox/DrawTextW.
INSTANTIATE_TEST_SUITE_P(Calls, TextClipTest,
                         ::testing::Values(ClipCase{"DrawTextW", true}, ClipCase{"ExtTextOutW", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GdiTest, TheDefaultFontsLineFitsTheStatusBoxAboveThePanel) {
    TEXTMETRICW metrics{};
    SIZE one{}, two{};
    hh.Run([&] {
        HDC dc = GetDC(nullptr);
        EXPECT_TRUE(GetTextMetricsW(dc, &metrics));
        // The counts are in characters: 7 here, and 13 below with the six of " - UHF" added, so
        // the second text has to measure wider.
        GetTextExtentPoint32W(dc, u"TV(B/G)", 7, &one);
        GetTextExtentPoint32W(dc, u"TV(B/G) - UHF", 13, &two);
        ReleaseDC(nullptr, dc);
        Snap();
    });
    // A box from y 220 one line high ends at or before the panel's y 235.
    EXPECT_GT(metrics.tmHeight, 8);
    // Together with the check above, this allows a line height of 9 to 15.
    EXPECT_LE(220 + metrics.tmHeight, 235);
    EXPECT_EQ(one.cy, metrics.tmHeight);
    EXPECT_GT(one.cx, 0);
    EXPECT_GT(two.cx, one.cx);
}

TEST_F(GdiTest, TransparentTextLeavesTheBackgroundBetweenGlyphs) {
    hh.Run([&] {
        FillScreen(RGB(0, 0, 255));
        HDC dc = GetDC(nullptr);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        RECT r{0, 0, 240, 20};
        DrawTextW(dc, u"i i i i", -1, &r, DT_SINGLELINE);
        ReleaseDC(nullptr, dc);
        Snap();
    });
    // No black box appears, only white and blended pixels over blue.
    int black = 0;
    // White blended over blue keeps its full blue part, so a black pixel could only come from a
    // filled background.
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 240; ++x) black += Pixel(x, y) == kBlack;
    }
    EXPECT_EQ(black, 0);
    EXPECT_GT(CountOther(RECT{0, 0, 240, 20}, kBlue), 0);
}

TEST_F(GdiTest, BadHandlesAreRefusedWithoutDrawing) {
    hh.Run([&] {
        FillScreen(RGB(0, 0, 255));
        // A made-up value, not a handle that any call returned.
        HDC bogus = reinterpret_cast<HDC>(0x7777);
        RECT box{0, 0, 10, 10};
        EXPECT_EQ(FillRect(bogus, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
        EXPECT_FALSE(BitBlt(bogus, 0, 0, 5, 5, nullptr, 0, 0, SRCCOPY));
        EXPECT_FALSE(Rectangle(bogus, 0, 0, 5, 5));
        EXPECT_EQ(SelectObject(bogus, GetStockObject(BLACK_BRUSH)), nullptr);
        EXPECT_EQ(GetObjectW(reinterpret_cast<HGDIOBJ>(0x5555), 0, nullptr), 0);
        EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x9999)), nullptr);
        HDC memory = CreateCompatibleDC(nullptr);
        EXPECT_EQ(ReleaseDC(nullptr, memory), 0);  // memory DCs are deleted, not released
        DeleteDC(memory);
        // The DC is a real one here, so the null result comes from the width of 0.
        EXPECT_EQ(CreateCompatibleBitmap(GetDC(nullptr), 0, 5), nullptr);
        Snap();
    });
    EXPECT_EQ(CountOther(RECT{0, 0, 240, 320}, kBlue), 0);
}

class VgaGdiTest : public GdiTest {
protected:
    // Static because it runs as an argument to the base constructor, before this object's own part
    // exists.
    static handheld::Options Vga() {
        handheld::Options options;
        options.display = handheld::DisplayProfile::kVga;
        return options;
    }
    VgaGdiTest() : GdiTest(Vga()) {}
};

TEST_F(VgaGdiTest, ProgramsSeeAQuarterScreenDrawnPixelDoubled) {
    int width = 0, height = 0;
    hh.Run([&] {
        width = GetSystemMetrics(SM_CXSCREEN);
        height = GetSystemMetrics(SM_CYSCREEN);
        FillScreen(RGB(255, 255, 255));
        HDC dc = GetDC(nullptr);
        // Program pixel x,y becomes the display block from 2x,2y to 2x+1,2y+1. So 10,20 fills
        // 20,40 to 21,41, and the last pixel 239,319 fills 478,638 to 479,639, the display's far
        // corner.
        SetPixel(dc, 10, 20, RGB(255, 0, 0));
        SetPixel(dc, 239, 319, RGB(0, 0, 255));
        ReleaseDC(nullptr, dc);
        Snap();
    });
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 320);
    handheld::DisplayMemory memory = hh.Display();
    EXPECT_EQ(memory.width, 480);
    EXPECT_EQ(memory.height, 640);
    // In bytes: 480 pixels of two bytes each.
    EXPECT_EQ(memory.stride, 960);
    for (auto [x, y] : {std::pair{20, 40}, {21, 40}, {20, 41}, {21, 41}}) EXPECT_EQ(Pixel(x, y), kRed);
    EXPECT_EQ(Pixel(22, 40), kWhite);
    EXPECT_EQ(Pixel(19, 40), kWhite);
    EXPECT_EQ(Pixel(479, 639), kBlue);
    EXPECT_EQ(Pixel(478, 638), kBlue);
}

}  // namespace
