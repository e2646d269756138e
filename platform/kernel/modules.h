// Modules and programs installed in a handheld: host shared libraries under
// the names the product loads them by, built-in modules of the platform, and
// programs that CreateProcessW starts.
#ifndef HANDHELD_KERNEL_MODULES_H
#define HANDHELD_KERNEL_MODULES_H

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace handheld {

// A program's entry, for programs built into a test rather than loaded from a
// host library.
using ProgramBody = std::function<int(HINSTANCE instance)>;

struct Modules final : Subsystem {
    explicit Modules(Kernel& kernel);
    // Closes every host library still open for the handheld (a driver whose
    // card was never taken out, a program still running when the handheld
    // ended): its threads are gone by then, and a later handheld in this
    // process must load a fresh image, not this one's statics.
    ~Modules() override;

    struct Builtin {
        std::map<std::string, void*> exports;  // name -> function
        std::set<std::string> omitted;         // names a test has taken out
    };
    struct Loaded {
        std::string name;         // lower case, without folder
        void* host = nullptr;     // dlopen handle; null for a built-in module
        Builtin* builtin = nullptr;
        int references = 0;
        DLLENTRY entry = nullptr;
    };
    struct Program {
        std::filesystem::path library;  // a host library exporting WinMain, or
        ProgramBody body;               // a body of the test's own
    };

    std::mutex mutex;
    std::map<std::string, std::filesystem::path> installed;  // module name -> host path
    std::map<std::string, Builtin> builtins;                 // module name -> exports
    std::map<std::uintptr_t, Loaded> loaded;                 // HMODULE value -> module
    std::map<std::string, Program> programs;                 // device path (lower case) -> program
    std::uintptr_t next_module = 0x10000;

    // Told, on the ending process's thread, of the instance a process had once
    // it has ended: components free what they keep for that instance.
    void AddProcessEndListener(std::function<void(HINSTANCE)> listener);
    void ProcessEnded(HINSTANCE instance);

    // The host libraries open for the handheld, the modules' and the
    // programs', told right after dlopen and right before dlclose (a
    // module's detach entry still runs on its own image).
    void LibraryOpened(void* library);
    void LibraryClosing(void* library);
    // Whether `address` is in the image (code, data, bss) of an open library,
    // of the host program or of the platform itself: the built-in modules'
    // exports, and the bodies a test gives its programs, live in those two.
    bool InImage(std::uintptr_t address) const;

private:
    std::vector<std::function<void(HINSTANCE)>> process_end_listeners_;  // guarded by mutex
    // Its own lock, not `mutex`, which a loading thread holds across dlopen.
    mutable std::mutex libraries_mutex_;
    std::multiset<void*> libraries_;  // dlopen counts each opening
};

// Lower-cased file name of a module path: "\Windows\PCMCIA.DLL" -> "pcmcia.dll".
std::string ModuleName(const WCHAR* path);
// Lower-cased device path with '\' separators.
std::string DevicePath(const WCHAR* path);

}  // namespace handheld

#endif
