// The window manager component: its state, window bookkeeping, visibility and
// the clean-up when a thread that owns windows ends.
#include "platform/gwe/window_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace handheld::gwe {

// Keeps the state of the window system under one mutex: the window table, the z-order from bottom
// to top, the queues by thread, and each window's update region. Calls reach it through Begin,
// which yields the current thread, and GweOf. Changes to the screen do not run window procedures
// here; Invalidate and Expose mark areas and collect queue events, which WakeAll sets once the
// mutex is released. Forget takes a window out of the tables, and ThreadEnded applies it to the
// windows of an ending thread. The Handheld methods at the end read the same state for the host,
// under the same lock.
SimThread& Begin(const char* function) {
    SimThread& self = Kernel::Current(function);
    self.kernel->Enter(self);
    return self;
}

Gwe& GweOf(SimThread& self) { return self.kernel->Get<Gwe>(); }

// Call this without the mutex, since setting an event may switch threads. The list may name one
// event several times, as Invalidate adds the queue's event for each window it marks.
void WakeAll(SimThread* self, const std::vector<std::shared_ptr<EventObject>>& events) {
    for (const auto& event : events) {
        if (event) event->kernel.SetEventState(self, *event, EVENT_SET);
    }
}

void Log(SimThread& self, const char* function, std::string arguments, std::string result) {
    self.kernel->LogCall(&self, function, std::move(arguments), std::move(result));
}

std::string HandleText(const void* handle) {
    if (handle == nullptr) return "null";
    return Hex(reinterpret_cast<std::uintptr_t>(handle));
}

std::string RectText(const RECT* rect) {
    if (rect == nullptr) return "null";
    char text[64];
    // Four 32-bit values take at most 11 characters each, and the braces, commas and spaces 8
    // more, so 52 characters and the terminator fit in 64.
    std::snprintf(text, sizeof text, "{%d, %d, %d, %d}", static_cast<int>(rect->left),
                  static_cast<int>(rect->top), static_cast<int>(rect->right),
                  static_cast<int>(rect->bottom));
    return text;
}

// ---- The component -------------------------------------------------------------------

namespace {

// Zero before any static initialiser runs; each part fills its own entry.
PartSetUp part_set_ups[kComponentParts] = {};

}  // namespace

bool SetPartSetUp(ComponentPart part, PartSetUp set_up) {
    part_set_ups[static_cast<int>(part)] = set_up;
    return true;
}

Gwe::Gwe(Kernel& owner) : kernel(owner), display(owner.Get<Display>()) {
    // The order comes from the array index, so GDI's entry runs before the controls' entry
    // whichever static initialiser ran first.
    for (PartSetUp set_up : part_set_ups) {
        if (set_up == nullptr) {
            std::fprintf(stderr, "handheld: a part of the window manager component is not linked\n");
            std::abort();
        }
        set_up(*this);
    }
    // The hook captures this, so the component must still exist whenever the kernel calls it.
    kernel.AddThreadExitHook([this](SimThread& thread) { ThreadEnded(thread); });
}

Gwe::~Gwe() = default;

// Gives null for an unknown handle and for a window marked destroyed. The pointer keeps the object
// alive but not its place in the tables, so code that lets go of the mutex must check again.
WindowPtr Gwe::Find(HWND handle) const {
    auto it = windows.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == windows.end() || it->second->destroyed) return nullptr;
    return it->second;
}

std::shared_ptr<MessageQueue> Gwe::QueueOf(SimThread* thread) {
    // The index operator adds a null entry for a new thread, which the block below fills; callers
    // therefore get a queue without testing for null.
    auto& queue = queues[thread];
    if (!queue) {
        queue = std::make_shared<MessageQueue>();
        queue->thread = thread;
        queue->wake = std::make_shared<EventObject>(kernel, false, false,
                                                    "messages for thread '" + thread->name + "'");
    }
    return queue;
}

