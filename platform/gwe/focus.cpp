// Activation and focus: the active top-level window and the window that
// holds the keyboard focus, and the messages that tell each of the change.
#include <vector>

#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

using Wake = std::vector<std::shared_ptr<EventObject>>;

LRESULT Call(SimThread& self, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return SendInternal(self, window, message, wparam, lparam);
}

}  // namespace

// Makes a top-level window active and raises it; unknown handles and child windows are ignored.
// State changes under the lock and messages go out after it is released, since handlers may call
// functions that take the same mutex, which is not recursive.
void Activate(SimThread& self, HWND handle) {
    Gwe& gwe = GweOf(self);
    HWND old = nullptr;
    // Events gathered under the lock and signalled by WakeAll once it is released.
    Wake wake;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (!window || window->Child()) return;
        old = gwe.active;
        // The back of z_order is the top of the stack. A window that is active but covered is
        // still raised, though the early return below spares it the messages.
        bool on_top = !gwe.z_order.empty() && gwe.z_order.back() == handle;
        gwe.active = handle;
        if (!on_top) {
            gwe.BringToTop(handle);
            if (window->Visible()) gwe.Invalidate(window, nullptr, true, wake);
        }
    }
    WakeAll(&self, wake);
    if (old == handle) return;
    // The old window hears first, and each message names the other window. The old one may have
    // been destroyed since the lock was released.
    if (old != nullptr && IsWindow(old)) Call(self, old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(handle));
    Call(self, handle, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
}

// Returns the window that had the focus, or null if none had it or the handle is unknown. A null
// handle takes the focus away and activates nothing.
HWND SetFocusInternal(SimThread& self, HWND handle) {
    Gwe& gwe = GweOf(self);
    HWND old = nullptr;
    HWND top = nullptr;
    bool activate = false;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        old = gwe.focus;
        if (handle != nullptr) {
            WindowPtr window = gwe.Find(handle);
            if (!window) return nullptr;
            top = gwe.TopLevelOf(handle);
            activate = gwe.active != top;
        }
    }
    // Focus lives in the active window: give the window's top level the
    // front first.
    if (activate) Activate(self, top);
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // Read again because Activate sends messages whose handlers may have moved the focus or
        // destroyed the window. If the focus is already right, no messages follow.
        old = gwe.focus;
        if (old == handle) return old;
        if (handle != nullptr && !gwe.Find(handle)) return nullptr;
        // Stored before the messages go out, so GetFocus called in a handler gives the new window.
        gwe.focus = handle;
    }
    if (old != nullptr && IsWindow(old)) Call(self, old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
    if (handle != nullptr) Call(self, handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::SimThread;

HANDHELD_API BOOL WINAPI SetForegroundWindow(HWND window) {
    SimThread& self = Begin("SetForegroundWindow");
    // The lowest bit asks to bring the window's owned windows along; the
    // window is the same.
    HWND handle = reinterpret_cast<HWND>(reinterpret_cast<std::uintptr_t>(window) & ~std::uintptr_t{1});
    Gwe& gwe = GweOf(self);
    HWND top = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // A child's handle stands for its top-level window.
        top = gwe.TopLevelOf(handle);
    }
    if (top != nullptr) {
        Activate(self, top);
    } else {
        self.last_error = ERROR_INVALID_WINDOW_HANDLE;
    }
    if (Recording(self)) Log(self, "SetForegroundWindow", HandleText(window), top ? "TRUE" : "FALSE");
    return top ? TRUE : FALSE;
}

HANDHELD_API HWND WINAPI GetForegroundWindow(void) {
    SimThread& self = Begin("GetForegroundWindow");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return gwe.active;
}

HANDHELD_API HWND WINAPI SetFocus(HWND window) {
    SimThread& self = Begin("SetFocus");
    HWND old = nullptr;
    // Checked here so that the caller gets an error code; null passes, as it clears the focus.
    if (window != nullptr && !IsWindow(window)) {
        self.last_error = ERROR_INVALID_WINDOW_HANDLE;
    } else {
        old = SetFocusInternal(self, window);
    }
    if (Recording(self)) Log(self, "SetFocus", HandleText(window), HandleText(old));
    return old;
}

HANDHELD_API HWND WINAPI GetFocus(void) {
    SimThread& self = Begin("GetFocus");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return gwe.focus;
}
