// The handheld's kernel: simulated threads, the scheduler and the clock,
// kernel objects and handles. It owns the handheld's components
// (Subsystem, Get<T>()), among them its own: the call log, failure injection,
// the card slot, the local heap and the module loader, which it creates first.
//
// Scheduling. Every handheld thread runs only while the kernel lets it
// (`may_run`). In serial execution at most one thread runs: the ready thread
// of lowest priority number, ties broken by the order in which threads became
// ready. A running thread keeps the processor until it blocks in a platform
// call or a platform call finds a thread that outranks it ready. In
// concurrent execution every ready thread runs at once.
//
// Threads on the host. In serial execution every handheld thread is a fiber
// (fiber.h): a stack of its own that runs on the host thread driving the
// handheld, inside Drive (and in the handheld's destruction, to unwind). The
// thread that gives up the processor switches straight to the one the
// scheduler chose, or back to the driving thread's own stack when none is
// ready; no host scheduler takes part. The host thread
// storage the platform keeps per handheld thread (current_thread, the open
// read burst, and errno and the exceptions in hand) is swapped with each
// switch. So while any of its threads has started and not ended, a handheld
// in serial execution is driven and destroyed on that one host thread. In
// concurrent execution, and where there are no fibers (under
// ThreadSanitizer), every handheld thread is a host thread of its own that
// waits on its own condition variable while it may not run.
//
// The clock moves only on the driving (outside) thread, and only when no
// handheld thread is ready: it then jumps to the earliest deadline (virtual)
// or waits for the host clock to reach it (real time).
//
// Locking. `mutex_` guards every piece of scheduler and object state. It is
// never held while product code runs. A host thread blocks by waiting on its
// own condition variable, which releases it; a fiber switches with `mutex_`
// held, and the context it switches to (which was itself switched away from
// holding it) goes on as its holder.
#ifndef HANDHELD_KERNEL_KERNEL_H
#define HANDHELD_KERNEL_KERNEL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <ceddk.h>

#include "handheld/handheld.h"
#include "handheld/slot.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/failure_injection.h"
#include "platform/kernel/fiber.h"
#include "platform/kernel/subsystem.h"

namespace handheld {

class Kernel;
struct SimThread;

// Serial execution: reads of one register that the card answered ahead
// (SlotDevice::ReadsAhead), served until another access or platform call ends
// the burst and tells the card how many were taken. The record is public
// (ceddk.h) so that READ_REGISTER_USHORT serves from it inline.
using ReadBurst = ::HandheldReadBurst;

// The handheld thread the host thread is (null outside every handheld); its
// open read burst is handheld_read_burst (only ever one in serial execution,
// and in the same thread storage model). A fiber's are swapped in and out
// with it. The initial-exec
// model makes each look-up one thread-pointer-relative load instead of a call
// into the dynamic linker: the library is loaded with the program, never
// later by dlopen.
extern thread_local constinit SimThread* current_thread __attribute__((tls_model("initial-exec")));

// Thrown from a blocking platform call when the handheld is being destroyed;
// it unwinds the thread's stack to its entry.
struct ThreadTerminated {};

struct KernelObject {
    enum class Kind { kEvent, kThread, kCriticalSection, kProcess, kOther };

    KernelObject(Kernel& owner, Kind object_kind, std::string object_label);
    virtual ~KernelObject();
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // Called on the closing thread when the last handle to the object is
    // closed with CloseHandle (a device's close entry runs here).
    virtual void OnCloseHandle(SimThread&) {}

