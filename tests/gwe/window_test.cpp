// Windows, message queues, timers, hot keys and the pen, checked as message
// sequences against what window procedures received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "handheld/handheld.h"
#include "tests/gwe/message_sequence.h"

namespace {

using gwe_test::Expected;
using gwe_test::kLParam;
using gwe_test::kOptional;
using gwe_test::kWParam;
using gwe_test::Recorder;
using gwe_test::RecordingProc;
using gwe_test::Sequence;
using handheld::Handheld;
using handheld::Milliseconds;

// WM_CLOSE ends the message loop with code 7 and is kept from the default procedure, which would
// destroy the window. Tests that start a GUI thread with this procedure send WM_CLOSE last to let
// that thread finish.
LRESULT CALLBACK QuitOnCloseProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Recorder::Instance().Record(window, message, wparam, lparam);
    if (message == WM_CLOSE) {
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// A handheld with one GUI thread owning a top-level test window.
class WindowTest : public ::testing::Test {
protected:
    // The recorder is one instance shared by all tests, so messages and window names left by an
    // earlier test have to go first.
    void SetUp() override { Recorder::Instance().Reset(); }

    // This returns nothing because ASSERT_NE needs a void function; a failed registration
    // therefore leaves only this helper, and the caller goes on.
    static void Register(const char16_t* name, WNDPROC procedure) {
        WNDCLASSW window_class{};
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = procedure;
        window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        window_class.lpszClassName = name;
        ASSERT_NE(RegisterClassW(&window_class), 0);
    }

    // Runs `body` as the GUI thread, then its message loop until quit.
    std::uint32_t StartGui(std::function<void()> body) {
        // The body is moved into the thread's closure because the thread can outlive this call.
        // What the body itself captures by reference, usually the test's locals, must live until
        // the thread has run it.
        return hh.StartThread("gui", 251, [this, body = std::move(body)] {
            body();
            MSG message;
            // GetMessageW returns zero on WM_QUIT, which ends the loop; that message carries the
            // code given to PostQuitMessage in its wParam.
            while (GetMessageW(&message, nullptr, 0, 0)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            exit_code = static_cast<int>(message.wParam);
        });
    }

    // The class "Test" must be registered first. The name "main" is given only after creation, so
    // tests that look at creation messages match any window with "*", and the others empty the
    // recorder first. If the window refuses its creation, the result is null.
    HWND CreateMain(DWORD style = WS_VISIBLE, LPVOID param = nullptr) {
        HWND window = CreateWindowExW(0, u"Test", u"Main", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, param);
        Recorder::Instance().Name(window, "main");
        return window;
    }

    Handheld hh;
    // Set on a handheld thread and read by the test, so a test lets the GUI thread run before it
    // uses the handle.
    HWND main = nullptr;
    // The value -1 means that the loop has not ended; the window procedures here quit with 0 or 7.
    int exit_code = -1;
};

TEST_F(WindowTest, CreationDeliversCreateSizeMoveThenShowAndActivation) {
    int marker = 0;
    hh.Run([&] {
        Register(u"Test", RecordingProc);
        // The recorder learns the window's name only once it exists, so the
        // messages of creation are recorded under "?".
        main = CreateMain(WS_VISIBLE, &marker);
    });
    std::vector<gwe_test::Received> received = Recorder::Instance().Take();
    EXPECT_TRUE(Sequence(received, {
                                       {"*", WM_CREATE},
                                       {"*", WM_SIZE, kWParam | kLParam, SIZE_RESTORED, MAKELPARAM(240, 268)},
                                       {"*", WM_MOVE, kLParam, 0, MAKELPARAM(0, 26)},
                                       {"*", WM_SHOWWINDOW, kWParam, TRUE},
                                       {"*", WM_ACTIVATE, kWParam, WA_ACTIVE},
                                       {"*", WM_SETFOCUS},
                                   }));
}

// Packs what it finds in the creation data into the two recorded parameters, the caller's pointer
// in one and the size in the other. The structure is valid only during the message, so it has to
// be read here. Nothing but WM_CREATE is recorded, hence the one-entry sequence in the test.
LRESULT CALLBACK CreateCheckingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        Recorder::Instance().Record(window, message, reinterpret_cast<WPARAM>(create->lpCreateParams),
                                    MAKELPARAM(create->cx, create->cy));
        // Zero lets the creation go on; RefuseCreateProc shows the effect of -1.
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(WindowTest, CreateMessageCarriesTheCreationDataAndTheDefaultSizeIsTheWorkArea) {
    int marker = 0;
    RECT rect{};
    hh.Run([&] {
        Register(u"Test", CreateCheckingProc);
        main = CreateMain(0, &marker);
        GetWindowRect(main, &rect);
    });
    // Below the 26-pixel task bar and above the 26-pixel menu bar.
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 26);
    EXPECT_EQ(rect.right, 240);
    // The screen is 320 high, so the window ends at 320 - 26 = 294 and is 294 - 26 = 268 high, the
    // height expected in the creation data.
    EXPECT_EQ(rect.bottom, 294);
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(),
                         {{"*", WM_CREATE, kWParam | kLParam, reinterpret_cast<WPARAM>(&marker), MAKELPARAM(240, 268)}}));
}

