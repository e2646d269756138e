#include "kernel.h"

#include "platform/kernel/card_slot.h"
#include "platform/kernel/local_heap.h"
#include "platform/kernel/modules.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

namespace handheld {

namespace {

// A handheld thread's stack in serial execution. The deepest any thread of
// the test suites and the scenarios touched (the viewer's GUI thread, the
// driver's threads among them) was 28 KiB, 45 KiB with AddressSanitizer's
// guarded frames; the rest is headroom, and pages never touched cost no
// memory.
constexpr std::size_t kThreadStackBytes = std::size_t{1} << 20;

const char* StateName(SimThread::State state) {
    switch (state) {
        case SimThread::State::kNew: return "not started";
        case SimThread::State::kReady: return "ready";
        case SimThread::State::kRunning: return "running";
        case SimThread::State::kBlocked: return "blocked";
        case SimThread::State::kFinished: return "finished";
    }
    return "?";
}

}  // namespace

thread_local constinit SimThread* current_thread = nullptr;

}  // namespace handheld

__thread HandheldReadBurst handheld_read_burst{};

namespace handheld {

void Fatal(const std::string& message) {
    std::fprintf(stderr, "handheld: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string Hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string Narrow(const WCHAR* text) {
    if (text == nullptr) return "null";
    std::string result = "\"";
    for (; *text != 0; ++text) {
        char16_t c = *text;
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            result += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            result += escape;
        }
    }
    return result + "\"";
}

// ---- Kernel objects ---------------------------------------------------------

KernelObject::KernelObject(Kernel& owner, Kind object_kind, std::string object_label)
    : kernel(owner), kind(object_kind), label(std::move(object_label)) {
    kernel.ObjectCreated(this);
}

KernelObject::~KernelObject() { kernel.ObjectDestroyed(this); }

void Kernel::ObjectCreated(const KernelObject* object) {
    live_objects_.fetch_add(1);
    std::lock_guard<std::mutex> guard(live_set_mutex_);
    live_set_.insert(object);
}

void Kernel::ObjectDestroyed(const KernelObject* object) {
    live_objects_.fetch_sub(1);
    std::lock_guard<std::mutex> guard(live_set_mutex_);
    live_set_.erase(object);
}

std::string Kernel::DescribeObjects() const {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(live_set_mutex_);
        for (const KernelObject* object : live_set_) lines.push_back(object->label);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// ---- Construction -----------------------------------------------------------

Kernel::Kernel(Options options)
    : options_(options), fibers_(kFibers && options.execution == Execution::kSerial && !options.host_threads),
      real_anchor_(std::chrono::steady_clock::now()) {
    // Made before every other component, so destroyed after them all (the
    // heap first, the call log last): a component may still log or fail a
    // call, unmap its windows or free its blocks as it goes.
    calls_ = &Get<CallLog>();
    failures_ = &Get<FailureInjection>();
    slot_ = &Get<CardSlot>();
    Get<LocalHeap>();
    // The loader answers for the images of the host program and the platform
    // from the start (see HandedOut), not only once something is loaded.
    Get<Modules>();
}

Kernel::~Kernel() {
    {
        Lock lock(mutex_);
        attention_.fetch_or(kTerminating);
        if (fibers_) {
            // Each thread that has not ended is resumed in turn, in the order
            // of its making, and unwinds its stack (ThreadTerminated) before
            // it switches back here for good. A thread one of them makes on
            // its way out is last.
            for (std::size_t i = 0; i < threads_.size(); ++i) {
                SimThread* thread = threads_[i].get();
                if (thread->state == SimThread::State::kFinished) continue;
                CheckFiberHost("destroyed");
                SwitchTo(nullptr, thread);
            }
        } else if (Serial()) {
            // One host thread at a time unwinds, in the order of their
            // making, each joined before the next is let go: a thread made on
            // the way out is last.
            for (std::size_t i = 0; i < threads_.size(); ++i) {
                SimThread* thread = threads_[i].get();
                thread->released = true;
                thread->wake.notify_all();
                if (!thread->host.joinable()) continue;
                lock.unlock();
                thread->host.join();
                lock.lock();
            }
        } else {
            for (auto& thread : threads_) thread->wake.notify_all();
        }
    }
    for (auto& thread : threads_) {
        if (thread->host.joinable()) thread->host.join();
    }
    {
        Lock lock(mutex_);
        for (auto& thread : threads_) {
            thread->waiting_on.reset();
            thread->object.reset();
            thread->process.reset();
        }
        handles_.clear();
        sections_.clear();
        deadlines_.clear();
    }
    threads_.clear();
    {
        std::lock_guard<std::mutex> guard(memory_mutex_);
        memory_owners_.clear();  // they answer for components destroyed next
    }
    for (auto it = subsystem_order_.rbegin(); it != subsystem_order_.rend(); ++it) {
        for (auto& [type, subsystem] : subsystems_) {
            if (subsystem.get() == *it) subsystem.reset();
        }
    }
    subsystems_.clear();
}

SimThread& Kernel::Current(const char* function) {
    if (current_thread == nullptr) {
        Fatal(std::string(function) +
              " called from a thread outside every handheld (drive it with Handheld::Run)");
    }
    return *current_thread;
}

// ---- Clock -------------------------------------------------------------------

Micros Kernel::Now() const {
    if (options_.clock == ClockMode::kRealTime) {
        if (clock_stopped_.load()) return now_.load();
        return std::max(FollowedClock(std::chrono::steady_clock::now()), now_.load());
    }
    return now_.load();
}

Micros Kernel::FollowedClock(std::chrono::steady_clock::time_point host) const {
    std::lock_guard<std::mutex> guard(clock_mutex_);
    // The host's time that a pause stood still since the anchor is left out.
    const std::int64_t running = std::chrono::duration_cast<std::chrono::microseconds>(host - real_anchor_).count() -
                                 (paused_wall_us_.load() - real_anchor_paused_us_);
    if (real_rate_.Held() || running <= 0) return real_anchor_time_;
    return real_anchor_time_ + static_cast<Micros>(running) * real_rate_.numerator / real_rate_.denominator;
}

std::chrono::steady_clock::time_point Kernel::HostInstant(Micros time) const {
    std::lock_guard<std::mutex> guard(clock_mutex_);
    // Rounded up, so that the clock has reached `time` at the instant.
    const auto scaled = [this](Micros span) {
        span = std::min<Micros>(span, Micros{1} << 50);  // decades: no overflow at any rate
        return std::chrono::microseconds(
            static_cast<std::int64_t>((span * real_rate_.denominator + real_rate_.numerator - 1) / real_rate_.numerator));
    };
    const auto anchor = real_anchor_ + std::chrono::microseconds(paused_wall_us_.load() - real_anchor_paused_us_);
    if (real_rate_.Held()) return anchor;
    if (time >= real_anchor_time_) return anchor + scaled(time - real_anchor_time_);
    return anchor - scaled(real_anchor_time_ - time);
}

bool Kernel::FollowsHost() const {
    if (options_.clock != ClockMode::kRealTime) return false;
    std::lock_guard<std::mutex> guard(clock_mutex_);
    return !real_rate_.Held();
}

void Kernel::SetClockRate(ClockRate rate) {
    if (rate.denominator == 0) rate.denominator = 1;
    Lock lock(mutex_);
    const auto host = std::chrono::steady_clock::now();
    // The time shown at the change is where the new rate goes on from.
    const Micros shown = options_.clock == ClockMode::kRealTime ? Now() : now_.load();
    std::lock_guard<std::mutex> guard(clock_mutex_);
    // While a pause stands its host time is counted from its start, which
    // Continue leaves out.
    real_anchor_ = clock_stopped_.load() ? pause_wall_start_ : host;
    real_anchor_paused_us_ = paused_wall_us_.load();
    real_anchor_time_ = shown;
    real_rate_ = rate;
}

ClockRate Kernel::clock_rate() const {
    std::lock_guard<std::mutex> guard(clock_mutex_);
    return real_rate_;
}

void Kernel::SetClockMode(ClockMode mode) {
    Lock lock(mutex_);
    // Real time goes on from the time shown now, at the rate set.
    const Micros now = std::max(now_.load(), Now());
    now_.store(now);
    options_.clock = mode;
    std::lock_guard<std::mutex> guard(clock_mutex_);
    real_anchor_ = std::chrono::steady_clock::now();
    real_anchor_paused_us_ = paused_wall_us_.load();
    real_anchor_time_ = now;
}

// ---- Scheduler core (mutex_ held) --------------------------------------------

void Kernel::MakeReady(SimThread& thread) {
    thread.ready_sequence = ++ready_sequence_;
    if (Serial()) {
        thread.state = SimThread::State::kReady;
        ready_.insert(&thread);
        if (running_ != nullptr && thread.priority < running_->priority) SetPreempt(true);
    } else {
        NoteActivity();
        thread.state = SimThread::State::kRunning;
        thread.may_run = true;
        ++running_count_;
        thread.wake.notify_all();
    }
}

void Kernel::Dispatch() {
    if (!Serial()) {
        if (running_count_ == 0) driver_wake_.notify_all();
        return;
    }
    if (running_ != nullptr) return;
    if (paused_ || (ready_.empty() && resuming_ == nullptr)) {
        driver_wake_.notify_all();
        return;
    }
    SimThread* next = std::exchange(resuming_, nullptr);
    if (next == nullptr) {
        next = *ready_.begin();
        ready_.erase(ready_.begin());
    }
    running_ = next;
    NoteActivity();
    // A thread resumed after a pause may be outranked by one that became
    // ready while it stood (none can without input from outside).
    SetPreempt(!ready_.empty() && (*ready_.begin())->priority < next->priority);
    next->state = SimThread::State::kRunning;
    next->may_run = true;
    next->wake.notify_all();
}

void Kernel::AwaitTurn(Lock& lock, SimThread& self) {
    if (self.fiber) {
        // Dispatch chose the thread that runs next (null: none is ready, the
        // driving thread goes on). Only the one chosen, or the handheld's
        // destruction, switches back here.
        while (!self.may_run && !Terminating()) SwitchTo(&self, running_);
    } else {
        self.wake.wait(lock, [&] { return Terminating() ? (self.released || !Serial()) : self.may_run; });
    }
    self.bus_clock_read = false;  // a new turn starts a new burst
    if (Terminating()) throw ThreadTerminated{};
}

void Kernel::Block(Lock& lock, SimThread& self) {
    self.state = SimThread::State::kBlocked;
    self.may_run = false;
    if (Serial()) {
        running_ = nullptr;
    } else {
        --running_count_;
    }
    Dispatch();
    AwaitTurn(lock, self);
}

void Kernel::WakeThread(SimThread& thread, DWORD result) {
    if (thread.waiting_on) {
        auto& waiters = thread.waiting_on->waiters;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), &thread), waiters.end());
        thread.waiting_on.reset();
    }
    if (thread.waiting_for_section != nullptr) {
        auto& waiters = thread.waiting_for_section->waiters;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), &thread), waiters.end());
        thread.waiting_for_section = nullptr;
    }
    if (thread.has_deadline) {
        deadlines_.erase(thread.deadline_key);
        thread.has_deadline = false;
    }
    thread.waiting_for.clear();
    thread.wake_result = result;
    MakeReady(thread);
}