// The style, parent and topmost flag must be set before this call, because they decide where the
// window is listed. The first handle is 0x10000, the next 0x10004.
HWND Gwe::AddWindow(const WindowPtr& window) {
    // Handles are multiples of four, so a handle with its lowest bit set can
    // still name the same window (as SetForegroundWindow accepts).
    window->handle = reinterpret_cast<HWND>(next_window);
    next_window += 4;
    windows[reinterpret_cast<std::uintptr_t>(window->handle)] = window;
    if (window->Child()) {
        if (WindowPtr parent = Find(window->parent)) parent->children.push_back(window->handle);
    } else {
        z_order.push_back(window->handle);
        // The new window was put at the very top, so any topmost windows have to be lifted over it
        // again.
        KeepTopmostAbove();
    }
    return window->handle;
}

// A window counts as its own descendant. The walk follows parents of child windows only, so an
// owner is not an ancestor.
bool Gwe::IsDescendant(HWND window, HWND ancestor) const {
    for (WindowPtr w = Find(window); w; w = w->Child() ? Find(w->parent) : nullptr) {
        if (w->handle == ancestor) return true;
    }
    return false;
}

// Gives null when the window or any parent on the way up is no longer found.
HWND Gwe::TopLevelOf(HWND window) const {
    WindowPtr w = Find(window);
    while (w && w->Child()) w = Find(w->parent);
    return w ? w->handle : nullptr;
}

void Gwe::Invalidate(const WindowPtr& window, const RECT* rect, bool erase,
                     std::vector<std::shared_ptr<EventObject>>& wake) {
    RECT client{0, 0, window->Width(), window->Height()};
    RECT area = rect != nullptr ? Intersection(*rect, client) : client;
    // An area outside the client rectangle marks nothing and wakes nobody; this also ends the
    // recursion into children.
    if (IsEmpty(area)) return;
    if (!window->needs_paint || (area.left == client.left && area.top == client.top &&
                                 area.right == client.right && area.bottom == client.bottom)) {
        window->update.clear();  // the whole client area holds everything before it
    }
    // Only what the region does not hold yet is added, so its rectangles stay
    // disjoint.
    Region added{area};
    // With {0, 0, 10, 10} held, a new {5, 0, 20, 10} adds just {10, 0, 20, 10}.
    for (const RECT& held : window->update) added = Subtract(added, held);
    window->update.insert(window->update.end(), added.begin(), added.end());
    window->needs_paint = true;
    // One request to erase stays in force until Validate empties the region, even if later
    // requests do not ask for it.
    window->needs_erase = window->needs_erase || erase;
    wake.push_back(QueueOf(window->thread)->wake);
    // Without clipping of children the parent's painting covers them, so
    // they are painted again after it.
    for (HWND child_handle : window->children) {
        WindowPtr child = Find(child_handle);
        if (!child) continue;
        // The area goes through screen coordinates, in which child rectangles are kept. With the
        // parent at (10, 20), {0, 0, 40, 40} becomes {10, 20, 50, 60}; a child at {30, 40, 60, 70}
        // overlaps it in {30, 40, 50, 60}, which is {0, 0, 20, 20} in the child.
        RECT in_parent = Offset(area, window->rect.left, window->rect.top);
        RECT overlap = Intersection(in_parent, child->rect);
        if (IsEmpty(overlap)) continue;
        RECT in_child = Offset(overlap, -child->rect.left, -child->rect.top);
        Invalidate(child, &in_child, erase, wake);
    }
}

void Gwe::Validate(const WindowPtr& window, const RECT* rect) {
    if (rect == nullptr) {
        window->update.clear();
    } else {
        window->update = Subtract(window->update, *rect);
    }
    // Both flags fall only with the last rectangle; after a partial validation the rest still has
    // its erase pending.
    if (window->update.empty()) {
        window->needs_paint = false;
        window->needs_erase = false;
    }
}

