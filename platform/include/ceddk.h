// Register access of a mapped card window. Every access is one bus cycle to
// the card behind the window; none is cached, merged or reordered.
#ifndef HANDHELD_CEDDK_H
#define HANDHELD_CEDDK_H

#include <windows.h>

// The platform's own record, not for product code: reads of one register that
// the card answered ahead, served to the calling thread until its next other
// access or platform call ends them and tells the card how many were taken.
// Only ever open in serial execution, for the one thread that runs; all null
// otherwise. Initial-exec thread storage: a look-up is one load relative to
// the thread pointer, with no call (the platform library is loaded with the
// program, never later).
typedef struct HandheldReadBurst {
    volatile USHORT* address;  // the register served
    const USHORT* next;
    const USHORT* end;
    const USHORT* first;
    UINT32 card_offset;
} HandheldReadBurst;

#ifdef __cplusplus
extern "C" {
#endif

extern __thread HandheldReadBurst handheld_read_burst
    __attribute__((tls_model("initial-exec"), visibility("default")));

// One bus cycle of a read that no open burst serves.
__attribute__((visibility("default"))) USHORT HandheldReadRegisterCycle(volatile USHORT* reg);

#ifdef __cplusplus
// A read the open burst serves is taken in the caller, with no call: the same
// bus cycle, at the same bus time, as one made out of line, and it needs no
// preemption check (only a platform call or the idle driving thread can make
// another thread ready while this one runs).
__attribute__((visibility("default"), always_inline)) inline USHORT
READ_REGISTER_USHORT(volatile USHORT* reg) {
    HandheldReadBurst* burst = &handheld_read_burst;
    if (__builtin_expect(reg == burst->address && burst->next != burst->end, 1)) return *burst->next++;
    return HandheldReadRegisterCycle(reg);
}
#else
__attribute__((visibility("default"))) USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
#endif

__attribute__((visibility("default"))) void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
// `count` reads of the one register `reg` into `buffer`, each its own bus
// cycle, as many READ_REGISTER_USHORT calls would make them.
__attribute__((visibility("default"))) void READ_REGISTER_BUFFER_USHORT(volatile USHORT* reg, USHORT* buffer,
                                                                      ULONG count);

#ifdef __cplusplus
}
#endif

#endif
