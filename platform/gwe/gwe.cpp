// The window manager component: its state, window bookkeeping, visibility and
// the clean-up when a thread that owns windows ends.
#include "platform/gwe/gwe.h"

#include <algorithm>
#include <cstdio>

namespace handheld::gwe {

// Looks up the calling thread under the given function name and enters the kernel with it, so the
// thread a caller gets back has already been through Enter.
SimThread& Begin(const char* function) {
    SimThread& self = Kernel::Current(function);
    self.kernel->Enter(self);
    return self;
}

Gwe& GweOf(SimThread& self) { return self.kernel->Get<Gwe>(); }

// Sets the events that other methods gathered in their `wake` lists. Gathering and setting are
// separate steps so that ThreadEnded can change state under `mutex` and wake threads only after
// letting it go. Null entries are skipped.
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
    // Four 32-bit numbers of at most 11 characters, 8 characters of punctuation and the terminator
    // come to 53, so 64 is enough.
    char text[64];
    std::snprintf(text, sizeof text, "{%d, %d, %d, %d}", static_cast<int>(rect->left),
                  static_cast<int>(rect->top), static_cast<int>(rect->right),
                  static_cast<int>(rect->bottom));
    return text;
}

// ---- The component -------------------------------------------------------------------

Gwe::Gwe(Kernel& owner) : kernel(owner), display(owner.Get<Display>()) {
    auto stock_object = [&](int index, std::shared_ptr<GdiObject> object) {
        // The flag keeps these objects out of the LiveObjects count.
        object->stock = true;
        stock[index] = AddObject(std::move(object));
    };
    stock_object(WHITE_BRUSH, std::make_shared<Brush>(false, RGB(255, 255, 255)));
    stock_object(LTGRAY_BRUSH, std::make_shared<Brush>(false, RGB(192, 192, 192)));
    stock_object(GRAY_BRUSH, std::make_shared<Brush>(false, RGB(128, 128, 128)));
    stock_object(DKGRAY_BRUSH, std::make_shared<Brush>(false, RGB(64, 64, 64)));
    stock_object(BLACK_BRUSH, std::make_shared<Brush>(false, RGB(0, 0, 0)));
    stock_object(NULL_BRUSH, std::make_shared<Brush>(true, RGB(0, 0, 0)));
    stock_object(WHITE_PEN, std::make_shared<Pen>(PS_SOLID, 1, RGB(255, 255, 255)));
    stock_object(BLACK_PEN, std::make_shared<Pen>(PS_SOLID, 1, RGB(0, 0, 0)));
    stock_object(NULL_PEN, std::make_shared<Pen>(PS_NULL, 0, RGB(0, 0, 0)));
    // The default font: its line of 14 pixels keeps a one-line box at y 220
    // clear of a panel at y 235.
    stock_object(SYSTEM_FONT, std::make_shared<Font>(11));
    stock_object(DEFAULT_GUI_FONT, std::make_shared<Font>(11));
    // The bitmap a new memory DC starts with: one pixel.
    stock_object(9, std::make_shared<Bitmap>(1, 1));
    RegisterControlClasses(*this);
    // The hook captures `this`, so the component has to exist for as long as the kernel may run
    // the hook.
    kernel.AddThreadExitHook([this](SimThread& thread) { ThreadEnded(thread); });
}

Gwe::~Gwe() = default;

// Returns null both for an unknown handle and for a window already marked destroyed, so callers
// need no check of the flag on what they get here.
WindowPtr Gwe::Find(HWND handle) const {
    auto it = windows.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == windows.end() || it->second->destroyed) return nullptr;
    return it->second;
}

// Creates the thread's queue and its wake event on first use. ThreadEnded removes the entry, and a
// later call with the same thread pointer would make a fresh one.
std::shared_ptr<MessageQueue> Gwe::QueueOf(SimThread* thread) {
    auto& queue = queues[thread];
    if (!queue) {
        queue = std::make_shared<MessageQueue>();
        queue->thread = thread;
        queue->wake = std::make_shared<EventObject>(kernel, false, false,
                                                    "messages for thread '" + thread->name + "'");
    }
    return queue;
}