    Kernel& kernel;
    const Kind kind;
    std::string label;
};

struct ProcessObject;

// An object a thread can wait for with WaitForSingleObject.
struct Waitable : KernelObject {
    using KernelObject::KernelObject;
    virtual bool Signalled() const = 0;
    // Called when a wait on the object is satisfied (auto-reset events reset).
    virtual void Acquired() {}
    std::vector<SimThread*> waiters;  // in the order they began to wait
};

struct EventObject final : Waitable {
    EventObject(Kernel& owner, bool manual, bool initial, std::string object_label)
        : Waitable(owner, Kind::kEvent, std::move(object_label)), manual_reset(manual),
          signalled(initial) {}
    bool Signalled() const override { return signalled; }
    void Acquired() override {
        if (!manual_reset) signalled = false;
    }
    const bool manual_reset;
    bool signalled;
};

struct ThreadObject final : Waitable {
    ThreadObject(Kernel& owner, std::string object_label)
        : Waitable(owner, Kind::kThread, std::move(object_label)) {}
    bool Signalled() const override { return finished; }
    SimThread* thread = nullptr;  // null once the thread has ended
    bool finished = false;
    DWORD exit_code = STILL_ACTIVE;
};

struct ProcessObject final : Waitable {
    ProcessObject(Kernel& owner, std::uint32_t process_id, std::string object_label)
        : Waitable(owner, Kind::kProcess, std::move(object_label)), id(process_id) {}
    bool Signalled() const override { return finished; }
    const std::uint32_t id;
    bool finished = false;
    DWORD exit_code = STILL_ACTIVE;
};

struct CriticalSectionObject final : KernelObject {
    CriticalSectionObject(Kernel& owner, std::string object_label)
        : KernelObject(owner, Kind::kCriticalSection, std::move(object_label)) {}
    SimThread* owner_thread = nullptr;
    int recursion = 0;
    std::vector<SimThread*> waiters;
};

struct SimThread {
    enum class State { kNew, kReady, kRunning, kBlocked, kFinished };

    Kernel* kernel = nullptr;
    std::uint32_t id = 0;
    std::string name;
    int priority = kNormalPriority;
    State state = State::kNew;
    std::uint64_t ready_sequence = 0;
    bool may_run = false;
    // Host threads in serial execution: the handheld's destruction let this
    // thread unwind. One is let go at a time, so that destructors on the
    // threads' stacks run one after the other as the threads themselves did.
    bool released = false;
    std::condition_variable wake;

    // What a blocked thread waits for (one of these), for wake-up and for the
    // deadlock report.
    std::shared_ptr<Waitable> waiting_on;
    CriticalSectionObject* waiting_for_section = nullptr;
    std::string waiting_for;  // description
    bool has_deadline = false;
    std::pair<Micros, std::uint64_t> deadline_key{};
    DWORD wake_result = WAIT_OBJECT_0;

    DWORD last_error = ERROR_SUCCESS;
    // Real time: the clock as this thread's current burst of register
    // accesses read it (a burst ends at any other platform call or a switch).
    Micros bus_clock = 0;
    bool bus_clock_read = false;
    std::shared_ptr<ThreadObject> object;
    std::shared_ptr<ProcessObject> process;  // null for the platform's own threads
    std::function<DWORD()> body;  // returns the exit code
    std::exception_ptr escaped;  // an exception that left `body`
    // Serial execution: the thread's own stack, and its read burst while it
    // is switched out. Otherwise: its host thread.
    std::unique_ptr<Fiber> fiber;
    ReadBurst parked_burst{};
    std::thread host;
};

class CardSlot;

class Kernel final {
public:
    using EventId = SlotBus::EventId;

    explicit Kernel(Options options);
    ~Kernel();

    const Options& options() const { return options_; }

    // The handheld's instance of component T (constructed as T(Kernel&)). A
    // component's constructor may get the components it builds on.
    template <class T>
    T& Get() {
        std::lock_guard<std::recursive_mutex> guard(subsystem_mutex_);
        auto& slot = subsystems_[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::make_unique<T>(*this);
            subsystem_order_.push_back(slot.get());
        }
        return static_cast<T&>(*slot);
    }

    // ---- The calling thread ----------------------------------------------------
    // The handheld thread the host thread is; aborts with a message naming
    // `function` when called from outside every handheld.
    static SimThread& Current(const char* function);
    static SimThread* CurrentOrNull() { return current_thread; }