LRESULT CALLBACK RefuseCreateProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Recorder::Instance().Record(window, message, wparam, lparam);
    // An answer of -1 makes CreateWindowExW destroy the window and return null. The message is
    // recorded first, so the test still sees it.
    if (message == WM_CREATE) return -1;
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST_F(WindowTest, AWindowThatRefusesItsCreationIsDestroyedAndNotReturned) {
    hh.Run([&] {
        Register(u"Test", RefuseCreateProc);
        EXPECT_EQ(CreateMain(WS_VISIBLE), nullptr);
        // A null title matches any title, so this asks for any window of the class.
        EXPECT_EQ(FindWindowW(u"Test", nullptr), nullptr);
    });
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(), {{"*", WM_CREATE}, {"*", WM_DESTROY}}));
    EXPECT_EQ(hh.LiveWindows(), 0u);
}

TEST_F(WindowTest, UpdateWindowDeliversTheFirstPaintBeforeItReturns) {
    std::vector<std::string> steps;
    hh.Run([&] {
        Register(u"Test", RecordingProc);
        main = CreateMain();
        // Creation messages are thrown away here, so the sequence at the end begins with the
        // paint.
        Recorder::Instance().Take();
        UpdateWindow(main);
        // Painted: nothing is left to paint.
        MSG message;
        // WM_PAINT is produced for as long as some area is invalid, so an empty queue shows that
        // the paint validated everything. PM_NOREMOVE only looks and takes nothing out.
        EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    });
    // The erase comes second because BeginPaint sends it while WM_PAINT is being handled.
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(), {{"main", WM_PAINT}, {"main", WM_ERASEBKGND}}));
}

TEST_F(WindowTest, MoveWindowSendsMoveAndSizeAndRepaints) {
    hh.Run([&] {
        Register(u"Test", RecordingProc);
        main = CreateMain();
        // The first paint is done before the recorder is emptied, so the WM_PAINT expected below
        // can only come from the move.
        UpdateWindow(main);
        Recorder::Instance().Take();
        RECT rect;
        GetWindowRect(main, &rect);
        // The last two numbers are a width and a height. The window starts at x = 0 and goes to y
        // = 0, so its right edge 240 serves as the width and 294 + 26 = 320 as the height.
        MoveWindow(main, rect.left, rect.top - 26, rect.right, rect.bottom + 26, TRUE);
        GetWindowRect(main, &rect);
        EXPECT_EQ(rect.top, 0);
        EXPECT_EQ(rect.bottom, 320);
        UpdateWindow(main);
    });
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(),
                         {{"main", WM_MOVE, kLParam, 0, MAKELPARAM(0, 0)},
                          {"main", WM_SIZE, kLParam, 0, MAKELPARAM(240, 320)},
                          {"main", WM_PAINT},
                          {"main", WM_ERASEBKGND}}));
}

// ---- Painting ---------------------------------------------------------------------------

// What a painting window did at its last WM_PAINT: it fills its whole client
// area through the BeginPaint DC with the brush of the moment, so that what
// reaches the screen is exactly what the paint's clip lets through.
struct PaintProbe {
    // Counts up over the life of a window, its first paint included, so tests compare it with an
    // earlier value or allow for that one.
    int paints = 0;
    RECT painted{};  // rcPaint of the last paint
    int brush = WHITE_BRUSH;
};
// A window procedure has no access to the test object, so it shares its findings through this
// global. Tests that use it reset it before they create their window.
PaintProbe paint_probe;

LRESULT CALLBACK FillingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        // BeginPaint clips the DC to the invalid area and validates that area. A WM_PAINT handled
        // without it would be delivered again and again.
        HDC dc = BeginPaint(window, &paint);
        ++paint_probe.paints;
        paint_probe.painted = paint.rcPaint;
        RECT client;
        GetClientRect(window, &client);
        // The fill asks for the whole client area on purpose: pixels that keep their old colour
        // were held back by the clip, not by the size of the fill.
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(paint_probe.brush)));
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The screen pixel of the main window's client pixel (x, y): it lies below
// the task bar.
constexpr int kClientTop = 26;
constexpr std::uint16_t kWhitePixel = 0xFFFF;
constexpr std::uint16_t kBlackPixel = 0x0000;