HWND Gwe::AddWindow(const WindowPtr& window) {
    // Handles are multiples of four, so a handle with its lowest bit set can
    // still name the same window (as SetForegroundWindow accepts).
    window->handle = reinterpret_cast<HWND>(next_window);
    next_window += 4;
    windows[reinterpret_cast<std::uintptr_t>(window->handle)] = window;
    // A window is linked in exactly one kind of list: a child in its parent's `children`, in
    // creation order, any other at the back of `z_order`, which is the top of the stack. A child
    // whose parent isn't found is in the table only.
    if (window->Child()) {
        if (WindowPtr parent = Find(window->parent)) parent->children.push_back(window->handle);
    } else {
        z_order.push_back(window->handle);
    }
    return window->handle;
}

// Climbs from `window` through its parents. A window counts as its own descendant, and the climb
// ends at the first window that isn't a child, so owners are not followed.
bool Gwe::IsDescendant(HWND window, HWND ancestor) const {
    for (WindowPtr w = Find(window); w; w = w->Child() ? Find(w->parent) : nullptr) {
        if (w->handle == ancestor) return true;
    }
    return false;
}

// Gives null when the window, or a parent on the way up, can't be found.
HWND Gwe::TopLevelOf(HWND window) const {
    WindowPtr w = Find(window);
    while (w && w->Child()) w = Find(w->parent);
    return w ? w->handle : nullptr;
}

// `rect` is in the window's client coordinates, and null stands for the whole client area. An area
// that is empty after clipping changes nothing and wakes nobody. The events to set are only added
// to `wake`; the caller has to set them.
void Gwe::Invalidate(const WindowPtr& window, const RECT* rect, bool erase,
                     std::vector<std::shared_ptr<EventObject>>& wake) {
    RECT client{0, 0, window->Width(), window->Height()};
    RECT area = rect != nullptr ? Intersection(*rect, client) : client;
    if (IsEmpty(area)) return;
    window->update = window->needs_paint ? UnionOf(window->update, area) : area;
    window->needs_paint = true;
    // An earlier request to erase stays in force even if a later call passes false.
    window->needs_erase = window->needs_erase || erase;
    wake.push_back(QueueOf(window->thread)->wake);
    // Without clipping of children the parent's painting covers them, so
    // they are painted again after it.
    for (HWND child_handle : window->children) {
        WindowPtr child = Find(child_handle);
        if (!child) continue;
        // Window rectangles, those of children too, are in screen coordinates. With the window at
        // (100, 50), area {10, 10, 60, 40} becomes {110, 60, 160, 90}; a child at {120, 70, 140,
        // 100} overlaps it in {120, 70, 140, 90}, which is {0, 0, 20, 20} in the child's own
        // coordinates.
        RECT in_parent = Offset(area, window->rect.left, window->rect.top);
        RECT overlap = Intersection(in_parent, child->rect);
        if (IsEmpty(overlap)) continue;
        RECT in_child = Offset(overlap, -child->rect.left, -child->rect.top);
        Invalidate(child, &in_child, erase, wake);
    }
}

