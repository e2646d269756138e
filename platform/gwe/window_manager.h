// The handheld's window manager: the component (one per handheld) that holds
// every window, class, message queue, timer and hot key, and the table of GDI
// objects that GDI keeps in it; the entry points every file of the component
// starts from; and the window manager's calls on windows, messages and focus.
// GDI's objects themselves are declared in gdi_objects.h, for GDI's files only.
//
// Locking. `mutex` guards all of it. It is held only for bookkeeping and for
// drawing into pixels; it is never held while a window procedure runs, while
// a thread blocks, while an event is set (which may switch threads) or while
// the call log is written. Code that must wake a thread collects the queue's
// event and sets it after unlocking.
//
// The call log. Every call the product makes is logged once, when it
// returns, so that calls made by window procedures while it runs come first.
// Posting is the exception: it is logged before the message is queued, since
// queuing may switch at once to a waiting thread of higher priority.
//
// Coordinates. Window rectangles are in screen coordinates of the program's
// screen (240 x 320 on every profile); a window's client area is the whole
// window (there are no captions or frames drawn by the window manager).
#ifndef HANDHELD_GWE_WINDOW_MANAGER_H
#define HANDHELD_GWE_WINDOW_MANAGER_H

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/gwe/surface.h"
#include "platform/gwe/text.h"
#include "platform/kernel/kernel.h"

namespace handheld::gwe {

// ---- Windows -------------------------------------------------------------------------
struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    int window_extra = 0;
    HINSTANCE instance = nullptr;
    HBRUSH background = nullptr;
    bool system = false;  // a control class of the platform
};

// What a control keeps beside its window (button state, list items, ...).
// The two readers let the host look at a control's text and lines without a
// message to the control, with `mutex` held.
struct ControlState {
    virtual ~ControlState() = default;
    // The text a person sees in the control; false: its title is that text.
    virtual bool Text(std::u16string*) const { return false; }
    // Line `line` from 0 of a list; false when the control has no such line.
    virtual bool Line(int, std::u16string*) const { return false; }
    virtual bool IsList() const { return false; }
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> window_class;
    std::u16string title;
    DWORD style = 0;
    DWORD ex_style = 0;
    RECT rect{};  // screen coordinates
    HWND parent = nullptr;  // child windows only
    HWND owner = nullptr;   // top-level windows only
    SimThread* thread = nullptr;
    WNDPROC procedure = nullptr;
    LONG_PTR id = 0;
    LONG_PTR user_data = 0;
    std::vector<BYTE> extra;
    bool enabled = true;
    bool destroyed = false;
    bool needs_paint = false;  // while `update` is not empty
    bool needs_erase = false;
    // The update region: the invalid areas, client coordinates, as disjoint
    // rectangles. Painting is clipped to it, not to its bounding box.
    Region update;
    std::vector<HWND> children;  // creation order

    // Dialogs.
    bool is_dialog = false;
    bool topmost = false;  // a message box: above every other top-level window
    int dialog_template = 0;  // the template's resource id, 0 for a named one
    DLGPROC dialog_procedure = nullptr;
    LRESULT message_result = 0;
    LONG_PTR dialog_user = 0;
    bool dialog_ended = false;
    INT_PTR dialog_result = 0;
    HFONT font = nullptr;
    HWND saved_focus = nullptr;

    std::shared_ptr<ControlState> control;

    bool Visible() const { return (style & WS_VISIBLE) != 0; }
    bool Child() const { return (style & WS_CHILD) != 0; }
    int Width() const { return rect.right - rect.left; }
    int Height() const { return rect.bottom - rect.top; }
};
using WindowPtr = std::shared_ptr<Window>;

// ---- Message queues -------------------------------------------------------------------
struct SentMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    SimThread* sender = nullptr;
    bool done = false;
    LRESULT result = 0;
};

struct MessageQueue {
    SimThread* thread = nullptr;
    // Set whenever the queue gets work (a posted or sent message, a reply, a
    // window to paint, a timer changed); the thread re-examines the queue.
    std::shared_ptr<EventObject> wake;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    bool quit = false;
    int quit_code = 0;
};

struct Timer {
    HWND window = nullptr;
    UINT_PTR id = 0;
    Micros period = 0;
    Micros due = 0;
    std::uint64_t sequence = 0;  // ties between timers due at once: oldest first
    TIMERPROC procedure = nullptr;
    SimThread* thread = nullptr;
};

