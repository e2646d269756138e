// Message queues: posted and sent messages (also across threads), the order
// in which a thread receives them, the quit message and the default window
// procedure.
//
// A thread receives, in this order: messages sent to it by other threads
// (handled inside the call that looks for messages), posted messages and
// input, the quit message, a paint for one of its windows whose area needs
// painting, and the timer message of its earliest due timer. With nothing
// there it blocks on its queue's event until the next timer is due.
#include <algorithm>
#include <cstring>

#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

using Wake = std::vector<std::shared_ptr<EventObject>>;

// Runs the window's procedure on the calling thread. The procedure is looked up under the lock but
// called after it is released, since it may well call back into the window manager, which takes
// the same non-recursive mutex. A window that is gone gives 0.
LRESULT CallProcedure(SimThread& self, Gwe& gwe, HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (!window) return 0;
        procedure = window->procedure;
    }
    (void)self;
    return procedure != nullptr ? procedure(handle, message, wparam, lparam) : 0;
}

// The receiving thread's half of a send between threads: it runs the procedure, stores the answer
// and wakes the sender. result and done change under the lock because the sender's loop in
// SendInternal reads them under it.
void HandleSent(SimThread& self, Gwe& gwe, const std::shared_ptr<SentMessage>& sent) {
    LRESULT result = CallProcedure(self, gwe, sent->window, sent->message, sent->wparam, sent->lparam);
    std::shared_ptr<EventObject> wake;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        sent->result = result;
        sent->done = true;
        wake = gwe.QueueOf(sent->sender)->wake;
    }
    // The sender sleeps on its own queue's event, so that is the one to set, after the lock is
    // released so that the sender can take it.
    self.kernel->SetEventState(&self, *wake, EVENT_SET);
}

// A window filter also lets through messages for the windows beneath it. A range of 0 to 0 means
// any message; otherwise both ends are included.
bool Matches(Gwe& gwe, const MSG& message, HWND filter, UINT min, UINT max) {
    if (filter != nullptr && message.hwnd != filter && !gwe.IsDescendant(message.hwnd, filter)) return false;
    if (min == 0 && max == 0) return true;
    return message.message >= min && message.message <= max;
}

// The first window of the thread that needs painting: top-level windows from
// the bottom up, each before its children, so children paint over parents.
HWND FindPaintable(Gwe& gwe, SimThread& self, HWND filter) {
    // Used as a stack taken from the back. The reversed copy puts the bottom window of z_order
    // last, so it comes off first; children are pushed reversed for the same reason and are
    // visited in their own order before the next top-level window.
    std::vector<HWND> pending(gwe.z_order.rbegin(), gwe.z_order.rend());
    while (!pending.empty()) {
        HWND handle = pending.back();
        pending.pop_back();
        WindowPtr window = gwe.Find(handle);
        // Leaving here skips the children too, so nothing below a hidden window is painted.
        if (!window || !window->Visible()) continue;
        // A window that belongs to another thread or needs no paint is not returned, but its
        // children are still searched.
        if (window->thread == &self && window->needs_paint &&
            (filter == nullptr || handle == filter || gwe.IsDescendant(handle, filter))) {
            return handle;
        }
        pending.insert(pending.end(), window->children.rbegin(), window->children.rend());
    }
    return nullptr;
}

// Message times are in milliseconds while the kernel counts microseconds. As a 32-bit value it
// wraps round after about 49.7 days.
DWORD TickOf(Kernel& kernel) { return static_cast<DWORD>(kernel.Now() / 1000); }

}  // namespace

