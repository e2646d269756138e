// A program shaped like the viewer, end to end on the window manager: single
// instance, full-screen window, first paint, hot keys, a timer, and the close
// that another thread sends; then the same traffic in concurrent execution.
#include <aygshell.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "handheld/handheld.h"
#include "tests/gwe/resources/test_resources.h"

namespace {

using handheld::Handheld;
using handheld::Milliseconds;

// Runs a small viewer program on the simulated device and checks its painting, timer, shutdown and
// order of calls, then lets two concurrent threads send messages to each other. ProgramEntry
// creates the window and runs the message loop; ProgramProc answers the messages and notes paints
// and timer ticks in globals that the fixture clears before each test. The concurrent test shares
// its state through peers, and each window's user data tells PeerProc which entry is its own. The
// resource file is attached under this module handle, which is how LoadStringW finds the strings.
const HINSTANCE kProgramModule = reinterpret_cast<HINSTANCE>(0x400000);

std::vector<DWORD> ticks;
int paints = 0;

LRESULT CALLBACK ProgramProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            SetTimer(window, 1, 1500, nullptr);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint marks the window as painted. Without it WM_PAINT would come again and
            // again, and the program would never go idle.
            HDC dc = BeginPaint(window, &paint);
            RECT box{5, 220, 235, 234};
            FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            EndPaint(window, &paint);
            ++paints;
            return 0;
        }
        case WM_TIMER:
            if (wparam == 1) ticks.push_back(GetTickCount());
            return 0;
        // Arrives while CreateWindowExW is still showing the window, which explains the first
        // SHFullScreen in the expected start-up calls.
        case WM_SETFOCUS:
            SHFullScreen(window, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON);
            return 0;
        // WM_CLOSE is not passed on, so the default handling does not destroy the window here. The
        // message loop ends instead, and the window goes with its thread. Only timer 1 is ever
        // set, but all three KillTimer calls appear in the call log.
        case WM_CLOSE:
        case WM_DESTROY:
            KillTimer(window, 1);
            KillTimer(window, 2);
            KillTimer(window, 3);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

int ProgramEntry() {
    WCHAR class_name[100], title[100];
    LoadStringW(kProgramModule, IDS_CLASS, class_name, 100);
    LoadStringW(kProgramModule, IDS_TITLE, title, 100);
    if (HWND running = FindWindowW(class_name, title)) {
        // Setting the handle's lowest bit is the Windows Mobile convention for bringing the
        // windows it owns to the front as well.
        SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(running) | 1));
        return 0;
    }
    WNDCLASSW window_class{CS_HREDRAW | CS_VREDRAW, ProgramProc, 0, 0, kProgramModule, nullptr, nullptr,
                           static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)), nullptr, class_name};
    if (RegisterClassW(&window_class) == 0) return 0;
    HWND window = CreateWindowExW(0, class_name, title, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, kProgramModule, nullptr);
    if (window == nullptr) return 0;
    RECT rect;
    GetWindowRect(window, &rect);
    SHFullScreen(window, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON);
    ShowWindow(window, SW_SHOWNORMAL);
    // The last two numbers are a width and a height, so rect.right serves as the width only for a
    // window starting at x 0. For a default place from y 26 to 294, the top becomes 0 and the
    // height 294 + 26 = 320, the full screen.
    MoveWindow(window, rect.left, rect.top - 26, rect.right, rect.bottom + 26, TRUE);
    // Paints directly, before the message loop starts.
    UpdateWindow(window);
    // 15 keys, each with its key code as its id.
    for (int id = 0xC1; id <= 0xCF; ++id) RegisterHotKey(window, id, MOD_WIN, static_cast<UINT>(id));
    MSG message;
    // GetMessageW returns 0 for WM_QUIT, whose wParam is the 0 given to PostQuitMessage, and that
    // becomes the exit code.
    while (GetMessageW(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ticks.clear();
        paints = 0;
        // A failure here keeps the test body from running, as the program would find no strings.
        ASSERT_TRUE(hh.AttachResourceFile(kProgramModule, TVT_TEST_RES, nullptr));
    }

    // Picks the wanted functions out of the call log, keeping their order and repeats, so a test
    // can compare a few calls and ignore the rest.
    std::vector<std::string> Calls(const std::vector<std::string>& wanted) {
        std::vector<std::string> calls;
        for (const auto& record : hh.CallLog()) {
            for (const auto& name : wanted) {
                if (record.function == name) calls.push_back(name);
            }
        }
        return calls;
    }

    Handheld hh;
};