void Kernel::YieldIfOutranked(Lock& lock, SimThread& self) {
    if (!Serial() || running_ != &self) return;
    if (ready_.empty() || (*ready_.begin())->priority >= self.priority) {
        SetPreempt(false);
        return;
    }
    // Preempted: back to the ready set with the sequence number it had, so it
    // runs again before threads of its priority that became ready later.
    self.state = SimThread::State::kReady;
    self.may_run = false;
    ready_.insert(&self);
    running_ = nullptr;
    Dispatch();
    AwaitTurn(lock, self);
}

void Kernel::YieldToHigherPriority(SimThread& self) {
    Lock lock(mutex_);
    YieldIfOutranked(lock, self);
}

void Kernel::Attend(SimThread& self) {
    if (Terminating()) throw ThreadTerminated{};
    YieldToHigherPriority(self);
}

void Kernel::AddDeadline(SimThread& thread, Micros when) {
    DeadlineKey key{when, ++deadline_sequence_};
    deadlines_.emplace(key, Deadline{&thread, {}});
    thread.deadline_key = key;
    thread.has_deadline = true;
}

bool Kernel::Idle() const {
    if (Serial()) return running_ == nullptr && (paused_ || (ready_.empty() && resuming_ == nullptr));
    return running_count_ == 0;
}