// A window of the calling thread gets a plain procedure call. For another thread's window the
// message is put in that thread's incoming queue, and the caller stays here until HandleSent over
// there marks it done. An unknown window gives 0 at once.
LRESULT SendInternal(SimThread& self, HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    Gwe& gwe = GweOf(self);
    std::shared_ptr<SentMessage> sent;
    std::shared_ptr<EventObject> target_wake;
    std::string target_name;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (!window) return 0;
        if (window->thread != &self) {
            // Shared between the sender and the receiver's queue, so the record lives on after the
            // receiver has taken it out, until the sender has read the result.
            sent = std::make_shared<SentMessage>();
            *sent = SentMessage{handle, message, wparam, lparam, &self, false, 0};
            auto queue = gwe.QueueOf(window->thread);
            queue->incoming.push_back(sent);
            target_wake = queue->wake;
            target_name = window->thread->name;
            gwe.QueueOf(&self);
        }
    }
    if (!sent) return CallProcedure(self, gwe, handle, message, wparam, lparam);
    // Done with the lock released: setting the event may switch straight to the woken thread,
    // which needs the lock to look at its queue.
    self.kernel->SetEventState(&self, *target_wake, EVENT_SET);
    // The sender waits for the reply, meanwhile handling what other threads
    // send to it, so that two threads sending to each other do not lock up.
    std::string waiting = "the reply to message " + Hex(message) + " sent to window " +
                          HandleText(handle) + " of thread '" + target_name + "'";
    for (;;) {
        std::shared_ptr<SentMessage> incoming;
        std::shared_ptr<EventObject> wake;
        {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            // Looked at before the incoming messages, so a finished send returns without handling
            // more of them; those stay queued for the next look.
            if (sent->done) return sent->result;
            auto queue = gwe.QueueOf(&self);
            if (!queue->incoming.empty()) {
                incoming = queue->incoming.front();
                queue->incoming.pop_front();
            }
            wake = queue->wake;
        }
        if (incoming) {
            // The lock is free again here, as HandleSent takes it itself and the procedure it runs
            // may send messages in turn.
            HandleSent(self, gwe, incoming);
            continue;
        }
        // The same event is set for posted messages too, so waking up does not mean that the reply
        // is there. The loop checks again and, if need be, waits again.
        self.kernel->WaitUntil(self, wake, kForever, waiting);
    }
}

// Queues the message and returns without waiting for it to be handled. With a null handle it goes
// to the calling thread's own queue; self may be null, but then a window must name the thread.
// False means that no thread was found to take it.
bool PostInternal(SimThread* self, Gwe& gwe, HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    std::shared_ptr<EventObject> wake;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        SimThread* thread = self;
        if (handle != nullptr) {
            WindowPtr window = gwe.Find(handle);
            if (!window) return false;
            thread = window->thread;
        }
        if (thread == nullptr) return false;
        auto queue = gwe.QueueOf(thread);
        MSG posted{handle, message, wparam, lparam, TickOf(gwe.kernel), POINT{0, 0}};
        queue->posted.push_back(posted);
        wake = queue->wake;
    }
    gwe.kernel.SetEventState(self, *wake, EVENT_SET);
    return true;
}

