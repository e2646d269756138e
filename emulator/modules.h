// The program's parts that need large libraries of their own, built as
// shared modules beside the program and loaded when first needed: the window
// (SDL2, with its video and sound back ends), the recorder (FFmpeg's
// libraries, with every codec they link) and the media decoder (FFmpeg's
// again, for the pictures and sound of video and image stations and of the
// external input). Linked into the program, they made
// every start (`--help` and each headless run among them) load about 150
// libraries that it never used.
//
// A module is looked for in the folder of the running program alone (the
// link /proc/self/exe names it), never on a search path that the environment
// or the working folder could change. A module that is missing, or that
// cannot be loaded, is refused with the loader's own reason; so is one built
// for another interface. The program then goes on without it: no window (the
// program ends at the start, exit status 2), no recording (the `record`
// command or F10 fails and says why), no video or image file (the line-up,
// script or option that names one is refused with the reason).
//
// Each module exports one function with C linkage, which returns its table.
// The handheld library stays linked to the program: its threads' storage is
// initial-exec, which a library loaded later cannot have.
#ifndef EMULATOR_MODULES_H
#define EMULATOR_MODULES_H

#include <filesystem>
#include <memory>
#include <string>

#include "emulator/media_source.h"
#include "emulator/video_recorder.h"
#include "emulator/window.h"

namespace emulator {

// Raised whenever a table below changes, or what the modules share with the
// program (the sound's settings, the media source), so that a module from
// another build is refused instead of called through the wrong table.
constexpr int kModuleInterface = 2;

struct WindowModule {
    int interface = 0;
    bool (*available)(std::string* error) = nullptr;                      // WindowAvailable
    int (*run)(Session& session, const WindowOptions& options) = nullptr;  // RunWindow
};

struct RecorderModule {
    int interface = 0;
    std::unique_ptr<VideoRecorder> (*open)(const std::filesystem::path& path, int width, int height,
                                           std::string* error) = nullptr;  // OpenFfmpegRecorder
};

struct MediaModule {
    int interface = 0;
    std::shared_ptr<card::MediaSource> (*open)(const std::filesystem::path& path, const std::string& name,
                                               MediaKind kind, std::string* error) = nullptr;  // OpenFfmpegMedia
};

// The window module's table; loaded at the first call and kept. Null with
// "the window module PATH cannot be loaded: reason" in `error`.
const WindowModule* LoadWindowModule(std::string* error);
// The recorder module's table, the same way.
const RecorderModule* LoadRecorderModule(std::string* error);
// The media module's table (pictures and sound from files), the same way.
const MediaModule* LoadMediaModule(std::string* error);

}  // namespace emulator

// The modules' entry points, by these names.
extern "C" const emulator::WindowModule* zelvo_window_module();
extern "C" const emulator::RecorderModule* zelvo_recorder_module();
extern "C" const emulator::MediaModule* zelvo_media_module();

#endif