void Kernel::WaitIdle(Lock& lock) {
    Dispatch();
    if (fibers_) {
        RunFibers(lock);
        return;
    }
    driver_wake_.wait(lock, [&] { return Idle(); });
}

void Kernel::RunFibers(Lock&) {
    while (running_ != nullptr) {
        // Back once no thread is ready: the last to run found none to hand
        // the processor to.
        SwitchTo(nullptr, running_);
        Dispatch();
    }
}

void Kernel::CheckFiberHost(const char* what) {
    const std::thread::id self = std::this_thread::get_id();
    if (started_fibers_ > 0 && self != fiber_host_) {
        // Code on a started fiber's stack may hold the address of its host
        // thread's storage (errno, the current thread, the C++ runtime's).
        Fatal(std::string("a handheld in serial execution is ") + what +
              " on another host thread than the one its running threads started on");
    }
    fiber_host_ = self;
}

void Kernel::SwitchTo(SimThread* from, SimThread* to, bool from_ends) {
    if (from == to) return;
    FiberContext& from_context = from != nullptr ? from->fiber->context() : driver_context_;
    FiberContext& to_context = to != nullptr ? to->fiber->context() : driver_context_;
    ReadBurst& parked = from != nullptr ? from->parked_burst : driver_burst_;
    parked = handheld_read_burst;
    if (from == nullptr) driver_current_ = current_thread;
    SwitchFiber(from_context, to_context, from_ends);
    // Resumed: this context's own thread storage back.
    handheld_read_burst = parked;
    current_thread = from != nullptr ? from : driver_current_;
}