struct HotKey {
    HWND window = nullptr;
    int id = 0;
    UINT modifiers = 0;
    UINT virtual_key = 0;
    SimThread* thread = nullptr;
};

// ---- GDI's objects, by name only ------------------------------------------------------
struct GdiObject;
struct Font;
struct DeviceContext;
enum class DeviceContextKind;

// The work area and bars of the shell (program pixels).
constexpr int kTaskBarHeight = 26;
constexpr int kMenuBarHeight = 26;

// The range of class atoms.
constexpr ATOM kFirstClassAtom = 0xC000;
constexpr ATOM kLastClassAtom = 0xFFFF;

struct Gwe final : Subsystem {
    explicit Gwe(Kernel& owner);
    ~Gwe() override;

    Kernel& kernel;
    Display& display;
    std::mutex mutex;

    // Windows.
    std::map<std::u16string, std::shared_ptr<WindowClass>> classes;  // by upper-case name
    std::map<std::uintptr_t, WindowPtr> windows;
    std::vector<HWND> z_order;  // top-level windows, bottom first
    std::uintptr_t next_window = 0x10000;
    HWND focus = nullptr;
    HWND capture = nullptr;
    HWND active = nullptr;

    // Queues, timers, hot keys.
    std::map<SimThread*, std::shared_ptr<MessageQueue>> queues;
    std::vector<Timer> timers;
    std::uint64_t timer_sequence = 0;
    std::vector<HotKey> hot_keys;

    // GDI's state, under the same lock because a window's DC draws within
    // the window's visible region. Only GDI's files (gdi.cpp, text_layout.cpp)
    // look into the objects; they also define the object functions below.
    std::map<std::uintptr_t, std::shared_ptr<GdiObject>> objects;
    std::uintptr_t next_object = 0x40000;
    HGDIOBJ stock[18] = {};
    FontEngine fonts;

    // Shell.
    bool task_bar_visible = true;
    bool input_panel_button_visible = true;
    // The window that last hid the task bar with SHFullScreen: the shell's
    // full-screen state is that window's, and ends when it goes.
    HWND full_screen_window = nullptr;
    bool input_panel_up = false;

    // Message boxes.
    int message_box_answer = 0;
    DWORD message_box_reading_ms = 0;  // how long an answered box stays up
    std::vector<MessageBoxRecord> message_boxes;

    // ---- With `mutex` held -------------------------------------------------------------
    WindowPtr Find(HWND handle) const;
    std::shared_ptr<MessageQueue> QueueOf(SimThread* thread);
    HWND AddWindow(const WindowPtr& window);
    bool IsDescendant(HWND window, HWND ancestor) const;
    HWND TopLevelOf(HWND window) const;
    // Adds `rect` (client coordinates; null: all) of the window and of its
    // descendants to their update regions; returns the queue events to set.
    void Invalidate(const WindowPtr& window, const RECT* rect, bool erase,
                    std::vector<std::shared_ptr<EventObject>>& wake);
    // Removes `rect` (client coordinates; null: all) from the window's update
    // region; a window whose region empties needs no painting.
    void Validate(const WindowPtr& window, const RECT* rect);
    // Repaints what lies under `screen_rect` after a top-level window left it.
    // Only top-level windows below z-order position `below` are repainted.
    void Expose(const RECT& screen_rect, std::size_t below,
                std::vector<std::shared_ptr<EventObject>>& wake);
    std::size_t ZIndex(HWND top_level) const;
    // Removes a window and its descendants from every table.
    void Forget(const WindowPtr& window);
    void ThreadEnded(SimThread& thread);
    // Where a window's DC may draw: its rectangle within its ancestors and the
    // screen, less the top-level windows above it.
    Region VisibleRegion(const WindowPtr& window) const;
    RECT WorkArea() const;
    HWND WindowAt(int x, int y) const;
    void BringToTop(HWND top_level);
    // Moves the topmost windows above all others, keeping each group's order.
    void KeepTopmostAbove();

