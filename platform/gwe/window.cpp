// Windows: creation, destruction, showing, moving, capture, window values
// and text.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

using Wake = std::vector<std::shared_ptr<EventObject>>;

// A null pointer becomes an empty string, since constructing a std::u16string from null is
// undefined.
std::u16string ToString(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Sends a message with the mutex released: the code that handles it may call back into functions
// here that lock the same mutex, which is not recursive. After each call the window may have
// changed or be gone, so callers look it up again.
LRESULT Call(SimThread& self, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return SendInternal(self, window, message, wparam, lparam);
}

}  // namespace

// ---- Creation and destruction ---------------------------------------------------------------

HWND CreateWindowInternal(SimThread& self, DWORD ex_style, LPCWSTR class_name, LPCWSTR title,
                          DWORD style, int x, int y, int width, int height, HWND parent,
                          HMENU menu, HINSTANCE instance, LPVOID param, DWORD* error) {
    // Creation has two stages. Under the lock the class and parent are checked and the window is
    // filled in and added; then, unlocked, it gets WM_CREATE, WM_SIZE and WM_MOVE and is shown if
    // asked. A null return goes with a reason in *error.
    Gwe& gwe = GweOf(self);
    auto window = std::make_shared<Window>();
    HWND handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        auto window_class = FindClass(gwe, class_name);
        if (!window_class) {
            *error = ERROR_CLASS_DOES_NOT_EXIST;
            return nullptr;
        }
        WindowPtr parent_window = parent ? gwe.Find(parent) : nullptr;
        // A parent that is given must exist, and a child window must have one. Past this test
        // parent_window is set for each child.
        if ((parent != nullptr && !parent_window) || ((style & WS_CHILD) && !parent_window)) {
            *error = ERROR_INVALID_WINDOW_HANDLE;
            return nullptr;
        }
        // Stays at 0, 0 for a top-level window, whose coordinates are already those of the screen.
        RECT origin{};
        if (style & WS_CHILD) {
            origin = parent_window->rect;
            // CW_USEDEFAULT in x decides for y as well, and in width for height; y and height are
            // not tested by themselves.
            if (x == CW_USEDEFAULT) x = y = 0;
            if (width == CW_USEDEFAULT) width = height = 0;
            window->parent = parent;
            // For a child the menu argument carries the control id, which NotifyParent later puts
            // into WM_COMMAND.
            window->id = reinterpret_cast<LONG_PTR>(menu);
        } else {
            // Top-level windows place themselves in the work area.
            RECT work = gwe.WorkArea();
            if (x == CW_USEDEFAULT) {
                x = work.left;
                y = work.top;
            }
            if (width == CW_USEDEFAULT) {
                width = work.right - work.left;
                height = work.bottom - work.top;
            }
            // For a top-level window the parent argument names an owner instead, taken from the
            // top level above it. DestroyWindowInternal uses this link to destroy owned windows
            // first.
            window->owner = parent_window ? gwe.TopLevelOf(parent) : nullptr;
        }
        // A negative size becomes 0, so the right and bottom edges never lie before the left and
        // top.
        width = std::max(width, 0);
        height = std::max(height, 0);
        window->window_class = window_class;
        window->title = ToString(title);
        // The window starts hidden even when WS_VISIBLE was asked for. ShowWindowInternal sets the
        // bit at the end; were it set already, that call would see no change and send no
        // WM_SHOWWINDOW.
        window->style = style & ~static_cast<DWORD>(WS_VISIBLE);
        window->ex_style = ex_style;
        // Rectangles are kept in screen coordinates, for children too. A child at 10, 20 of size
        // 30 by 40 in a parent at 100, 50 gets left 110, top 70, right 140 and bottom 110.
        window->rect = RECT{origin.left + x, origin.top + y, origin.left + x + width,
                            origin.top + y + height};
        window->thread = &self;
        // Each window has its own copy of the procedure, so replacing it through GWL_WNDPROC
        // leaves the class and its other windows alone.
        window->procedure = window_class->procedure;
        window->enabled = (style & WS_DISABLED) == 0;
        // The size of this zeroed block sets the bounds for the non-negative indexes in
        // WindowValue.
        window->extra.assign(static_cast<std::size_t>(window_class->window_extra), 0);
        handle = gwe.AddWindow(window);
    }
    // The fields follow the order of CREATESTRUCTW: height before width and y before x. Position
    // and size are the resolved ones, while style is as the caller gave it, with WS_VISIBLE if it
    // was set.
    CREATESTRUCTW create{param,  instance, menu, parent, height, width, y, x,
                         static_cast<LONG>(style), title, class_name, ex_style};
    LRESULT created = Call(self, handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
    // A reply of -1 to WM_CREATE refuses the window. It is already registered by then, so it is
    // taken down through the normal path.
    if (created == -1) {
        DestroyWindowInternal(self, handle);
        *error = ERROR_GEN_FAILURE;
        return nullptr;
    }
    // The handler of WM_CREATE may have destroyed its own window without returning -1, so the
    // handle is checked before more messages go out.
    if (!IsWindow(handle)) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
    }
    Call(self, handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    // For a child x and y are relative to the parent, as they were passed in.
    Call(self, handle, WM_MOVE, 0, MAKELPARAM(x, y));
    if (style & WS_VISIBLE) ShowWindowInternal(self, handle, SW_SHOW);
    return handle;
}

