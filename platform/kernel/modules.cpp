/*
 * Keeps the tables of what a handheld can load or start and implements the loader calls on top of
 * them. Host-side installers fill the tables; LoadLibraryW turns an entry into a counted module
 * with a made-up HMODULE, GetProcAddressW resolves names against it, and FreeLibrary undoes the
 * load at the last reference. Host images are also recorded in a second list with its own lock,
 * which InImage reads to tell whether an address belongs to loaded code or data. Each dlopen here
 * must be followed by LibraryOpened, and each dlclose of a recorded handle preceded by
 * LibraryClosing.
 */
#include "platform/kernel/modules.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>

#include "handheld/handheld.h"

namespace handheld {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Each code unit from 0x80 up becomes one '?', so names that differ only in such characters
// compare equal. A null pointer gives an empty string.
std::string Ascii(const WCHAR* text) {
    std::string result;
    for (; text != nullptr && *text != 0; ++text) result += *text < 0x80 ? static_cast<char>(*text) : '?';
    return result;
}


std::string ModuleText(HMODULE module) { return Hex(reinterpret_cast<std::uintptr_t>(module)); }

}  // namespace

// Cuts after the last separator of either kind, so "a/b\C.dll" gives "c.dll"; a path that ends in
// a separator gives an empty name.
std::string ModuleName(const WCHAR* path) {
    std::string text = Lower(Ascii(path));
    std::size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Gives the form in which InstallProgram stores its keys, so CreateProcessW can look a path up
// directly: "/Windows/App.exe" becomes "\windows\app.exe".
std::string DevicePath(const WCHAR* path) {
    std::string text = Lower(Ascii(path));
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

void RegisterCardServicesModule(Modules& modules);

// The platform's own modules are there from the start.
Modules::Modules(Kernel& kernel) {
    RegisterCardServicesModule(*this);
    // The function captures this object, so it must not be called once the Modules is gone.
    kernel.AddMemoryOwner([this](std::uintptr_t address) { return InImage(address); });
}

// The list is emptied under the lock but closed outside it, because dlclose can run a library's
// own destructors and these should not run with the lock held.
Modules::~Modules() {
    std::multiset<void*> open;
    {
        std::lock_guard<std::mutex> guard(libraries_mutex_);
        open.swap(libraries_);
    }
    for (void* library : open) dlclose(library);  // one close for each opening
}

void Modules::LibraryOpened(void* library) {
    std::lock_guard<std::mutex> guard(libraries_mutex_);
    libraries_.insert(library);
}

// Erases through the iterator, since erasing by value would drop every opening of the library.
// Opened twice and closed once, it stays listed and InImage still covers it. An unknown handle is
// ignored.
void Modules::LibraryClosing(void* library) {
    std::lock_guard<std::mutex> guard(libraries_mutex_);
    auto it = libraries_.find(library);
    if (it != libraries_.end()) libraries_.erase(it);  // one opening of it
}

// Works in two steps: collect the names of the images that count, then walk the loaded images and
// test the segments of those that match. The lock covers only the first step, so it is not held
// during the walk.
bool Modules::InImage(std::uintptr_t address) const {
    struct Search {
        std::uintptr_t address = 0;
        std::set<std::string> names;  // the host's names of the images to look in
        bool first = true;            // the host program is the first image listed
        bool found = false;
    } search;
    search.address = address;
    {
        std::lock_guard<std::mutex> guard(libraries_mutex_);
        for (void* library : libraries_) {
            link_map* map = nullptr;
            if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) search.names.insert(map->l_name);
        }
    }
    Dl_info platform{};
    // The address of a function in this file leads to the image the platform is linked into,
    // whether that is a shared library or the host program.
    if (dladdr(reinterpret_cast<void*>(&ModuleName), &platform) != 0 && platform.dli_fname != nullptr) {
        search.names.insert(platform.dli_fname);
    }
    // A callback result of 0 goes on to the next image and any other value ends the walk. The host
    // program is recognised by its position, not its name, as it is usually listed with an empty
    // one.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& wanted = *static_cast<Search*>(data);
            const bool program = wanted.first;
            wanted.first = false;
            if (!program && wanted.names.count(info->dlpi_name == nullptr ? "" : info->dlpi_name) == 0) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) continue;
                // Segment addresses are relative to where the image was loaded. With a load
                // address of 0x70000000, p_vaddr 0x1000 and p_memsz 0x500, the range is 0x70001000
                // up to but not including 0x70001500. p_memsz, unlike the size in the file,
                // includes bss.
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                if (wanted.address >= start && wanted.address < start + segment.p_memsz) {
                    wanted.found = true;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

// Listeners cannot be removed, so whatever one captures must last as long as processes can still
// end.
void Modules::AddProcessEndListener(std::function<void(HINSTANCE)> listener) {
    std::lock_guard<std::mutex> guard(mutex);
    process_end_listeners_.push_back(std::move(listener));
}

// Calls a copy of the list with the lock released, so a listener may itself use functions that
// take the mutex. One added during the calls is first told of the next process.
void Modules::ProcessEnded(HINSTANCE instance) {
    std::vector<std::function<void(HINSTANCE)>> listeners;
    {
        std::lock_guard<std::mutex> guard(mutex);
        listeners = process_end_listeners_;
    }
    for (const auto& listener : listeners) listener(instance);
}

// ---- Host side ------------------------------------------------------------------

void Handheld::InstallModule(const std::string& name, const std::filesystem::path& host_library) {
    Modules& modules = kernel().Get<Modules>();
    std::lock_guard<std::mutex> guard(modules.mutex);
    // Only the case is changed here, while LoadLibraryW searches by bare file name, so the name
    // must be given without a folder. Installing again affects later loads; a module already
    // loaded keeps its image.
    modules.installed[Lower(name)] = host_library;
}

void Handheld::InstallProgram(const std::string& path, const std::filesystem::path& host_library) {
    Modules& modules = kernel().Get<Modules>();
    std::lock_guard<std::mutex> guard(modules.mutex);
    std::string key = Lower(path);
    std::replace(key.begin(), key.end(), '/', '\\');
    // The empty body makes CreateProcessW open the library and look for its entry. A process
    // already started works on its own copy of the entry replaced here.
    modules.programs[key] = Modules::Program{host_library, {}};
}

// RTLD_NOW makes an unresolved function fail here rather than at its first call, and RTLD_LOCAL
// keeps one library's symbols from satisfying another's. On failure the result is null and nothing
// is recorded.
void* Handheld::OpenProgramLibrary(const std::filesystem::path& host_library) {
    void* library = dlopen(host_library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) kernel().Get<Modules>().LibraryOpened(library);
    return library;
}

void Handheld::CloseProgramLibrary(void* library) {
    if (library == nullptr) return;
    // Taken off the list first, so that the destructor does not close the same opening again.
    kernel().Get<Modules>().LibraryClosing(library);
    dlclose(library);
}

void Handheld::InstallProgram(const std::string& path, std::function<int(HINSTANCE)> body) {
    Modules& modules = kernel().Get<Modules>();
    std::lock_guard<std::mutex> guard(modules.mutex);
    std::string key = Lower(path);
    std::replace(key.begin(), key.end(), '/', '\\');
    modules.programs[key] = Modules::Program{{}, std::move(body)};
}

void Handheld::UninstallProgram(const std::string& path) {
    Modules& modules = kernel().Get<Modules>();
    std::lock_guard<std::mutex> guard(modules.mutex);
    std::string key = Lower(path);
    std::replace(key.begin(), key.end(), '/', '\\');
    modules.programs.erase(key);
}

void Handheld::OmitExport(const std::string& module, const std::string& name) {
    Modules& modules = kernel().Get<Modules>();
    std::lock_guard<std::mutex> guard(modules.mutex);
    // Creates the built-in entry if there is none; LoadLibraryW passes over an entry without
    // exports. Modules already loaded are affected too, as GetProcAddressW checks this set on each
    // call.
    modules.builtins[Lower(module)].omitted.insert(name);
}

// Counts modules, not references: one loaded twice counts once.
std::size_t Handheld::LoadedModules() const {
    Modules& modules = kernel_->Get<Modules>();
    std::lock_guard<std::mutex> guard(modules.mutex);
    return modules.loaded.size();
}

}  // namespace handheld

using handheld::Modules;
using handheld::SimThread;
using handheld::Begin;

// ---- The loader ---------------------------------------------------------------------

HANDHELD_API HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
    SimThread& self = handheld::Begin("LoadLibraryW");
    handheld::Kernel& kernel = *self.kernel;
    Modules& modules = kernel.Get<Modules>();
    std::string name = handheld::ModuleName(fileName);
    HMODULE result = nullptr;
    DWORD error = 0;
    DLLENTRY entry = nullptr;
    bool attach = false;
    if (kernel.TakeFailure("LoadLibraryW", &error)) {
        self.last_error = error;
    } else {
        std::unique_lock<std::mutex> lock(modules.mutex);
        // A module already loaded only gains a reference. The caller gets the same HMODULE and
        // attach stays false, so the entry is not run again.
        for (auto& [value, module] : modules.loaded) {
            if (module.name == name) {
                ++module.references;
                result = reinterpret_cast<HMODULE>(value);
                break;
            }
        }
        if (result == nullptr) {
            Modules::Loaded module;
            module.name = name;
            module.references = 1;
            auto builtin = modules.builtins.find(name);
            auto installed = modules.installed.find(name);
            // A built-in module with exports wins over an installed library of the same name.
            if (builtin != modules.builtins.end() && !builtin->second.exports.empty()) {
                // Pointers to std::map elements stay valid while others are added, so the module
                // can refer to the entry in place.
                module.builtin = &builtin->second;
            } else if (installed != modules.installed.end()) {
                module.host = dlopen(installed->second.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (module.host != nullptr) modules.LibraryOpened(module.host);
                if (module.host == nullptr) {
                    std::fprintf(stderr, "handheld: cannot load %s: %s\n", installed->second.c_str(), dlerror());
                }
                if (module.host != nullptr) {
                    // The entry is optional: without a DllEntry the pointer is null and the attach
                    // call is left out.
                    module.entry = reinterpret_cast<DLLENTRY>(dlsym(module.host, "DllEntry"));
                }
            }
            if (module.builtin == nullptr && module.host == nullptr) {
                self.last_error = ERROR_MOD_NOT_FOUND;
            } else {
                // The value is a number, not an address: 0x10000, then 0x11000, and so on, never
                // reused. CreateProcessW draws from the same counter, so a module and a process
                // instance never share a value.
                std::uintptr_t value = modules.next_module;
                modules.next_module += 0x1000;
                entry = module.entry;
                attach = entry != nullptr;
                modules.loaded.emplace(value, module);
                result = reinterpret_cast<HMODULE>(value);
            }
        }
    }
    if (attach) {
        // The library entry runs on the loading thread, outside the loader's lock.
        if (!entry(reinterpret_cast<HANDLE>(result), DLL_PROCESS_ATTACH, nullptr)) {
            std::lock_guard<std::mutex> guard(modules.mutex);
            // Looked up afresh, since the lock was free while the entry ran and the table may have
            // changed.
            auto it = modules.loaded.find(reinterpret_cast<std::uintptr_t>(result));
            if (it != modules.loaded.end()) {
                if (it->second.host != nullptr) {
                    // This takes libraries_mutex_ while `mutex` is held. Keep to that order;
                    // taking them the other way round elsewhere could deadlock.
                    modules.LibraryClosing(it->second.host);
                    dlclose(it->second.host);
                }
                modules.loaded.erase(it);
            }
            result = nullptr;
            self.last_error = ERROR_DLL_INIT_FAILED;
        }
    }
    if (kernel.Recording()) {
        kernel.LogCall(&self, "LoadLibraryW", handheld::Narrow(fileName), handheld::ModuleText(result));
    }
    return result;
}

HANDHELD_API FARPROC WINAPI GetProcAddressW(HMODULE module, LPCWSTR procName) {
    SimThread& self = handheld::Begin("GetProcAddressW");
    Modules& modules = self.kernel->Get<Modules>();
    std::string name = handheld::Ascii(procName);
    void* address = nullptr;
    {
        std::lock_guard<std::mutex> guard(modules.mutex);
        auto it = modules.loaded.find(reinterpret_cast<std::uintptr_t>(module));
        if (it == modules.loaded.end()) {
            self.last_error = ERROR_INVALID_HANDLE;
        } else if (it->second.builtin != nullptr) {
            auto& builtin = *it->second.builtin;
            auto found = builtin.exports.find(name);
            // An omitted name is treated just like one that was never exported.
            if (found != builtin.exports.end() && builtin.omitted.count(name) == 0) address = found->second;
        } else if (it->second.host != nullptr) {
            address = dlsym(it->second.host, name.c_str());
        }
        // An unknown module keeps the ERROR_INVALID_HANDLE set above; only a missing name in a
        // known module is reported here.
        if (address == nullptr && it != modules.loaded.end()) self.last_error = ERROR_PROC_NOT_FOUND;
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "GetProcAddressW", handheld::ModuleText(module) + ", " + handheld::Narrow(procName),
                             address ? "function" : "null");
    }
    return reinterpret_cast<FARPROC>(address);
}