void Kernel::FiberMain(void* argument) {
    SimThread& thread = *static_cast<SimThread*>(argument);
    Kernel& kernel = *thread.kernel;
    FiberStarted(thread.fiber->context());
    handheld_read_burst = ReadBurst{};
    ++kernel.started_fibers_;
    kernel.ThreadMain(thread);
    --kernel.started_fibers_;
    // mutex_ is still held (ThreadMain let go of its lock without unlocking):
    // it passes to the context that runs next. While the handheld is being
    // destroyed, that is the destroying thread, which resumes each thread in
    // turn.
    kernel.SwitchTo(&thread, kernel.Terminating() ? nullptr : kernel.running_, true);
    Fatal("a finished handheld thread was resumed");
}

void Kernel::FireDue(Lock& lock) {
    Micros now = Now();
    while (!deadlines_.empty() && deadlines_.begin()->first.first <= now) {
        auto entry = deadlines_.begin();
        if (entry->second.thread != nullptr) {
            SimThread& thread = *entry->second.thread;
            WakeThread(thread, WAIT_TIMEOUT);  // erases the entry
        } else {
            std::function<void()> action = std::move(entry->second.action);
            for (auto it = scheduled_.begin(); it != scheduled_.end(); ++it) {
                if (it->second == entry->first) {
                    scheduled_.erase(it);
                    break;
                }
            }
            deadlines_.erase(entry);
            // Hardware events run on the driving thread while no handheld thread
            // runs, so they never land in the middle of a thread's step.
            NoteActivity();
            lock.unlock();
            action();
            lock.lock();
        }
    }
}

void Kernel::ReapFinished(Lock&) {
    for (auto& thread : threads_) {
        if (thread->state == SimThread::State::kFinished && thread->host.joinable()) {
            // It has given up mutex_ for good; only its host exit remains.
            thread->host.join();
        }
    }
    // A joined thread gives its entry back: nothing refers to it any more
    // (its object, its queue and its waits were let go when it finished), so
    // the table does not grow with every thread a long run starts.
    threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                  [](const std::unique_ptr<SimThread>& thread) {
                                      return thread->state == SimThread::State::kFinished &&
                                             !thread->host.joinable();
                                  }),
                   threads_.end());
}

bool Kernel::Drive(Micros target, const std::function<bool()>* done, Micros lead) {
    if (current_thread != nullptr) Fatal("a handheld is driven from one of its own threads");
    Lock lock(mutex_);
    if (driving_) Fatal("a handheld is driven from two host threads at once");
    if (fibers_) CheckFiberHost("driven");
    driving_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{driving_};

    for (;;) {
        WaitIdle(lock);
        ReapFinished(lock);
        for (auto& thread : threads_) {
            if (thread->escaped) {
                std::exception_ptr escaped = std::exchange(thread->escaped, nullptr);
                std::rethrow_exception(escaped);
            }
        }
        if (paused_) return false;
        if (done != nullptr) {
            lock.unlock();
            bool satisfied = (*done)();
            lock.lock();
            if (satisfied) return true;
            if (!Idle()) continue;  // `done` poked the handheld
        }
        Micros next = deadlines_.empty() ? kForever : deadlines_.begin()->first.first;
        if (next != kForever && next <= target) {
            if (FollowsHost()) {
                auto wall = HostInstant(next);
                driver_wake_.wait_until(lock, wall, [&] { return !Idle(); });
                if (!Idle()) continue;
            }
            if (next > now_.load()) now_.store(next);
            FireDue(lock);
            continue;
        }
        if (target == kForever) {
            if (done == nullptr) return true;
            throw DeadlockError("handheld deadlock: no thread is ready and none can ever be woken\n" +
                                DescribeThreadsLocked());
        }
        if (FollowsHost()) {
            auto wall = HostInstant(target - std::min(lead, target));
            if (std::chrono::steady_clock::now() < wall) {
                driver_wake_.wait_until(lock, wall, [&] { return !Idle(); });
                if (!Idle()) continue;
            }
        }
        if (target > now_.load()) now_.store(target);
        return done == nullptr ? true : false;
    }
}

// ---- Pausing --------------------------------------------------------------------

void Kernel::Pause(const std::string& reason) {
    SimThread* self = current_thread;
    Lock lock(mutex_);
    if (!Serial() || paused_) return;
    paused_ = true;
    pause_reason_ = reason;
    if (options_.clock == ClockMode::kRealTime) {
        Micros now = Now();
        if (now > now_.load()) now_.store(now);
        pause_wall_start_ = std::chrono::steady_clock::now();
        clock_stopped_.store(true);
    }
    if (self == nullptr || self->kernel != this || running_ != self) return;
    // Stopped where it is: blocked, with no thread dispatched in its place,
    // until Continue makes it the next to run.
    paused_thread_ = self;
    self->state = SimThread::State::kBlocked;
    self->may_run = false;
    self->waiting_for = "a pause (" + reason + ")";
    running_ = nullptr;
    Dispatch();
    AwaitTurn(lock, *self);
}