// Destroys a window along with the windows it owns and its children. The order is: owned windows,
// hiding and repainting what was beneath, WM_DESTROY to the window and its descendants, removal,
// and then activation of another window. It returns false when the window does not exist or
// belongs to another thread.
bool DestroyWindowInternal(SimThread& self, HWND handle) {
    Gwe& gwe = GweOf(self);
    std::vector<HWND> owned;
    WindowPtr window;
    Wake wake;
    bool was_active = false;
    HWND owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        window = gwe.Find(handle);
        if (!window) return false;
        if (window->thread != &self) return false;
        // The owned windows are gathered first and destroyed after the lock is released, because
        // the recursive call takes the same mutex.
        for (HWND top : gwe.z_order) {
            WindowPtr other = gwe.Find(top);
            if (other && other->owner == handle) owned.push_back(top);
        }
    }
    // Windows it owns go first.
    for (HWND top : owned) DestroyWindowInternal(self, top);
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // Handlers run for the owned windows may have destroyed this one meanwhile. The shared
        // pointer keeps the object readable, and there is nothing left to do.
        if (window->destroyed) return true;
        if (window->Visible()) {
            window->style &= ~static_cast<DWORD>(WS_VISIBLE);
            if (window->Child()) {
                if (WindowPtr parent = gwe.Find(window->parent)) {
                    // Invalidate takes coordinates inside the parent: a child at screen 110, 70 in
                    // a parent at 100, 50 marks the area from 10, 20.
                    RECT in_parent = Offset(window->rect, -parent->rect.left, -parent->rect.top);
                    gwe.Invalidate(parent, &in_parent, true, wake);
                }
            } else {
                gwe.Expose(window->rect, gwe.ZIndex(handle), wake);
            }
        }
        // Recorded before any WM_DESTROY handler runs, since those may change which window is
        // active.
        was_active = gwe.active == handle;
        owner = window->owner;
        // Focus and capture must not stay on a window that is about to go, nor on one inside it.
        if (gwe.focus != nullptr && gwe.IsDescendant(gwe.focus, handle)) gwe.focus = nullptr;
        if (gwe.capture != nullptr && gwe.IsDescendant(gwe.capture, handle)) gwe.capture = nullptr;
    }
    WakeAll(&self, wake);
    // The window first, then its children, each while it still exists.
    std::vector<HWND> order{handle};
    // Walks the tree level by level while the vector grows: a window A with children B and C, and
    // D inside B, gives A, B, C, D. An index is needed because insert can invalidate iterators.
    // The lock is taken anew for each step.
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        if (WindowPtr w = gwe.Find(order[i])) {
            order.insert(order.end(), w->children.begin(), w->children.end());
        }
    }
    for (HWND each : order) Call(self, each, WM_DESTROY, 0, 0);
    HWND next = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // A WM_DESTROY handler may have called DestroyWindow again and finished the removal, so it
        // is not done twice.
        if (!window->destroyed) gwe.Forget(window);
        if (was_active) {
            gwe.active = nullptr;
            // A visible owner is the first choice for activation. Otherwise the search runs from
            // the end of z_order for a window that is visible, enabled and not of the class
            // "MenuBar".
            WindowPtr candidate = gwe.Find(owner);
            if (candidate && candidate->Visible()) {
                next = owner;
            } else {
                for (auto it = gwe.z_order.rbegin(); it != gwe.z_order.rend(); ++it) {
                    WindowPtr other = gwe.Find(*it);
                    if (other && other->Visible() && other->enabled &&
                        other->window_class->name != u"MenuBar") {
                        next = *it;
                        break;
                    }
                }
            }
        }
    }
    // Runs after the lock is released, as in ShowWindowInternal.
    if (next != nullptr) Activate(self, next);
    return true;
}

