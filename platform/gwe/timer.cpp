// Window timers on the handheld's clock, and hot keys.
#include <algorithm>

#include "platform/gwe/window_manager.h"

using namespace handheld::gwe;
using handheld::Hex;
using handheld::Milliseconds;
using handheld::SimThread;

namespace {
// Shorter periods are raised to this, as the platform does.
constexpr UINT kMinimumPeriod = 10;
}  // namespace

// Starts a timer, or restarts the one with the same window and id. A window's timer belongs to the
// thread of that window, which need not be the caller; without a window it belongs to the caller.
// Returns 0 on failure, with the reason in last_error.
HANDHELD_API UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
    SimThread& self = Begin("SetTimer");
    Gwe& gwe = GweOf(self);
    UINT_PTR result = 0;
    std::shared_ptr<handheld::EventObject> wake;
    DWORD error = 0;
    if (self.kernel->TakeFailure("SetTimer", &error)) {
        self.last_error = error;
    } else {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr target = window ? gwe.Find(window) : nullptr;
        if (window != nullptr && !target) {
            self.last_error = ERROR_INVALID_WINDOW_HANDLE;
        } else {
            SimThread* thread = target ? target->thread : &self;
            if (window == nullptr) {
                // A thread timer gets an id of its own.
                UINT_PTR fresh = 1;
                // Takes the lowest id that no windowless timer of any thread has: with 1 and 3 in
                // use it gives 2. The id passed in is ignored in this case, so callers must keep
                // the returned one to kill the timer.
                while (std::any_of(gwe.timers.begin(), gwe.timers.end(), [&](const Timer& t) {
                    return t.window == nullptr && t.id == fresh;
                })) {
                    ++fresh;
                }
                id = fresh;
            }
            // Matches for window timers set before. A windowless timer has just got an unused id,
            // so it finds nothing here and is added.
            auto existing = std::find_if(gwe.timers.begin(), gwe.timers.end(), [&](const Timer& t) {
                return t.window == window && t.id == id && (window != nullptr || t.thread == thread);
            });
            Timer timer;
            timer.window = window;
            timer.id = id;
            // An elapse of 0 becomes 10 milliseconds, while 25 stays 25.
            timer.period = Milliseconds(std::max(elapse, kMinimumPeriod));
            timer.due = gwe.kernel.Now() + timer.period;
            // A restarted timer also takes a new number, as the whole entry is replaced.
            timer.sequence = ++gwe.timer_sequence;
            timer.procedure = procedure;
            timer.thread = thread;
            if (existing != gwe.timers.end()) {
                *existing = timer;  // setting it again restarts it
            } else {
                gwe.timers.push_back(timer);
            }
            // Zero means failure to the caller, so a window timer with id 0 reports 1 instead; its
            // entry keeps id 0.
            result = window == nullptr ? id : (id != 0 ? id : 1);
            // The owner recomputes how long it may sleep.
            wake = gwe.QueueOf(thread)->wake;
        }
    }
    if (Recording(self)) {
        Log(self, "SetTimer", HandleText(window) + ", " + std::to_string(id) + ", " + std::to_string(elapse),
            std::to_string(result));
    }
    // The event is set after the mutex is released. The shared pointer taken under the lock keeps
    // the event alive until then.
    if (wake) self.kernel->SetEventState(&self, *wake, EVENT_SET);
    return result;
}

// Removes the timer with this window and id. For a null window the timer must also belong to the
// calling thread, so one thread cannot stop the windowless timer of another.
HANDHELD_API BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
    SimThread& self = Begin("KillTimer");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        auto before = gwe.timers.size();
        gwe.timers.erase(std::remove_if(gwe.timers.begin(), gwe.timers.end(),
                                        [&](const Timer& t) {
                                            return t.window == window && t.id == id &&
                                                   (window != nullptr || t.thread == &self);
                                        }),
                         gwe.timers.end());
        // The change in size tells whether anything was removed; if not, the call fails with
        // ERROR_INVALID_PARAMETER.
        result = gwe.timers.size() != before ? TRUE : FALSE;
    }
    if (!result) self.last_error = ERROR_INVALID_PARAMETER;
    if (Recording(self)) {
        Log(self, "KillTimer", HandleText(window) + ", " + std::to_string(id), result ? "TRUE" : "FALSE");
    }
    return result;
}

// Claims a key combination for a window and id. A given window must exist and belong to the
// calling thread. The checks and the insertion share one lock, so two threads cannot both claim
// the same combination.
HANDHELD_API BOOL WINAPI RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtual_key) {
    SimThread& self = Begin("RegisterHotKey");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr target = window ? gwe.Find(window) : nullptr;
        // The key-up flag is not part of the combination: the same keys with and without it count
        // as equal, and it is not stored.
        UINT keys = modifiers & ~static_cast<UINT>(MOD_KEYUP);
        if (window != nullptr && !target) {
            self.last_error = ERROR_INVALID_WINDOW_HANDLE;
        } else if (target && target->thread != &self) {
            self.last_error = ERROR_WINDOW_OF_OTHER_THREAD;
        } else if (std::any_of(gwe.hot_keys.begin(), gwe.hot_keys.end(), [&](const HotKey& h) {
                       // A combination held under another window or id is refused. The same window
                       // and id may register it again.
                       return h.modifiers == keys && h.virtual_key == virtual_key &&
                              !(h.window == window && h.id == id);
                   })) {
            self.last_error = ERROR_HOTKEY_ALREADY_REGISTERED;
        } else {
            // A window and id hold one combination at a time, so a new one replaces the old in
            // place.
            auto same = std::find_if(gwe.hot_keys.begin(), gwe.hot_keys.end(),
                                     [&](const HotKey& h) { return h.window == window && h.id == id; });
            HotKey key{window, id, keys, virtual_key, &self};
            if (same != gwe.hot_keys.end()) {
                *same = key;
            } else {
                gwe.hot_keys.push_back(key);
            }
            result = TRUE;
        }
    }
    if (Recording(self)) {
        Log(self, "RegisterHotKey",
            HandleText(window) + ", " + std::to_string(id) + ", " + Hex(modifiers) + ", " + Hex(virtual_key),
            result ? "TRUE" : "FALSE");
    }
    return result;
}

// Releases the combination held under this window and id, and fails with
// ERROR_HOTKEY_NOT_REGISTERED when there is none.
HANDHELD_API BOOL WINAPI UnregisterHotKey(HWND window, int id) {
    SimThread& self = Begin("UnregisterHotKey");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        auto before = gwe.hot_keys.size();
        gwe.hot_keys.erase(std::remove_if(gwe.hot_keys.begin(), gwe.hot_keys.end(),
                                          [&](const HotKey& h) { return h.window == window && h.id == id; }),
                           gwe.hot_keys.end());
        result = gwe.hot_keys.size() != before ? TRUE : FALSE;
    }
    if (!result) self.last_error = ERROR_HOTKEY_NOT_REGISTERED;
    if (Recording(self)) {
        Log(self, "UnregisterHotKey", HandleText(window) + ", " + std::to_string(id), result ? "TRUE" : "FALSE");
    }
    return result;
}