HANDHELD_API BOOL WINAPI FreeLibrary(HMODULE module) {
    SimThread& self = handheld::Begin("FreeLibrary");
    Modules& modules = self.kernel->Get<Modules>();
    BOOL result = FALSE;
    DLLENTRY entry = nullptr;
    void* host = nullptr;
    {
        std::lock_guard<std::mutex> guard(modules.mutex);
        auto it = modules.loaded.find(reinterpret_cast<std::uintptr_t>(module));
        if (it == modules.loaded.end()) {
            self.last_error = ERROR_INVALID_HANDLE;
        } else {
            result = TRUE;
            // After two loads, the first call leaves one reference and only returns TRUE; the
            // second unloads. The entry and handle are copied out before the erase destroys them.
            if (--it->second.references == 0) {
                entry = it->second.entry;
                host = it->second.host;
                modules.loaded.erase(it);
            }
        }
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "FreeLibrary", handheld::ModuleText(module), result ? "TRUE" : "FALSE");
    }
    // The detach entry is code inside the image, so it must run before dlclose. It runs without
    // the lock, so it may call the loader itself.
    if (entry != nullptr) entry(reinterpret_cast<HANDLE>(module), DLL_PROCESS_DETACH, nullptr);
    if (host != nullptr) {
        modules.LibraryClosing(host);
        dlclose(host);
    }
    return result;
}

HANDHELD_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE module) {
    SimThread& self = handheld::Begin("DisableThreadLibraryCalls");
    // Thread attach and detach are never sent here, so there is nothing to stop.
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "DisableThreadLibraryCalls", handheld::ModuleText(module), "TRUE");
    }
    return TRUE;
}
