// The program's frame: start-up with and without the device, the first
// paint's initialisation, a second start, hot keys, the close during a search
// and a fresh state on every start.
#include <gmock/gmock.h>

#include "tests/viewer/viewer_fixture.h"

namespace {

using ::testing::ElementsAre;
using handheld::Milliseconds;

class ShellTest : public ViewerTest {
protected:
    void Press(int button) {
        POINT p = ButtonCentre(button);
        TapAt(p.x, p.y);
    }
    // The lookup runs inside hh.Run, as the window calls in these tests do; the result is null
    // when no viewer window exists.
    HWND Window() {
        HWND window = nullptr;
        hh.Run([&] { window = FindWindowW(u"ZelvoTV", u"ZelvoTV"); });
        return window;
    }
};

TEST_F(ShellTest, StartsFullScreenAndTheFirstPaintWaitsThenInitialisesAndShowsTheChannel) {
    AttachDevice();
    Start();
    HWND window = Window();
    ASSERT_NE(window, nullptr);
    RECT rect{};
    hh.Run([&] { GetWindowRect(window, &rect); });
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right, 240);
    EXPECT_EQ(rect.bottom, 320);
    EXPECT_FALSE(hh.Shell().task_bar_visible);
    EXPECT_FALSE(hh.Shell().input_panel_button_visible);
    EXPECT_TRUE(hh.MessageBoxes().empty());

    // Positions in the call log stand for time: the waiting text must come first, then the
    // initialising request, then the channel line.
    int waiting = DrawIndex("Please wait while initializing");
    int channel = DrawIndex("TV(B/G) - UHF 431.25MHz (CH: S37)");
    ASSERT_GE(waiting, 0);
    ASSERT_GT(channel, waiting);
    int init = -1;
    std::vector<handheld::CallRecord> log = hh.CallLog();
    for (std::size_t i = 0; i < log.size(); ++i) {
        // The logged arguments begin with the control code, and rfind with position 0 is a
        // starts-with test. The last match is kept; with no match init stays -1 and the comparison
        // with waiting fails.
        if (log[i].function == "DeviceIoControl" && log[i].arguments.rfind("0 ", 0) == 0) init = static_cast<int>(i);
    }
    EXPECT_GT(init, waiting);
    EXPECT_LT(init, channel);
    // No tuning request of its own at start: only the initialisation.
    EXPECT_THAT(TakeRequests(), ElementsAre(Request{TVT_IOCTL_INIT_HARDWARE, {}}));
    // The mute poll, every 1500 ms.
    hh.RunFor(Milliseconds(4600));
    // Polls fall at 1500, 3000 and 4500 ms, so 4600 ms holds three and stops well short of the
    // fourth at 6000. The earlier TakeRequests emptied the record, so nothing older is counted.
    EXPECT_THAT(TakeRequests(true), ElementsAre(Request{TVT_IOCTL_GET_MUTE, {}}, Request{TVT_IOCTL_GET_MUTE, {}},
                                                Request{TVT_IOCTL_GET_MUTE, {}}));
}

TEST_F(ShellTest, WithoutTheDeviceTheMessageShowsOnceAndThePanelStillFollowsTaps) {
    // Two bookmarks, each given as band, channel, sound and name, with the autoscan value 1 at the
    // end of the file.
    WriteBookmarkFile(BookmarkFileOf({{1, 4, 0, u"Loc"}, {0, 5, 1, u""}}, 1));
    Start();
    std::vector<handheld::MessageBoxRecord> boxes = hh.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Hardware not found!");
    EXPECT_EQ(boxes[0].caption, u"Zelvo TV");
    EXPECT_EQ(boxes[0].type, static_cast<std::uint32_t>(MB_ICONINFORMATION));
    // With no device there is nothing to poll, so not even the mute timer may be set.
    EXPECT_EQ(CountCalls("SetTimer"), 0u);
    // The first paint still loads the bookmarks.
    EXPECT_EQ(Bookmarks.bookmarkCount, 2);
    EXPECT_EQ(hh.PixelAt(0, 319), 0x001F);
    // The status line must move on from 431.25MHz (S37) to 439.25MHz (S38) although no driver
    // hears of it.
    Press(B_CHANNEL_UP);
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 439.25MHz (CH: S38)");
    hh.RunFor(Milliseconds(5000));
    // Still the one box from the start: neither the tap nor five more seconds may bring up
    // another.
    EXPECT_EQ(hh.MessageBoxes().size(), 1u);
}

TEST_F(ShellTest, ASearchWithoutTheDeviceRunsItsFullTurn) {
    Start();
    Press(B_BAND);
    Press(B_BAND);  // VHF-LOW
    hh.ClearCallLog();
    Press(B_NEXT);
    hh.RunFor(Milliseconds(10000));
    // No driver is attached, so the recorder stays empty and the attempts are counted in the call
    // log instead. Each comparison adds 1 for a control call whose code is 4 and 0 for any other
    // record.
    std::size_t tunes = 0;
    for (const auto& record : hh.CallLog()) {
        tunes += record.function == "DeviceIoControl" && record.arguments.rfind("4 ", 0) == 0;
    }
    EXPECT_EQ(tunes, 14u);
    // The search has to end by itself within the 10 seconds, with no signal ever reported.
    EXPECT_EQ(Tuning.scanning, 0);
}