// The one place where a thread picks its next message, in the order given at the top. remove takes
// the message out instead of only showing it; wait blocks until there is one. False comes back
// when nothing was found and wait is off, or when stop, if given, answers true.
bool NextMessage(SimThread& self, MSG* message, HWND filter, UINT min, UINT max, bool remove, bool wait,
                 const std::function<bool()>* stop) {
    Gwe& gwe = GweOf(self);
    Kernel& kernel = *self.kernel;
    std::string waiting = "messages for thread '" + self.name + "'";
    for (;;) {
        std::shared_ptr<SentMessage> incoming;
        std::shared_ptr<EventObject> wake;
        Micros next_timer = kForever;
        {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            auto queue = gwe.QueueOf(&self);
            // One sent message per pass: it is taken here, run after the unlock, and the loop
            // starts over. So all sent messages are handled before a posted one is looked at, and
            // no filter holds them back.
            if (!queue->incoming.empty()) {
                incoming = queue->incoming.front();
                queue->incoming.pop_front();
            } else {
                for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
                    if (!Matches(gwe, *it, filter, min, max)) continue;
                    *message = *it;
                    // Erasing makes the iterator invalid, which does no harm because the function
                    // returns right after. Messages the filter passed over keep their places.
                    if (remove) queue->posted.erase(it);
                    return true;
                }
                // Quit is a flag on the queue and not an entry in it, so it comes up only when no
                // posted message matches. Neither the window filter nor the range is applied to
                // it.
                if (queue->quit) {
                    *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quit_code), 0,
                                   TickOf(kernel), POINT{0, 0}};
                    if (remove) queue->quit = false;
                    return true;
                }
                bool wants_paint = (min == 0 && max == 0) || (min <= WM_PAINT && WM_PAINT <= max);
                if (HWND paint = wants_paint ? FindPaintable(gwe, self, filter) : nullptr) {
                    // A paint stays due until the window validates itself.
                    *message = MSG{paint, WM_PAINT, 0, 0, TickOf(kernel), POINT{0, 0}};
                    return true;
                }
                bool wants_timer = (min == 0 && max == 0) || (min <= WM_TIMER && WM_TIMER <= max);
                // One pass over the timers finds both the earliest one due now, to deliver, and
                // the nearest one still to come, to limit the wait. Timers due at the same time go
                // by their sequence.
                Micros now = kernel.Now();
                Timer* due = nullptr;
                for (Timer& timer : gwe.timers) {
                    if (timer.thread != &self || !wants_timer) continue;
                    if (filter != nullptr && timer.window != filter && !gwe.IsDescendant(timer.window, filter)) continue;
                    if (timer.due <= now) {
                        if (due == nullptr || std::make_pair(timer.due, timer.sequence) <
                                                  std::make_pair(due->due, due->sequence)) {
                            due = &timer;
                        }
                    } else {
                        // Only timers that pass the filter count, so the thread is not woken for
                        // one it would not take.
                        next_timer = std::min(next_timer, timer.due);
                    }
                }
                if (due != nullptr) {
                    *message = MSG{due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->procedure),
                                   TickOf(kernel), POINT{0, 0}};
                    if (remove) {
                        // Periods missed while the thread was busy give one
                        // message; the timer keeps its phase.
                        while (due->due <= now) due->due += due->period;
                    }
                    return true;
                }
                wake = queue->wake;
            }
        }
        if (incoming) {
            HandleSent(self, gwe, incoming);
            // The procedure just run may have brought about what the caller is waiting for, so
            // stop is asked before anything else is fetched.
            if (stop != nullptr && (*stop)()) return false;
            continue;
        }
        // Reached only after the sent messages have been handled, so a mere peek runs them as
        // well.
        if (!wait) return false;
        if (stop != nullptr && (*stop)()) return false;
        // Sleeps until the queue's event is set or next_timer comes; with no timer to wait for
        // that is kForever. Afterwards the whole search starts again.
        kernel.WaitUntil(self, wake, next_timer, waiting);
    }
}

// A message without a window is dropped with 0. A timer with a callback, which NextMessage puts in
// lParam, calls it directly and skips the window's procedure.
LRESULT Dispatch(SimThread& self, const MSG& message) {
    if (message.hwnd == nullptr) return 0;
    if (message.message == WM_TIMER && message.lParam != 0) {
        auto procedure = reinterpret_cast<TIMERPROC>(message.lParam);
        procedure(message.hwnd, WM_TIMER, message.wParam, message.time);
        return 0;
    }
    // Through SendInternal, so a message for another thread's window is run by that thread while
    // this one waits.
    return SendInternal(self, message.hwnd, message.message, message.wParam, message.lParam);
}

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::Hex;
using handheld::SimThread;

namespace {
std::string MessageText(const MSG* message) {
    if (message == nullptr) return "null";
    return HandleText(message->hwnd) + ", " + Hex(message->message) + ", " + Hex(message->wParam) + ", " +
           Hex(static_cast<std::uintptr_t>(message->lParam));
}
}  // namespace

