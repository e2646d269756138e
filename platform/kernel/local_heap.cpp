#include "platform/kernel/local_heap.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/kernel/kernel.h"

namespace handheld {

namespace {

// Address space only, never committed until used. A 32-bit process has 4 GiB
// of address space in all (the handheld gave a process far less): there the
// region is 256 MiB, leaving room for the process's own libraries and threads
// and for the next handheld a test makes.
constexpr std::size_t kHeapRegionBytes =
    sizeof(void*) >= 8 ? std::size_t{1} << 32 : std::size_t{1} << 28;
// Under a limit of the process's address space (ulimit -v) the region takes a
// quarter of it at most, so that the host's own threads, libraries and
// buffers still fit; a handheld's whole memory was far smaller than that.
constexpr std::size_t kShareOfLimit = 4;

std::size_t RegionBytes() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kHeapRegionBytes;
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t share = static_cast<std::size_t>(limit.rlim_cur) / kShareOfLimit / page * page;
    return std::min(kHeapRegionBytes, share);
}

}  // namespace

LocalHeap::LocalHeap(Kernel& kernel) {
    heap_region_size_ = RegionBytes();
    heap_region_ = heap_region_size_ == 0 ? MAP_FAILED
                                          : mmap(nullptr, heap_region_size_, PROT_NONE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (heap_region_ == MAP_FAILED) {
        const int error = heap_region_size_ == 0 ? ENOMEM : errno;
        throw std::runtime_error("the handheld's local heap cannot reserve " + std::to_string(heap_region_size_ >> 20) +
                                 " MiB of address space: " + std::strerror(error) +
                                 " (is the address space limited, ulimit -v?)");
    }
    // The whole region, freed blocks too: LocalFree names its block after
    // the block has gone, and a block's address is never handed out again.
    const auto start = reinterpret_cast<std::uintptr_t>(heap_region_);
    const std::uintptr_t end = start + heap_region_size_;
    kernel.AddMemoryOwner([start, end](std::uintptr_t address) { return address >= start && address < end; });
}

LocalHeap::~LocalHeap() {
    {
        std::lock_guard<std::mutex> guard(heap_mutex_);
        allocations_.clear();
    }
    munmap(heap_region_, heap_region_size_);
}

// Fresh pages read as zero, so every block is zeroed whether asked or not.
void* LocalHeap::Allocate(std::size_t bytes, bool /*zero*/) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (bytes > heap_region_size_ / 2) return nullptr;
    const std::size_t size = (std::max<std::size_t>(bytes, 1) + page - 1) / page * page;
    std::lock_guard<std::mutex> guard(heap_mutex_);
    bool started_over = false;
    for (;;) {
        if (heap_next_ + size > heap_region_size_) {
            if (started_over) return nullptr;  // no gap of that size is left
            heap_next_ = 0;
            started_over = true;
        }
        auto* base = static_cast<std::uint8_t*>(heap_region_);
        std::uint8_t* memory = base + heap_next_;
        // Once started over, blocks still in use lie ahead: skip past them.
        auto later = allocations_.lower_bound(memory);
        if (later != allocations_.end() && static_cast<std::uint8_t*>(later->first) < memory + size) {
            heap_next_ = static_cast<std::size_t>(static_cast<std::uint8_t*>(later->first) - base) + later->second;
            continue;
        }
        if (mprotect(memory, size, PROT_READ | PROT_WRITE) != 0) return nullptr;
        heap_next_ += size;
        allocations_.emplace(memory, size);
        return memory;
    }
}

bool LocalHeap::Free(void* memory) {
    std::lock_guard<std::mutex> guard(heap_mutex_);
    auto it = allocations_.find(memory);
    if (it == allocations_.end()) return false;
    // The pages go back to the host and fault on any later access.
    madvise(it->first, it->second, MADV_DONTNEED);
    mprotect(it->first, it->second, PROT_NONE);
    allocations_.erase(it);
    return true;
}

std::size_t LocalHeap::LiveAllocations() const {
    std::lock_guard<std::mutex> guard(heap_mutex_);
    return allocations_.size();
}

}  // namespace handheld
