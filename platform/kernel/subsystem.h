// The base of every per-handheld component (windows, display, Card Services,
// the local heap, the card slot, ...). The kernel owns them: each is created
// once, on first use through Kernel::Get<T>() or by the kernel's own
// constructor, and all are destroyed after every thread of the handheld has
// ended, in the reverse order of their creation.
#ifndef HANDHELD_KERNEL_SUBSYSTEM_H
#define HANDHELD_KERNEL_SUBSYSTEM_H

namespace handheld {

struct Subsystem {
    virtual ~Subsystem() = default;
};

}  // namespace handheld

#endif
