// The core services the product calls, over the kernel of the calling thread.
#include <ceddk.h>
#include <dlfcn.h>
#include <windows.h>

#include <cstring>

#include "kernel.h"
#include "platform/kernel/card_slot.h"
#include "platform/kernel/local_heap.h"

using handheld::CriticalSectionObject;
using handheld::EventObject;
using handheld::Hex;
using handheld::Kernel;
using handheld::SimThread;
using handheld::ThreadObject;
using handheld::Waitable;
using handheld::Begin;

namespace {

// The pseudo handle of GetCurrentThread.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));


std::string Decimal(std::uint64_t value) { return std::to_string(value); }

std::string Bool(BOOL value) { return value ? "TRUE" : "FALSE"; }

// Resolves the pseudo handle to the caller before any table lookup. It returns null both for an
// unknown handle and for an object of another kind, such as an event, and each caller turns that
// into its own error code. The shared reference from Lookup ends with this function, so the result
// is a bare pointer that keeps nothing alive.
SimThread* ThreadFromHandle(SimThread& self, HANDLE handle) {
    if (handle == kCurrentThread) return &self;
    auto object = self.kernel->Lookup(handle);
    if (!object || object->kind != handheld::KernelObject::Kind::kThread) return nullptr;
    // The kind test above is what makes this unchecked cast valid.
    return static_cast<ThreadObject*>(object.get())->thread;
}

// Names a thread after its start routine where the host can tell it.
std::string ThreadName(LPTHREAD_START_ROUTINE start) {
    Dl_info info{};
    // dladdr can succeed by finding the module yet leave dli_sname null, as for a routine with no
    // exported symbol, so both tests are needed before the name is read. Either miss gives an
    // empty name.
    if (dladdr(reinterpret_cast<void*>(start), &info) != 0 && info.dli_sname != nullptr) {
        return info.dli_sname;
    }
    return "";
}

}  // namespace

// ---- Waiting ---------------------------------------------------------------

HANDHELD_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    SimThread& self = Begin("WaitForSingleObject");
    Kernel& kernel = *self.kernel;
    // The cast yields null both for an unknown handle and for an object that cannot be waited on,
    // so the two share ERROR_INVALID_HANDLE. The shared pointer also keeps the object alive
    // through the wait, even if another thread closes the handle meanwhile.
    auto object = std::dynamic_pointer_cast<Waitable>(kernel.Lookup(handle));
    DWORD result;
    if (!object) {
        self.last_error = ERROR_INVALID_HANDLE;
        result = WAIT_FAILED;
    } else {
        result = kernel.Wait(self, object, milliseconds);
    }
    // Logged after the wait because the entry carries the result, so whatever other threads log
    // during the wait comes first.
    if (kernel.Recording()) {
        kernel.LogCall(&self, "WaitForSingleObject",
                       Hex(reinterpret_cast<uintptr_t>(handle)) + ", " +
                           (milliseconds == INFINITE ? std::string("INFINITE") : Decimal(milliseconds)),
                       Hex(result));
    }
    return result;
}

HANDHELD_API void WINAPI Sleep(DWORD milliseconds) {
    SimThread& self = Begin("Sleep");
    // Logged before sleeping, so the entry marks the start of the sleep and not its end.
    if (self.kernel->Recording()) self.kernel->LogCall(&self, "Sleep", Decimal(milliseconds), "");
    self.kernel->SleepFor(self, milliseconds);
}

HANDHELD_API DWORD WINAPI GetTickCount(void) {
    SimThread& self = Begin("GetTickCount");
    // Now counts microseconds, so 5,000,999 gives 5000 ms. The cast keeps the low 32 bits and the
    // count wraps to 0 after about 49.7 days. Intervals must therefore be taken by unsigned
    // subtraction: from 4294967290 to 4 is 10 ms.
    return static_cast<DWORD>(self.kernel->Now() / 1000);
}

HANDHELD_API BOOL WINAPI CloseHandle(HANDLE handle) {
    SimThread& self = Begin("CloseHandle");
    BOOL result = self.kernel->CloseHandleOn(self, handle) ? TRUE : FALSE;
    // Only a failure writes last_error; after a success this function leaves the earlier value in
    // place.
    if (!result) self.last_error = ERROR_INVALID_HANDLE;
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "CloseHandle", Hex(reinterpret_cast<uintptr_t>(handle)), Bool(result));
    }
    return result;
}

// ---- Events ------------------------------------------------------------------