// The window that left must already be hidden or moved, because the second loop starts at its own
// position and would otherwise count it as still covering the area.
void Gwe::Expose(const RECT& screen_rect, std::size_t below,
                 std::vector<std::shared_ptr<EventObject>>& wake) {
    RECT screen{0, 0, display.ProgramWidth(), display.ProgramHeight()};
    Region uncovered;
    RECT area = Intersection(screen_rect, screen);
    if (!IsEmpty(area)) uncovered.push_back(area);
    // The size check matters when below exceeds the list; a position equal to the size, as ZIndex
    // gives for an unlisted window, takes in all top-level windows.
    for (std::size_t index = 0; index < z_order.size() && index < below; ++index) {
        WindowPtr window = Find(z_order[index]);
        if (!window || !window->Visible()) continue;
        // Measured against the whole area, not against what is still uncovered, so a window is
        // also marked where another one lies over it; VisibleRegion leaves such parts out.
        RECT overlap = Intersection(area, window->rect);
        if (!IsEmpty(overlap)) {
            RECT in_client = Offset(overlap, -window->rect.left, -window->rect.top);
            Invalidate(window, &in_client, true, wake);
        }
        uncovered = Subtract(uncovered, window->rect);
    }
    // Windows above still cover their part.
    for (std::size_t index = below; index < z_order.size(); ++index) {
        WindowPtr window = Find(z_order[index]);
        if (window && window->Visible()) uncovered = Subtract(uncovered, window->rect);
    }
    // What no window covers shows the desktop, which is white.
    Surface surface{display.Pixels(), display.ProgramWidth(), display.ProgramHeight(),
                    display.width, display.scale, uncovered};
    // The fill names the whole area, while the surface was given the uncovered region to keep it
    // off the windows.
    surface.Fill(area, 0xFFFF);
}

Region Gwe::VisibleRegion(const WindowPtr& window) const {
    RECT area = window->rect;
    for (WindowPtr w = window; w; w = w->Child() ? Find(w->parent) : nullptr) {
        // One hidden ancestor is enough to leave nothing to draw on.
        if (!w->Visible()) return {};
        area = Intersection(area, w->rect);
    }
    area = Intersection(area, RECT{0, 0, display.ProgramWidth(), display.ProgramHeight()});
    Region region;
    if (IsEmpty(area)) return region;
    region.push_back(area);
    HWND top = TopLevelOf(window->handle);
    auto position = std::find(z_order.begin(), z_order.end(), top);
    if (position == z_order.end()) return {};
    // The list runs from bottom to top, so later entries lie above. Child windows are not cut out,
    // neither the window's own nor its siblings.
    for (auto above = position + 1; above != z_order.end(); ++above) {
        WindowPtr other = Find(*above);
        if (other && other->Visible()) region = Subtract(region, other->rect);
    }
    return region;
}

RECT Gwe::WorkArea() const {
    int width = display.ProgramWidth();
    int height = display.ProgramHeight();
    // On a screen 320 pixels high, both bars leave 26 to 294; with both hidden the area is 0 to
    // 320.
    return RECT{0, task_bar_visible ? kTaskBarHeight : 0, width,
                input_panel_button_visible ? height - kMenuBarHeight : height};
}

HWND Gwe::WindowAt(int x, int y) const {
    // Walked backwards to meet the topmost window first.
    for (auto it = z_order.rbegin(); it != z_order.rend(); ++it) {
        WindowPtr window = Find(*it);
        if (!window || !window->Visible() || !Contains(window->rect, x, y)) continue;
        // Descend: among children, the first created lies on top.
        for (;;) {
            WindowPtr hit;
            // The search goes down one level at a time, so a child is found only where its parents
            // contain the point too.
            for (HWND child_handle : window->children) {
                WindowPtr child = Find(child_handle);
                if (child && child->Visible() && Contains(child->rect, x, y)) {
                    hit = child;
                    break;
                }
            }
            if (!hit) break;
            window = hit;
        }
        return window->handle;
    }
    return nullptr;
}

