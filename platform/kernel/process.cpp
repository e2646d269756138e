// Processes: CreateProcessW starts an installed program's entry on a new
// thread of its own process. When the entry returns, the handles the process
// left open are closed and the process handle is signalled.
#include <dlfcn.h>
#include <windows.h>

#include "platform/kernel/kernel.h"
#include "platform/kernel/modules.h"

using handheld::Kernel;
using handheld::Modules;
using handheld::ProcessObject;
using handheld::SimThread;
using handheld::Begin;

// Finds the program by its normalised path, gets its entry from a test's body or a host library,
// and runs it on a new thread. The command line is only logged, neither parsed nor handed to the
// program.
HANDHELD_API BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                                        LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID, LPCWSTR,
                                        LPSTARTUPINFOW, LPPROCESS_INFORMATION information) {
    SimThread& self = Begin("CreateProcessW");
    Kernel& kernel = *self.kernel;
    Modules& modules = kernel.Get<Modules>();
    std::string path = applicationName ? handheld::DevicePath(applicationName) : std::string();
    BOOL result = FALSE;
    DWORD error = 0;
    Modules::Program program;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(modules.mutex);
        auto it = modules.programs.find(path);
        if (it != modules.programs.end()) {
            // Copied, so the new thread does not depend on the table if the program is replaced or
            // uninstalled while it runs.
            program = it->second;
            found = true;
        }
    }
    // An injected failure takes precedence over the result of the lookup.
    if (kernel.TakeFailure("CreateProcessW", &error)) {
        self.last_error = error;
    } else if (!found) {
        self.last_error = ERROR_FILE_NOT_FOUND;
    } else {
        void* library = nullptr;
        PROGRAMENTRY entry = nullptr;
        if (!program.library.empty()) {
            library = dlopen(program.library.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (library != nullptr) {
                modules.LibraryOpened(library);
                entry = reinterpret_cast<PROGRAMENTRY>(dlsym(library, "WinMain"));
            }
        }
        // Covers both a library that did not open and one without a WinMain; the latter is closed
        // again here, as no thread will do it.
        if (!program.body && entry == nullptr) {
            if (library != nullptr) {
                modules.LibraryClosing(library);
                dlclose(library);
            }
            self.last_error = ERROR_BAD_EXE_FORMAT;
        } else {
            std::uint32_t id = kernel.NextProcessId();
            auto process = std::make_shared<ProcessObject>(kernel, id, "process " + path);
            HINSTANCE instance;
            {
                std::lock_guard<std::mutex> guard(modules.mutex);
                // Shares the loader's counter, so the instance differs from each HMODULE and from
                // other processes' instances.
                std::uintptr_t value = modules.next_module;
                modules.next_module += 0x1000;
                instance = reinterpret_cast<HINSTANCE>(value);
            }
            // The thread holds the process object by shared pointer, so it lasts until the exit
            // steps are done even if its handles are closed. The kernel and modules are held by
            // reference and must outlive the thread.
            SimThread& thread = kernel.CreateThread(
                handheld::ModuleName(applicationName), handheld::kNormalPriority,
                [process, program, entry, library, instance, &kernel, &modules] {
                    int code = program.body ? program.body(instance) : entry(instance, nullptr, nullptr, 5);
                    SimThread& me = Kernel::Current("process exit");
                    // The order matters: handles are closed and listeners told before the process
                    // is marked as ended, so whoever sees the end finds that cleanup done. The
                    // library is closed last, since objects freed in the earlier steps may still
                    // use code in its image.
                    kernel.CloseHandlesOf(me, process->id);
                    modules.ProcessEnded(instance);
                    kernel.EndProcess(*process, static_cast<DWORD>(code));
                    if (library != nullptr) {
                        modules.LibraryClosing(library);
                        dlclose(library);
                    }
                    return static_cast<DWORD>(code);
                },
                true);
            thread.process = process;
            // Without this structure no handles are made for the caller, but the process still
            // runs.
            if (information != nullptr) {
                information->hProcess = kernel.AddHandle(process);
                information->hThread = kernel.AddHandle(thread.object);
                information->dwProcessId = id;
                information->dwThreadId = thread.id;
            }
            // Resumed only after the thread has its process and the caller's structure is filled
            // in. With CREATE_SUSPENDED the caller has to resume it.
            if ((creationFlags & CREATE_SUSPENDED) == 0) kernel.Resume(thread);
            result = TRUE;
        }
    }
    if (kernel.Recording()) {
        kernel.LogCall(&self, "CreateProcessW",
                       handheld::Narrow(applicationName) + ", " + handheld::Narrow(commandLine) + ", " +
                           handheld::Hex(creationFlags),
                       result ? "TRUE" : "FALSE");
    }
    kernel.Enter(self);
    return result;
}

HANDHELD_API BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    SimThread& self = Begin("GetExitCodeProcess");
    // The cast gives null for a handle of another kind, such as a thread's, so that is reported as
    // an invalid handle too.
    auto object = std::dynamic_pointer_cast<ProcessObject>(self.kernel->Lookup(process));
    if (!object || exitCode == nullptr) {
        self.last_error = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    *exitCode = object->exit_code;
    return TRUE;
}