TEST_F(WindowTest, PaintingIsClippedToTheInvalidAreasNotToTheirBoundingBox) {
    paint_probe = PaintProbe{};
    StartGui([&] {
        Register(u"Test", FillingProc);
        main = CreateMain();
    });
    hh.RunUntilIdle();
    // Another thread marks three areas, two of them overlapping; the window's
    // thread then paints them in one WM_PAINT.
    hh.Run([&] {
        // The first paint was white, so after the change to black each pixel tells whether the
        // second paint reached it.
        paint_probe.brush = BLACK_BRUSH;
        RECT first{10, 10, 30, 30}, second{100, 100, 120, 130}, overlapping{20, 20, 40, 40};
        InvalidateRect(main, &first, FALSE);
        InvalidateRect(main, &second, FALSE);
        InvalidateRect(main, &overlapping, FALSE);
    });
    hh.RunUntilIdle();
    // One paint came with the creation and one covers the three areas together.
    EXPECT_EQ(paint_probe.paints, 2);
    // rcPaint is the bounding box of the three areas.
    EXPECT_EQ(paint_probe.painted.left, 10);
    EXPECT_EQ(paint_probe.painted.top, 10);
    EXPECT_EQ(paint_probe.painted.right, 120);
    EXPECT_EQ(paint_probe.painted.bottom, 130);
    struct Point {
        int x, y;
        std::uint16_t pixel;
    };
    // Right and bottom edges are exclusive, so (29,29), (39,39) and (119,129) are the last pixels
    // of their areas. The point (35,15) is right of the first area and above the overlapping one,
    // and (15,35) is its mirror image, so a clip to the box around those two would blacken both.
    for (Point p : {Point{10, 10, kBlackPixel}, Point{29, 29, kBlackPixel}, Point{39, 39, kBlackPixel}, Point{119, 129, kBlackPixel},
                    Point{100, 100, kBlackPixel},
                    // Inside the bounding box, outside every area.
                    Point{60, 60, kWhitePixel}, Point{35, 15, kWhitePixel}, Point{15, 35, kWhitePixel}, Point{99, 100, kWhitePixel},
                    Point{119, 130, kWhitePixel}}) {
        EXPECT_EQ(hh.PixelAt(p.x, kClientTop + p.y), p.pixel) << p.x << "," << p.y;
    }
    // Ends the GUI thread's loop, as FillingProc answers WM_CLOSE with a quit message.
    hh.Run([&] { SendMessageW(main, WM_CLOSE, 0, 0); });
}

// The whole client area is invalidated, then part of it validated again:
// only what is left is painted, the validated part keeps its old pixels.
struct ValidateCase {
    const char* name;
    bool with_rect;
    RECT validated;       // client coordinates
    bool painted;         // a WM_PAINT follows
    RECT paint_box;       // its rcPaint
    POINT kept, repainted;  // a client pixel left white and one painted black
    friend void PrintTo(const ValidateCase& c, std::ostream* out) { *out << c.name; }
};

class ValidateRectTest : public WindowTest, public ::testing::WithParamInterface<ValidateCase> {};

TEST_P(ValidateRectTest, OnlyTheRectangleLeavesTheUpdateRegion) {
    const ValidateCase& c = GetParam();
    paint_probe = PaintProbe{};
    StartGui([&] {
        Register(u"Test", FillingProc);
        main = CreateMain();
    });
    hh.RunUntilIdle();
    // The first paint is already counted here, so the difference taken later contains only what
    // the invalidation caused.
    const int paints = paint_probe.paints;
    BOOL validated = FALSE;
    hh.Run([&] {
        paint_probe.brush = BLACK_BRUSH;
        InvalidateRect(main, nullptr, FALSE);
        // The validation must come before the window's thread gets to paint, or there would be no
        // invalid area left to take the rectangle from.
        validated = ValidateRect(main, c.with_rect ? &c.validated : nullptr);
    });
    hh.RunUntilIdle();
    EXPECT_TRUE(validated);
    // This has to be fatal: without the expected paint the box compared below would be that of the
    // first paint.
    ASSERT_EQ(paint_probe.paints - paints, c.painted ? 1 : 0);
    // White is left from the first paint, so it proves that the black fill was clipped away at
    // this point.
    EXPECT_EQ(hh.PixelAt(c.kept.x, kClientTop + c.kept.y), kWhitePixel);
    if (c.painted) {
        // In the MiddleBand case the strips 0 to 100 and 150 to 268 remain, and the box around
        // them is the whole client area again. There the hole shows only in the kept pixel, not in
        // this rectangle.
        EXPECT_EQ(paint_probe.painted.left, c.paint_box.left);
        EXPECT_EQ(paint_probe.painted.top, c.paint_box.top);
        EXPECT_EQ(paint_probe.painted.right, c.paint_box.right);
        EXPECT_EQ(paint_probe.painted.bottom, c.paint_box.bottom);
        EXPECT_EQ(hh.PixelAt(c.repainted.x, kClientTop + c.repainted.y), kBlackPixel);
    }
    hh.Run([&] { SendMessageW(main, WM_CLOSE, 0, 0); });
}