    // GDI's object table.
    HGDIOBJ AddObject(std::shared_ptr<GdiObject> object);
    std::shared_ptr<GdiObject> Object(HGDIOBJ handle) const;
    // The object of `handle` when it is of `type` (OBJ_); defined with GDI's objects.
    template <class T>
    T* ObjectAs(HGDIOBJ handle, DWORD type) const;
    DeviceContext* Dc(HDC dc) const;
    // The DC's pixels and clip; false for a memory DC without a bitmap.
    bool SurfaceOf(const DeviceContext& dc, Surface* surface);
    HDC CreateWindowDc(const WindowPtr& window, DeviceContextKind kind);
    Font& FontOf(const DeviceContext& dc);
    std::size_t LiveObjects() const;
    std::map<int, HGDIOBJ> dialog_fonts;  // by point size; live as long as the handheld
};

// ---- Setting up a component --------------------------------------------------------------
// The parts built on the window manager set up their share of every new
// component, in this order: GDI its stock objects, then the controls their
// classes (whose background is GDI's white stock brush). Each part names its
// set-up once, from a static initialiser of its own file, so that the window
// manager links neither; a component made with a part missing aborts.
enum class ComponentPart { kGdi, kControls };
constexpr int kComponentParts = 2;
using PartSetUp = void (*)(Gwe& gwe);
// Returns true, for the static initialiser to hold.
bool SetPartSetUp(ComponentPart part, PartSetUp set_up);

// ---- Entry points shared by the files of the window manager ---------------------------
SimThread& Begin(const char* function);
Gwe& GweOf(SimThread& self);
void WakeAll(SimThread* self, const std::vector<std::shared_ptr<EventObject>>& events);
// A platform call into the call log; callers check Recording first so that
// nothing is formatted while nobody records.
void Log(SimThread& self, const char* function, std::string arguments, std::string result);
inline bool Recording(SimThread& self) { return self.kernel->Recording(); }
std::string HandleText(const void* handle);
std::string RectText(const RECT* rect);

// Calls a window's procedure on its thread (sent across threads when the
// window belongs to another thread). No call log entry: messages are not calls.
LRESULT SendInternal(SimThread& self, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
bool PostInternal(SimThread* self, Gwe& gwe, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Retrieves the next message for `self` as GetMessageW does (waiting) or
// PeekMessageW does (not waiting); false when there is none (peek) .
// With `stop` given, a wait ends (returning false) as soon as it holds.
bool NextMessage(SimThread& self, MSG* message, HWND filter, UINT min, UINT max, bool remove, bool wait,
                 const std::function<bool()>* stop = nullptr);
LRESULT Dispatch(SimThread& self, const MSG& message);
// TranslateMessage's work: a key press that stands for a control character
// queues that character (WM_CHAR) as the thread's next message; true for any
// key message, as the call answers.
bool TranslateKey(SimThread& self, const MSG& message);

HWND CreateWindowInternal(SimThread& self, DWORD ex_style, LPCWSTR class_name, LPCWSTR title,
                          DWORD style, int x, int y, int width, int height, HWND parent,
                          HMENU menu, HINSTANCE instance, LPVOID param, DWORD* error);
bool DestroyWindowInternal(SimThread& self, HWND window);
void ShowWindowInternal(SimThread& self, HWND window, int command);
void MoveWindowInternal(SimThread& self, HWND window, const RECT& rect, bool repaint);
HWND SetFocusInternal(SimThread& self, HWND window);
void Activate(SimThread& self, HWND window);
void InvalidateInternal(SimThread& self, HWND window, const RECT* rect, bool erase);
void UpdateInternal(SimThread& self, HWND window);
void EnableInternal(SimThread& self, HWND window, bool enable);
std::u16string WindowText(SimThread& self, HWND window);
void SetWindowTextInternal(SimThread& self, HWND window, const std::u16string& text);
void NotifyParent(SimThread& self, HWND control, WORD code);

// ---- Window classes --------------------------------------------------------------------
// The class of a name or an atom (MAKEINTATOM); null when none is registered.
std::shared_ptr<WindowClass> FindClass(Gwe& gwe, LPCWSTR name);
// A class name or atom as the call log shows it.
std::string ClassText(LPCWSTR name);
// Adds a class of the platform (one an application may replace), with the
// lowest free atom.
void RegisterSystemClass(Gwe& gwe, const char16_t* name, WNDPROC procedure, HBRUSH background);

}  // namespace handheld::gwe

#endif