// Changes the visible bit, repaints what that reveals, and activates the window if the command
// asks for it. Apart from SW_HIDE every command shows the window; SW_SHOWNA and SW_SHOWNOACTIVATE
// do so without activating it.
void ShowWindowInternal(SimThread& self, HWND handle, int command) {
    Gwe& gwe = GweOf(self);
    bool show = command != SW_HIDE;
    bool activate = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_HIDE;
    bool changed = false;
    bool child = false;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (!window) return;
        // Compares the window's own bit, not that of its parents, so a child inside a hidden
        // parent can still be shown or hidden.
        changed = window->Visible() != show;
        child = window->Child();
    }
    if (changed) {
        // Sent before the bit changes, so the handler still sees the old state.
        Call(self, handle, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        Wake wake;
        {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            WindowPtr window = gwe.Find(handle);
            // The handler of WM_SHOWWINDOW may have destroyed the window, so the earlier lookup no
            // longer counts.
            if (!window) return;
            if (show) {
                window->style |= WS_VISIBLE;
                gwe.Invalidate(window, nullptr, true, wake);
            } else {
                window->style &= ~static_cast<DWORD>(WS_VISIBLE);
                if (window->Child()) {
                    // The area a hidden child covered belongs to its parent, which has to paint it
                    // again. A top-level window instead exposes what lies at its place on the
                    // screen.
                    if (WindowPtr parent = gwe.Find(window->parent)) {
                        RECT in_parent = Offset(window->rect, -parent->rect.left, -parent->rect.top);
                        gwe.Invalidate(parent, &in_parent, true, wake);
                    }
                } else {
                    gwe.Expose(window->rect, gwe.ZIndex(handle), wake);
                }
                // A hidden window gives up the focus, also when a window inside it holds it, and
                // stops being the active one.
                if (gwe.focus != nullptr && gwe.IsDescendant(gwe.focus, handle)) gwe.focus = nullptr;
                if (gwe.active == handle) gwe.active = nullptr;
            }
        }
        WakeAll(&self, wake);
    }
    // This does not depend on changed: showing a visible top-level window again still activates it
    // if it is not active. Children are never activated here.
    if (show && activate && !child) {
        bool already;
        {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            already = gwe.active == handle;
        }
        if (!already) Activate(self, handle);
    }
}

// Moves and resizes a window. The rectangle is relative to the parent for a child and to the
// screen otherwise. WM_MOVE and WM_SIZE are sent just for what changed, after the new rectangle is
// stored and the lock released.
void MoveWindowInternal(SimThread& self, HWND handle, const RECT& requested, bool repaint) {
    Gwe& gwe = GweOf(self);
    Wake wake;
    bool moved = false, sized = false;
    RECT relative = requested;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (!window) return;
        RECT origin{};
        WindowPtr parent = window->Child() ? gwe.Find(window->parent) : nullptr;
        if (parent) origin = parent->rect;
        // From here on the target is in screen coordinates, so it can be compared with the stored
        // rectangle.
        RECT target = Offset(requested, origin.left, origin.top);
        RECT old = window->rect;
        moved = target.left != old.left || target.top != old.top;
        sized = (target.right - target.left) != (old.right - old.left) ||
                (target.bottom - target.top) != (old.bottom - old.top);
        int dx = target.left - old.left, dy = target.top - old.top;
        window->rect = target;
        // Descendants keep their place in the window.
        std::vector<HWND> pending(window->children);
        while (!pending.empty()) {
            WindowPtr child = gwe.Find(pending.back());
            pending.pop_back();
            if (!child) continue;
            // Descendants hold screen coordinates too, so each must shift by the same distance:
            // when the window goes from left 100 to 130, a child at 110 goes to 140. A pure change
            // of size gives 0, 0 and leaves them in place.
            child->rect = Offset(child->rect, dx, dy);
            pending.insert(pending.end(), child->children.begin(), child->children.end());
        }
        // Both places need paint: the window at its new one, and whatever was under it at the old
        // one.
        if (repaint && window->Visible()) {
            gwe.Invalidate(window, nullptr, true, wake);
            if (parent) {
                RECT in_parent = Offset(old, -parent->rect.left, -parent->rect.top);
                gwe.Invalidate(parent, &in_parent, true, wake);
            } else {
                gwe.Expose(old, gwe.ZIndex(handle), wake);
            }
        }
    }
    WakeAll(&self, wake);
    // Reports the position as it was requested, relative to the parent for a child, not the stored
    // screen position.
    if (moved) Call(self, handle, WM_MOVE, 0, MAKELPARAM(relative.left, relative.top));
    if (sized) {
        Call(self, handle, WM_SIZE, SIZE_RESTORED,
             MAKELPARAM(relative.right - relative.left, relative.bottom - relative.top));
    }
}