TEST_F(ProgramTest, StartsFullScreenPaintsOnceAndEndsOnTheCloseAnotherThreadSends) {
    int exit_code = -1;
    auto gui = hh.StartThread("viewer", 251, [&] { exit_code = ProgramEntry(); });
    // Returns once the program has nothing left to do but wait in GetMessageW.
    hh.RunUntilIdle();
    HWND window = nullptr;
    RECT rect{};
    hh.Run([&] {
        window = FindWindowW(u"ZelvoTV", u"ZelvoTV");
        GetWindowRect(window, &rect);
    });
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.bottom, 320);
    EXPECT_EQ(rect.right, 240);
    EXPECT_EQ(paints, 1);  // the first paint, and nothing repainted after it
    EXPECT_FALSE(hh.Shell().task_bar_visible);
    EXPECT_EQ(hh.PixelAt(5, 220), 0x0000);

    // A second start hands the front to the first and ends.
    int second = -1;
    // Finds the first window and returns before registering or creating anything, so one window
    // stays live.
    hh.Run([&] { second = ProgramEntry(); }, 251, "second start");
    EXPECT_EQ(second, 0);
    EXPECT_EQ(hh.LiveWindows(), 1u);

    // The hot keys reach the window and do nothing.
    hh.PressKey(0xC5, MOD_WIN);
    // 3100 ms takes in two timer periods of 1500 ms but not the third at 4500. Exact tick values
    // can be expected because the clock is simulated.
    hh.RunFor(Milliseconds(3100));
    EXPECT_THAT(ticks, ::testing::ElementsAre(1500u, 3000u));

    // Drops the start-up calls, so that only the shutdown is compared.
    hh.ClearCallLog();
    hh.Run(
        [&] {
            HWND found = FindWindowW(u"ZelvoTV", u"ZelvoTV");
            SendMessageW(found, WM_CLOSE, 0, 0);
        },
        100, "card services");
    hh.RunUntilIdle();
    EXPECT_TRUE(hh.ThreadFinished(gui));
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(hh.LiveWindows(), 0u);
    // Calls are logged as they return. Those made by the window procedure therefore stand before
    // the SendMessageW that waited for them, and the GetMessageW the program was already waiting
    // in comes last.
    EXPECT_THAT(Calls({"FindWindowW", "KillTimer", "PostQuitMessage", "SendMessageW", "GetMessageW"}),
                ::testing::ElementsAre("FindWindowW", "KillTimer", "KillTimer", "KillTimer", "PostQuitMessage",
                                       "SendMessageW", "GetMessageW"));
}

TEST_F(ProgramTest, TheStartUpCallsComeInTheProgramsOrder) {
    hh.StartThread("viewer", 251, [&] { ProgramEntry(); });
    hh.RunUntilIdle();
    std::vector<std::string> calls =
        Calls({"LoadStringW", "FindWindowW", "RegisterClassW", "CreateWindowExW", "SetTimer", "GetWindowRect",
               "SHFullScreen", "ShowWindow", "MoveWindow", "BeginPaint", "EndPaint", "UpdateWindow",
               "RegisterHotKey"});
    std::vector<std::string> expected{"LoadStringW", "LoadStringW", "FindWindowW", "RegisterClassW",
                                      // inside the creation: the timer, then the focus on showing
                                      "SetTimer", "SHFullScreen", "CreateWindowExW", "GetWindowRect",
                                      "SHFullScreen", "ShowWindow", "MoveWindow", "BeginPaint", "EndPaint",
                                      "UpdateWindow"};
    for (int i = 0; i < 15; ++i) expected.push_back("RegisterHotKey");
    EXPECT_EQ(calls, expected);
    // Closes the program so that its thread can end before the fixture goes.
    hh.Run([&] { SendMessageW(FindWindowW(u"ZelvoTV", nullptr), WM_CLOSE, 0, 0); });
}

