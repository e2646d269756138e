#include "emulator/modules.h"

#include <dlfcn.h>

#include <system_error>

namespace emulator {

namespace {

// A module loaded once, or the reason it could not be; kept for the rest of
// the run (a module is never unloaded: objects it made may still live).
template <typename Table>
struct Loaded {
    const Table* table = nullptr;
    std::string error;
};

// The folder the running program's file lies in, read from /proc/self/exe:
// the kernel's own record of what it executed, which no environment variable,
// working folder or argv[0] changes.
bool ProgramFolder(std::filesystem::path* folder, std::string* error) {
    std::error_code code;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", code);
    if (code) {
        *error = "/proc/self/exe cannot be read: " + code.message();
        return false;
    }
    *folder = program.parent_path();
    return true;
}

// Loads the module `file_name` from the program's folder and calls its entry
// `entry`, which returns its table; `what` names it in messages.
template <typename Table>
Loaded<Table> Load(const char* what, const char* file_name, const char* entry) {
    Loaded<Table> loaded;
    std::filesystem::path folder;
    if (!ProgramFolder(&folder, &loaded.error)) {
        loaded.error = std::string("the ") + what + " module cannot be found: " + loaded.error;
        return loaded;
    }
    const std::filesystem::path path = folder / file_name;
    const std::string failure = std::string("the ") + what + " module " + path.string() + " cannot be loaded: ";
    // An absolute path: dlopen reads that file and no other. Every symbol is
    // bound now, so that a module that does not fit this program is refused
    // here, not at its first call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        loaded.error = failure + (reason != nullptr ? reason : "unknown reason");
        return loaded;
    }
    void* symbol = dlsym(library, entry);
    if (symbol == nullptr) {
        loaded.error = failure + "it has no " + entry;
        return loaded;
    }
    const Table* table = reinterpret_cast<const Table* (*)()>(symbol)();
    if (table == nullptr || table->interface != kModuleInterface) {
        loaded.error = failure + "it was built for interface " + std::to_string(table != nullptr ? table->interface : 0) +
                       ", this program for " + std::to_string(kModuleInterface);
        return loaded;
    }
    loaded.table = table;
    return loaded;
}

}  // namespace

const WindowModule* LoadWindowModule(std::string* error) {
    static const Loaded<WindowModule> loaded = Load<WindowModule>("window", ZELVO_WINDOW_MODULE, "zelvo_window_module");
    if (loaded.table == nullptr) *error = loaded.error;
    return loaded.table;
}

const RecorderModule* LoadRecorderModule(std::string* error) {
    static const Loaded<RecorderModule> loaded =
        Load<RecorderModule>("recorder", ZELVO_RECORDER_MODULE, "zelvo_recorder_module");
    if (loaded.table == nullptr) *error = loaded.error;
    return loaded.table;
}

const MediaModule* LoadMediaModule(std::string* error) {
    static const Loaded<MediaModule> loaded = Load<MediaModule>("media", ZELVO_MEDIA_MODULE, "zelvo_media_module");
    if (loaded.table == nullptr) *error = loaded.error;
    return loaded.table;
}

// The program's pictures from files: FFmpeg's, through the media module.
std::shared_ptr<card::MediaSource> OpenMedia(const std::filesystem::path& path, const std::string& name,
                                             MediaKind kind, std::string* error) {
    std::string reason;
    const MediaModule* media = LoadMediaModule(&reason);
    if (media == nullptr) {
        *error = name + ": cannot be decoded: " + reason;
        return nullptr;
    }
    return media->open(path, name, kind, error);
}

// The program's recording: FFmpeg's, through the recorder module.
std::unique_ptr<VideoRecorder> VideoRecorder::Open(const std::filesystem::path& path, int width, int height,
                                                   std::string* error) {
    std::string reason;
    const RecorderModule* recorder = LoadRecorderModule(&reason);
    if (recorder == nullptr) {
        *error = "cannot record to " + path.string() + ": " + reason;
        return nullptr;
    }
    return recorder->open(path, width, height, error);
}

}  // namespace emulator
