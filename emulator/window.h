// The desktop window: the handheld's screen scaled with sharp pixels, the
// mouse as the pen, typing to the focused control, the card's key, the card
// slot button, a status panel and sound.
#ifndef EMULATOR_WINDOW_H
#define EMULATOR_WINDOW_H

#include <filesystem>
#include <string>

#include "emulator/script.h"
#include "emulator/session.h"

namespace emulator {

struct WindowOptions {
    std::filesystem::path screenshot_folder;  // where F12 writes
    std::string script_name;                  // empty: no script
    std::string script;                       // played in the window, then it closes
    std::filesystem::path window_shot;        // after the script: the whole window as PNG
    PlayOptions play;                         // the script's: keep going, failure pictures
    std::filesystem::path record;             // without a script: the person's inputs as a script
    std::filesystem::path control;            // without a script: the control socket, served between passes
};

// False when no window can be opened (no display); `error` says why.
bool WindowAvailable(std::string* error);

// Runs until the window is closed (or the script ends); the exit status.
int RunWindow(Session& session, const WindowOptions& options);

}  // namespace emulator

#endif
