/*
 * Runs a small window that drives the "TVT1:" device through device controls. TestViewerMain
 * resets the file-wide state, creates the window and pumps messages until ViewerProc posts the
 * quit on destruction. Creation makes the first attempt to open the device, a paint or a later
 * timer tick initialises the hardware, and typed characters change display and capture. That state
 * is shared by the whole file, so runs must follow one another, not overlap.
 */
#include "emulator/test_viewer.h"

#include <tvt.h>

namespace emulator {

namespace {

constexpr UINT_PTR kMutePoll = 1;

// An invalid device handle means "not open" everywhere below. The display mode is this program's
// own idea of it, starting at 0 and not read back from the driver.
struct ViewerState {
    HANDLE device = INVALID_HANDLE_VALUE;
    int paints = 0;
    BYTE display_mode = 0;
};

ViewerState Viewer;
TestViewerLog* Log = nullptr;

void Send(DWORD code, BYTE value) {
    if (Viewer.device == INVALID_HANDLE_VALUE) return;
    DeviceIoControl(Viewer.device, code, &value, 1, nullptr, 0, nullptr, nullptr);
}

// The log receives the handle even when the open failed, so a test then sees INVALID_HANDLE_VALUE
// there.
bool OpenDevice() {
    Viewer.device = CreateFileW(u"TVT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (Log != nullptr) Log->device = Viewer.device;
    return Viewer.device != INVALID_HANDLE_VALUE;
}

LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE:
            OpenDevice();
            SetTimer(window, kMutePoll, 1500, nullptr);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // The begin and end pair validates the window; without it WM_PAINT would keep coming.
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            if (Log != nullptr) ++Log->paints;
            // The count rises even without a device. A first paint that finds none thus leaves the
            // initialisation to the timer, which asks for paints above 0; a device opened before
            // the first paint is initialised here.
            if (Viewer.paints++ == 0 && Viewer.device != INVALID_HANDLE_VALUE) {
                DeviceIoControl(Viewer.device, TVT_IOCTL_INIT_HARDWARE, nullptr, 0, nullptr, 0, nullptr, nullptr);
            }
            return 0;
        }
        case WM_TIMER:
            // A start that found no device yet tries again: with every thread
            // running at once the viewer can get here before the device
            // manager has made the device that the driver's start began
            // (one processor runs the device manager first).
            if (wparam == kMutePoll && Viewer.device == INVALID_HANDLE_VALUE && OpenDevice() && Viewer.paints > 0) {
                DeviceIoControl(Viewer.device, TVT_IOCTL_INIT_HARDWARE, nullptr, 0, nullptr, 0, nullptr, nullptr);
            }
            // Tested afresh, so the tick that opens the device late also polls it.
            if (wparam == kMutePoll && Viewer.device != INVALID_HANDLE_VALUE) {
                BYTE mute = 0xEE;  // no answer of the driver's: a poll that fails shows
                DeviceIoControl(Viewer.device, TVT_IOCTL_GET_MUTE, nullptr, 0, &mute, 1, nullptr, nullptr);
                if (Log != nullptr) Log->mute_answers.push_back(mute);
            }
            return 0;
        case WM_CHAR:
            switch (wparam) {
                case 'l':
                    Viewer.display_mode ^= DM_LANDSCAPE;
                    Send(TVT_IOCTL_SET_DISPLAY_MODE, Viewer.display_mode);
                    break;
                case 'h':
                    // Both bits flip together, so they stay equal. The mode changes even while no
                    // device is open, and the next key sent after an open carries the accumulated
                    // result.
                    Viewer.display_mode ^= DM_HALF_COLUMNS | DM_HALF_ROWS;
                    Send(TVT_IOCTL_SET_DISPLAY_MODE, Viewer.display_mode);
                    break;
                case 'p':
                    Send(TVT_IOCTL_ENABLE_CAPTURE, 0);
                    break;
                case 'r':
                    Send(TVT_IOCTL_ENABLE_CAPTURE, 1);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CLOSE:
            if (Log != nullptr) Log->closed = true;
            KillTimer(window, kMutePoll);
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            if (Viewer.device != INVALID_HANDLE_VALUE) CloseHandle(Viewer.device);
            // Only the viewer's own handle is reset; the log keeps the old value.
            Viewer.device = INVALID_HANDLE_VALUE;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

void SetTestViewerLog(TestViewerLog* log) { Log = log; }

int TestViewerMain(HINSTANCE instance) {
    Viewer = ViewerState{};  // a fresh start on every start
    if (Log != nullptr) {
        ++Log->runs;
        Log->paints = 0;
        Log->closed = false;
    }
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
    // Frees the class name so that the next run can register it again.
    UnregisterClassW(u"ZelvoTV", instance);
    return 0;
}

}  // namespace emulator
