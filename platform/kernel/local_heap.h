// The handheld's local heap (LocalAlloc, LocalFree): whole pages of a region
// reserved when the handheld is made, handed out in order and never again
// after LocalFree (their memory goes back to the host and they fault on
// access), so every LocalAlloc has an address of its own: traces, which name
// host addresses by the order in which they first appear, do not depend on the
// host allocator. The region starts over at its beginning once used up.
// It is 4 GiB of address space (no memory until used; 256 MiB in a 32-bit
// process), or a quarter of the process's address-space limit when that is
// smaller; a region that cannot be
// reserved is a std::runtime_error from the handheld's construction.
//
// The kernel creates the heap at its construction, before any other
// component, so that it outlives every component that holds a block of it.
#ifndef HANDHELD_KERNEL_LOCAL_HEAP_H
#define HANDHELD_KERNEL_LOCAL_HEAP_H

#include <cstddef>
#include <map>
#include <mutex>

#include "platform/kernel/subsystem.h"

namespace handheld {

class Kernel;

class LocalHeap final : public Subsystem {
public:
    explicit LocalHeap(Kernel& kernel);
    ~LocalHeap() override;
    LocalHeap(const LocalHeap&) = delete;
    LocalHeap& operator=(const LocalHeap&) = delete;

    // A zeroed block of at least `bytes` (fresh pages read as zero, so `zero`
    // changes nothing), or null when no gap of that size is left.
    void* Allocate(std::size_t bytes, bool zero);
    // False for a pointer the heap did not hand out, or one already freed.
    bool Free(void* memory);
    std::size_t LiveAllocations() const;

private:
    mutable std::mutex heap_mutex_;
    std::map<void*, std::size_t> allocations_;  // live: block -> bytes mapped
    void* heap_region_ = nullptr;
    std::size_t heap_region_size_ = 0;
    std::size_t heap_next_ = 0;  // offset of the next block
};

}  // namespace handheld

#endif
