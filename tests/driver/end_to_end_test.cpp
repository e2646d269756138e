// The driver end to end on the handheld: insert the card, the viewer starts
// and initialises it, frames reach display memory, the key mutes, removal
// closes the viewer and unloads the driver; and again, many times.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/driver/attached_fixture.h"

namespace {

using ::testing::Contains;

TEST_F(Attached, FramesReachTheScreenAndTheKeyMutesUntilRemovalClosesTheViewer) {
    Insert();
    ASSERT_TRUE(hh.DevicePresent("TVT1:"));
    // The picture area of the Game API screen holds the last copied frame.
    const std::vector<std::uint16_t>& frame = card.frame_memory();
    ASSERT_EQ(frame.size(), 240u * 180u);
    for (int y = 0; y < 180; y += 9) {
        for (int x = 0; x < 240; x += 7) {
            ASSERT_EQ(hh.PixelAt(x, 29 + y), frame[static_cast<std::size_t>(y * 240 + x)]) << x << "," << y;
        }
    }
    // The key, held over a copy pass and released: muted, seen by the poll.
    card.PressKey();
    hh.RunFor(handheld::Milliseconds(100));
    card.ReleaseKey();
    hh.RunFor(handheld::Milliseconds(1500));
    ASSERT_FALSE(viewer.mute_answers.empty());
    EXPECT_EQ(viewer.mute_answers.back(), 1);
    EXPECT_NE(card.control() & card::kMute, 0);
    card.PressKey();
    hh.RunFor(handheld::Milliseconds(100));
    card.ReleaseKey();
    hh.RunFor(handheld::Milliseconds(1500));
    EXPECT_EQ(viewer.mute_answers.back(), 0);
    EXPECT_EQ(card.control() & card::kMute, 0);
    Remove();
    EXPECT_TRUE(viewer.closed);
    EXPECT_EQ(hh.LoadedModules(), 0u);
    std::uint64_t frames = card.frames_captured();
    hh.RunFor(handheld::Milliseconds(500));
    EXPECT_EQ(card.frames_captured(), frames);  // nothing touches the card any more
}

// A program in the viewer's place that opens nothing and sends nothing: a
// window of class and title "ZelvoTV", so that the driver can close it, with
// the black background of the stand-in viewer.
LRESULT CALLBACK QuietProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int QuietViewerMain(HINSTANCE instance) {
    WNDCLASSW window_class{0, QuietProc, 0, 0, instance, nullptr, nullptr,
                           static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), nullptr, u"ZelvoTV"};
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, u"ZelvoTV", u"ZelvoTV", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, instance,
                                  nullptr);
    if (window == nullptr) return 1;
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0)) DispatchMessageW(&message);
    UnregisterClassW(u"ZelvoTV", instance);
    return 0;
}

// A program that switches capture on before it has sent any display mode:
// copy passes run, but until the first mode is applied nothing may be stored
// in display memory, though the surface was acquired when viewing started.
TEST_F(Attached, CaptureBeforeAnyDisplayModeStoresNoPixelUntilTheFirstModeIsApplied) {
    hh.InstallProgram("\\Windows\\ZelvoView", QuietViewerMain);
    Insert();
    ASSERT_TRUE(hh.DevicePresent("TVT1:"));
    auto screen = [&] {
        std::vector<std::uint16_t> pixels;
        for (int y = 0; y < 320; ++y) {
            for (int x = 0; x < 240; ++x) pixels.push_back(hh.PixelAt(x, y));
        }
        return pixels;
    };
    const std::vector<std::uint16_t> before = screen();
    const std::uint64_t frames = card.frames_captured();
    auto send = [&](DWORD code, std::vector<BYTE> in) {
        hh.Run([&] {
            HANDLE device = CreateFileW(u"TVT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(device, INVALID_HANDLE_VALUE);
            DeviceIoControl(device, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()), nullptr,
                            0, nullptr, nullptr);
            CloseHandle(device);
        });
    };
    send(TVT_IOCTL_ENABLE_CAPTURE, {1});
    hh.RunFor(handheld::Milliseconds(500));
    EXPECT_GT(card.frames_captured(), frames + 2);  // the card captured and passes ran
    const std::vector<std::uint16_t> after = screen();
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_EQ(changed, 0u);
    // The first mode lays the picture out on the surface held since the start.
    send(TVT_IOCTL_INIT_HARDWARE, {});
    hh.RunFor(handheld::Milliseconds(500));
    const std::vector<std::uint16_t>& frame = card.frame_memory();
    ASSERT_EQ(frame.size(), 240u * 180u);
    for (int y = 0; y < 180; y += 9) {
        for (int x = 0; x < 240; x += 7) {
            ASSERT_EQ(hh.PixelAt(x, 29 + y), frame[static_cast<std::size_t>(y * 240 + x)]) << x << "," << y;
        }
    }
    Remove();
}