// The client area is 240 x 268.
INSTANTIATE_TEST_SUITE_P(
    Areas, ValidateRectTest,
    ::testing::Values(
        ValidateCase{"TopHalf", true, {0, 0, 240, 134}, true, {0, 134, 240, 268}, {10, 10}, {10, 200}},
        ValidateCase{"MiddleBand", true, {0, 100, 240, 150}, true, {0, 0, 240, 268}, {10, 120}, {10, 50}},
        ValidateCase{"LeftColumn", true, {0, 0, 60, 268}, true, {60, 0, 240, 268}, {30, 100}, {200, 100}},
        ValidateCase{"WholeClient", true, {0, 0, 240, 268}, false, {}, {120, 134}, {}},
        ValidateCase{"BeyondTheClient", true, {-10, -10, 500, 500}, false, {}, {120, 134}, {}},
        ValidateCase{"NullRectangle", false, {}, false, {}, {120, 134}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ValidatingNoWindowFails) {
    // Both results start with values that the failing call must change: TRUE has to become FALSE,
    // and 0 an error code.
    BOOL validated = TRUE;
    DWORD error = 0;
    hh.Run([&] {
        RECT any{0, 0, 10, 10};
        validated = ValidateRect(nullptr, &any);
        error = GetLastError();
    });
    EXPECT_FALSE(validated);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// ---- Controls' focus notices ----------------------------------------------------------------

// A list box made by a program, with and without LBS_NOTIFY: its parent hears
// LBN_SETFOCUS when the focus comes to it and LBN_KILLFOCUS when it goes.
class ListFocusNotices : public WindowTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(ListFocusNotices, TheParentHearsOfTheFocusComingAndGoing) {
    HWND list = nullptr, button = nullptr;
    hh.Run([&] {
        Register(u"Test", RecordingProc);
        main = CreateMain();
        // For a child window the menu argument carries the control's id. The 7 comes back in the
        // low word of the WM_COMMAND parameter, with the notice in the high word.
        list = CreateWindowExW(0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | WS_BORDER | GetParam(), 0, 0, 100, 100,
                               main, reinterpret_cast<HMENU>(7), nullptr, nullptr);
        button = CreateWindowExW(0, u"BUTTON", u"Go", WS_CHILD | WS_VISIBLE, 0, 120, 60, 20, main,
                                 reinterpret_cast<HMENU>(8), nullptr, nullptr);
        Recorder::Instance().Take();
        SetFocus(list);
        SetFocus(list);  // no change, no notice
        // Moving the focus to a sibling makes the list lose it. The button has no part in the
        // expected notices, so its id 8 must not appear.
        SetFocus(button);
    });
    std::vector<gwe_test::Received> commands;
    for (const auto& r : Recorder::Instance().Take()) {
        // The parent can receive other messages during the focus changes; only the notices are
        // compared, in the order they came.
        if (r.message == WM_COMMAND) commands.push_back(r);
    }
    EXPECT_TRUE(Sequence(commands, {{"main", WM_COMMAND, kWParam | kLParam, MAKEWPARAM(7, LBN_SETFOCUS),
                                     reinterpret_cast<LPARAM>(list)},
                                    {"main", WM_COMMAND, kWParam | kLParam, MAKEWPARAM(7, LBN_KILLFOCUS),
                                     reinterpret_cast<LPARAM>(list)}}));
}

INSTANTIATE_TEST_SUITE_P(Styles, ListFocusNotices, ::testing::Values(DWORD{0}, DWORD{LBS_NOTIFY}),
                         [](const auto& info) { return info.param == 0 ? "Plain" : "Notify"; });

TEST_F(WindowTest, TimersTickOnTheHandheldClockUntilKilled) {
    StartGui([&] {
        Register(u"Test", QuitOnCloseProc);
        main = CreateMain(0);
        // The slower timer is set first, and both fall due at 1500, where the expected list has
        // timer 1 ahead of timer 2.
        SetTimer(main, 1, 1500, nullptr);
        SetTimer(main, 2, 500, nullptr);
    });
    // By 1600 timer 2 has ticked at 500, 1000 and 1500 and timer 1 at 1500. Killing timer 2 now
    // prevents its tick at 2000.
    hh.RunFor(Milliseconds(1600));
    hh.Run([&] { KillTimer(main, 2); });
    // This runs the clock to 3100, just past the second tick of timer 1 at 3000.
    hh.RunFor(Milliseconds(1500));
    std::vector<std::string> ticks;
    for (const auto& r : Recorder::Instance().Take()) {
        // Each tick is written as timer id and time, so one list checks both the order and the
        // clock.
        if (r.message == WM_TIMER) ticks.push_back(std::to_string(r.wparam) + "@" + std::to_string(r.time));
    }
    EXPECT_THAT(ticks, ::testing::ElementsAre("2@500", "2@1000", "1@1500", "2@1500", "1@3000"));
    hh.Run([&] { SendMessageW(main, WM_CLOSE, 0, 0); });
}

TEST_F(WindowTest, SettingATimerAgainRestartsItsPeriod) {
    StartGui([&] {
        Register(u"Test", QuitOnCloseProc);
        main = CreateMain(0);
        SetTimer(main, 1, 1000, nullptr);
    });
    hh.RunFor(Milliseconds(700));
    // Setting the same id at 700 moves the tick from 1000 to 1700. The run then ends at 1800,
    // before the next one at 2700, so exactly one tick is expected; an old period still running
    // would add one at 1000.
    hh.Run([&] { SetTimer(main, 1, 1000, nullptr); });
    hh.RunFor(Milliseconds(1100));
    std::vector<DWORD> times;
    for (const auto& r : Recorder::Instance().Take()) {
        if (r.message == WM_TIMER) times.push_back(r.time);
    }
    EXPECT_THAT(times, ::testing::ElementsAre(1700u));
    hh.Run([&] { SendMessageW(main, WM_CLOSE, 0, 0); });
}

TEST_F(WindowTest, KillingAnUnknownTimerFails) {
    hh.Run([&] {
        Register(u"Test", RecordingProc);
        main = CreateMain(0);
        EXPECT_FALSE(KillTimer(main, 5));
        // A timer for a handle that names no window is refused with 0, and the error tells why.
        EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x1234), 1, 10, nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    });
}

TEST_F(WindowTest, SendMessageFromAnotherThreadWaitsUntilTheWindowsThreadHandledIt) {
    std::vector<std::string> journal;
    StartGui([&] {
        Register(u"Test", QuitOnCloseProc);
        main = CreateMain(0);
    });
    hh.RunUntilIdle();
    Recorder::Instance().Take();
    // The start value -1 differs from the 0 that QuitOnCloseProc returns, so the check shows that
    // the reply arrived.
    LRESULT result = -1;
    // A sender of higher priority, like the driver's Card Services thread.
    hh.Run(
        [&] {
            journal.push_back("send");
            result = SendMessageW(main, WM_CLOSE, 0, 0);
            journal.push_back("returned");
        },
        100, "card services");
    EXPECT_EQ(result, 0);
    EXPECT_THAT(journal, ::testing::ElementsAre("send", "returned"));
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(), {{"main", WM_CLOSE}}));
    // The send returns once the procedure has answered. The loop needs to run again to take the
    // quit message and store the exit code.
    hh.RunUntilIdle();
    EXPECT_EQ(exit_code, 7);  // the quit message ended the loop with its code
}