    // Every platform call starts here: the end of a burst of register
    // accesses, a preemption point and the end of a thread whose handheld is
    // going away. One atomic load when nothing is due.
    void Enter(SimThread& self) {
        self.bus_clock_read = false;
        if (handheld_read_burst.next != nullptr) EndReadBurst();
        PreemptionPoint(self);
    }
    // A thread that outranks the running one is ready, or the handheld is
    // being destroyed: the running thread must Attend() at its next chance.
    bool PreemptionDue() const { return attention_.load(std::memory_order_relaxed) != 0; }
    // Gives the processor to the thread that outranks the caller; throws
    // ThreadTerminated when the handheld is being destroyed.
    void Attend(SimThread& self);
    void PreemptionPoint(SimThread& self) {
        if (PreemptionDue()) Attend(self);
    }
    bool Serial() const { return options_.execution == Execution::kSerial; }
    bool Terminating() const { return (attention_.load() & kTerminating) != 0; }

    // ---- Activity ----------------------------------------------------------------
    // A count that moves whenever something of the handheld may have written
    // display memory: a thread given the processor (it may write through a
    // pointer it holds), a hardware event run, and every look-up of the
    // pixels by the platform's own drawing. Unchanged between two moments,
    // display memory is unchanged between them too, but for the host's own
    // writes through Handheld::Display().
    std::uint64_t Activity() const { return activity_.load(std::memory_order_relaxed); }
    void NoteActivity() { activity_.fetch_add(1, std::memory_order_relaxed); }

    // ---- Clock -------------------------------------------------------------------
    Micros Now() const;
    // The handheld's clock for a bus cycle: read once per burst of accesses.
    [[gnu::always_inline]] Micros BusClock(SimThread& self) {
        // Virtual time never moves while a handheld thread runs.
        if (options_.clock == ClockMode::kVirtual) return now_.load(std::memory_order_relaxed);
        return BurstClock(self);
    }

    // ---- Driving (outside thread) ---------------------------------------------
    // Drives until the clock reaches `target` with no thread ready, or until
    // `done` holds when the handheld is idle. With `done` given and nothing left
    // that could ever happen, throws DeadlockError.
    // In real time, `lead` lets the clock reach `target` that much before the
    // host's does, once nothing is due before it (see Handheld::RunAhead).
    bool Drive(Micros target, const std::function<bool()>* done, Micros lead = 0);
    // The handheld time of the earliest timed wait or hardware event
    // (kForever: none).
    Micros NextDeadline() const;

    // ---- Pausing (see Handheld::Pause) ---------------------------------------------
    // While paused no thread is dispatched and Drive returns at once, the
    // clock where it stopped (in real time the host's clock is followed again
    // from there on Continue). The thread stopped at a pause point is blocked
    // with mutex_ let go, so nothing the driving thread looks at meanwhile
    // waits for it; it holds no host lock of the platform's there.
    void Pause(const std::string& reason);
    PauseState Paused() const;
    void Continue();
    void SetPauseWatch(std::function<void(const PausePoint&)> watch);
    // The platform's pause points ask this first: one relaxed load.
    bool PauseWatched() const { return pause_watched_.load(std::memory_order_relaxed); }
    // Tells the pause watch (on the calling handheld thread).
    void ReachPausePoint(const PausePoint& point);

    // ---- Threads -------------------------------------------------------------------
    SimThread& CreateThread(std::string name, int priority, std::function<DWORD()> body,
                            bool suspended);
    void Resume(SimThread& thread);
    bool ThreadFinished(std::uint32_t id) const;
    // Whether the thread of this id is blocked waiting for `object` (and for
    // nothing else: not in a sleep, another wait or a critical section).
    bool BlockedOn(std::uint32_t id, const Waitable& object) const;
    std::size_t LiveThreads() const;
    std::string DescribeThreads() const;
    void SetPriority(SimThread& self, SimThread& target, int priority);
    // Runs `hook` on every thread that returns from its body, on that thread,
    // before it ends (components free what the thread owned: its windows, its
    // message queue). Not run for threads ended by the handheld's destruction.
    void AddThreadExitHook(std::function<void(SimThread&)> hook);