// Repairs the screen where a window has gone. `below` is a position in `z_order`: visible windows
// before it are invalidated where they meet the rectangle, and those from it upwards only shield
// their part from the desktop fill.
void Gwe::Expose(const RECT& screen_rect, std::size_t below,
                 std::vector<std::shared_ptr<EventObject>>& wake) {
    RECT screen{0, 0, display.ProgramWidth(), display.ProgramHeight()};
    Region uncovered;
    RECT area = Intersection(screen_rect, screen);
    if (!IsEmpty(area)) uncovered.push_back(area);
    for (std::size_t index = 0; index < z_order.size() && index < below; ++index) {
        WindowPtr window = Find(z_order[index]);
        if (!window || !window->Visible()) continue;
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
    // 0xFFFF has all bits of an RGB565 pixel set. The fill names the whole area, and `uncovered`
    // confines it to the desktop.
    surface.Fill(area, 0xFFFF);
}

// The part of the window that can be seen, in screen coordinates: its rectangle cut down by every
// ancestor and the screen, less the visible top-level windows above. Siblings and children are not
// subtracted. A window {0, 0, 100, 100} under another at {50, 0, 100, 100} keeps {0, 0, 50, 100}.
Region Gwe::VisibleRegion(const WindowPtr& window) const {
    RECT area = window->rect;
    for (WindowPtr w = window; w; w = w->Child() ? Find(w->parent) : nullptr) {
        if (!w->Visible()) return {};
        area = Intersection(area, w->rect);
    }
    area = Intersection(area, RECT{0, 0, display.ProgramWidth(), display.ProgramHeight()});
    Region region;
    if (IsEmpty(area)) return region;
    region.push_back(area);
    HWND top = TopLevelOf(window->handle);
    auto position = std::find(z_order.begin(), z_order.end(), top);
    // Also reached when a parent is missing: TopLevelOf then gives null, which isn't in the list.
    if (position == z_order.end()) return {};
    for (auto above = position + 1; above != z_order.end(); ++above) {
        WindowPtr other = Find(*above);
        if (other && other->Visible()) region = Subtract(region, other->rect);
    }
    return region;
}

// The screen area left for programs, at full width. The top moves down while the task bar shows,
// and the bottom moves up while the input panel button shows.
RECT Gwe::WorkArea() const {
    int width = display.ProgramWidth();
    int height = display.ProgramHeight();
    return RECT{0, task_bar_visible ? kTaskBarHeight : 0, width,
                input_panel_button_visible ? height - kMenuBarHeight : height};
}

// Searches from the top of `z_order` down. The first visible top-level window holding the point
// settles the search, which then goes one level of children deeper per pass until no visible child
// holds the point.
HWND Gwe::WindowAt(int x, int y) const {
    for (auto it = z_order.rbegin(); it != z_order.rend(); ++it) {
        WindowPtr window = Find(*it);
        if (!window || !window->Visible() || !Contains(window->rect, x, y)) continue;
        // Descend: among children, the first created lies on top.
        for (;;) {
            WindowPtr hit;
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

// With `z_order` [A, B, C] and B owned by A, raising A gives [B, C, A] first, and moving B after
// it gives [C, A, B]. A handle that isn't in the list changes nothing.
void Gwe::BringToTop(HWND top_level) {
    auto position = std::find(z_order.begin(), z_order.end(), top_level);
    if (position == z_order.end()) return;
    z_order.erase(position);
    z_order.push_back(top_level);
    // Windows owned by it stay above it, in their order.
    std::vector<HWND> owned;
    // The owner chain is followed all the way, so windows owned indirectly come along too. They
    // are gathered first because the moves below alter the list being walked.
    for (HWND handle : z_order) {
        WindowPtr window = Find(handle);
        for (WindowPtr w = window; w && w->owner != nullptr; w = Find(w->owner)) {
            if (w->owner == top_level) {
                owned.push_back(handle);
                break;
            }
        }
    }
    for (HWND handle : owned) {
        z_order.erase(std::find(z_order.begin(), z_order.end(), handle));
        z_order.push_back(handle);
    }
}

// Gives the size of `z_order` for a window not in it, which Expose would take as every window
// lying below.
std::size_t Gwe::ZIndex(HWND top_level) const {
    auto position = std::find(z_order.begin(), z_order.end(), top_level);
    return static_cast<std::size_t>(position - z_order.begin());
}

// Takes a window and its descendants out of all bookkeeping, children first. It sends no messages
// and repaints nothing, so a caller that wants the screen repaired has to call Expose before this,
// while the window still has its place in `z_order`.
void Gwe::Forget(const WindowPtr& window) {
    // Walks a copy, because each child removes itself from this window's `children` as it is
    // forgotten.
    for (HWND child : std::vector<HWND>(window->children)) {
        if (WindowPtr c = Find(child)) Forget(c);
    }
    // Code still holding a WindowPtr can tell from this flag that the window is gone, as
    // ThreadEnded does.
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
    windows.erase(reinterpret_cast<std::uintptr_t>(window->handle));
}

void Gwe::ThreadEnded(SimThread& thread) {
    std::vector<std::shared_ptr<EventObject>> wake;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Windows of the thread go with it, without messages: nobody is left
        // to handle them.
        std::vector<WindowPtr> owned;
        // Gathered first, since Forget erases from `windows` and would upset this loop.
        for (auto& [value, window] : windows) {
            if (window->thread == &thread && !window->destroyed) owned.push_back(window);
        }
        for (const WindowPtr& window : owned) {
            // Forgetting a parent also forgets its children, which may come later in this list.
            if (window->destroyed) continue;
            if (!window->Child() && window->Visible()) {
                std::size_t index = ZIndex(window->handle);
                // Hidden before Expose, or the window, which sits at `index` itself, would still
                // count as covering the area it leaves.
                window->style &= ~WS_VISIBLE;
                Expose(window->rect, index, wake);
            }
            Forget(window);
        }
        // Forget has dropped the timers tied to the windows; this catches those that belong to the
        // thread alone. The hot keys below are treated the same way.
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [&](const Timer& t) { return t.thread == &thread; }),
                     timers.end());
        hot_keys.erase(std::remove_if(hot_keys.begin(), hot_keys.end(),
                                      [&](const HotKey& h) { return h.thread == &thread; }),
                       hot_keys.end());
        // The queue goes after the windows, because Expose may invalidate other windows of this
        // thread, and QueueOf would then create the entry anew.
        auto queue = queues.find(&thread);
        if (queue != queues.end()) {
            // Senders waiting for this thread get 0 as the answer.
            for (auto& sent : queue->second->incoming) {
                sent->done = true;
                sent->result = 0;
                wake.push_back(QueueOf(sent->sender)->wake);
            }
            queues.erase(queue);
        }
    }
    // Done outside the lock. `wake` shares ownership of the events, so this thread's own event is
    // still valid after its queue was erased.
    WakeAll(&thread, wake);
}

// Device contexts count as well as brushes, pens, fonts and bitmaps, as long as they are in the
// table.
std::size_t Gwe::LiveObjects() const {
    std::size_t count = 0;
    for (const auto& [value, object] : objects) {
        if (!object->stock) ++count;
    }
    return count;
}

HGDIOBJ Gwe::AddObject(std::shared_ptr<GdiObject> object) {
    HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(next_object);
    next_object += 4;
    objects[reinterpret_cast<std::uintptr_t>(handle)] = std::move(object);
    return handle;
}

std::shared_ptr<GdiObject> Gwe::Object(HGDIOBJ handle) const {
    auto it = objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects.end() ? nullptr : it->second;
}

// Accepts both types a DeviceContext can carry, OBJ_MEMDC for memory and OBJ_DC for the rest. The
// pointer owns nothing: it is good only while the object table, or some other holder, keeps the
// object.
DeviceContext* Gwe::Dc(HDC dc) const {
    auto object = Object(dc);
    if (!object || (object->type != OBJ_DC && object->type != OBJ_MEMDC)) return nullptr;
    return static_cast<DeviceContext*>(object.get());
}

}  // namespace handheld::gwe