// Marks part of a window for painting and then, without the lock, wakes the threads that
// Invalidate put in the list. A window that is gone is passed over without an error.
void InvalidateInternal(SimThread& self, HWND handle, const RECT* rect, bool erase) {
    Gwe& gwe = GweOf(self);
    Wake wake;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (window) gwe.Invalidate(window, rect, erase, wake);
    }
    WakeAll(&self, wake);
}

// Paints a window and its descendants at once by sending WM_PAINT, parents before children. The
// handles are collected first, and the lock is free while the handlers run.
void UpdateInternal(SimThread& self, HWND handle) {
    Gwe& gwe = GweOf(self);
    std::vector<HWND> order{handle};
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        if (WindowPtr w = gwe.Find(order[i])) order.insert(order.end(), w->children.begin(), w->children.end());
    }
    for (HWND each : order) {
        bool due = false;
        {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            WindowPtr w = gwe.Find(each);
            // Tested just before each send, because an earlier handler may have destroyed, covered
            // or already painted this window. One with no visible region gets no message.
            due = w && w->needs_paint && !gwe.VisibleRegion(w).empty();
        }
        if (due) Call(self, each, WM_PAINT, 0, 0);
    }
}

// Keeps the enabled flag and the WS_DISABLED style bit in step. WM_ENABLE is sent when the flag
// really changed, so repeating a call stays silent.
void EnableInternal(SimThread& self, HWND handle, bool enable) {
    Gwe& gwe = GweOf(self);
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (!window) return;
        changed = window->enabled != enable;
        window->enabled = enable;
        if (enable) {
            window->style &= ~static_cast<DWORD>(WS_DISABLED);
        } else {
            window->style |= WS_DISABLED;
            // A disabled window must not go on holding the capture.
            if (gwe.capture == handle) gwe.capture = nullptr;
        }
    }
    if (changed) Call(self, handle, WM_ENABLE, enable ? TRUE : FALSE, 0);
}

// Asks for the length and then for the text by message, so a window whose procedure answers these
// itself can supply its own text.
std::u16string WindowText(SimThread& self, HWND handle) {
    int length = static_cast<int>(Call(self, handle, WM_GETTEXTLENGTH, 0, 0));
    if (length <= 0) return {};
    // One character more than the length, as WM_GETTEXT counts the terminator in the size of its
    // buffer.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    int copied = static_cast<int>(Call(self, handle, WM_GETTEXT, static_cast<WPARAM>(length + 1),
                                       reinterpret_cast<LPARAM>(text.data())));
    // The reply comes from the window's procedure, so it is held between 0 and length; this also
    // cuts off the terminator.
    text.resize(static_cast<std::size_t>(std::clamp(copied, 0, length)));
    return text;
}