HANDHELD_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                                        LPCWSTR name) {
    SimThread& self = Begin("CreateEventW");
    Kernel& kernel = *self.kernel;
    HANDLE handle = nullptr;
    DWORD error = 0;
    // When TakeFailure returns true, the call fails with the code it left in error. No event is
    // created and the handle stays null, but the call is still logged below.
    if (kernel.TakeFailure("CreateEventW", &error)) {
        self.last_error = error;
    } else {
        // Any nonzero BOOL counts as true, so a manualReset of 2 makes a manual-reset event just
        // as TRUE does.
        handle = kernel.AddHandle(kernel.CreateEvent(manualReset != FALSE, initialState != FALSE));
    }
    if (kernel.Recording()) {
        kernel.LogCall(&self, "CreateEventW",
                       "null, " + Bool(manualReset) + ", " + Bool(initialState) + ", " +
                           handheld::Narrow(name),
                       Hex(reinterpret_cast<uintptr_t>(handle)));
    }
    return handle;
}

HANDHELD_API BOOL WINAPI EventModify(HANDLE event, DWORD function) {
    SimThread& self = Begin("EventModify");
    Kernel& kernel = *self.kernel;
    // This shared reference must last until SetEventState returns: a woken thread may run inside
    // that call and close the handle, and the event has to survive it.
    auto object = kernel.Lookup(event);
    BOOL result = FALSE;
    // A wrong handle, an object of another kind and an unknown function code all take the same
    // failure path, and no event changes state.
    if (object && object->kind == handheld::KernelObject::Kind::kEvent &&
        (function == EVENT_SET || function == EVENT_RESET || function == EVENT_PULSE)) {
        // Logged before the change takes effect: a woken thread of higher
        // priority runs before this call returns.
        if (kernel.Recording()) {
            kernel.LogCall(&self, "EventModify",
                           Hex(reinterpret_cast<uintptr_t>(event)) + ", " + Decimal(function), "TRUE");
        }
        kernel.SetEventState(&self, static_cast<EventObject&>(*object), function);
        result = TRUE;
    } else {
        self.last_error = ERROR_INVALID_HANDLE;
        if (kernel.Recording()) {
            kernel.LogCall(&self, "EventModify",
                           Hex(reinterpret_cast<uintptr_t>(event)) + ", " + Decimal(function), "FALSE");
        }
    }
    return result;
}

// ---- Critical sections ---------------------------------------------------

HANDHELD_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    SimThread& self = Begin("InitializeCriticalSection");
    // The clearing must come first, since it would otherwise wipe the implementation pointer
    // stored on the next line.
    std::memset(section, 0, sizeof *section);
    section->implementation = self.kernel->CreateSection();
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "InitializeCriticalSection", Hex(reinterpret_cast<uintptr_t>(section)), "");
    }
}

namespace {
// Turns the caller's structure into the kernel's object for entering and leaving. Those calls
// return void and cannot report an error, so a null section or one that FindSection does not know
// ends the process, with a message naming the calling function. Callers can therefore use the
// reference without a check.
CriticalSectionObject& SectionOf(SimThread& self, LPCRITICAL_SECTION section, const char* function) {
    CriticalSectionObject* object =
        section == nullptr ? nullptr : self.kernel->FindSection(section->implementation);
    if (object == nullptr) {
        std::fprintf(stderr, "handheld: %s on a critical section that is not initialised (%p)\n",
                     function, static_cast<void*>(section));
        std::abort();
    }
    return *object;
}
}  // namespace

HANDHELD_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
    SimThread& self = Begin("DeleteCriticalSection");
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "DeleteCriticalSection", Hex(reinterpret_cast<uintptr_t>(section)), "");
    }
    // Unlike SectionOf, deletion tolerates a null or unknown section and does not abort.
    CriticalSectionObject* object =
        section == nullptr ? nullptr : self.kernel->FindSection(section->implementation);
    if (object != nullptr) self.kernel->DeleteSection(object);
    // Drops the pointer to the deleted object. The structure needs InitializeCriticalSection again
    // before its next use.
    if (section != nullptr) section->implementation = nullptr;
}

HANDHELD_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
    SimThread& self = Begin("EnterCriticalSection");
    CriticalSectionObject& object = SectionOf(self, section, "EnterCriticalSection");
    // The entry records the request, not the ownership: a thread that has to wait appears in the
    // log before it holds the section.
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "EnterCriticalSection", Hex(reinterpret_cast<uintptr_t>(section)), "");
    }
    self.kernel->EnterSection(self, object);
}

HANDHELD_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
    SimThread& self = Begin("LeaveCriticalSection");
    CriticalSectionObject& object = SectionOf(self, section, "LeaveCriticalSection");
    // Logged before the release, so the entry precedes anything a waiting thread logs once it gets
    // the section.
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "LeaveCriticalSection", Hex(reinterpret_cast<uintptr_t>(section)), "");
    }
    self.kernel->LeaveSection(self, object);
}

