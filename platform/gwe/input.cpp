// Input from outside the handheld: the pen, typed text and keys. Each is
// queued for the thread of the window it reaches at the handheld's current
// time; the thread sees it at its next look at its queue.
#include <algorithm>

#include "platform/gwe/window_manager.h"

namespace handheld {

namespace {

using gwe::Gwe;
using gwe::WindowPtr;

struct Delivery {
    std::shared_ptr<EventObject> wake;
};

// Queues a message for `window` with the gwe lock held.
std::shared_ptr<EventObject> Queue(Gwe& gwe, const WindowPtr& window, UINT message, WPARAM wparam,
                                   LPARAM lparam, POINT point) {
    auto queue = gwe.QueueOf(window->thread);
    queue->posted.push_back(MSG{window->handle, message, wparam, lparam,
                                static_cast<DWORD>(gwe.kernel.Now() / 1000), point});
    return queue->wake;
}

void Pen(Kernel& kernel, int x, int y, bool down) {
    Gwe& gwe = kernel.Get<Gwe>();
    std::shared_ptr<EventObject> wake;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // The programs are not high-resolution aware: on the vga panel they
        // see every position halved.
        int scale = gwe.display.scale;
        int px = x / scale, py = y / scale;
        HWND target = gwe.capture;
        if (target == nullptr) {
            target = gwe.WindowAt(px, py);
            // A disabled control passes the pen to its parent; a disabled
            // top-level window (the owner of a modal dialog) takes nothing.
            WindowPtr window = gwe.Find(target);
            while (window && !window->enabled && window->Child()) window = gwe.Find(window->parent);
            target = window && window->enabled ? window->handle : nullptr;
        }
        WindowPtr window = gwe.Find(target);
        if (!window) return;
        int cx = px - window->rect.left, cy = py - window->rect.top;
        wake = Queue(gwe, window, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? MK_LBUTTON : 0,
                     MAKELPARAM(cx, cy), POINT{px, py});
    }
    kernel.SetEventState(nullptr, *wake, EVENT_SET);
}

// Where the keyboard goes, with the gwe lock held: the focus; but while a
// message box is drawn in front of every window waiting for its answer, the
// keys and typed text are its own (the control it last focused, or the box),
// even when a window that opened later is the active one beneath it. A person
// presses keys at what they see in front.
WindowPtr KeyboardTarget(Gwe& gwe) {
    WindowPtr focus = gwe.Find(gwe.focus);
    for (auto it = gwe.z_order.rbegin(); it != gwe.z_order.rend(); ++it) {
        WindowPtr window = gwe.Find(*it);
        if (!window || window->destroyed || !window->topmost || !window->Visible()) continue;
        if (focus && gwe.IsDescendant(focus->handle, window->handle)) return focus;
        WindowPtr saved = gwe.Find(window->saved_focus);
        if (saved && !saved->destroyed && gwe.IsDescendant(saved->handle, window->handle)) return saved;
        return window;
    }
    return focus;
}

}  // namespace

void Handheld::PenDown(int x, int y) { Pen(kernel(), x, y, true); }
void Handheld::PenUp(int x, int y) { Pen(kernel(), x, y, false); }

void Handheld::Tap(int x, int y) {
    PenDown(x, y);
    PenUp(x, y);
}

void Handheld::TypeText(const std::u16string& text) {
    Gwe& gwe = kernel().Get<Gwe>();
    std::shared_ptr<EventObject> wake;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr focus = KeyboardTarget(gwe);
        if (!focus) return;
        for (char16_t c : text) wake = Queue(gwe, focus, WM_CHAR, c, 1, POINT{0, 0});
    }
    if (wake) kernel().SetEventState(nullptr, *wake, EVENT_SET);
}

void Handheld::PressKey(std::uint32_t virtual_key, std::uint32_t modifiers) {
    Gwe& gwe = kernel().Get<Gwe>();
    std::shared_ptr<EventObject> wake;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        auto hot = std::find_if(gwe.hot_keys.begin(), gwe.hot_keys.end(), [&](const gwe::HotKey& h) {
            return h.virtual_key == virtual_key && h.modifiers == modifiers;
        });
        if (hot != gwe.hot_keys.end()) {
            auto queue = gwe.QueueOf(hot->thread);
            queue->posted.push_back(MSG{hot->window, WM_HOTKEY, static_cast<WPARAM>(hot->id),
                                        MAKELPARAM(modifiers, virtual_key),
                                        static_cast<DWORD>(gwe.kernel.Now() / 1000), POINT{0, 0}});
            wake = queue->wake;
        } else if (WindowPtr focus = KeyboardTarget(gwe)) {
            Queue(gwe, focus, WM_KEYDOWN, virtual_key, 1, POINT{0, 0});
            wake = Queue(gwe, focus, WM_KEYUP, virtual_key, static_cast<LPARAM>(0xC0000001u), POINT{0, 0});
        }
    }
    if (wake) kernel().SetEventState(nullptr, *wake, EVENT_SET);
}

}  // namespace handheld
