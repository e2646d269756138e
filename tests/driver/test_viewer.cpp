/*
 * Runs a small window program against the device TVT1: and records the driver's answers in the
 * shared Viewer, which must be set before TestViewerMain is called. TestViewerMain resets the
 * per-run state, creates the window and pumps messages, while ViewerProc opens the device,
 * initializes the hardware and polls the mute state. WM_CLOSE leads through DestroyWindow and
 * WM_DESTROY to the quit message that ends the loop.
 */
#include <windows.h>

#include "tests/driver/attached_fixture.h"

TestViewer* Viewer = nullptr;

namespace {

constexpr UINT_PTR kMutePoll = 1;

LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            Viewer->device = CreateFileW(u"TVT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            SetTimer(window, kMutePoll, 1500, nullptr);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            // The count starts at 0 in each run, so only the first paint of a run initializes the
            // hardware.
            if (Viewer->paints++ == 0 && Viewer->device != INVALID_HANDLE_VALUE) {
                DeviceIoControl(Viewer->device, TVT_IOCTL_INIT_HARDWARE, nullptr, 0, nullptr, 0, nullptr, nullptr);
            }
            return 0;
        }
        case WM_TIMER:
            if (wparam == kMutePoll) {
                // Preset so that a call which writes no answer shows up as 0xEE in mute_answers.
                BYTE mute = 0xEE;
                DeviceIoControl(Viewer->device, TVT_IOCTL_GET_MUTE, nullptr, 0, &mute, 1, nullptr, nullptr);
                Viewer->mute_answers.push_back(mute);
            }
            return 0;
        case WM_CLOSE:
            Viewer->closed = true;
            KillTimer(window, kMutePoll);
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int TestViewerMain(HINSTANCE instance) {
    ++Viewer->runs;
    Viewer->paints = 0;
    Viewer->closed = false;
    WNDCLASSW window_class{0, ViewerProc, 0, 0, instance, nullptr, nullptr,
                           static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), nullptr, u"ZelvoTV"};
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, u"ZelvoTV", u"ZelvoTV", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, instance,
                                  nullptr);
    if (window == nullptr) return 1;
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Frees the class name, so that a later run can register it again.
    UnregisterClassW(u"ZelvoTV", instance);
    return 0;
}