PauseState Kernel::Paused() const {
    Lock lock(mutex_);
    PauseState state;
    state.paused = paused_;
    if (!paused_) return state;
    state.reason = pause_reason_;
    state.time = now_.load();
    if (paused_thread_ != nullptr) state.thread = paused_thread_->name;
    return state;
}

void Kernel::Continue() {
    Lock lock(mutex_);
    if (!paused_) return;
    paused_ = false;
    pause_reason_.clear();
    if (clock_stopped_.load()) {
        auto stood = std::chrono::steady_clock::now() - pause_wall_start_;
        paused_wall_us_.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(stood).count());
        clock_stopped_.store(false);
    }
    if (SimThread* thread = std::exchange(paused_thread_, nullptr)) {
        thread->waiting_for.clear();
        // The next dispatch (in the next Drive) gives it the processor before
        // any other: it was running when it stopped.
        resuming_ = thread;
    }
}

void Kernel::SetPauseWatch(std::function<void(const PausePoint&)> watch) {
    Lock lock(mutex_);
    pause_watched_.store(static_cast<bool>(watch));
    pause_watch_ = std::move(watch);
}

void Kernel::ReachPausePoint(const PausePoint& point) {
    std::function<void(const PausePoint&)> watch;
    {
        Lock lock(mutex_);
        watch = pause_watch_;
    }
    if (watch) watch(point);
}

Micros Kernel::NextDeadline() const {
    Lock lock(mutex_);
    return deadlines_.empty() ? kForever : deadlines_.begin()->first.first;
}

// ---- Threads -------------------------------------------------------------------

SimThread& Kernel::CreateThread(std::string name, int priority, std::function<DWORD()> body,
                                bool suspended) {
    Lock lock(mutex_);
    auto thread = std::make_unique<SimThread>();
    thread->kernel = this;
    thread->id = ++thread_ids_;
    thread->name = name.empty() ? "thread " + std::to_string(thread->id) : std::move(name);
    thread->priority = std::clamp(priority, 0, 255);
    thread->body = std::move(body);
    thread->object = std::make_shared<ThreadObject>(*this, "thread '" + thread->name + "'");
    thread->object->thread = thread.get();
    if (current_thread != nullptr && current_thread->kernel == this) thread->process = current_thread->process;
    SimThread& result = *thread;
    threads_.push_back(std::move(thread));
    if (fibers_) {
        result.fiber = std::make_unique<Fiber>(kThreadStackBytes, &Kernel::FiberMain, &result);
        // Handed out from its making: ThreadMain takes it back at the end.
        std::lock_guard<std::mutex> guard(memory_mutex_);
        stacks_[result.fiber->begin()] = result.fiber->end();
    } else {
        result.host = std::thread([this, &result] {
            // A debugger's `info threads` names it after the handheld thread
            // (the kernel allows 15 bytes).
            pthread_setname_np(pthread_self(), result.name.substr(0, 15).c_str());
            ThreadMain(result);
        });
    }
    if (!suspended) MakeReady(result);
    return result;
}

void Kernel::Resume(SimThread& thread) {
    Lock lock(mutex_);
    if (thread.state == SimThread::State::kNew) MakeReady(thread);
}

void Kernel::ThreadMain(SimThread& thread) {
    current_thread = &thread;
    // The thread's stack is memory the program is given: a buffer on it that
    // a call names is the program's, for as long as the thread runs.
    std::uintptr_t stack = 0;
    pthread_attr_t attributes;
    if (thread.fiber) {
        stack = thread.fiber->begin();
    } else if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* base = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &base, &size) == 0 && size > 0) {
            stack = reinterpret_cast<std::uintptr_t>(base);
            std::lock_guard<std::mutex> guard(memory_mutex_);
            stacks_[stack] = stack + size;
        }
        pthread_attr_destroy(&attributes);
    }
    struct StackGone {
        Kernel& kernel;
        std::uintptr_t stack;
        ~StackGone() {
            if (stack == 0) return;
            std::lock_guard<std::mutex> guard(kernel.memory_mutex_);
            kernel.stacks_.erase(stack);
        }
    } stack_gone{*this, stack};
    {
        // A fiber starts holding mutex_, as the context that switched to it
        // held it.
        Lock lock = thread.fiber ? Lock(mutex_, std::adopt_lock) : Lock(mutex_);
        try {
            AwaitTurn(lock, thread);
        } catch (const ThreadTerminated&) {
            FinishThread(lock, thread, 0);
            if (thread.fiber) lock.release();
            return;
        }
    }
    DWORD exit_code = 0;
    std::exception_ptr escaped;
    bool terminated = false;
    try {
        exit_code = thread.body();
    } catch (const ThreadTerminated&) {
        terminated = true;
    } catch (...) {
        escaped = std::current_exception();
    }
    // Reads the card answered ahead count for it even when no platform call
    // followed them.
    if (!terminated && handheld_read_burst.next != nullptr) EndReadBurst();
    if (!terminated) {
        std::vector<std::function<void(SimThread&)>> hooks;
        {
            Lock lock(mutex_);
            hooks = exit_hooks_;
        }
        try {
            for (auto& hook : hooks) hook(thread);
        } catch (const ThreadTerminated&) {
        } catch (...) {
            if (!escaped) escaped = std::current_exception();
        }
    }
    Lock lock(mutex_);
    thread.escaped = escaped;
    FinishThread(lock, thread, exit_code);
    current_thread = nullptr;
    if (thread.fiber) lock.release();  // FiberMain switches away holding it
}