// Gives -1 on a null message or a bad window, which a caller testing only for nonzero takes for a
// message.
HANDHELD_API BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT min, UINT max) {
    SimThread& self = Begin("GetMessageW");
    if (message == nullptr || (window != nullptr && !IsWindow(window))) {
        self.last_error = message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE;
        if (Recording(self)) Log(self, "GetMessageW", HandleText(window), "-1");
        return -1;
    }
    // The result needs no check: with wait on and no stop, NextMessage returns only with a
    // message.
    NextMessage(self, message, window, min, max, true, true);
    // Judged by the message itself, so a WM_QUIT that was posted like any other message gives
    // FALSE too.
    BOOL result = message->message == WM_QUIT ? FALSE : TRUE;
    if (Recording(self)) Log(self, "GetMessageW", MessageText(message), result ? "TRUE" : "FALSE");
    return result;
}

HANDHELD_API BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT min, UINT max, UINT remove) {
    SimThread& self = Begin("PeekMessageW");
    if (message == nullptr) {
        self.last_error = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    // Of the flags only PM_REMOVE is looked at. When nothing is found *message is left as it was,
    // so the log shows the window filter instead.
    bool found = NextMessage(self, message, window, min, max, (remove & PM_REMOVE) != 0, false);
    if (Recording(self)) {
        Log(self, "PeekMessageW", found ? MessageText(message) : HandleText(window), found ? "TRUE" : "FALSE");
    }
    return found ? TRUE : FALSE;
}

HANDHELD_API BOOL WINAPI TranslateMessage(const MSG* message) {
    SimThread& self = Begin("TranslateMessage");
    // Typed characters reach the handheld as WM_CHAR already; key presses
    // themselves produce no characters.
    if (Recording(self)) Log(self, "TranslateMessage", MessageText(message), "FALSE");
    return FALSE;
}

HANDHELD_API LRESULT WINAPI DispatchMessageW(const MSG* message) {
    SimThread& self = Begin("DispatchMessageW");
    LRESULT result = message != nullptr ? Dispatch(self, *message) : 0;
    if (Recording(self)) {
        Log(self, "DispatchMessageW", MessageText(message), Hex(static_cast<std::uintptr_t>(result)));
    }
    return result;
}

HANDHELD_API BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Begin("PostMessageW");
    Gwe& gwe = GweOf(self);
    // Kept only for the log text, hence the time of 0; PostInternal builds the queued message and
    // stamps it itself.
    MSG posted{window, message, wparam, lparam, 0, POINT{0, 0}};
    // Formatted only when logged: the values are the same then.
    auto arguments = [&posted] { return MessageText(&posted); };
    DWORD error = 0;
    bool done = false;
    // When TakeFailure answers true nothing is posted, and the error it filled in becomes the
    // thread's last error.
    if (self.kernel->TakeFailure("PostMessageW", &error)) {
        self.last_error = error;
    } else {
        // Logged first: posting may switch to a waiting thread of higher priority.
        if (Recording(self)) {
            // The outcome is not known yet, so the logged one is worked out from the rule
            // PostInternal goes by: a null window or an existing one succeeds.
            Log(self, "PostMessageW", arguments(), IsWindow(window) || window == nullptr ? "TRUE" : "FALSE");
        }
        done = PostInternal(&self, gwe, window, message, wparam, lparam);
        if (!done) self.last_error = ERROR_INVALID_WINDOW_HANDLE;
        return done ? TRUE : FALSE;
    }
    if (Recording(self)) Log(self, "PostMessageW", arguments(), "FALSE");
    return FALSE;
}

HANDHELD_API LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Begin("SendMessageW");
    MSG sent{window, message, wparam, lparam, 0, POINT{0, 0}};
    auto arguments = [&sent] { return MessageText(&sent); };
    if (!IsWindow(window)) {
        self.last_error = ERROR_INVALID_WINDOW_HANDLE;
        if (Recording(self)) Log(self, "SendMessageW", arguments(), "0");
        return 0;
    }
    LRESULT result = SendInternal(self, window, message, wparam, lparam);
    // Logged after the call because the result is part of the line. Calls the procedure makes
    // meanwhile are therefore logged ahead of it.
    if (Recording(self)) Log(self, "SendMessageW", arguments(), Hex(static_cast<std::uintptr_t>(result)));
    return result;
}

