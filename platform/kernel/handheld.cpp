/*
 * Puts a public interface over one owned Kernel: calls go straight to it or to a component fetched
 * by type with Get. The run methods turn a duration into an absolute target and hand it to
 * Kernel::Drive, which runs threads, fires deadlines and moves the clock. In serial execution,
 * StartThread and ScheduleAt only queue work, so a run method must follow them. Drive aborts when
 * called from one of the handheld's own threads.
 */
#include "handheld/handheld.h"

#include <limits>

#include "kernel.h"
#include "platform/kernel/call_log.h"
#include "platform/kernel/card_slot.h"
#include "platform/kernel/failure_injection.h"
#include "platform/kernel/local_heap.h"

namespace handheld {

Handheld::Handheld(Options options) : kernel_(std::make_unique<Kernel>(options)) {}

// Destroying the kernel unwinds threads that have not finished, so whatever their bodies refer to
// must still exist here.
Handheld::~Handheld() = default;

Micros Handheld::Now() const { return kernel_->Now(); }

void Handheld::RunFor(Micros duration) {
    Micros now = kernel_->Now();
    // Subtracting first keeps now + duration from overflowing: at 100, a duration of kForever - 50
    // exceeds kForever - 100 and is capped. The cap is kForever - 1 because Drive takes kForever
    // as no time limit.
    Micros target = duration >= kForever - now ? kForever - 1 : now + duration;
    kernel_->Drive(target, nullptr);
}

// An absolute time, covering thread timeouts and scheduled events alike; kForever when there are
// none.
Micros Handheld::NextDeadline() const { return kernel_->NextDeadline(); }

// With a clock that follows the host, the final wait ends `lead` early, yet the clock is set to
// the full target: from 0, 10000 with a lead of 2000 returns near 8000 and shows 10000. Deadlines
// on the way are still awaited in full.
void Handheld::RunAhead(Micros duration, Micros lead) {
    Micros now = kernel_->Now();
    Micros target = duration >= kForever - now ? kForever - 1 : now + duration;
    kernel_->Drive(target, nullptr, lead);
}

void Handheld::RunUntilIdle() { kernel_->Drive(kernel_->Now(), nullptr); }

bool Handheld::RunUntil(const std::function<bool()>& done, Micros limit) {
    Micros now = kernel_->Now();
    // Capped at kForever itself, unlike RunFor: Drive then throws DeadlockError once nothing can
    // wake a thread and `done` is still false. A pause also ends the run, with false.
    Micros target = limit >= kForever - now ? kForever : now + limit;
    return kernel_->Drive(target, &done);
}

void Handheld::Run(std::function<void()> body, int priority, std::string name) {
    SimThread& thread = kernel_->CreateThread(
        std::move(name), priority,
        [body = std::move(body)] {
            body();
            return DWORD{0};
        },
        false);
    // The id is kept, not the reference, because Drive erases finished threads from its table;
    // ThreadFinished answers true for an id no longer there.
    std::uint32_t id = thread.id;
    std::function<bool()> done = [this, id] { return kernel_->ThreadFinished(id); };
    kernel_->Drive(kForever, &done);
}

void Handheld::Pause(const std::string& reason) { kernel_->Pause(reason); }
PauseState Handheld::Paused() const { return kernel_->Paused(); }
// Only marks the stopped thread as next to run; it goes on in the next run method.
void Handheld::Continue() { kernel_->Continue(); }
void Handheld::SetPauseWatch(std::function<void(const PausePoint&)> watch) {
    kernel_->SetPauseWatch(std::move(watch));
}

std::uint32_t Handheld::StartThread(std::string name, int priority, std::function<void()> body) {
    return kernel_
        ->CreateThread(std::move(name), priority,
                       [body = std::move(body)] {
                           body();
                           return DWORD{0};
                       },
                       false)
        .id;
}

bool Handheld::ThreadFinished(std::uint32_t id) const { return kernel_->ThreadFinished(id); }
std::size_t Handheld::LiveThreads() const { return kernel_->LiveThreads(); }
std::string Handheld::DescribeThreads() const { return kernel_->DescribeThreads(); }

// A time already past is raised to the kernel's stored clock. The action runs on the driving
// thread with the kernel's lock released.
Handheld::EventId Handheld::ScheduleAt(Micros when, std::function<void()> action) {
    return kernel_->ScheduleEvent(when, std::move(action));
}
// Does nothing for an event that has already fired.
void Handheld::CancelScheduled(EventId id) { kernel_->CancelScheduled(id); }

void Handheld::InsertCard(SlotDevice& device) { kernel_->Get<CardSlot>().InsertCard(device); }
void Handheld::RemoveCard() { kernel_->Get<CardSlot>().RemoveCard(); }
bool Handheld::CardPresent() const { return kernel_->Get<CardSlot>().CardPresent(); }
volatile USHORT* Handheld::MapCardWindow(std::uint32_t card_offset, std::uint32_t size) {
    return kernel_->Get<CardSlot>().MapWindow(card_offset, size);
}
void Handheld::UnmapCardWindow(volatile USHORT* base) { kernel_->Get<CardSlot>().UnmapWindow(base); }
void Handheld::SetInterruptHandler(std::function<void(bool)> handler) {
    kernel_->Get<CardSlot>().SetInterruptHandler(std::move(handler));
}

void Handheld::FailCall(const std::string& function, DWORD error, int times, int skip) {
    kernel_->Get<FailureInjection>().FailCall(function, error, times, skip);
}

std::map<std::string, std::uint64_t, std::less<>> Handheld::FailableCalls() {
    return kernel_->Get<FailureInjection>().Calls();
}

void Handheld::ResetFailableCalls() { kernel_->Get<FailureInjection>().ResetCalls(); }

void Handheld::OnFailureTaken(std::function<void(std::string_view, DWORD, std::uint64_t)> taken) {
    kernel_->Get<FailureInjection>().SetTaken(std::move(taken));
}
std::vector<std::string> Handheld::FailableFunctionNames() {
    std::vector<std::string> names;
    for (std::string_view name : FailableFunctions()) names.emplace_back(name);
    return names;
}

std::vector<Handheld::FailureSet> Handheld::FailuresSet() {
    std::vector<FailureSet> set;
    for (const SetFailure& failure : kernel_->Get<FailureInjection>().Failures()) {
        set.push_back(FailureSet{failure.function, failure.error, failure.remaining, failure.skip});
    }
    return set;
}
// ClearFailures, FailWritesAfter and FileRoot are in files.cpp, beside the write limit.

// (Handheld::CallLog hides the component's name inside the class.)
std::vector<CallRecord> Handheld::CallLog() const { return kernel_->Get<handheld::CallLog>().Records(); }
void Handheld::ClearCallLog() { kernel_->Get<handheld::CallLog>().Clear(); }
void Handheld::SetCallRecording(bool keep) { kernel_->Get<handheld::CallLog>().SetCallRecording(keep); }
bool Handheld::RecordingCalls() const { return kernel_->Recording(); }

bool Handheld::HandedOut(std::uint64_t address) const {
    // Where pointers have 32 bits, the cast would turn 0x100001000 into 0x1000 and could match a
    // real block.
    if (address > std::numeric_limits<std::uintptr_t>::max()) return false;
    return kernel_->HandedOut(static_cast<std::uintptr_t>(address));
}
void Handheld::SetCallListener(std::function<void(const CallRecord&)> listener) {
    kernel_->Get<handheld::CallLog>().SetCallListener(std::move(listener));
}

std::size_t Handheld::LiveKernelObjects() const { return kernel_->LiveObjects(); }
std::string Handheld::DescribeKernelObjects() const { return kernel_->DescribeObjects(); }
std::size_t Handheld::LiveLocalAllocations() const { return kernel_->Get<LocalHeap>().LiveAllocations(); }
// A section entered three times by its owner counts once.
std::size_t Handheld::HeldCriticalSections() const { return kernel_->HeldSections(); }
// Counts handles, not objects: two handles to one event count twice.
std::size_t Handheld::OpenHandles() const { return kernel_->OpenHandles(); }
std::size_t Handheld::MappedCardWindows() const { return kernel_->Get<CardSlot>().MappedWindows(); }

}  // namespace handheld