    // ---- Blocking primitives (called on the current thread) ----------------------
    DWORD Wait(SimThread& self, const std::shared_ptr<Waitable>& object, DWORD milliseconds);
    // Waits for `object` until the clock reaches `deadline` (kForever: no
    // deadline). `description` names the wait in the deadlock report; empty
    // means the object's label. Returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
    DWORD WaitUntil(SimThread& self, const std::shared_ptr<Waitable>& object, Micros deadline,
                    const std::string& description = {});
    void SleepFor(SimThread& self, DWORD milliseconds);
    void SetEventState(SimThread* self, EventObject& event, DWORD function);
    void EnterSection(SimThread& self, CriticalSectionObject& section);
    void LeaveSection(SimThread& self, CriticalSectionObject& section);

    // ---- Handles ---------------------------------------------------------------------
    // A new handle, owned by the calling thread's process (if any): the
    // handles a process leaves open are closed when it ends.
    HANDLE AddHandle(std::shared_ptr<KernelObject> object);
    std::shared_ptr<KernelObject> Lookup(HANDLE handle) const;
    // CloseHandle on the calling thread, including the object's close hook.
    bool CloseHandleOn(SimThread& self, HANDLE handle);
    void CloseHandlesOf(SimThread& self, std::uint32_t process_id);
    std::uint32_t NextProcessId() { return ++process_ids_; }
    // Marks the process ended and wakes its waiters.
    void EndProcess(ProcessObject& process, DWORD exit_code);
    std::shared_ptr<EventObject> CreateEvent(bool manual, bool initial);
    CriticalSectionObject* CreateSection();
    CriticalSectionObject* FindSection(void* implementation) const;
    void DeleteSection(CriticalSectionObject* section);
    std::size_t HeldSections() const;
    std::size_t OpenHandles() const;
    std::size_t LiveObjects() const { return live_objects_.load(); }
    void ObjectCreated(const KernelObject* object);
    void ObjectDestroyed(const KernelObject* object);
    // One line per live object, its label ("event #12", "thread 'x'"), sorted.
    std::string DescribeObjects() const;
    std::uint32_t NextObjectSerial() { return ++object_serial_; }

    // ---- Memory handed out -------------------------------------------------------------
    // Whether `address` lies in memory the handheld gave its programs: a
    // running thread's stack, or a range a component answers for (the local
    // heap's region, the register windows' region, display memory, the loaded
    // modules' images). Asked only by what formats call arguments for a
    // trace: the handheld's own bookkeeping tells a pointer from record bytes
    // that happen to look like one, whatever the host maps where.
    bool HandedOut(std::uintptr_t address) const;
    // A component that hands out memory answers for it, for as long as the
    // kernel's components live; `holds` takes the component's own locks.
    void AddMemoryOwner(std::function<bool(std::uintptr_t)> holds);

    // ---- Devices ----------------------------------------------------------------------
    // Opens a stream device by its name ("TVT1:"): the device manager installs
    // the opener; with none, or no such device, the result is null and the
    // error says why.
    using DeviceOpener = std::function<HANDLE(SimThread& self, const WCHAR* name, DWORD access,
                                              DWORD share, DWORD* error)>;
    void SetDeviceOpener(DeviceOpener opener);
    HANDLE OpenDevice(SimThread& self, const WCHAR* name, DWORD access, DWORD share, DWORD* error);

    // ---- Failure injection ---------------------------------------------------------
    // True (with the error) when the call of `function` is to fail. Every
    // platform call that can fail asks, so this goes straight to the
    // handheld's FailureInjection, without Get's lock and look-up; setting
    // failures up is Get<FailureInjection>()'s.
    bool TakeFailure(std::string_view function, DWORD* error) { return failures_->TakeFailure(function, error); }