void Kernel::FinishThread(Lock&, SimThread& thread, DWORD exit_code) {
    bool was_running = thread.may_run;
    thread.state = SimThread::State::kFinished;
    thread.may_run = false;
    thread.body = nullptr;
    if (thread.object) {
        if (thread.object->exit_code == STILL_ACTIVE) thread.object->exit_code = exit_code;
        thread.object->finished = true;
        thread.object->thread = nullptr;
        std::vector<SimThread*> waiters = thread.object->waiters;
        for (SimThread* waiter : waiters) WakeThread(*waiter, WAIT_OBJECT_0);
        thread.object.reset();
    }
    thread.process.reset();  // handles keep it for its waiters
    if (Serial()) {
        if (running_ == &thread) running_ = nullptr;
    } else if (was_running) {
        --running_count_;
    }
    Dispatch();
}

bool Kernel::ThreadFinished(std::uint32_t id) const {
    Lock lock(mutex_);
    for (const auto& thread : threads_) {
        if (thread->id == id) return thread->state == SimThread::State::kFinished;
    }
    return true;
}

bool Kernel::BlockedOn(std::uint32_t id, const Waitable& object) const {
    Lock lock(mutex_);
    for (const auto& thread : threads_) {
        if (thread->id == id) return thread->state == SimThread::State::kBlocked && thread->waiting_on.get() == &object;
    }
    return false;
}

std::size_t Kernel::LiveThreads() const {
    Lock lock(mutex_);
    return static_cast<std::size_t>(std::count_if(threads_.begin(), threads_.end(), [](const auto& t) {
        return t->state != SimThread::State::kFinished;
    }));
}

std::string Kernel::DescribeThreads() const {
    Lock lock(mutex_);
    return DescribeThreadsLocked();
}

std::string Kernel::DescribeThreadsLocked() const {
    std::ostringstream out;
    for (const auto& thread : threads_) {
        if (thread->state == SimThread::State::kFinished) continue;
        out << "  thread " << thread->id << " '" << thread->name << "' (priority " << thread->priority
            << ") " << StateName(thread->state);
        if (thread->state == SimThread::State::kBlocked) {
            out << ": waits for " << thread->waiting_for;
            if (thread->has_deadline) {
                out << " until " << thread->deadline_key.first << " us";
            } else {
                out << " with no deadline";
            }
        }
        out << "\n";
    }
    return out.str();
}

void Kernel::SetPriority(SimThread& self, SimThread& target, int priority) {
    Lock lock(mutex_);
    priority = std::clamp(priority, 0, 255);
    if (target.state == SimThread::State::kReady && Serial()) {
        ready_.erase(&target);
        target.priority = priority;
        ready_.insert(&target);
    } else {
        target.priority = priority;
    }
    if (Serial() && running_ != nullptr && !ready_.empty() &&
        (*ready_.begin())->priority < running_->priority) {
        SetPreempt(true);
    }
    YieldIfOutranked(lock, self);
}

void Kernel::AddThreadExitHook(std::function<void(SimThread&)> hook) {
    Lock lock(mutex_);
    exit_hooks_.push_back(std::move(hook));
}

// ---- Blocking primitives ----------------------------------------------------

DWORD Kernel::Wait(SimThread& self, const std::shared_ptr<Waitable>& object, DWORD milliseconds) {
    Lock lock(mutex_);
    if (object->Signalled()) {
        object->Acquired();
        return WAIT_OBJECT_0;
    }
    if (milliseconds == 0) return WAIT_TIMEOUT;
    self.waiting_on = object;
    self.waiting_for = object->label;
    object->waiters.push_back(&self);
    if (milliseconds != INFINITE) AddDeadline(self, Now() + Milliseconds(milliseconds));
    Block(lock, self);
    return self.wake_result;
}

DWORD Kernel::WaitUntil(SimThread& self, const std::shared_ptr<Waitable>& object, Micros deadline,
                        const std::string& description) {
    Lock lock(mutex_);
    if (object->Signalled()) {
        object->Acquired();
        return WAIT_OBJECT_0;
    }
    if (deadline != kForever && deadline <= Now()) return WAIT_TIMEOUT;
    self.waiting_on = object;
    self.waiting_for = description.empty() ? object->label : description;
    object->waiters.push_back(&self);
    if (deadline != kForever) AddDeadline(self, deadline);
    Block(lock, self);
    return self.wake_result;
}

