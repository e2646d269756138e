// The handheld shell's helpers: the task bar and the input panel button that
// full-screen programs hide, full-screen dialogs, the input panel, and the
// empty menu bar that gives the input panel button its place.
//
// The task bar is 26 pixels at the top of the screen and the menu bar 26 at
// the bottom; the work area is what they leave.
#include <aygshell.h>

#include "platform/gwe/gwe.h"

namespace handheld::gwe {

// Window procedure of the menu bar. It paints the bar with its input panel button and turns a tap
// on the button into a change of the shared input panel state.
LRESULT CALLBACK MenuBarProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Kernel::Current("MenuBarProc");
    Gwe& gwe = GweOf(self);
    // Worked out anew on each use, so painting and hit testing agree whatever the bar's size. In a
    // client area 240 wide and 26 high the button spans x 210 to 236 and y 3 to 23.
    auto button = [&] {
        RECT client = ViewOf(self, window).client;
        return RECT{client.right - 30, client.top + 3, client.right - 4, client.bottom - 3};
    };
    switch (message) {
        case WM_PAINT:
            PaintMessage(self, window, [&](HDC dc) {
                RECT client = ViewOf(self, window).client;
                FillRectInternal(self, dc, client, kShade);
                FillRectInternal(self, dc, RECT{client.left, client.top, client.right, client.top + 1}, kInk);
                bool visible;
                {
                    // The lock covers only the copy of the flag; the drawing goes on without it.
                    std::lock_guard<std::mutex> guard(gwe.mutex);
                    visible = gwe.input_panel_button_visible;
                }
                if (visible) {
                    RECT key = button();
                    FillRectInternal(self, dc, key, kFace);
                    FrameRectInternal(self, dc, key, kInk, 1);
                }
            });
            return 0;
        case WM_ERASEBKGND:
            // Claims the background as erased, since WM_PAINT fills the whole client area anyway;
            // this saves a second fill.
            return 1;
        case WM_LBUTTONDOWN: {
            // The input panel button opens and closes the input panel.
            if (Contains(button(), GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam))) {
                std::lock_guard<std::mutex> guard(gwe.mutex);
                // While the button is hidden, a tap on its place changes nothing. The test and the
                // flip share one lock, so the flag cannot change between them.
                if (gwe.input_panel_button_visible) gwe.input_panel_up = !gwe.input_panel_up;
            }
            return 0;
        }
        default:
            return DefWindowProcInternal(self, window, message, wparam, lparam);
    }
}

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::Hex;
using handheld::SimThread;

// Changes the shared task bar and button flags on behalf of an existing window; for an unknown one
// it changes nothing and fails. Showing is tested after hiding, so if both flags of a pair are
// given, showing wins.
HANDHELD_API BOOL WINAPI SHFullScreen(HWND window, DWORD state) {
    SimThread& self = Begin("SHFullScreen");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    std::vector<HWND> bars;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        if (gwe.Find(window)) {
            if (state & SHFS_HIDETASKBAR) {
                gwe.task_bar_visible = false;
                gwe.full_screen_window = window;
            }
            if (state & SHFS_SHOWTASKBAR) {
                gwe.task_bar_visible = true;
                gwe.full_screen_window = nullptr;
            }
            if (state & SHFS_HIDESIPBUTTON) gwe.input_panel_button_visible = false;
            if (state & SHFS_SHOWSIPBUTTON) gwe.input_panel_button_visible = true;
            // Every menu bar is collected, not just that of the given window, because they all
            // draw from the same flag. They are invalidated after the lock ends.
            for (const auto& [value, w] : gwe.windows) {
                if (w->window_class->name == u"MenuBar") bars.push_back(w->handle);
            }
            result = TRUE;
        }
    }
    if (!result) self.last_error = ERROR_INVALID_WINDOW_HANDLE;
    if (Recording(self)) {
        Log(self, "SHFullScreen", HandleText(window) + ", " + Hex(state), result ? "TRUE" : "FALSE");
    }
    // Menu bars show the input panel button or not.
    for (HWND bar : bars) InvalidateInternal(self, bar, nullptr, true);
    return result;
}