// Doubles the parameter of WM_USER so that a reply can be told from a default 0. WM_USER is
// answered before the recording procedure is reached and so never appears in the log.
LRESULT CALLBACK AnswerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_USER) return static_cast<LRESULT>(wparam * 2);
    return RecordingProc(window, message, wparam, lparam);
}

TEST_F(WindowTest, ASentMessageIsHandledBeforePostedOnesAndReturnsTheProceduresResult) {
    StartGui([&] {
        Register(u"Test", AnswerProc);
        main = CreateMain(0);
    });
    hh.RunUntilIdle();
    Recorder::Instance().Take();
    LRESULT answer = 0;
    hh.Run([&] {
        // The post comes before the send, so a message is already waiting when the send asks for
        // its answer.
        PostMessageW(main, WM_USER + 1, 0, 0);
        answer = SendMessageW(main, WM_USER, 21, 0);
    });
    EXPECT_EQ(answer, 42);
    hh.RunUntilIdle();
    // Only the posted message is expected, because AnswerProc keeps WM_USER out of the recorder;
    // its handling shows in the answer, 21 * 2 = 42.
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(), {{"main", WM_USER + 1}}));
}

TEST_F(WindowTest, ASendToAThreadThatNeverLooksAtItsQueueIsReportedAsADeadlock) {
    HANDLE never = nullptr;
    hh.Run([&] {
        // A manual-reset event that starts unset and is never set, so the thread waiting on it
        // cannot go on.
        never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Register(u"Test", RecordingProc);
    });
    hh.StartThread("stuck", 251, [&] {
        // The window belongs to the thread that creates it, and this one then waits without ever
        // taking a message. A send to the window therefore has nobody to answer it.
        main = CreateMain(0);
        WaitForSingleObject(never, INFINITE);
    });
    // The window has to exist before the sender starts, otherwise the send would go to a null
    // handle.
    hh.RunUntilIdle();
    try {
        hh.Run([&] { SendMessageW(main, WM_USER, 0, 0); }, 251, "sender");
        // Reached only if Run returns normally, which would mean that the blocked send went
        // unnoticed.
        FAIL() << "no deadlock reported";
    } catch (const handheld::DeadlockError& error) {
        // WM_USER is 0x400, and the text has to name both the awaited reply and the thread that
        // owes it.
        EXPECT_THAT(error.what(), ::testing::HasSubstr("the reply to message 0x400"));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("'stuck'"));
    }
}