void Kernel::SleepFor(SimThread& self, DWORD milliseconds) {
    Lock lock(mutex_);
    if (milliseconds == 0) {
        // Gives the processor to a ready thread of the same or higher priority.
        if (Serial() && running_ == &self && !ready_.empty() &&
            (*ready_.begin())->priority <= self.priority) {
            self.state = SimThread::State::kReady;
            self.may_run = false;
            self.ready_sequence = ++ready_sequence_;
            ready_.insert(&self);
            running_ = nullptr;
            Dispatch();
            AwaitTurn(lock, self);
        }
        return;
    }
    self.waiting_for = "Sleep (" + std::to_string(milliseconds) + " ms)";
    if (milliseconds != INFINITE) AddDeadline(self, Now() + Milliseconds(milliseconds));
    Block(lock, self);
}

void Kernel::SetEventState(SimThread* self, EventObject& event, DWORD function) {
    Lock lock(mutex_);
    // True when a waiter was woken. (Waking takes the waiter out of the
    // list, so the answer is settled before.)
    auto wake_best = [&] {
        auto best = std::min_element(event.waiters.begin(), event.waiters.end(),
                                     [](const SimThread* a, const SimThread* b) {
                                         return a->priority < b->priority;
                                     });
        if (best == event.waiters.end()) return false;
        WakeThread(**best, WAIT_OBJECT_0);
        return true;
    };
    auto wake_all = [&] {
        std::vector<SimThread*> waiters = event.waiters;
        for (SimThread* waiter : waiters) WakeThread(*waiter, WAIT_OBJECT_0);
    };
    switch (function) {
        case EVENT_SET:
            if (event.manual_reset) {
                event.signalled = true;
                wake_all();
            } else if (!wake_best()) {
                event.signalled = true;
            }
            break;
        case EVENT_PULSE:
            if (event.manual_reset) {
                wake_all();
            } else {
                wake_best();
            }
            event.signalled = false;
            break;
        case EVENT_RESET:
            event.signalled = false;
            break;
        default:
            break;
    }
    if (self != nullptr) YieldIfOutranked(lock, *self);
}

void Kernel::EnterSection(SimThread& self, CriticalSectionObject& section) {
    Lock lock(mutex_);
    if (section.owner_thread == nullptr) {
        section.owner_thread = &self;
        section.recursion = 1;
        return;
    }
    if (section.owner_thread == &self) {
        ++section.recursion;
        return;
    }
    section.waiters.push_back(&self);
    self.waiting_for_section = &section;
    self.waiting_for = section.label + " held by thread '" + section.owner_thread->name + "'";
    Block(lock, self);
    // LeaveSection handed the section over before waking this thread.
}

void Kernel::LeaveSection(SimThread& self, CriticalSectionObject& section) {
    Lock lock(mutex_);
    if (section.owner_thread != &self) {
        Fatal("thread '" + self.name + "' leaves " + section.label + " that it does not hold");
    }
    if (--section.recursion > 0) return;
    section.owner_thread = nullptr;
    if (section.waiters.empty()) return;
    // Direct hand-over to the waiter of highest priority, first come first
    // served among equals: the same thread gets it on every run.
    auto best = std::min_element(section.waiters.begin(), section.waiters.end(),
                                 [](const SimThread* a, const SimThread* b) {
                                     return a->priority < b->priority;
                                 });
    SimThread& next = **best;
    section.owner_thread = &next;
    section.recursion = 1;
    WakeThread(next, WAIT_OBJECT_0);
    YieldIfOutranked(lock, self);
}

// ---- Handles ---------------------------------------------------------------------

// ---- Memory handed out -----------------------------------------------------------

bool Kernel::HandedOut(std::uintptr_t address) const {
    std::vector<std::function<bool(std::uintptr_t)>> owners;
    {
        std::lock_guard<std::mutex> guard(memory_mutex_);
        auto stack = stacks_.upper_bound(address);
        if (stack != stacks_.begin() && address < std::prev(stack)->second) return true;
        owners = memory_owners_;
    }
    // Outside the lock: an owner takes its component's own.
    for (const auto& holds : owners) {
        if (holds(address)) return true;
    }
    return false;
}

void Kernel::AddMemoryOwner(std::function<bool(std::uintptr_t)> holds) {
    std::lock_guard<std::mutex> guard(memory_mutex_);
    memory_owners_.push_back(std::move(holds));
}

HANDLE Kernel::AddHandle(std::shared_ptr<KernelObject> object) {
    SimThread* self = current_thread;
    Lock lock(mutex_);
    std::uintptr_t value = next_handle_;
    next_handle_ += 4;
    handles_.emplace(value, std::move(object));
    if (self != nullptr && self->kernel == this && self->process) handle_owners_[value] = self->process->id;
    return reinterpret_cast<HANDLE>(value);
}