TEST_F(Attached, FiftyInsertionsAndRemovalsLeaveNothingBehind) {
    Insert();
    Remove();
    const std::size_t threads = hh.LiveThreads();
    const std::size_t objects = hh.LiveKernelObjects();
    const std::size_t allocations = hh.LiveLocalAllocations();
    const std::size_t windows = hh.LiveWindows();
    const std::size_t gdi = hh.LiveGdiObjects();
    for (int round = 0; round < 50; ++round) {
        Insert(handheld::Milliseconds(200));
        ASSERT_TRUE(hh.DevicePresent("TVT1:")) << round;
        ASSERT_GT(hh.LiveThreads(), threads) << round;  // the viewer and the transfer thread run
        Remove();
        ASSERT_FALSE(hh.DevicePresent("TVT1:")) << round;
        ASSERT_EQ(hh.LiveThreads(), threads) << round << "\n" << hh.DescribeThreads();
        ASSERT_EQ(hh.LiveKernelObjects(), objects) << round;
        ASSERT_EQ(hh.LiveLocalAllocations(), allocations) << round;
        ASSERT_EQ(hh.LiveWindows(), windows) << round;
        ASSERT_EQ(hh.LiveGdiObjects(), gdi) << round;
        ASSERT_EQ(hh.CardServicesClients(), 0u) << round;
        ASSERT_EQ(hh.LoadedModules(), 0u) << round;
    }
    EXPECT_EQ(viewer.runs, 51);
    EXPECT_TRUE(hh.MessageBoxes().empty());
}

// The same traffic with every ready thread running at once on the host, for
// ThreadSanitizer to watch the driver's locking.
class ConcurrentAttached : public Attached {
protected:
    ConcurrentAttached() : Attached(Concurrent()) {}
    static handheld::Options Concurrent() {
        handheld::Options options;
        options.execution = handheld::Execution::kConcurrent;
        return options;
    }
};

TEST_F(ConcurrentAttached, InsertViewMuteAndRemoveRunCleanly) {
    for (int round = 0; round < 3; ++round) {
        Insert();
        ASSERT_TRUE(hh.DevicePresent("TVT1:"));
        card.PressKey();
        hh.RunFor(handheld::Milliseconds(100));
        card.ReleaseKey();
        hh.RunFor(handheld::Milliseconds(1500));
        Remove();
        ASSERT_TRUE(viewer.closed);
    }
    EXPECT_EQ(hh.LoadedModules(), 0u);
    EXPECT_THAT(viewer.mute_answers, Contains(1));
}

}  // namespace

namespace {

class VgaAttached : public Attached {
protected:
    VgaAttached() : Attached(Vga()) {}
    static handheld::Options Vga() {
        handheld::Options options;
        options.display = handheld::DisplayProfile::kVga;
        return options;
    }
};

TEST_F(VgaAttached, TheRawFrameBufferRouteDrawsThePictureAtTwiceItsSize) {
    Insert();
    EXPECT_EQ(Calls("GXOpenDisplay"), 0u);  // a positive escape never touches the Game API
    const std::vector<std::uint16_t>& frame = card.frame_memory();
    ASSERT_EQ(frame.size(), 240u * 180u);
    for (int y = 0; y < 180; y += 11) {
        for (int x = 0; x < 240; x += 13) {
            std::uint16_t word = frame[static_cast<std::size_t>(y * 240 + x)];
            for (int b = 0; b < 2; ++b) {
                for (int a = 0; a < 2; ++a) ASSERT_EQ(hh.PixelAt(2 * x + a, 59 + 2 * y + b), word) << x << "," << y;
            }
        }
    }
    Remove();
    EXPECT_EQ(Calls("GXCloseDisplay"), 0u);  // nothing to give back on this route
}

}  // namespace