TEST_F(WindowTest, WhenTheWindowsThreadEndsAWaitingSenderGetsZero) {
    HANDLE go = nullptr;
    hh.Run([&] {
        // An auto-reset event, unset at first: it holds the window's thread back until the sender
        // is waiting for its reply.
        go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        Register(u"Test", AnswerProc);
    });
    hh.StartThread("short-lived", 251, [&] {
        main = CreateMain(0);
        WaitForSingleObject(go, INFINITE);
    });
    hh.RunUntilIdle();
    // Neither -1 nor the 10 that AnswerProc would return for 5 may be left; zero can only come
    // from the end of the window's thread.
    LRESULT answer = -1;
    // The sender gets a thread of its own because it stays blocked while the test goes on to set
    // the event. Run would wait for it to finish.
    hh.StartThread("sender", 251, [&] { answer = SendMessageW(main, WM_USER, 5, 0); });
    hh.RunUntilIdle();
    hh.Run([&] { SetEvent(go); });
    hh.RunUntilIdle();
    EXPECT_EQ(answer, 0);
    // A window goes with the thread that created it, although nothing here destroys it explicitly.
    EXPECT_EQ(hh.LiveWindows(), 0u);
}

TEST_F(WindowTest, CloseWithTheDefaultProcedureDestroysTheWindow) {
    hh.Run([&] {
        Register(u"Test", RecordingProc);
        main = CreateMain(0);
        Recorder::Instance().Take();
        // The default procedure answers WM_CLOSE by destroying the window, so the handle is
        // already invalid when the send returns. QuitOnCloseProc keeps this from happening in
        // other tests.
        SendMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(main));
    });
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(), {{"main", WM_CLOSE}, {"main", WM_DESTROY}}));
}

TEST_F(WindowTest, FindWindowMatchesClassAndTitleAndSetForegroundAcceptsTheLowBit) {
    HWND other = nullptr;
    hh.Run([&] {
        Register(u"Test", RecordingProc);
        main = CreateMain();
        // Created second and visible, so this window is in front when the foreground is checked
        // below, and bringing the first one forward is a real change.
        other = CreateWindowExW(0, u"Test", u"Other", WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(FindWindowW(u"Test", u"Main"), main);
        EXPECT_EQ(FindWindowW(u"test", u"Other"), other);  // class names ignore case
        EXPECT_EQ(FindWindowW(u"Test", u"main"), nullptr);  // titles do not
        EXPECT_EQ(FindWindowW(u"Nope", nullptr), nullptr);
        EXPECT_EQ(GetForegroundWindow(), other);
        // Programs for this platform commonly set the low bit when they bring an earlier instance
        // to the front, so the marked handle must still lead to the main window.
        HWND marked = reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(main) | 1);
        EXPECT_TRUE(SetForegroundWindow(marked));
        EXPECT_EQ(GetForegroundWindow(), main);
        // Clearing the low bit of 0x13 gives 0x12, which is no window either, so accepting the bit
        // must not make arbitrary values pass.
        EXPECT_FALSE(SetForegroundWindow(reinterpret_cast<HWND>(0x13)));
    });
}

TEST_F(WindowTest, ARegisteredHotKeyReachesItsWindowAndOtherKeysTheFocus) {
    StartGui([&] {
        Register(u"Test", QuitOnCloseProc);
        main = CreateMain();
        Recorder::Instance().Name(main, "main");
        EXPECT_TRUE(RegisterHotKey(main, 0xC1, MOD_WIN, 0xC1));
        // The second registration has a new id but the same key and modifier, and that pair is
        // what must be unique.
        EXPECT_FALSE(RegisterHotKey(main, 0xC2, MOD_WIN, 0xC1));  // the same key twice
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
    });
    hh.RunUntilIdle();
    Recorder::Instance().Take();
    hh.PressKey(0xC1, MOD_WIN);
    hh.PressKey(0xC1);  // without the modifier it is an ordinary key
    hh.RunUntilIdle();
    // The press with the modifier yields only WM_HOTKEY, with the modifier in the low word and the
    // key in the high word. No key-down or key-up is expected for it.
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(),
                         {{"main", WM_HOTKEY, kWParam | kLParam, 0xC1, MAKELPARAM(MOD_WIN, 0xC1)},
                          {"main", WM_KEYDOWN, kWParam, 0xC1},
                          {"main", WM_KEYUP, kWParam, 0xC1}}));
    hh.Run([&] { SendMessageW(main, WM_CLOSE, 0, 0); });
}