// Sizes a dialog and may lower the input panel, as the flags ask. The target is worked out under
// the lock and the window moved after it. A call without a sizing flag still succeeds and leaves
// the dialog's place alone.
HANDHELD_API BOOL WINAPI SHInitDialog(PSHINITDLGINFO info) {
    SimThread& self = Begin("SHInitDialog");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    RECT target{};
    bool resize = false;
    if (info != nullptr && (info->dwMask & SHIDIM_FLAGS) && IsWindow(info->hDlg)) {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        RECT work = gwe.WorkArea();
        int width = gwe.display.ProgramWidth(), height = gwe.display.ProgramHeight();
        // With a program screen of 240 by 320 and a visible task bar of 26 pixels, full screen
        // gives 0, 26, 240, 320; with the bar hidden the top is 0.
        int top = gwe.task_bar_visible ? kTaskBarHeight : 0;
        if (info->dwFlags & (SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR)) {
            // Full screen below the task bar, down to the bottom edge.
            target = RECT{0, top, width, height};
            resize = true;
        } else if (info->dwFlags & SHIDIF_SIZEDLG) {
            target = work;
            resize = true;
        }
        if (info->dwFlags & SHIDIF_SIPDOWN) gwe.input_panel_up = false;
        result = TRUE;
    }
    if (!result) self.last_error = ERROR_INVALID_PARAMETER;
    if (resize) MoveWindowInternal(self, info->hDlg, target, true);
    if (Recording(self)) {
        Log(self, "SHInitDialog",
            info ? Hex(info->dwMask) + ", " + HandleText(info->hDlg) + ", " + Hex(info->dwFlags) : "null",
            result ? "TRUE" : "FALSE");
    }
    return result;
}

// Sets the wanted state of the input panel. A null window is accepted, but a handle that is
// neither null nor known fails.
HANDHELD_API BOOL WINAPI SHSipPreference(HWND window, SIPSTATE state) {
    SimThread& self = Begin("SHSipPreference");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        if (gwe.Find(window) || window == nullptr) {
            switch (state) {
                case SIP_UP: gwe.input_panel_up = true; result = TRUE; break;
                case SIP_DOWN:
                case SIP_FORCEDOWN: gwe.input_panel_up = false; result = TRUE; break;
                // These two succeed without changing the panel; a value outside the listed ones
                // fails.
                case SIP_UNCHANGED:
                case SIP_INPUTDIALOG: result = TRUE; break;
                default: break;
            }
        }
    }
    if (!result) self.last_error = ERROR_INVALID_PARAMETER;
    if (Recording(self)) {
        Log(self, "SHSipPreference", HandleText(window) + ", " + std::to_string(static_cast<int>(state)),
            result ? "TRUE" : "FALSE");
    }
    return result;
}

// Creates an empty bar at the bottom of the screen for the given parent. The error starts as a bad
// parameter, and is replaced if a menu resource was asked for or by the window creation itself.
HANDHELD_API BOOL WINAPI SHCreateMenuBar(SHMENUBARINFO* info) {
    SimThread& self = Begin("SHCreateMenuBar");
    Gwe& gwe = GweOf(self);
    HWND bar = nullptr;
    DWORD error = ERROR_INVALID_PARAMETER;
    if (info != nullptr && info->cbSize == sizeof(SHMENUBARINFO) && IsWindow(info->hwndParent)) {
        // A toolbar id of 0 is taken as an empty bar even without the flag.
        if ((info->dwFlags & SHCMBF_EMPTYBAR) == 0 && info->nToolBarId != 0) {
            // Menus from resources are not part of this handheld.
            error = ERROR_NOT_SUPPORTED;
        } else {
            int width, height;
            {
                // The screen size is copied out so that the window is created with the mutex free.
                std::lock_guard<std::mutex> guard(gwe.mutex);
                width = gwe.display.ProgramWidth();
                height = gwe.display.ProgramHeight();
            }
            // On a screen 320 high, a bar of 26 pixels starts at y 294. The class name must stay
            // the one SHFullScreen looks for, or the bar would miss its repaint.
            bar = CreateWindowInternal(self, 0, u"MenuBar", u"", WS_POPUP, 0, height - kMenuBarHeight, width,
                                       kMenuBarHeight, info->hwndParent, nullptr, info->hInstRes, nullptr, &error);
            // Shown without taking the front from the window it serves.
            if (bar != nullptr && !(info->dwFlags & SHCMBF_HIDDEN)) ShowWindowInternal(self, bar, SW_SHOWNA);
        }
    }
    // Written on failure too, so the caller finds null there and not a stale handle.
    if (info != nullptr) info->hwndMB = bar;
    if (bar == nullptr) self.last_error = error;
    if (Recording(self)) {
        Log(self, "SHCreateMenuBar",
            info ? std::to_string(info->cbSize) + ", " + HandleText(info->hwndParent) + ", " + Hex(info->dwFlags) : "null",
            bar ? "TRUE" : "FALSE");
    }
    return bar ? TRUE : FALSE;
}
