// The default window procedure: what a window gets for a message its own
// procedure passes on. It paints (and erases with the class's brush) through
// GDI, so it sits above both the window manager and GDI, with the controls.
#include <algorithm>

#include "platform/gwe/controls.h"
#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

// Answers the messages a window procedure passes on, keeping title and font in the window's record
// and leaving the painting to GDI. Program calls come in through DefWindowProcW, while
// DefDlgProcInternal calls the internal function directly for what a dialog leaves over. Window
// records and the focus are read or changed under gwe.mutex, and the lock is dropped before
// filling or moving the focus.
LRESULT DefWindowProcInternal(SimThread& self, HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    Gwe& gwe = GweOf(self);
    switch (message) {
        case WM_CLOSE:
            DestroyWindowInternal(self, handle);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            BeginPaintInternal(self, handle, &paint);
            EndPaintInternal(self, handle, &paint);
            return 0;
        }
        // The brush and size are copied out under the lock and the fill runs after it. A class
        // without a brush, such as MenuBar, gets 0, which in Win32 means the background was not
        // erased.
        case WM_ERASEBKGND: {
            HBRUSH background = nullptr;
            RECT client{};
            {
                std::lock_guard<std::mutex> guard(gwe.mutex);
                WindowPtr window = gwe.Find(handle);
                if (!window) return 0;
                background = window->window_class->background;
                client = RECT{0, 0, window->Width(), window->Height()};
            }
            if (background == nullptr) return 0;
            FillWithBrush(self, reinterpret_cast<HDC>(wparam), client, background);
            return 1;
        }
        case WM_ACTIVATE: {
            if (LOWORD(wparam) == WA_INACTIVE) return 0;
            bool focus_inside;
            {
                std::lock_guard<std::mutex> guard(gwe.mutex);
                focus_inside = gwe.focus != nullptr && gwe.IsDescendant(gwe.focus, handle);
            }
            // Focus already on the window or one of its descendants stays where it is, so
            // activation does not take it from a control.
            if (!focus_inside) SetFocusInternal(self, handle);
            return 0;
        }
        case WM_SETTEXT: {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            WindowPtr window = gwe.Find(handle);
            if (!window) return FALSE;
            auto text = reinterpret_cast<LPCWSTR>(lparam);
            // Null text clears the title and still counts as success.
            window->title = text ? std::u16string(text) : std::u16string();
            return TRUE;
        }
        case WM_GETTEXT: {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            WindowPtr window = gwe.Find(handle);
            auto buffer = reinterpret_cast<LPWSTR>(lparam);
            // A size of 0 must stop here, because wparam - 1 would wrap to a huge count.
            if (!window || buffer == nullptr || wparam == 0) return 0;
            // Room is kept for the terminator: title "Hello" with wparam 4 copies "Hel", puts the
            // zero at index 3 and returns 3.
            std::size_t count = std::min<std::size_t>(window->title.size(), wparam - 1);
            std::copy_n(window->title.data(), count, buffer);
            buffer[count] = 0;
            return static_cast<LRESULT>(count);
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            WindowPtr window = gwe.Find(handle);
            return window ? static_cast<LRESULT>(window->title.size()) : 0;
        }
        case WM_GETFONT: {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            WindowPtr window = gwe.Find(handle);
            // May be null when no font was set; ViewOf puts the system font in its place.
            return window ? reinterpret_cast<LRESULT>(window->font) : 0;
        }
        case WM_SETFONT: {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            if (WindowPtr window = gwe.Find(handle)) window->font = reinterpret_cast<HFONT>(wparam);
            return 0;
        }
        default:
            return 0;
    }
}

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::Hex;
using handheld::SimThread;

HANDHELD_API LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Begin("DefWindowProcW");
    LRESULT result = DefWindowProcInternal(self, window, message, wparam, lparam);
    if (Recording(self)) {
        Log(self, "DefWindowProcW", HandleText(window) + ", " + Hex(message) + ", " + Hex(wparam) + ", " +
            Hex(static_cast<std::uintptr_t>(lparam)), Hex(static_cast<std::uintptr_t>(result)));
    }
    return result;
}