// ---- Threads -------------------------------------------------------------------

HANDHELD_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, DWORD, LPTHREAD_START_ROUTINE start,
                                        LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    SimThread& self = Begin("CreateThread");
    Kernel& kernel = *self.kernel;
    HANDLE handle = nullptr;
    DWORD error = 0;
    // A null start routine is refused first, so such a call never consults TakeFailure.
    if (start == nullptr) {
        self.last_error = ERROR_INVALID_PARAMETER;
    } else if (kernel.TakeFailure("CreateThread", &error)) {
        self.last_error = error;
    } else {
        // The lambda copies start and parameter because the thread may run long after this call's
        // frame is gone. Every thread begins at kNormalPriority; a caller wanting another level
        // uses CeSetThreadPriority, and can create the thread suspended to set it before the first
        // instruction.
        SimThread& thread = kernel.CreateThread(
            ThreadName(start), handheld::kNormalPriority,
            [start, parameter] { return start(parameter); }, true);
        handle = kernel.AddHandle(thread.object);
        // Stored before the thread is resumed, so a new thread that runs before this call returns
        // already finds its id there.
        if (threadId != nullptr) *threadId = thread.id;
        // With CREATE_SUSPENDED the thread waits for a later ResumeThread.
        if ((creationFlags & CREATE_SUSPENDED) == 0) kernel.Resume(thread);
    }
    // Must stay ahead of Enter, so that the creation is logged before the new thread's own calls.
    if (kernel.Recording()) {
        kernel.LogCall(&self, "CreateThread",
                       Hex(reinterpret_cast<uintptr_t>(parameter)) + ", " + Hex(creationFlags),
                       Hex(reinterpret_cast<uintptr_t>(handle)));
    }
    // A new thread that outranks its creator runs at once.
    kernel.Enter(self);
    return handle;
}

HANDHELD_API BOOL WINAPI CeSetThreadPriority(HANDLE thread, int priority) {
    SimThread& self = Begin("CeSetThreadPriority");
    SimThread* target = ThreadFromHandle(self, thread);
    BOOL result = FALSE;
    // Priorities run from 0, the highest, to 255, so -1 and 256 are both refused. A bad handle
    // gives ERROR_INVALID_PARAMETER here, while CeGetThreadPriority reports ERROR_INVALID_HANDLE
    // for it.
    if (target == nullptr || priority < 0 || priority > 255) {
        self.last_error = ERROR_INVALID_PARAMETER;
        if (self.kernel->Recording()) {
            self.kernel->LogCall(&self, "CeSetThreadPriority",
                                 Hex(reinterpret_cast<uintptr_t>(thread)) + ", " + std::to_string(priority),
                                 "FALSE");
        }
    } else {
        // Logged before the change, so the entry stands ahead of anything the new priority sets
        // off.
        if (self.kernel->Recording()) {
            self.kernel->LogCall(&self, "CeSetThreadPriority",
                                 Hex(reinterpret_cast<uintptr_t>(thread)) + ", " + std::to_string(priority),
                                 "TRUE");
        }
        self.kernel->SetPriority(self, *target, priority);
        result = TRUE;
    }
    return result;
}

HANDHELD_API int WINAPI CeGetThreadPriority(HANDLE thread) {
    SimThread& self = Begin("CeGetThreadPriority");
    SimThread* target = ThreadFromHandle(self, thread);
    if (target == nullptr) {
        self.last_error = ERROR_INVALID_HANDLE;
        // Cannot be mistaken for a real priority, since CeSetThreadPriority accepts nothing above
        // 255.
        return 256;  // THREAD_PRIORITY_ERROR_RETURN of the 0 to 255 scale
    }
    return target->priority;
}

HANDHELD_API HANDLE WINAPI GetCurrentThread(void) {
    Begin("GetCurrentThread");
    // A constant, not an entry in the handle table. ThreadFromHandle reads it as whichever thread
    // makes the call, so handing it to another thread makes it mean that other thread.
    return kCurrentThread;
}

HANDHELD_API DWORD WINAPI GetCurrentThreadId(void) { return Begin("GetCurrentThreadId").id; }