// Goes through WM_SETTEXT instead of writing the title, so the window's procedure can take part in
// the change.
void SetWindowTextInternal(SimThread& self, HWND handle, const std::u16string& text) {
    Call(self, handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Tells the parent of a control that something happened to it. Windows that are gone or not
// children are ignored. Parent and id are copied under the lock, and the message is sent without
// it.
void NotifyParent(SimThread& self, HWND control, WORD code) {
    Gwe& gwe = GweOf(self);
    HWND parent = nullptr;
    LONG_PTR id = 0;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(control);
        if (!window || !window->Child()) return;
        parent = window->parent;
        id = window->id;
    }
    // The id goes in the low word and the code in the high word: id 5 with code 2 gives
    // 0x00020005. Ids are cut to 16 bits.
    Call(self, parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
}

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::Hex;
using handheld::Narrow;
using handheld::SimThread;

// Wraps CreateWindowInternal with the error value and the log entry. When TakeFailure returns
// true, no window is made and the call returns null with the error it supplied.
HANDHELD_API HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style,
                                         int x, int y, int width, int height, HWND parent, HMENU menu,
                                         HINSTANCE instance, LPVOID param) {
    SimThread& self = Begin("CreateWindowExW");
    // Formatted only when logged, from the same values.
    auto arguments = [&] {
        return Hex(ex_style) + ", " + ClassText(class_name) + ", " + Narrow(title) + ", " + Hex(style) + ", " +
               std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
               std::to_string(height) + ", " + HandleText(parent) + ", " + HandleText(menu);
    };
    DWORD error = 0;
    HWND window = nullptr;
    if (self.kernel->TakeFailure("CreateWindowExW", &error)) {
        self.last_error = error;
    } else {
        window = CreateWindowInternal(self, ex_style, class_name, title, style, x, y, width, height,
                                      parent, menu, instance, param, &error);
        if (window == nullptr) self.last_error = error;
    }
    // Logged when it returns: calls made while handling its messages come first.
    if (Recording(self)) Log(self, "CreateWindowExW", arguments(), HandleText(window));
    return window;
}

HANDHELD_API BOOL WINAPI DestroyWindow(HWND window) {
    SimThread& self = Begin("DestroyWindow");
    bool done = DestroyWindowInternal(self, window);
    // Tells the two failures apart: a window that still exists belongs to another thread, so
    // access is denied; otherwise the handle is invalid.
    if (!done) self.last_error = IsWindow(window) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE;
    if (Recording(self)) Log(self, "DestroyWindow", HandleText(window), done ? "TRUE" : "FALSE");
    return done ? TRUE : FALSE;
}

HANDHELD_API BOOL WINAPI ShowWindow(HWND window, int command) {
    SimThread& self = Begin("ShowWindow");
    // Read before the change, as the return value is the earlier state. It also counts hidden
    // parents, unlike the test in ShowWindowInternal.
    BOOL was_visible = IsWindowVisible(window);
    ShowWindowInternal(self, window, command);
    if (Recording(self)) {
        Log(self, "ShowWindow", HandleText(window) + ", " + std::to_string(command), was_visible ? "TRUE" : "FALSE");
    }
    return was_visible;
}

HANDHELD_API BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    SimThread& self = Begin("MoveWindow");
    BOOL valid = IsWindow(window);
    if (valid) {
        // Turns a size into edges, with a negative size taken as 0: x 10 and width -5 give left 10
        // and right 10.
        MoveWindowInternal(self, window, RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)},
                           repaint != FALSE);
    } else {
        self.last_error = ERROR_INVALID_WINDOW_HANDLE;
    }
    if (Recording(self)) {
        Log(self, "MoveWindow",
            HandleText(window) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
                std::to_string(width) + ", " + std::to_string(height) + ", " + (repaint ? "TRUE" : "FALSE"),
            valid ? "TRUE" : "FALSE");
    }
    return valid;
}

HANDHELD_API BOOL WINAPI UpdateWindow(HWND window) {
    SimThread& self = Begin("UpdateWindow");
    BOOL valid = IsWindow(window);
    // Descendants that are due for painting are painted as well, before the call returns.
    if (valid) UpdateInternal(self, window);
    if (Recording(self)) Log(self, "UpdateWindow", HandleText(window), valid ? "TRUE" : "FALSE");
    return valid;
}

// Gives the stored rectangle, so the result is in screen coordinates for children too.
HANDHELD_API BOOL WINAPI GetWindowRect(HWND handle, LPRECT rect) {
    SimThread& self = Begin("GetWindowRect");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (window && rect != nullptr) {
            *rect = window->rect;
            result = TRUE;
        }
    }
    if (!result) self.last_error = ERROR_INVALID_WINDOW_HANDLE;
    if (Recording(self)) Log(self, "GetWindowRect", HandleText(handle), result ? RectText(rect) : "FALSE");
    return result;
}

// The client area starts at 0, 0, which lies on the window's own corner, as ClientToScreen shows.
HANDHELD_API BOOL WINAPI GetClientRect(HWND handle, LPRECT rect) {
    SimThread& self = Begin("GetClientRect");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (window && rect != nullptr) {
            *rect = RECT{0, 0, window->Width(), window->Height()};
            result = TRUE;
        }
    }
    if (!result) self.last_error = ERROR_INVALID_WINDOW_HANDLE;
    if (Recording(self)) Log(self, "GetClientRect", HandleText(handle), result ? RectText(rect) : "FALSE");
    return result;
}