void Gwe::BringToTop(HWND top_level) {
    auto position = std::find(z_order.begin(), z_order.end(), top_level);
    if (position == z_order.end()) return;
    z_order.erase(position);
    z_order.push_back(top_level);
    // Windows owned by it stay above it, in their order.
    std::vector<HWND> owned;
    for (HWND handle : z_order) {
        WindowPtr window = Find(handle);
        // Follows the whole chain of owners, so a window owned indirectly is lifted as well.
        for (WindowPtr w = window; w && w->owner != nullptr; w = Find(w->owner)) {
            if (w->owner == top_level) {
                owned.push_back(handle);
                break;
            }
        }
    }
    // Done after the scan, because moving entries would invalidate its iterators. Say A owns B and
    // B owns C: raising A in [A, B, X, C] first gives [B, X, C, A], then [X, A, B, C].
    for (HWND handle : owned) {
        z_order.erase(std::find(z_order.begin(), z_order.end(), handle));
        z_order.push_back(handle);
    }
    KeepTopmostAbove();
}

void Gwe::KeepTopmostAbove() {
    // Entries for which the predicate holds go first, that is, to the bottom: [M, A, B] with M
    // topmost becomes [A, B, M]. A handle no longer found counts as not topmost.
    std::stable_partition(z_order.begin(), z_order.end(), [this](HWND handle) {
        WindowPtr window = Find(handle);
        return !window || !window->topmost;
    });
}

// An unlisted window gives the size of the list, not an error value.
std::size_t Gwe::ZIndex(HWND top_level) const {
    auto position = std::find(z_order.begin(), z_order.end(), top_level);
    return static_cast<std::size_t>(position - z_order.begin());
}

void Gwe::Forget(const WindowPtr& window) {
    // Works on a copy, because each nested call removes the child from this window's own list.
    // Children go first, while Find still returns their parent.
    for (HWND child : std::vector<HWND>(window->children)) {
        if (WindowPtr c = Find(child)) Forget(c);
    }
    // Code that still holds a pointer to the window can tell from this flag that it is gone.
    window->destroyed = true;
    window->control.reset();
    if (window->Child()) {
        if (WindowPtr parent = Find(window->parent)) {
            auto& siblings = parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), window->handle), siblings.end());
        }
    } else {
        z_order.erase(std::remove(z_order.begin(), z_order.end(), window->handle), z_order.end());
    }
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.window == window->handle; }),
                 timers.end());
    hot_keys.erase(std::remove_if(hot_keys.begin(), hot_keys.end(),
                                  [&](const HotKey& h) { return h.window == window->handle; }),
                   hot_keys.end());
    if (focus == window->handle) focus = nullptr;
    if (capture == window->handle) capture = nullptr;
    if (active == window->handle) active = nullptr;
    if (full_screen_window == window->handle) {
        // The shell shows its task bar and input panel button again.
        full_screen_window = nullptr;
        task_bar_visible = true;
        input_panel_button_visible = true;
    }
    // Comes last: if the argument refers to the table's own entry, it is no longer valid after the
    // erase.
    windows.erase(reinterpret_cast<std::uintptr_t>(window->handle));
}