// ---- Host side -------------------------------------------------------------------------

namespace handheld {

// Counts child windows and controls as well as top-level ones.
std::size_t Handheld::LiveWindows() {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return gwe.windows.size();
}

std::size_t Handheld::LiveGdiObjects() {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return gwe.LiveObjects();
}

// Copies what it reports while holding the lock, so the view stays usable after the window goes.
// Without an active window `present` isn't set; `dialog` is 0 for a window that isn't a dialog.
ForegroundView Handheld::Foreground() {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    ForegroundView view;
    gwe::WindowPtr window = gwe.Find(gwe.active);
    if (!window || window->destroyed) return view;
    view.present = true;
    view.title = window->title;
    view.class_name = window->window_class ? window->window_class->name : std::u16string();
    view.dialog = window->is_dialog ? window->dialog_template : 0;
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
        // Only the low 16 bits count, so ids 0x10005 and 5 match, as do -1 and 65535. The first
        // match in creation order wins.
        if (control && static_cast<std::uint16_t>(control->id) == static_cast<std::uint16_t>(id)) return control;
    }
    return nullptr;
}

}  // namespace

// False means only that there is no such child. A child without a control object, or whose control
// supplies no text, answers with its window title.
bool Handheld::ControlText(int id, std::u16string* text) {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    gwe::WindowPtr control = ForegroundChild(gwe, id);
    if (!control) return false;
    if (!control->control || !control->control->Text(text)) *text = control->title;
    return true;
}

// False if the child is missing, has no control object, or its control has no such line to give.
bool Handheld::ListLine(int id, int line, std::u16string* text) {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    gwe::WindowPtr control = ForegroundChild(gwe, id);
    return control && control->control && control->control->Line(line, text);
}

// Takes the flags and the work area under one lock, so the top and bottom agree with the bars
// reported.
ShellState Handheld::Shell() {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    RECT work = gwe.WorkArea();
    return ShellState{gwe.task_bar_visible, gwe.input_panel_button_visible, gwe.input_panel_up,
                      static_cast<int>(work.top), static_cast<int>(work.bottom)};
}

}  // namespace handheld
