// A simulated handheld: its threads and clock, its card slot, its call log.
// Tests and the emulator create as many as they like; destroying one ends all
// of its threads.
#ifndef HANDHELD_HANDHELD_H
#define HANDHELD_HANDHELD_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "handheld/slot.h"
#include "handheld/time.h"

namespace handheld {

// Serial: one handheld thread runs at a time, as on the device's single
// processor. Concurrent: every ready thread runs at once on the host, for
// stress tests of the product's locking.
enum class Execution { kSerial, kConcurrent };

// Virtual: work takes no handheld time and the clock jumps to the next
// deadline when no thread is ready. Real time: the clock follows the host's.
enum class ClockMode { kVirtual, kRealTime };

struct Options {
    Execution execution = Execution::kSerial;
    ClockMode clock = ClockMode::kVirtual;
    bool record_calls = true;
};

constexpr int kNormalPriority = CE_THREAD_PRIORITY_NORMAL;

struct CallRecord {
    Micros time = 0;
    std::string thread;
    std::string function;
    std::string arguments;
    std::string result;
};

// Thrown on the driving thread when the handheld can never make progress
// again: no thread ready, no deadline, and the awaited condition unmet.
class DeadlockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Kernel;

class Handheld {
public:
    explicit Handheld(Options options = {});
    ~Handheld();
    Handheld(const Handheld&) = delete;
    Handheld& operator=(const Handheld&) = delete;

    // ---- Clock and driving --------------------------------------------------
    Micros Now() const;
    // Lets `duration` of handheld time pass; returns once no thread is ready
    // at the new time.
    void RunFor(Micros duration);
    // Runs every ready thread until all are blocked, without moving the clock.
    void RunUntilIdle();
    // Drives the handheld until `done` holds (checked whenever it is idle) or
    // `limit` of handheld time has passed; returns whether `done` held.
    bool RunUntil(const std::function<bool()>& done, Micros limit = kForever);
    // Runs `body` on a new handheld thread and drives the handheld until the
    // thread ends. Throws DeadlockError when it can never end; rethrows an
    // exception that escaped `body`.
    void Run(std::function<void()> body, int priority = kNormalPriority,
             std::string name = "test");

    // ---- Threads started by the platform itself ------------------------------
    std::uint32_t StartThread(std::string name, int priority, std::function<void()> body);
    bool ThreadFinished(std::uint32_t id) const;
    std::size_t LiveThreads() const;
    // One line per thread that has not ended: name, priority, state, wait.
    std::string DescribeThreads() const;

    // ---- Hardware events ----------------------------------------------------
    using EventId = SlotBus::EventId;
    EventId ScheduleAt(Micros when, std::function<void()> action);
    void CancelScheduled(EventId id);

    // ---- Card slot ----------------------------------------------------------
    void InsertCard(SlotDevice& device);
    void RemoveCard();
    bool CardPresent() const;
    // Maps `size` bytes of card memory from `card_offset` at a host address in
    // a reserved region that faults on direct access; reach it with
    // READ_REGISTER_USHORT / WRITE_REGISTER_USHORT only.
    volatile USHORT* MapCardWindow(std::uint32_t card_offset, std::uint32_t size);
    void UnmapCardWindow(volatile USHORT* base);
    // Called from the driving thread whenever the card moves its interrupt line.
    void SetInterruptHandler(std::function<void(bool asserted)> handler);

    // ---- Failure injection ----------------------------------------------------
    // Makes the next `times` calls of `function` (every call when negative)
    // fail with `error`, in whatever way that function reports failure.
    void FailCall(const std::string& function, DWORD error, int times = -1);
    void ClearFailures();

    // ---- Call log -------------------------------------------------------------
    std::vector<CallRecord> CallLog() const;
    void ClearCallLog();
    void SetCallListener(std::function<void(const CallRecord&)> listener);

    // ---- Accounting -----------------------------------------------------------
    std::size_t LiveKernelObjects() const;
    std::size_t LiveLocalAllocations() const;

    Kernel& kernel() { return *kernel_; }

private:
    std::unique_ptr<Kernel> kernel_;
};

}  // namespace handheld

#endif