void Gwe::ThreadEnded(SimThread& thread) {
    std::vector<std::shared_ptr<EventObject>> wake;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Windows of the thread go with it, without messages: nobody is left
        // to handle them.
        std::vector<WindowPtr> owned;
        // Collected first, since Forget erases from the table this loop walks.
        for (auto& [value, window] : windows) {
            if (window->thread == &thread && !window->destroyed) owned.push_back(window);
        }
        for (const WindowPtr& window : owned) {
            // An earlier Forget may have taken this window along as a descendant.
            if (window->destroyed) continue;
            if (!window->Child() && window->Visible()) {
                // The position must be read before Forget takes the window off the list, and the
                // visible bit cleared before Expose, which would otherwise treat the window as
                // still covering its place.
                std::size_t index = ZIndex(window->handle);
                window->style &= ~WS_VISIBLE;
                Expose(window->rect, index, wake);
            }
            Forget(window);
        }
        // Forget removed the timers of the windows; this catches those the thread set without a
        // window or for another thread's window.
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [&](const Timer& t) { return t.thread == &thread; }),
                     timers.end());
        hot_keys.erase(std::remove_if(hot_keys.begin(), hot_keys.end(),
                                      [&](const HotKey& h) { return h.thread == &thread; }),
                       hot_keys.end());
        auto queue = queues.find(&thread);
        if (queue != queues.end()) {
            // Senders waiting for this thread get 0 as the answer.
            for (auto& sent : queue->second->incoming) {
                sent->done = true;
                sent->result = 0;
                // QueueOf may add a queue to the map here; std::map keeps existing iterators
                // valid, so the erase below can still use this one.
                wake.push_back(QueueOf(sent->sender)->wake);
            }
            queues.erase(queue);
        }
    }
    // The mutex is released by now. The list shares ownership of the events, so they outlast a
    // queue erased above.
    WakeAll(&thread, wake);
}

}  // namespace handheld::gwe

// ---- Host side -------------------------------------------------------------------------

namespace handheld {

// Counts child and hidden windows too, since the table holds them all.
std::size_t Handheld::LiveWindows() {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return gwe.windows.size();
}

ForegroundView Handheld::Foreground() {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    ForegroundView view;
    // Searched from the top, so the frontmost visible box is reported, even when no window is
    // active.
    for (auto it = gwe.z_order.rbegin(); it != gwe.z_order.rend(); ++it) {
        gwe::WindowPtr box = gwe.Find(*it);
        if (!box || box->destroyed || !box->topmost || !box->Visible()) continue;
        view.message_box_in_front = true;
        view.message_box_caption = box->title;
        break;
    }
    gwe::WindowPtr window = gwe.Find(gwe.active);
    // The view returned here may still carry a message box.
    if (!window || window->destroyed) return view;
    view.present = true;
    view.title = window->title;
    view.class_name = window->window_class ? window->window_class->name : std::u16string();
    // 0 can mean a named template as well as no dialog, so readers need is_dialog to tell them
    // apart.
    view.dialog = window->is_dialog ? window->dialog_template : 0;
    view.is_dialog = window->is_dialog;
    return view;
}

namespace {

// The foreground window's child with this control id (its low 16 bits, as
// GetDlgItem compares); with `mutex` held.
gwe::WindowPtr ForegroundChild(gwe::Gwe& gwe, int id) {
    gwe::WindowPtr window = gwe.Find(gwe.active);
    if (!window) return nullptr;
    for (HWND child : window->children) {
        gwe::WindowPtr control = gwe.Find(child);
        // Only direct children are compared, and the first created wins among equal ids. With 16
        // bits compared, 0x10005 matches 5.
        if (control && static_cast<std::uint16_t>(control->id) == static_cast<std::uint16_t>(id)) return control;
    }
    return nullptr;
}

}  // namespace

bool Handheld::ControlText(int id, std::u16string* text) {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    gwe::WindowPtr control = ForegroundChild(gwe, id);
    if (!control) return false;
    // The title serves both a window without control state and a control whose reader answers
    // false. When no control is found, text is left as it was.
    if (!control->control || !control->control->Text(text)) *text = control->title;
    return true;
}

// False covers a missing control, one without control state, and a line the control does not have.
bool Handheld::ListLine(int id, int line, std::u16string* text) {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    gwe::WindowPtr control = ForegroundChild(gwe, id);
    return control && control->control && control->control->Line(line, text);
}

ShellState Handheld::Shell() {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    // Read under the same lock as the flags, so the bars and the work area in the result agree.
    RECT work = gwe.WorkArea();
    return ShellState{gwe.task_bar_visible, gwe.input_panel_button_visible, gwe.input_panel_up,
                      static_cast<int>(work.top), static_cast<int>(work.bottom)};
}

}  // namespace handheld