    // ---- Call log --------------------------------------------------------------------
    // Every platform call checks Recording() and, when it holds, logs itself,
    // so these two go straight to the handheld's CallLog, without Get's lock
    // and look-up; reading, clearing and listening are Get<CallLog>()'s.
    bool Recording() const { return calls_->Recording(); }
    void LogCall(const SimThread* thread, std::string_view function, std::string arguments,
                 std::string result) {
        calls_->LogCall(thread, function, std::move(arguments), std::move(result));
    }

    // ---- Hardware events ----------------------------------------------------------
    // Runs `action` on the driving thread, while no handheld thread runs, once
    // the clock reaches `when` (the card slot wraps the card's own events in
    // its bus).
    EventId ScheduleEvent(Micros when, std::function<void()> action);
    void CancelScheduled(EventId id);

    // ---- Card slot ---------------------------------------------------------------------
    // Every register access goes through the slot, so the kernel keeps it at
    // hand: no Get<CardSlot>() lock and look-up on the hottest path there is.
    CardSlot& Slot() { return *slot_; }

private:
    using Lock = std::unique_lock<std::mutex>;
    using DeadlineKey = std::pair<Micros, std::uint64_t>;

    struct ReadyOrder {
        bool operator()(const SimThread* a, const SimThread* b) const {
            if (a->priority != b->priority) return a->priority < b->priority;
            if (a->ready_sequence != b->ready_sequence) return a->ready_sequence < b->ready_sequence;
            return a->id < b->id;
        }
    };
    struct Deadline {
        SimThread* thread = nullptr;      // a timed wait, or
        std::function<void()> action;     // a hardware event
    };

    // Attention bits: a thread that outranks the running one is ready; the
    // handheld is being destroyed.
    static constexpr unsigned kPreempt = 1;
    static constexpr unsigned kTerminating = 2;
    void SetPreempt(bool due) {
        if (due) {
            attention_.fetch_or(kPreempt);
        } else {
            attention_.fetch_and(~kPreempt);
        }
    }
    Micros BurstClock(SimThread& self);
    // Out of line: the slot's type is not complete here.
    void EndReadBurst();
    void MakeReady(SimThread& thread);
    void Dispatch();
    void Block(Lock& lock, SimThread& self);
    void AwaitTurn(Lock& lock, SimThread& self);
    void WakeThread(SimThread& thread, DWORD result);
    void YieldIfOutranked(Lock& lock, SimThread& self);
    void YieldToHigherPriority(SimThread& self);
    void AddDeadline(SimThread& thread, Micros when);
    bool Idle() const;
    void WaitIdle(Lock& lock);
    void FireDue(Lock& lock);
    void ReapFinished(Lock& lock);
    void ThreadMain(SimThread& thread);
    // Serial execution: the running context (a fiber, or the driving
    // thread's own stack when `from` is null) gives the host thread to `to`
    // (null: the driving thread), swapping the thread storage; returns when
    // some context switches back. `mutex_` is held throughout.
    void SwitchTo(SimThread* from, SimThread* to, bool from_ends = false);
    static void FiberMain(void* thread);
    // The driving thread runs the fibers until none is ready.
    void RunFibers(Lock& lock);
    void CheckFiberHost(const char* what);
    void FinishThread(Lock& lock, SimThread& thread, DWORD exit_code);
    std::string DescribeThreadsLocked() const;

    const Options options_;
    const bool fibers_;  // serial execution with fibers (see the top)
    // Every live kernel object, for DescribeObjects; declared early so that
    // it outlives every object the members below hold. Its lock is taken only
    // when an object is made or ends.
    mutable std::mutex live_set_mutex_;
    std::set<const KernelObject*> live_set_;
    mutable std::mutex mutex_;
    std::condition_variable driver_wake_;