// A key that stands for a control character is followed by that character,
// made by TranslateMessage in the program's loop, before the key's release;
// other keys make none.
TEST_F(WindowTest, AKeyOfAControlCharacterIsFollowedByTheCharacter) {
    StartGui([&] {
        Register(u"Test", QuitOnCloseProc);
        main = CreateMain();
    });
    hh.RunUntilIdle();
    Recorder::Instance().Take();
    // Backspace and Return stand for the characters 0x08 and 0x0D. The arrow key between them has
    // no character, so its press and release must follow each other directly.
    hh.PressKey(VK_BACK);
    hh.PressKey(VK_LEFT);
    hh.PressKey(VK_RETURN);
    hh.RunUntilIdle();
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(),
                         {{"main", WM_KEYDOWN, kWParam, VK_BACK},
                          {"main", WM_CHAR, kWParam, 0x08},
                          {"main", WM_KEYUP, kWParam, VK_BACK},
                          {"main", WM_KEYDOWN, kWParam, VK_LEFT},
                          {"main", WM_KEYUP, kWParam, VK_LEFT},
                          {"main", WM_KEYDOWN, kWParam, VK_RETURN},
                          {"main", WM_CHAR, kWParam, 0x0D},
                          {"main", WM_KEYUP, kWParam, VK_RETURN}}));
    hh.Run([&] { SendMessageW(main, WM_CLOSE, 0, 0); });
}

// ---- What the host sees of a window's thread ----------------------------------------

LRESULT CALLBACK SlowOnPenProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The sleep comes before the message is passed on, so the thread stays inside its procedure
    // for 300 ms of handheld time after taking the pen message.
    if (message == WM_LBUTTONDOWN) Sleep(300);  // as a program busy in a device's call
    return QuitOnCloseProc(window, message, wparam, lparam);
}

// Input waits in the queue until the thread takes it, and the thread is busy
// until its procedure returns: only then does it wait for its next message.
TEST_F(WindowTest, TheHostSeesWhetherAWindowsThreadHasHandledItsInput) {
    StartGui([&] {
        Register(u"Test", SlowOnPenProc);
        main = CreateMain();
        SetTimer(main, 5, 1000, nullptr);
        SetTimer(main, 3, 700, nullptr);
    });
    hh.RunUntilIdle();
    handheld::WindowThreadView view = hh.WindowThread(u"TEST");  // class names ignore case
    EXPECT_TRUE(view.present);
    EXPECT_TRUE(view.waiting_for_input);
    // The timers are listed in the order they were set, not by id or period: 5 comes before 3
    // although 3 is due sooner.
    EXPECT_THAT(view.timers, ::testing::ElementsAre(5u, 3u));
    // This puts the message in the queue without letting the window's thread run, which makes the
    // state before the message is taken visible.
    hh.PenDown(100, 100);
    EXPECT_FALSE(hh.WindowThread(u"Test").waiting_for_input) << "the pen is queued, not yet taken";
    // The thread takes the pen message and goes to sleep. A sleeping thread counts as idle, so
    // this returns without waiting for the 300 ms to pass.
    hh.RunUntilIdle();
    EXPECT_FALSE(hh.WindowThread(u"Test").waiting_for_input) << "the procedure is still in its sleep";
    // Just long enough for the sleep to end and still short of the first timer at 700, so no tick
    // can make the thread busy.
    hh.RunFor(Milliseconds(300));
    EXPECT_TRUE(hh.WindowThread(u"Test").waiting_for_input);
    EXPECT_FALSE(hh.WindowThread(u"Other").present);
    hh.Run([&] { KillTimer(main, 5); });
    EXPECT_THAT(hh.WindowThread(u"Test").timers, ::testing::ElementsAre(3u));
    hh.Run([&] { SendMessageW(main, WM_CLOSE, 0, 0); });
    // Gives the loop the chance to take the quit message; the thread then ends and its window with
    // it.
    hh.RunUntilIdle();
    EXPECT_FALSE(hh.WindowThread(u"Test").present) << "the window went with its close";
}

// ---- The pen --------------------------------------------------------------------------

struct PenCase {
    const char* name;
    handheld::DisplayProfile profile;
    int x, y;                // physical pixels
    const char* target;      // window under the pen
    int client_x, client_y;  // position in its client area
    friend void PrintTo(const PenCase& c, std::ostream* out) { *out << c.name; }
};

// This does not build on WindowTest, since the display profile has to be given when the handheld
// is constructed. The test therefore resets the recorder and runs its own message loop.
class PenTest : public ::testing::TestWithParam<PenCase> {};