// ---- Concurrent execution ---------------------------------------------------------------

constexpr int kRounds = 200;

// The flags and the counter are atomic because test threads and window procedures share them. The
// window handle is plain: each thread stores its own before the event is set and reads the other's
// only after it.
struct Peer {
    HWND window = nullptr;
    std::atomic<int> received{0};
    std::atomic<bool> done_sending{false};
    std::atomic<bool> other_done{false};
};
Peer peers[2];

LRESULT CALLBACK PeerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Which peer: kept in the window itself, read only on its own thread.
    auto self = static_cast<int>(GetWindowLongPtrW(window, GWL_USERDATA));
    if (message == WM_USER) {
        peers[self].received.fetch_add(1);
        // An answer that depends on the question: for 7 the sender expects 8, so a mixed-up reply
        // is noticed.
        return static_cast<LRESULT>(wparam + 1);
    }
    if (message == WM_USER + 1) {
        peers[self].other_done.store(true);
        // Quits only when this side has finished sending too. Until then it must stay, as its own
        // loop still needs replies.
        if (peers[self].done_sending.load()) PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST(ConcurrentWindows, TwoThreadsSendingToEachOtherAtOnceBothFinish) {
    handheld::Options options;
    options.execution = handheld::Execution::kConcurrent;
    Handheld hh(options);
    // The peers are global, so a repeated run would otherwise start with old counts and flags.
    for (auto& peer : peers) {
        peer.window = nullptr;
        peer.received = 0;
        peer.done_sending = false;
        peer.other_done = false;
    }
    HANDLE both_ready = nullptr;
    hh.Run([&] {
        // Manual reset (the TRUE): once set it stays set, so both threads get through whichever
        // comes last.
        both_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = PeerProc;
        window_class.lpszClassName = u"Peer";
        RegisterClassW(&window_class);
    });
    std::atomic<int> ready{0};
    std::atomic<int> wrong_answers{0};
    for (int me = 0; me < 2; ++me) {
        hh.StartThread(me == 0 ? "left" : "right", 251, [&, me] {
            HWND window = CreateWindowExW(0, u"Peer", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            SetWindowLongPtrW(window, GWL_USERDATA, me);
            peers[me].window = window;
            // fetch_add returns the value before adding, so only the second thread to arrive sees
            // 1. By then both handles are stored.
            if (ready.fetch_add(1) == 1) SetEvent(both_ready);
            WaitForSingleObject(both_ready, INFINITE);
            HWND other = peers[1 - me].window;
            for (int i = 0; i < kRounds; ++i) {
                // Both threads may be waiting here at the same time. Each has to answer the
                // other's message while it waits for its own reply, or neither would ever go on.
                if (SendMessageW(other, WM_USER, static_cast<WPARAM>(i), 0) != i + 1) wrong_answers.fetch_add(1);
                // Drawing meanwhile, into the same display memory.
                HDC screen = GetDC(nullptr);
                // The left thread fills x 0 to 49 and the right one x 100 to 149, so the boxes
                // never overlap.
                RECT box{me * 100, 0, me * 100 + 50, 50};
                FillRect(screen, &box, static_cast<HBRUSH>(GetStockObject(me ? BLACK_BRUSH : WHITE_BRUSH)));
                ReleaseDC(nullptr, screen);
            }
            peers[me].done_sending = true;
            // Posted, not sent, so this thread does not wait. It follows the last SendMessageW, so
            // the other side has answered all the rounds by the time it reads this.
            PostMessageW(other, WM_USER + 1, 0, 0);
            if (peers[me].other_done.load()) PostQuitMessage(0);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0)) DispatchMessageW(&message);
        });
    }
    // The limit turns a deadlock into a failure that lists the threads' states, where joining them
    // would hang the test.
    bool finished = hh.RunUntil([&] { return hh.LiveThreads() == 0; }, handheld::Seconds(10));
    EXPECT_TRUE(finished) << hh.DescribeThreads();
    EXPECT_EQ(peers[0].received.load(), kRounds);
    EXPECT_EQ(peers[1].received.load(), kRounds);
    EXPECT_EQ(wrong_answers.load(), 0);
}

}  // namespace