TEST_F(ShellTest, ASecondStartBringsTheFirstToTheFrontAndEnds) {
    AttachDevice();
    Start();
    HWND window = Window();
    hh.ClearCallLog();
    // Starts at -1, so that a 0 afterwards shows that the second WinMain really returned.
    int second = -1;
    hh.Run([&] { second = WinMain(kInstance, nullptr, nullptr, SW_SHOW); }, handheld::kNormalPriority, "second");
    EXPECT_EQ(second, 0);
    EXPECT_EQ(hh.LiveWindows(), 1u);
    EXPECT_EQ(CountCalls("CreateWindowExW"), 0u);
    bool brought = false;
    char expected[32];
    // The handle is expected with its lowest bit set, written in hex as the log does: a window
    // 0x1234 would be looked for as 0x1235.
    std::snprintf(expected, sizeof expected, "%#llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window) | 1));
    for (const auto& record : hh.CallLog()) {
        if (record.function == "SetForegroundWindow") brought = record.arguments.find(expected) != std::string::npos;
    }
    EXPECT_TRUE(brought) << expected;
    // The first one still works.
    TakeRequests();
    // The record was emptied just before, so the single request counted next comes from this tap.
    Press(B_CHANNEL_UP);
    EXPECT_EQ(TakeRequests().size(), 1u);
}

TEST_F(ShellTest, TheHotKeysReachTheViewerAndDoNothing) {
    AttachDevice();
    Start();
    TakeRequests();
    EXPECT_EQ(CountCalls("RegisterHotKey"), 15u);
    hh.ClearCallLog();
    // 0xC1 to 0xCF are 15 keys, one for each registration counted above.
    for (std::uint32_t key = 0xC1; key <= 0xCF; ++key) hh.PressKey(key, MOD_WIN);
    hh.RunUntilIdle();
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(CountCalls("LoadBitmapW"), 0u);
    EXPECT_FALSE(Finished());
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 431.25MHz (CH: S37)");
}

TEST_F(ShellTest, CloseDuringASearchKillsAllThreeTimersAndEnds) {
    AttachDevice();
    Start();
    // SetUp leaves the station set empty, so every tune answers "no signal" and the search is
    // still under way when the window closes 1200 ms later.
    Press(B_NEXT);
    hh.RunFor(Milliseconds(1200));
    hh.ClearCallLog();
    Close();
    EXPECT_TRUE(Finished());
    EXPECT_EQ(ExitCode(), 0);
    std::vector<std::string> killed;
    for (const auto& record : hh.CallLog()) {
        // The timer's number is the last word of the logged arguments: "0x10 2" gives "2".
        if (record.function == "KillTimer") killed.push_back(record.arguments.substr(record.arguments.rfind(' ') + 1));
    }
    // Stops the test here if there are fewer than three, because the next line reads up to begin()
    // + 3.
    ASSERT_GE(killed.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(killed.begin(), killed.begin() + 3), ElementsAre("1", "2", "3"));
    EXPECT_EQ(hh.LiveWindows(), 0u);
    // The shell's full-screen state went with the window.
    EXPECT_TRUE(hh.Shell().task_bar_visible);
    TakeRequests();
    // Two mute polls would fit into these 3000 ms if the timer had outlived the window.
    hh.RunFor(Milliseconds(3000));
    EXPECT_TRUE(TakeRequests(true).empty());
}

// The viewer's state lives in globals of the test program, so a second start finds whatever the
// first one left unless it resets them. The taps change the channel and other settings first, to
// make a missing reset show.
TEST_F(ShellTest, EveryStartBeginsFromTheStartValues) {
    AttachDevice();
    Start();
    Press(B_CHANNEL_UP);
    Press(B_INPUT);
    Press(B_QUALITY);
    Close();
    ASSERT_TRUE(Finished());
    Start();
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 431.25MHz (CH: S37)");
    EXPECT_EQ(Tuning.quality, 0);
    // Covering the screen from its top edge again, so taps land where they did.
    RECT rect{};
    hh.Run([&] { GetWindowRect(FindWindowW(u"ZelvoTV", u"ZelvoTV"), &rect); });
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.bottom, 320);
    for (int b = 0; b < BUTTON_COUNT; ++b) EXPECT_EQ(Panel.buttonState[b], BUTTON_NORMAL);
    EXPECT_EQ(hh.LiveWindows(), 1u);
    EXPECT_FALSE(Finished());
}