    // Scheduler state.
    std::vector<std::unique_ptr<SimThread>> threads_;
    std::set<SimThread*, ReadyOrder> ready_;
    SimThread* running_ = nullptr;  // serial execution
    int running_count_ = 0;         // concurrent execution
    std::uint64_t ready_sequence_ = 0;
    std::uint32_t thread_ids_ = 0;
    std::atomic<unsigned> attention_{0};
    std::atomic<std::uint64_t> activity_{0};
    bool driving_ = false;
    std::vector<std::function<void(SimThread&)>> exit_hooks_;  // guarded by mutex_

    // Fibers: the driving thread's own context while a fiber runs, its
    // thread storage meanwhile, and the host thread they run on (fixed while
    // any fiber that has started has not ended).
    FiberContext driver_context_;
    SimThread* driver_current_ = nullptr;
    ReadBurst driver_burst_{};
    int started_fibers_ = 0;
    std::thread::id fiber_host_;

    // Pausing: a thread stopped at a pause point, and the one given the
    // processor again first by the next dispatch after Continue.
    bool paused_ = false;
    std::string pause_reason_;
    SimThread* paused_thread_ = nullptr;
    SimThread* resuming_ = nullptr;
    std::atomic<bool> pause_watched_{false};
    std::function<void(const PausePoint&)> pause_watch_;  // guarded by mutex_
    // Real time: the clock stands still while paused, and the host time
    // spent paused is left out afterwards.
    std::atomic<bool> clock_stopped_{false};
    std::chrono::steady_clock::time_point pause_wall_start_;
    std::atomic<std::int64_t> paused_wall_us_{0};

    // Clock.
    std::atomic<Micros> now_{0};
    std::chrono::steady_clock::time_point real_start_;
    std::map<DeadlineKey, Deadline> deadlines_;
    std::unordered_map<EventId, DeadlineKey> scheduled_;
    std::uint64_t deadline_sequence_ = 0;

    // Objects.
    std::map<std::uintptr_t, std::shared_ptr<KernelObject>> handles_;
    std::map<std::uintptr_t, std::uint32_t> handle_owners_;  // handle -> process id
    std::atomic<std::uint32_t> process_ids_{0};
    std::uintptr_t next_handle_ = 0x100;
    std::map<void*, std::unique_ptr<CriticalSectionObject>> sections_;
    std::atomic<std::size_t> live_objects_{0};
    std::uint32_t object_serial_ = 0;

    // Memory handed out: not under `mutex_`, since calls are logged (and so
    // asked about) with and without it.
    mutable std::mutex memory_mutex_;
    std::vector<std::function<bool(std::uintptr_t)>> memory_owners_;
    std::map<std::uintptr_t, std::uintptr_t> stacks_;  // each running thread's: start -> end

    // Devices.
    std::mutex device_mutex_;
    DeviceOpener device_opener_;

    // The kernel's own components, made by its constructor (see there) and
    // reached directly on the paths every platform call takes.
    CallLog* calls_ = nullptr;
    FailureInjection* failures_ = nullptr;
    CardSlot* slot_ = nullptr;

    // Components, destroyed in the reverse order of their creation.
    std::recursive_mutex subsystem_mutex_;
    std::unordered_map<std::type_index, std::unique_ptr<Subsystem>> subsystems_;
    std::vector<Subsystem*> subsystem_order_;
};

// The start of every platform call on the calling thread: the thread itself,
// after its preemption point.
inline SimThread& Begin(const char* function) {
    SimThread& self = Kernel::Current(function);
    self.kernel->Enter(self);
    return self;
}

// Stops the host process with `message`: a misuse of the platform by the
// program that hosts the handheld (or a host resource refused), never a fault
// of the product, which gets an error code instead.
[[noreturn]] void Fatal(const std::string& message);

// Formatting helpers for the call log.
std::string Hex(std::uintptr_t value);
std::string Narrow(const WCHAR* text);

}  // namespace handheld

#endif
