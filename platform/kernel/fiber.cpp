#include "fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define HANDHELD_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HANDHELD_FIBER_ASAN 1
#endif
#endif

#ifdef HANDHELD_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace handheld {

[[noreturn]] void Fatal(const std::string& message);  // kernel.h

#ifndef HANDHELD_NO_FIBERS

extern "C" {
// Saves the callee-saved registers and the floating-point control words on
// the running stack, stores its stack pointer in *save and resumes the stack
// whose pointer is `resume`.
void handheld_fiber_switch(void** save, void* resume);
// Where a new stack is first resumed: calls the entry held in callee-saved
// registers with its argument. The entry never returns.
void handheld_fiber_start();
}

// The saved frame, from the stack pointer up: MXCSR and the x87 control
// word (one 8-byte slot), the callee-saved registers in the order the switch
// pops them, the return address.
#if defined(__x86_64__)
asm(R"(
    .text
    .p2align 4
    .globl handheld_fiber_switch
    .hidden handheld_fiber_switch
    .type handheld_fiber_switch, @function
handheld_fiber_switch:
    .cfi_startproc
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size handheld_fiber_switch, .-handheld_fiber_switch

    .p2align 4
    .globl handheld_fiber_start
    .hidden handheld_fiber_start
    .type handheld_fiber_start, @function
handheld_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r13, %rdi
    callq *%r12
    ud2
    .cfi_endproc
    .size handheld_fiber_start, .-handheld_fiber_start
)");
constexpr int kSavedRegisters = 6;  // rbp rbx r12 r13 r14 r15
constexpr int kEntrySlot = 3;       // r12, counted from the first popped (r15)
constexpr int kArgumentSlot = 2;    // r13
#elif defined(__i386__)
asm(R"(
    .text
    .p2align 4
    .globl handheld_fiber_switch
    .hidden handheld_fiber_switch
    .type handheld_fiber_switch, @function
handheld_fiber_switch:
    .cfi_startproc
    movl 4(%esp), %eax
    movl 8(%esp), %edx
    pushl %ebp
    .cfi_adjust_cfa_offset 4
    pushl %ebx
    .cfi_adjust_cfa_offset 4
    pushl %esi
    .cfi_adjust_cfa_offset 4
    pushl %edi
    .cfi_adjust_cfa_offset 4
    subl $8, %esp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%esp)
    fnstcw 4(%esp)
    movl %esp, (%eax)
    movl %edx, %esp
    ldmxcsr (%esp)
    fldcw 4(%esp)
    addl $8, %esp
    .cfi_adjust_cfa_offset -8
    popl %edi
    .cfi_adjust_cfa_offset -4
    popl %esi
    .cfi_adjust_cfa_offset -4
    popl %ebx
    .cfi_adjust_cfa_offset -4
    popl %ebp
    .cfi_adjust_cfa_offset -4
    ret
    .cfi_endproc
    .size handheld_fiber_switch, .-handheld_fiber_switch

    .p2align 4
    .globl handheld_fiber_start
    .hidden handheld_fiber_start
    .type handheld_fiber_start, @function
handheld_fiber_start:
    .cfi_startproc
    .cfi_undefined eip
    subl $12, %esp
    pushl %esi
    call *%ebx
    ud2
    .cfi_endproc
    .size handheld_fiber_start, .-handheld_fiber_start
)");
constexpr int kSavedRegisters = 4;  // ebp ebx esi edi
constexpr int kEntrySlot = 2;       // ebx, counted from the first popped (edi)
constexpr int kArgumentSlot = 1;    // esi
#endif