// Searches the windows in z_order from its end and returns the first match. A null class or title
// matches anything. Titles are compared with the stored string and no message is sent, so the lock
// can be held throughout.
HANDHELD_API HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
    SimThread& self = Begin("FindWindowW");
    Gwe& gwe = GweOf(self);
    HWND found = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        auto window_class = class_name ? FindClass(gwe, class_name) : nullptr;
        // A class name that is not registered finds nothing; without this test the null class
        // would match every window.
        if (class_name == nullptr || window_class) {
            for (auto it = gwe.z_order.rbegin(); it != gwe.z_order.rend(); ++it) {
                WindowPtr window = gwe.Find(*it);
                if (!window) continue;
                if (window_class && window->window_class != window_class) continue;
                if (window_name != nullptr && window->title != window_name) continue;
                found = window->handle;
                break;
            }
        }
    }
    if (Recording(self)) {
        Log(self, "FindWindowW", ClassText(class_name) + ", " + Narrow(window_name), HandleText(found));
    }
    return found;
}

HANDHELD_API HWND WINAPI SetCapture(HWND window) {
    SimThread& self = Begin("SetCapture");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    HWND old = gwe.capture;
    // An unknown handle leaves the capture where it was; the earlier holder is returned either
    // way.
    if (gwe.Find(window)) gwe.capture = window;
    return old;
}

HANDHELD_API BOOL WINAPI ReleaseCapture(void) {
    SimThread& self = Begin("ReleaseCapture");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    gwe.capture = nullptr;
    return TRUE;
}

HANDHELD_API HWND WINAPI GetCapture(void) {
    SimThread& self = Begin("GetCapture");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return gwe.capture;
}

HANDHELD_API BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
    SimThread& self = Begin("EnableWindow");
    BOOL was_disabled = IsWindowEnabled(window) ? FALSE : TRUE;
    // Logged before the change, so this entry comes ahead of those made while WM_ENABLE is
    // handled.
    if (Recording(self)) {
        Log(self, "EnableWindow", HandleText(window) + ", " + (enable ? "TRUE" : "FALSE"),
            was_disabled ? "TRUE" : "FALSE");
    }
    EnableInternal(self, window, enable != FALSE);
    return was_disabled;
}

// Looks at the window's own flag; a disabled parent does not count. A window that does not exist
// reads as not enabled.
HANDHELD_API BOOL WINAPI IsWindowEnabled(HWND handle) {
    SimThread& self = Begin("IsWindowEnabled");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = gwe.Find(handle);
    return window && window->enabled ? TRUE : FALSE;
}

// Takes the mutex itself, so it must not be called with the lock held. The answer can be out of
// date once the lock is released, which is why the internal functions look the window up again.
HANDHELD_API BOOL WINAPI IsWindow(HWND handle) {
    SimThread& self = Begin("IsWindow");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return gwe.Find(handle) ? TRUE : FALSE;
}

HANDHELD_API BOOL WINAPI IsWindowVisible(HWND handle) {
    SimThread& self = Begin("IsWindowVisible");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    // Climbs from the window to its top-level window. Every step must be visible; a missing window
    // or parent ends the loop with FALSE.
    for (WindowPtr w = gwe.Find(handle); w; w = w->Child() ? gwe.Find(w->parent) : nullptr) {
        if (!w->Visible()) return FALSE;
        if (!w->Child()) return TRUE;
    }
    return FALSE;
}

HANDHELD_API HWND WINAPI GetParent(HWND handle) {
    SimThread& self = Begin("GetParent");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = gwe.Find(handle);
    if (!window) return nullptr;
    // For a top-level window this is the owner, which may be null.
    return window->Child() ? window->parent : window->owner;
}