HANDHELD_API DWORD WINAPI ResumeThread(HANDLE thread) {
    SimThread& self = Begin("ResumeThread");
    SimThread* target = ThreadFromHandle(self, thread);
    if (target == nullptr) {
        self.last_error = ERROR_INVALID_HANDLE;
        // The failure value, distinct from the 0 and 1 returned below.
        return 0xFFFFFFFFu;
    }
    // Read before Resume, which can move the thread out of kNew. The result stands for the
    // previous suspend count: 1 for a thread still waiting to start, 0 for one already started.
    bool suspended = target->state == SimThread::State::kNew;
    self.kernel->Resume(*target);
    // Gives a resumed thread that outranks the caller its chance to run before this call returns.
    self.kernel->Enter(self);
    return suspended ? 1 : 0;
}

HANDHELD_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    SimThread& self = Begin("GetExitCodeThread");
    auto object = self.kernel->Lookup(thread);
    // A null exitCode is reported as an invalid handle too, and nothing is written on any failure.
    if (!object || object->kind != handheld::KernelObject::Kind::kThread || exitCode == nullptr) {
        self.last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    *exitCode = static_cast<ThreadObject*>(object.get())->exit_code;
    return TRUE;
}

// ---- Last error ------------------------------------------------------------------

HANDHELD_API DWORD WINAPI GetLastError(void) { return Begin("GetLastError").last_error; }

// The value lives in the calling thread's SimThread, so a failure on one thread does not disturb
// what another reads.
HANDHELD_API void WINAPI SetLastError(DWORD error) { Begin("SetLastError").last_error = error; }

// ---- Local heap -------------------------------------------------------------------

HANDHELD_API HLOCAL WINAPI LocalAlloc(UINT flags, UINT bytes) {
    SimThread& self = Begin("LocalAlloc");
    Kernel& kernel = *self.kernel;
    void* memory = nullptr;
    DWORD error = 0;
    if (kernel.TakeFailure("LocalAlloc", &error)) {
        self.last_error = error;
    } else if ((flags & ~static_cast<UINT>(LMEM_ZEROINIT)) != 0) {
        // Any bit besides LMEM_ZEROINIT (0x40) lands here: 0x42, which adds LMEM_MOVEABLE, leaves
        // 2 after the mask and is refused, while 0x40 leaves 0 and passes.
        self.last_error = ERROR_INVALID_PARAMETER;  // only fixed memory exists here
    } else {
        // The heap belongs to the calling thread's kernel, and LocalFree looks for the block in
        // that same heap.
        memory = kernel.Get<handheld::LocalHeap>().Allocate(bytes, (flags & LMEM_ZEROINIT) != 0);
        if (memory == nullptr) self.last_error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (kernel.Recording()) {
        // The entry says only whether memory was returned, so it does not vary with the address.
        kernel.LogCall(&self, "LocalAlloc", Hex(flags) + ", " + std::to_string(bytes),
                       memory ? "memory" : "null");
    }
    return memory;
}

HANDHELD_API HLOCAL WINAPI LocalFree(HLOCAL memory) {
    SimThread& self = Begin("LocalFree");
    HLOCAL result = nullptr;
    // Null is accepted as a successful no-op and never reaches the heap. Success returns null; a
    // block the heap does not accept is handed back to the caller as the sign of failure.
    if (memory != nullptr && !self.kernel->Get<handheld::LocalHeap>().Free(memory)) {
        self.last_error = ERROR_INVALID_HANDLE;
        result = memory;
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "LocalFree", memory ? "memory" : "null", result ? "memory" : "null");
    }
    return result;
}

// ---- Register access of mapped card windows ---------------------------------------

HANDHELD_API USHORT HandheldReadRegisterCycle(volatile USHORT* reg) {
    // The register calls skip Begin, do no logging here and leave last_error alone; they pass
    // straight to the kernel's card slot.
    SimThread* self = Kernel::CurrentOrNull();
    if (self == nullptr) self = &Kernel::Current("READ_REGISTER_USHORT");  // aborts, naming the call
    return self->kernel->Slot().ReadCycle(*self, reg);
}

// READ_REGISTER_USHORT is inline in ceddk.h; the library still exports it for
// callers that find it by name.
[[gnu::used]] static USHORT (*const kExportReadRegister)(volatile USHORT*) = &READ_REGISTER_USHORT;

HANDHELD_API void READ_REGISTER_BUFFER_USHORT(volatile USHORT* reg, USHORT* buffer, ULONG count) {
    SimThread& self = Kernel::Current("READ_REGISTER_BUFFER_USHORT");
    if (buffer == nullptr) count = 0;  // nothing to read into: no bus cycle
    self.kernel->Slot().ReadRegisterBuffer(self, reg, buffer, count);
}

HANDHELD_API void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value) {
    // Needs a thread that belongs to a kernel: Current aborts otherwise, naming the call.
    SimThread& self = Kernel::Current("WRITE_REGISTER_USHORT");
    self.kernel->Slot().WriteRegister(self, reg, value);
}