namespace {

// The control words a new stack starts with: every floating-point exception
// masked, round to nearest (the host's defaults at program start).
constexpr std::uint32_t kDefaultMxcsr = 0x1F80;
constexpr std::uint16_t kDefaultX87Control = 0x037F;

struct ExceptionsRecord {  // the C++ runtime's own layout of the same
    void* caught;
    unsigned int uncaught;
};

ExceptionsRecord& RuntimeExceptions() {
    return *reinterpret_cast<ExceptionsRecord*>(abi::__cxa_get_globals());
}

void Save(FiberContext& context) {
    const ExceptionsRecord& record = RuntimeExceptions();
    context.exceptions = {record.caught, record.uncaught};
    context.error_number = errno;
}

void Restore(const FiberContext& context) {
    ExceptionsRecord& record = RuntimeExceptions();
    record.caught = context.exceptions.caught;
    record.uncaught = context.exceptions.uncaught;
    errno = context.error_number;
}

}  // namespace

Fiber::Fiber(std::size_t size, void (*entry)(void*), void* argument) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    mapping_size_ = size + page;
    mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                    -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        Fatal("no host memory for a handheld thread's stack");
    }
    if (mprotect(mapping_, page, PROT_NONE) != 0) Fatal("a handheld thread's stack gets no guard page");
    begin_ = reinterpret_cast<std::uintptr_t>(mapping_) + page;
    end_ = begin_ + size;
    context_.stack_bottom = reinterpret_cast<const void*>(begin_);
    context_.stack_size = size;

    // The frame the first switch to this stack pops: 16-byte aligned where
    // the start routine calls the entry, as the host's calling convention
    // wants; a zero frame pointer ends every walk of the stack there.
    const std::uintptr_t top = end_ - 16;
    const std::size_t words = 8 / sizeof(void*) + kSavedRegisters + 1;
    auto* frame = reinterpret_cast<std::uintptr_t*>(top - words * sizeof(void*));
    std::memset(frame, 0, words * sizeof(void*));
    const std::uint64_t controls = kDefaultMxcsr | (std::uint64_t{kDefaultX87Control} << 32);
    std::memcpy(frame, &controls, 8);
    std::uintptr_t* registers = frame + 8 / sizeof(void*);
    registers[kEntrySlot] = reinterpret_cast<std::uintptr_t>(entry);
    registers[kArgumentSlot] = reinterpret_cast<std::uintptr_t>(argument);
    registers[kSavedRegisters] = reinterpret_cast<std::uintptr_t>(&handheld_fiber_start);
    context_.stack_pointer = frame;
}

Fiber::~Fiber() {
    if (mapping_ == nullptr) return;
#ifdef HANDHELD_FIBER_ASAN
    // The frames a finished thread left on its stack keep their poisoned
    // guards in the shadow; the next mapping at these addresses must not.
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(begin_), end_ - begin_);
#endif
    munmap(mapping_, mapping_size_);
}

void SwitchFiber(FiberContext& from, FiberContext& to, bool from_ends) {
    Save(from);
    to.resumed_by = &from;
#ifdef HANDHELD_FIBER_ASAN
    __sanitizer_start_switch_fiber(from_ends ? nullptr : &from.fake_stack, to.stack_bottom, to.stack_size);
#else
    (void)from_ends;
#endif
    handheld_fiber_switch(&from.stack_pointer, to.stack_pointer);
    // Resumed.
#ifdef HANDHELD_FIBER_ASAN
    FiberContext& previous = *from.resumed_by;
    __sanitizer_finish_switch_fiber(from.fake_stack, &previous.stack_bottom, &previous.stack_size);
#endif
    Restore(from);
}

void FiberStarted(FiberContext& self) {
#ifdef HANDHELD_FIBER_ASAN
    FiberContext& previous = *self.resumed_by;
    __sanitizer_finish_switch_fiber(nullptr, &previous.stack_bottom, &previous.stack_size);
#endif
    Restore(self);
}

#else  // no fibers: the kernel keeps every handheld thread a host thread

Fiber::Fiber(std::size_t, void (*)(void*), void*) { Fatal("no user-level context switch on this host"); }
Fiber::~Fiber() = default;
void SwitchFiber(FiberContext&, FiberContext&, bool) { Fatal("no user-level context switch on this host"); }
void FiberStarted(FiberContext&) {}

#endif

}  // namespace handheld
