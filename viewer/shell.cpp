#include "shell.h"

#include <aygshell.h>
#include <tvt.h>

#include "bookmark_dialogs.h"
#include "bookmarks.h"
#include "buttons.h"
#include "panel.h"
#include "resources/zelvoview_resources.h"
#include "tuning.h"
#include "viewer.h"

namespace {

enum {
    NAME_CAPACITY = 100,
    TASK_BAR_HEIGHT = 26,  // the window reaches up over the hidden task bar
    HOT_KEY_FIRST = 0xC1,
    HOT_KEY_LAST = 0xCF
};

constexpr DWORD kFullScreenFlags = SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON;  // 10

// What the actions ask for while they run.
void RedrawForActions(HWND window, RedrawPart part) {
    switch (part) {
        case REDRAW_STATUS_LINE:
            DrawStatusLine(window, nullptr);
            break;
        case REDRAW_PANEL:
            ShowButtonsForInput();
            DrawPanel(window, nullptr);
            break;
    }
}

void InitialiseOnFirstPaint(HWND window) {
    Panel.initPending = false;
    // Blocks until the driver has set the card up.
    SendCode(TVT_IOCTL_INIT_HARDWARE, nullptr, 0, nullptr);
    LoadBookmarks();
    if (!Bookmarks.autoscan && Bookmarks.bookmarkCount > 0) {
        Tuning.currentBookmark = 1;
        RecallBookmark();
    }
    DrawStatusLine(window, nullptr);
}

void StopTimers(HWND window) {
    KillTimer(window, TIMER_MUTE_POLL);
    KillTimer(window, TIMER_SCAN_UP);
    KillTimer(window, TIMER_SCAN_DOWN);
}

}  // namespace

void ResetViewer() {
    Viewer = ViewerState{};
    ResetTuning();
    ResetBookmarks();
    ResetPanel();
    ResetBookmarkDialogs();
}

LRESULT CALLBACK ViewerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE: {
            HANDLE device = CreateFileW(TEXT("TVT1:"), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            if (device == INVALID_HANDLE_VALUE || device == nullptr) {
                Viewer.device = nullptr;
                MessageBoxW(nullptr, TEXT("Hardware not found!"), TEXT("Zelvo TV"), MB_ICONINFORMATION);
            } else {
                Viewer.device = device;
                SetTimer(window, TIMER_MUTE_POLL, MUTE_POLL_PERIOD, nullptr);
            }
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            DrawPanel(window, dc);
            EndPaint(window, &paint);
            if (Panel.initPending) InitialiseOnFirstPaint(window);
            return 0;
        }
        case WM_TIMER:
            switch (wparam) {
                case TIMER_MUTE_POLL:
                    PollMute(window);
                    break;
                case TIMER_SCAN_UP:
                    ScanTick(window, SCAN_UP);
                    break;
                case TIMER_SCAN_DOWN:
                    ScanTick(window, SCAN_DOWN);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_LBUTTONDOWN:
            HandlePen(window, LOWORD(lparam), HIWORD(lparam), PEN_DOWN);
            return 0;
        case WM_LBUTTONUP:
            HandlePen(window, LOWORD(lparam), HIWORD(lparam), PEN_UP);
            return 0;
        case WM_SETFOCUS:
            SHFullScreen(window, kFullScreenFlags);
            return 0;
        case WM_CLOSE:
        case WM_DESTROY:
            StopTimers(window);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    WCHAR className[NAME_CAPACITY] = {};
    WCHAR title[NAME_CAPACITY] = {};
    LoadStringW(instance, IDS_WINDOW_CLASS, className, NAME_CAPACITY);
    LoadStringW(instance, IDS_WINDOW_TITLE, title, NAME_CAPACITY);

    if (HWND running = FindWindowW(className, title)) {
        // The lowest bit asks for the window's owned pop-ups to come along.
        SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<UINT_PTR>(running) | 1));
        return 0;
    }

    // Every start is a fresh one, however often the host has loaded us. The
    // check above touches no module-level value: in this host a second start
    // shares the running instance's memory, which it must leave alone.
    ResetViewer();
    Viewer.instance = instance;
    Viewer.redraw = RedrawForActions;

    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = ViewerWindowProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = className;
    if (RegisterClassW(&windowClass) == 0) return 0;

    HWND window = CreateWindowExW(0, className, title, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        UnregisterClassW(className, instance);
        return 0;
    }
    Viewer.window = window;

    RECT rect{};
    GetWindowRect(window, &rect);
    SHFullScreen(window, kFullScreenFlags);
    ShowWindow(window, show);
    MoveWindow(window, rect.left, rect.top - TASK_BAR_HEIGHT, rect.right, rect.bottom + TASK_BAR_HEIGHT, TRUE);
    UpdateWindow(window);

    for (int id = HOT_KEY_FIRST; id <= HOT_KEY_LAST; ++id) {
        RegisterHotKey(window, id, MOD_WIN, static_cast<UINT>(id));
    }

    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The device frees a program's window class when its process ends; the
    // host here lives on, so the window and its class go before returning and
    // the next start registers the class again. The device handle closes with
    // the process.
    DestroyWindow(window);
    UnregisterClassW(className, instance);
    return static_cast<int>(message.wParam);
}