namespace {

// Reads a window value by index; the caller must hold the mutex. The named indexes come first,
// then the dialog values, then the extra bytes. False means that the window is missing or the
// index does not fit.
bool WindowValue(Gwe& gwe, HWND handle, int index, LONG_PTR* value) {
    WindowPtr window = gwe.Find(handle);
    if (!window) return false;
    switch (index) {
        case GWL_WNDPROC: *value = reinterpret_cast<LONG_PTR>(window->procedure); return true;
        case GWL_ID: *value = window->id; return true;
        // The cast to LONG keeps the sign: a style with its top bit set comes out negative in a
        // wider LONG_PTR too.
        case GWL_STYLE: *value = static_cast<LONG>(window->style); return true;
        case GWL_EXSTYLE: *value = static_cast<LONG>(window->ex_style); return true;
        case GWL_USERDATA: *value = window->user_data; return true;
        default: break;
    }
    // For a dialog these indexes take precedence over extra bytes at the same offset.
    if (window->is_dialog) {
        if (index == DWL_MSGRESULT) { *value = window->message_result; return true; }
        if (index == DWL_DLGPROC) { *value = reinterpret_cast<LONG_PTR>(window->dialog_procedure); return true; }
        if (index == DWL_USER) { *value = window->dialog_user; return true; }
    }
    // A full LONG_PTR is read where it fits, otherwise a LONG. With 12 extra bytes and an 8 byte
    // LONG_PTR, index 4 reads bytes 4 to 11, index 8 reads the last four, and index 9 fails.
    // memcpy is used because the offset need not be aligned.
    if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG_PTR) <= window->extra.size()) {
        std::memcpy(value, window->extra.data() + index, sizeof(LONG_PTR));
        return true;
    }
    if (index >= 0 && static_cast<std::size_t>(index) + sizeof(LONG) <= window->extra.size()) {
        LONG small = 0;
        std::memcpy(&small, window->extra.data() + index, sizeof small);
        *value = small;
        return true;
    }
    return false;
}

// Stores a value and hands back the old one; the caller must hold the mutex. Reading first also
// checks the window and the index, so the lookup below succeeds and an index that reaches the
// extra bytes is not negative. width matters for the extra bytes alone.
bool SetWindowValue(Gwe& gwe, HWND handle, int index, LONG_PTR value, LONG_PTR* old, std::size_t width) {
    if (!WindowValue(gwe, handle, index, old)) return false;
    WindowPtr window = gwe.Find(handle);
    switch (index) {
        case GWL_WNDPROC: window->procedure = reinterpret_cast<WNDPROC>(value); return true;
        case GWL_ID: window->id = value; return true;
        case GWL_STYLE: window->style = static_cast<DWORD>(value); return true;
        case GWL_EXSTYLE: window->ex_style = static_cast<DWORD>(value); return true;
        case GWL_USERDATA: window->user_data = value; return true;
        default: break;
    }
    if (window->is_dialog) {
        if (index == DWL_MSGRESULT) { window->message_result = value; return true; }
        if (index == DWL_DLGPROC) { window->dialog_procedure = reinterpret_cast<DLGPROC>(value); return true; }
        if (index == DWL_USER) { window->dialog_user = value; return true; }
    }
    // Needed although the read succeeded, since that may have used the shorter form: with 12 extra
    // bytes, writing 8 at index 8 would end at 16 and is refused.
    if (static_cast<std::size_t>(index) + width > window->extra.size()) return false;
    if (width == sizeof(LONG)) {
        // Writes four bytes and leaves those after them as they are.
        LONG small = static_cast<LONG>(value);
        std::memcpy(window->extra.data() + index, &small, sizeof small);
    } else {
        std::memcpy(window->extra.data() + index, &value, sizeof value);
    }
    return true;
}

}  // namespace