// Marks the calling thread's own queue and returns; messages already posted are still delivered
// first. No event is set, since the thread is running and will see the flag at its next look. A
// second call before then replaces the exit code.
HANDHELD_API void WINAPI PostQuitMessage(int exit_code) {
    SimThread& self = Begin("PostQuitMessage");
    Gwe& gwe = GweOf(self);
    if (Recording(self)) Log(self, "PostQuitMessage", std::to_string(exit_code), "");
    std::lock_guard<std::mutex> guard(gwe.mutex);
    auto queue = gwe.QueueOf(&self);
    queue->quit = true;
    queue->quit_code = exit_code;
}

// A direct call on the calling thread: the window is neither checked nor asked which thread it
// belongs to. A null procedure gives 0.
HANDHELD_API LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
    Begin("CallWindowProcW");
    return procedure != nullptr ? procedure(window, message, wparam, lparam) : 0;
}

// ---- Host side -------------------------------------------------------------------------

namespace handheld {

namespace {

// Class names compare without regard to case, as the window manager registers them.
bool SameClassName(const std::u16string& a, const std::u16string& b) {
    // Only the letters a to z are folded; other characters must match exactly.
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

}  // namespace

// Tells the host about the first window of a class: whether it is there, its timers, and whether
// its thread is idle. Any sign of work at hand returns early, before waiting_for_input is set;
// only a thread with nothing to take is checked for being blocked.
WindowThreadView Handheld::WindowThread(const std::u16string& class_name) {
    auto& gwe = kernel().Get<gwe::Gwe>();
    WindowThreadView view;
    std::uint32_t thread_id = 0;
    std::shared_ptr<EventObject> wake;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        gwe::WindowPtr window;
        // z_order holds top-level windows from the bottom up, so with several windows of the class
        // the lowest one is reported.
        for (HWND handle : gwe.z_order) {
            gwe::WindowPtr candidate = gwe.Find(handle);
            if (candidate && !candidate->destroyed && candidate->window_class &&
                SameClassName(candidate->window_class->name, class_name)) {
                window = candidate;
                break;
            }
        }
        if (!window || window->thread == nullptr) return view;
        view.present = true;
        std::vector<const gwe::Timer*> timers;
        for (const gwe::Timer& timer : gwe.timers) {
            // These are the timers of this one window; the check for due timers further down
            // covers all timers of its thread.
            if (timer.window == window->handle) timers.push_back(&timer);
        }
        // Sorted by sequence so that the ids do not depend on how the list of timers happens to be
        // ordered.
        std::sort(timers.begin(), timers.end(),
                  [](const gwe::Timer* a, const gwe::Timer* b) { return a->sequence < b->sequence; });
        for (const gwe::Timer* timer : timers) view.timers.push_back(timer->id);
        // Nothing for the thread to take: what NextMessage would return at once.
        auto queue = gwe.queues.find(window->thread);
        // A thread without a queue cannot be waiting on one.
        if (queue == gwe.queues.end()) return view;
        const gwe::MessageQueue& messages = *queue->second;
        if (!messages.posted.empty() || !messages.incoming.empty() || messages.quit) return view;
        if (gwe::FindPaintable(gwe, *window->thread, nullptr) != nullptr) return view;
        const Micros now = gwe.kernel.Now();
        for (const gwe::Timer& timer : gwe.timers) {
            // A timer still to come does not count, as a thread waiting for it is idle until then.
            if (timer.thread == window->thread && timer.due <= now) return view;
        }
        // The id and the event are copied out so that the kernel can be asked after the lock is
        // released; the shared pointer keeps the event alive meanwhile.
        thread_id = window->thread->id;
        wake = messages.wake;
    }
    // The queue's own event is what a thread waiting for its next message waits on.
    view.waiting_for_input = gwe.kernel.BlockedOn(thread_id, *wake);
    return view;
}

}  // namespace handheld
