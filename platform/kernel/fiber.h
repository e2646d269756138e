// User-level context switches: a stack of its own for each handheld thread,
// and a switch between stacks that stays on the one host thread, with no
// system call and no host scheduler in between. Serial execution runs every
// handheld thread of a handheld this way on the host thread that drives it
// (see kernel.h).
//
// A switch saves the callee-saved registers and the floating-point control
// words on the running stack and resumes the other stack where it last
// switched away. What the host keeps per thread and a handheld thread may
// rely on across a switch is saved and restored with it: `errno` and the C++
// runtime's record of the exceptions being handled. (The kernel swaps its own
// thread storage, the current thread and its read burst, around the switch.)
//
// Where there is no switch for the host's processor (kFibers false), and
// under ThreadSanitizer, whose thread model knows no stacks that change
// hands, every handheld thread stays a host thread.
#ifndef HANDHELD_KERNEL_FIBER_H
#define HANDHELD_KERNEL_FIBER_H

#include <cstddef>
#include <cstdint>

namespace handheld {

#if !(defined(__x86_64__) || defined(__i386__)) || defined(__SANITIZE_THREAD__)
#define HANDHELD_NO_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HANDHELD_NO_FIBERS 1
#endif
#endif

#ifdef HANDHELD_NO_FIBERS
inline constexpr bool kFibers = false;
#else
inline constexpr bool kFibers = true;
#endif

// Where a stack stopped, and the host thread storage it had then.
struct FiberContext {
    void* stack_pointer = nullptr;  // the saved registers lie just above it
    // The C++ runtime's exceptions in hand (libstdc++'s and libc++abi's
    // per-thread record: the chain of caught exceptions, the count of those
    // thrown and not yet caught).
    struct Exceptions {
        void* caught = nullptr;
        unsigned int uncaught = 0;
    } exceptions;
    int error_number = 0;  // errno
    // The stack's range and AddressSanitizer's record of it. The driving
    // thread's own range is learnt on its first switch.
    const void* stack_bottom = nullptr;
    std::size_t stack_size = 0;
    void* fake_stack = nullptr;
    FiberContext* resumed_by = nullptr;  // the context that switched to this one last
};

// A stack of its own, with a guard page below it (stacks grow down): a thread
// that overruns its stack faults at once instead of writing over other memory.
class Fiber {
public:
    // `entry(argument)` runs on the new stack the first time it is switched
    // to; it never returns (it ends with a switch for good, SwitchFiber's
    // `from_ends`). `size` is rounded up to whole pages.
    Fiber(std::size_t size, void (*entry)(void*), void* argument);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    FiberContext& context() { return context_; }
    // The usable stack: [begin, end).
    std::uintptr_t begin() const { return begin_; }
    std::uintptr_t end() const { return end_; }

private:
    void* mapping_ = nullptr;
    std::size_t mapping_size_ = 0;
    std::uintptr_t begin_ = 0;
    std::uintptr_t end_ = 0;
    FiberContext context_;
};

// Saves the running context in `from` and resumes `to`; returns when some
// context switches back to `from`. With `from_ends` the running context never
// resumes, and its stack may be freed once `to` runs.
void SwitchFiber(FiberContext& from, FiberContext& to, bool from_ends = false);

// The first thing a fiber's entry does, on its new stack.
void FiberStarted(FiberContext& self);

}  // namespace handheld

#endif