TEST_P(PenTest, ThePenReachesTheWindowUnderItWithItsClientPosition) {
    const PenCase& c = GetParam();
    Recorder::Instance().Reset();
    handheld::Options options;
    options.display = c.profile;
    Handheld hh(options);
    HWND main = nullptr, child = nullptr;
    hh.StartThread("gui", 251, [&] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = QuitOnCloseProc;
        window_class.lpszClassName = u"Test";
        RegisterClassW(&window_class);
        // At (0,0) with the full 240 x 320, the main window's client positions equal the screen
        // positions.
        main = CreateWindowExW(0, u"Test", u"Main", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
        // The child covers x from 100 to 149 and y from 200 to 239, so the edge cases at 149 and
        // 150 lie on either side of its border.
        child = CreateWindowExW(0, u"Test", u"Child", WS_CHILD | WS_VISIBLE, 100, 200, 50, 40, main,
                                reinterpret_cast<HMENU>(5), nullptr, nullptr);
        Recorder::Instance().Name(main, "main");
        Recorder::Instance().Name(child, "child");
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0)) DispatchMessageW(&message);
    });
    hh.RunUntilIdle();
    // Creation messages for both windows are dropped, so only the pen's two messages are left to
    // compare.
    Recorder::Instance().Take();
    hh.PenDown(c.x, c.y);
    hh.PenUp(c.x, c.y);
    hh.RunUntilIdle();
    // The expected position is relative to the target. On QVGA (120,210) becomes (20,10) in the
    // child. On VGA (241,421) is first halved and rounded down to (120,210), which gives the same
    // result.
    LPARAM position = MAKELPARAM(c.client_x, c.client_y);
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(),
                         {{c.target, WM_LBUTTONDOWN, kWParam | kLParam, MK_LBUTTON, position},
                          {c.target, WM_LBUTTONUP, kLParam, 0, position}}));
    hh.Run([&] { SendMessageW(main, WM_CLOSE, 0, 0); });
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, PenTest,
    ::testing::Values(PenCase{"QvgaMain", handheld::DisplayProfile::kQvga, 10, 20, "main", 10, 20},
                      PenCase{"QvgaChild", handheld::DisplayProfile::kQvga, 120, 210, "child", 20, 10},
                      PenCase{"QvgaChildEdge", handheld::DisplayProfile::kQvga, 149, 239, "child", 49, 39},
                      PenCase{"QvgaJustOutsideChild", handheld::DisplayProfile::kQvga, 150, 239, "main", 150, 239},
                      PenCase{"VgaHalvesThePosition", handheld::DisplayProfile::kVga, 241, 421, "child", 20, 10},
                      PenCase{"VgaMain", handheld::DisplayProfile::kVga, 479, 639, "main", 239, 319}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, APenDownOnADisabledWindowIsDropped) {
    StartGui([&] {
        Register(u"Test", QuitOnCloseProc);
        main = CreateMain();
        EnableWindow(main, FALSE);
    });
    hh.RunUntilIdle();
    Recorder::Instance().Take();
    // The point lies inside the main window, which covers y from 26 to 293, so only its disabled
    // state can stop the pen.
    hh.Tap(50, 100);
    hh.RunUntilIdle();
    // Other messages may arrive, so only the two pen messages are ruled out instead of comparing a
    // whole sequence.
    for (const auto& r : Recorder::Instance().Take()) {
        EXPECT_NE(r.message, static_cast<UINT>(WM_LBUTTONDOWN));
        EXPECT_NE(r.message, static_cast<UINT>(WM_LBUTTONUP));
    }
    hh.Run([&] { SendMessageW(main, WM_CLOSE, 0, 0); });
}

TEST_F(WindowTest, CallsAreRecordedInTheCallLog) {
    hh.Run([&] {
        Register(u"Test", RecordingProc);
        main = CreateMain(0);
        FindWindowW(u"Test", u"Main");
    });
    std::vector<std::string> calls;
    for (const auto& record : hh.CallLog()) {
        // The log also holds calls this test is not about, such as the GetStockObject made in
        // Register, so the three functions are picked out by name.
        if (record.function == "RegisterClassW" || record.function == "CreateWindowExW" ||
            record.function == "FindWindowW") {
            calls.push_back(record.function + "(" + record.arguments + ")");
        }
    }
    // Fatal, because the checks below index the first three entries.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_THAT(calls[0], ::testing::StartsWith("RegisterClassW(\"Test\""));
    // Only part of the text is compared here because CreateWindowExW has further arguments around
    // the class and title.
    EXPECT_THAT(calls[1], ::testing::HasSubstr("\"Test\", \"Main\""));
    EXPECT_EQ(calls[2], "FindWindowW(\"Test\", \"Main\")");
}

}  // namespace