TEST_F(ShellTest, ARunWithTheDialogsLeavesNoWindowsDrawingObjectsOrHandlesBehind) {
    AttachDevice();
    // Counted after the device is attached and before the viewer starts, so that what the driver
    // setup holds is not taken for a leak of the viewer.
    const std::size_t windows = hh.LiveWindows();
    const std::size_t gdi = hh.LiveGdiObjects();
    const std::size_t objects = hh.LiveKernelObjects();
    Start();
    Press(B_CHANNEL_UP);
    Press(B_INPUT);
    Press(B_INPUT);
    Press(B_BOOKMARK);
    // Opening the bookmarks sleeps 100 ms before the dialog appears; 200 ms gets past that, and
    // the dialog is then the foreground window.
    hh.RunFor(Milliseconds(200));
    HWND dialog = nullptr;
    hh.Run([&] { dialog = GetForegroundWindow(); });
    RECT add{}, exit{};
    hh.Run([&] {
        GetWindowRect(GetDlgItem(dialog, 8), &add);
        GetWindowRect(GetDlgItem(dialog, 9), &exit);
    });
    // Add has to be tapped before exit, which closes the dialog. Both rectangles were read
    // beforehand, while the dialog was certainly there.
    TapAt((add.left + add.right) / 2, (add.top + add.bottom) / 2);
    TapAt((exit.left + exit.right) / 2, (exit.top + exit.bottom) / 2);
    EXPECT_EQ(Bookmarks.bookmarkCount, 1);
    hh.RunFor(Milliseconds(3000));
    Close();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(hh.LiveWindows(), windows);
    EXPECT_EQ(hh.LiveGdiObjects(), gdi);
    EXPECT_EQ(hh.LiveKernelObjects(), objects);
}

// A window that cannot be made ends the start with nothing left behind: the
// class goes again, so that the next start registers it and shows TV.
TEST_F(ShellTest, AWindowThatCannotBeMadeEndsTheStartAndTheNextStartRegistersTheClassAgain) {
    AttachDevice();
    const std::size_t windows = hh.LiveWindows();
    // The failure is meant for one call only: the first start uses it up and the second gets its
    // window.
    hh.FailCall("CreateWindowExW", ERROR_NOT_ENOUGH_MEMORY, 1);
    Start();
    EXPECT_TRUE(Finished());
    EXPECT_EQ(ExitCode(), 0);
    EXPECT_EQ(hh.LiveWindows(), windows);
    // Mute polls are included here, so this shows that neither the initialisation nor a timer got
    // going.
    EXPECT_TRUE(TakeRequests(true).empty());
    EXPECT_TRUE(hh.Shell().task_bar_visible);
    Start();
    EXPECT_FALSE(Finished());
    EXPECT_NE(Window(), nullptr);
    EXPECT_THAT(TakeRequests(), ElementsAre(Request{TVT_IOCTL_INIT_HARDWARE, {}}));
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 431.25MHz (CH: S37)");
}

// Each of the viewer's timers does its own work when it fires, and a timer
// the viewer did not set does nothing.
struct TimerCase {
    const char* name;
    WPARAM timer;
    std::vector<DWORD> codes;  // the requests sent, mute polls among them
    const char16_t* status;    // the status line after it
};

void PrintTo(const TimerCase& c, std::ostream* out) { *out << c.name; }

// ShellTest is not a parameterised fixture itself, so the parameter interface is added beside it.
class ViewerTimer : public ShellTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(ViewerTimer, FiringDoesItsOwnWorkOnly) {
    const TimerCase& c = GetParam();
    AttachDevice();
    Start();
    HWND window = Window();
    ASSERT_NE(window, nullptr);
    // Drops the initialising request of the start, so that only what the timer message causes is
    // compared.
    TakeRequests(true);
    // The message is sent directly, so no case waits for a real timer or needs a search to be
    // running.
    hh.Run([&] { SendMessageW(window, WM_TIMER, c.timer, 0); }, handheld::kNormalPriority, "timer");
    hh.RunUntilIdle();
    std::vector<DWORD> codes;
    for (const Request& request : TakeRequests(true)) codes.push_back(request.code);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(StatusText(), c.status);
    EXPECT_FALSE(Finished());
    // A search timer's message makes one step but must not switch the searching state on.
    EXPECT_EQ(Tuning.scanning, 0);
}

// From S37 a step up gives S38, while a step down wraps round to channel 69. Timer 77 sends
// nothing and leaves the line as it was.
INSTANTIATE_TEST_SUITE_P(
    Timers, ViewerTimer,
    ::testing::Values(
        TimerCase{"MutePoll", TIMER_MUTE_POLL, {TVT_IOCTL_GET_MUTE}, u"TV(B/G) - UHF 431.25MHz (CH: S37)"},
        TimerCase{"SearchUp", TIMER_SCAN_UP, {TVT_IOCTL_TUNE}, u"TV(B/G) - UHF 439.25MHz (CH: S38)"},
        TimerCase{"SearchDown", TIMER_SCAN_DOWN, {TVT_IOCTL_TUNE}, u"TV(B/G) - UHF 855.25MHz (CH: 69)"},
        TimerCase{"NotTheViewers", 77, {}, u"TV(B/G) - UHF 431.25MHz (CH: S37)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