// Returns 0 on failure, but 0 can also be a stored value; last_error is set here just for a
// failure. On a platform with wider pointers the value is cut to a LONG, so pointers need
// GetWindowLongPtrW.
HANDHELD_API LONG WINAPI GetWindowLongW(HWND window, int index) {
    SimThread& self = Begin("GetWindowLongW");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    LONG_PTR value = 0;
    if (!WindowValue(gwe, window, index, &value)) {
        self.last_error = gwe.Find(window) ? ERROR_INVALID_INDEX : ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    return static_cast<LONG>(value);
}

HANDHELD_API LONG WINAPI SetWindowLongW(HWND window, int index, LONG value) {
    SimThread& self = Begin("SetWindowLongW");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    LONG_PTR old = 0;
    // The value is widened with its sign for the named and dialog indexes, while in the extra
    // bytes it takes the size of a LONG.
    if (!SetWindowValue(gwe, window, index, value, &old, sizeof(LONG))) {
        self.last_error = gwe.Find(window) ? ERROR_INVALID_INDEX : ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    return static_cast<LONG>(old);
}

// Returns the value at full width, so procedures and pointers survive.
HANDHELD_API LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index) {
    SimThread& self = Begin("GetWindowLongPtrW");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    LONG_PTR value = 0;
    if (!WindowValue(gwe, window, index, &value)) {
        self.last_error = gwe.Find(window) ? ERROR_INVALID_INDEX : ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    return value;
}

HANDHELD_API LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    SimThread& self = Begin("SetWindowLongPtrW");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    LONG_PTR old = 0;
    // Passing the size of a LONG_PTR makes the extra bytes need room for a whole one at this
    // index.
    if (!SetWindowValue(gwe, window, index, value, &old, sizeof(LONG_PTR))) {
        self.last_error = gwe.Find(window) ? ERROR_INVALID_INDEX : ERROR_INVALID_WINDOW_HANDLE;
        return 0;
    }
    return old;
}

HANDHELD_API BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text) {
    SimThread& self = Begin("SetWindowTextW");
    BOOL valid = IsWindow(window);
    // Logged before the text is sent, so entries made while WM_SETTEXT is handled follow this one.
    if (Recording(self)) {
        Log(self, "SetWindowTextW", HandleText(window) + ", " + Narrow(text), valid ? "TRUE" : "FALSE");
    }
    if (!valid) {
        self.last_error = ERROR_INVALID_WINDOW_HANDLE;
        return FALSE;
    }
    SetWindowTextInternal(self, window, ToString(text));
    return TRUE;
}

HANDHELD_API int WINAPI GetWindowTextW(HWND window, LPWSTR buffer, int max_count) {
    SimThread& self = Begin("GetWindowTextW");
    int copied = 0;
    // With no buffer or no room, no message is sent and the result is 0. max_count includes the
    // terminator, as WM_GETTEXT expects.
    if (buffer != nullptr && max_count > 0) {
        copied = static_cast<int>(SendInternal(self, window, WM_GETTEXT, static_cast<WPARAM>(max_count),
                                               reinterpret_cast<LPARAM>(buffer)));
    }
    if (Recording(self)) {
        Log(self, "GetWindowTextW", HandleText(window) + ", " + std::to_string(max_count),
            std::to_string(copied));
    }
    return copied;
}

HANDHELD_API int WINAPI GetWindowTextLengthW(HWND window) {
    SimThread& self = Begin("GetWindowTextLengthW");
    return static_cast<int>(SendInternal(self, window, WM_GETTEXTLENGTH, 0, 0));
}

HANDHELD_API BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    SimThread& self = Begin("InvalidateRect");
    BOOL valid = IsWindow(window);
    if (Recording(self)) {
        Log(self, "InvalidateRect", HandleText(window) + ", " + RectText(rect) + ", " + (erase ? "TRUE" : "FALSE"),
            valid ? "TRUE" : "FALSE");
    }
    // Marks the area for later; UpdateWindow is what paints it at once.
    if (valid) InvalidateInternal(self, window, rect, erase != FALSE);
    return valid;
}

// Only the rectangle leaves the update region; the rest is painted still. On
// the handheld a null window is not supported (desktop Windows repaints every
// window for it): it fails like any window that is not there.
HANDHELD_API BOOL WINAPI ValidateRect(HWND handle, const RECT* rect) {
    SimThread& self = Begin("ValidateRect");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = gwe.Find(handle);
    if (!window) {
        self.last_error = ERROR_INVALID_WINDOW_HANDLE;
        return FALSE;
    }
    gwe.Validate(window, rect);
    return TRUE;
}

// Adds the window's corner to the point in place: 10, 20 in a window at 110, 70 becomes 120, 90.
// On failure the point is left alone.
HANDHELD_API BOOL WINAPI ClientToScreen(HWND handle, LPPOINT point) {
    SimThread& self = Begin("ClientToScreen");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = gwe.Find(handle);
    if (!window || point == nullptr) return FALSE;
    point->x += window->rect.left;
    point->y += window->rect.top;
    return TRUE;
}

// The reverse of ClientToScreen: 120, 90 in a window at 110, 70 becomes 10, 20. A point left of or
// above the window gives negative values.
HANDHELD_API BOOL WINAPI ScreenToClient(HWND handle, LPPOINT point) {
    SimThread& self = Begin("ScreenToClient");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = gwe.Find(handle);
    if (!window || point == nullptr) return FALSE;
    point->x -= window->rect.left;
    point->y -= window->rect.top;
    return TRUE;
}