bool Kernel::CloseHandleOn(SimThread& self, HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        Lock lock(mutex_);
        auto it = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == handles_.end()) return false;
        object = std::move(it->second);
        handles_.erase(it);
        handle_owners_.erase(reinterpret_cast<std::uintptr_t>(handle));
    }
    // The last reference held by a handle: the object's close hook runs on
    // the closing thread, outside every kernel lock.
    if (object.use_count() == 1) object->OnCloseHandle(self);
    return true;
}

void Kernel::EndProcess(ProcessObject& process, DWORD exit_code) {
    Lock lock(mutex_);
    process.exit_code = exit_code;
    process.finished = true;
    std::vector<SimThread*> waiters = process.waiters;
    for (SimThread* waiter : waiters) WakeThread(*waiter, WAIT_OBJECT_0);
}

void Kernel::CloseHandlesOf(SimThread& self, std::uint32_t process_id) {
    std::vector<std::uintptr_t> owned;
    {
        Lock lock(mutex_);
        for (const auto& [value, owner] : handle_owners_) {
            if (owner == process_id) owned.push_back(value);
        }
    }
    for (std::uintptr_t value : owned) CloseHandleOn(self, reinterpret_cast<HANDLE>(value));
}

std::shared_ptr<KernelObject> Kernel::Lookup(HANDLE handle) const {
    Lock lock(mutex_);
    auto it = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == handles_.end() ? nullptr : it->second;
}

std::shared_ptr<EventObject> Kernel::CreateEvent(bool manual, bool initial) {
    return std::make_shared<EventObject>(*this, manual, initial,
                                         "event #" + std::to_string(NextObjectSerial()));
}

CriticalSectionObject* Kernel::CreateSection() {
    auto section = std::make_unique<CriticalSectionObject>(
        *this, "critical section #" + std::to_string(NextObjectSerial()));
    CriticalSectionObject* result = section.get();
    Lock lock(mutex_);
    sections_.emplace(result, std::move(section));
    return result;
}

CriticalSectionObject* Kernel::FindSection(void* implementation) const {
    Lock lock(mutex_);
    auto it = sections_.find(implementation);
    return it == sections_.end() ? nullptr : it->second.get();
}

std::size_t Kernel::HeldSections() const {
    Lock lock(mutex_);
    return static_cast<std::size_t>(std::count_if(sections_.begin(), sections_.end(), [](const auto& entry) {
        return entry.second->owner_thread != nullptr;
    }));
}

std::size_t Kernel::OpenHandles() const {
    Lock lock(mutex_);
    return handles_.size();
}

void Kernel::DeleteSection(CriticalSectionObject* section) {
    std::unique_ptr<CriticalSectionObject> doomed;
    Lock lock(mutex_);
    auto it = sections_.find(section);
    if (it == sections_.end()) return;
    if (!it->second->waiters.empty()) {
        Fatal(it->second->label + " deleted while threads wait for it");
    }
    doomed = std::move(it->second);
    sections_.erase(it);
    lock.unlock();
}

// ---- Devices ---------------------------------------------------------------------

void Kernel::SetDeviceOpener(DeviceOpener opener) {
    std::lock_guard<std::mutex> guard(device_mutex_);
    device_opener_ = std::move(opener);
}

HANDLE Kernel::OpenDevice(SimThread& self, const WCHAR* name, DWORD access, DWORD share, DWORD* error) {
    DeviceOpener opener;
    {
        std::lock_guard<std::mutex> guard(device_mutex_);
        opener = device_opener_;
    }
    if (!opener) {
        if (error != nullptr) *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return opener(self, name, access, share, error);
}

// ---- Hardware events --------------------------------------------------------

Kernel::EventId Kernel::ScheduleEvent(Micros when, std::function<void()> action) {
    Lock lock(mutex_);
    DeadlineKey key{std::max(when, now_.load()), ++deadline_sequence_};
    deadlines_.emplace(key, Deadline{nullptr, std::move(action)});
    EventId id = key.second;
    scheduled_.emplace(id, key);
    return id;
}

void Kernel::CancelScheduled(EventId id) {
    std::function<void()> doomed;
    Lock lock(mutex_);
    auto it = scheduled_.find(id);
    if (it == scheduled_.end()) return;
    auto entry = deadlines_.find(it->second);
    if (entry != deadlines_.end()) {
        doomed = std::move(entry->second.action);
        deadlines_.erase(entry);
    }
    scheduled_.erase(it);
    lock.unlock();
}

// ---- Register access --------------------------------------------------------------

Micros Kernel::BurstClock(SimThread& self) {
    if (!self.bus_clock_read) {
        self.bus_clock = Now();
        self.bus_clock_read = true;
    }
    return self.bus_clock;
}

void Kernel::EndReadBurst() { slot_->EndReadBurst(); }

}  // namespace handheld
