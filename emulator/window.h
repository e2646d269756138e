// The desktop window: the handheld's screen scaled by whole multiples with
// sharp pixels (resizable, F11 full screen), the mouse as the pen, typing to
// the focused control, the keys of emulator/keys.h, the card's key and slot
// buttons, a status panel with the key legend, and sound. Message boxes wait
// on the handheld's screen for a tap. With the card out the screen says how
// to put it in.
//
// window.cpp holds the loop that hosts a script, a control socket and the
// input recorder; what the window shows is window_renderer.h, its sound
// window_audio.h, the input it gives the handheld window_input.h.
#ifndef EMULATOR_WINDOW_H
#define EMULATOR_WINDOW_H

#include <filesystem>
#include <string>

#include "emulator/script.h"
#include "emulator/session.h"

namespace emulator {

struct WindowOptions {
    std::filesystem::path screenshot_folder;  // where F12 and F10 write; empty: the working folder
    std::string script_name;                  // empty: no script
    std::string script;                       // played in the window, then it closes
    std::filesystem::path window_shot;        // after the script: the whole window as PNG
    int width = 0, height = 0;                // the window's size at start; 0: twice the screen
    PlayOptions play;                         // the script's: keep going, failure pictures
    std::filesystem::path record;             // without a script: the person's inputs as a script
    std::filesystem::path control;            // without a script: the control socket, served between passes
    bool turn_landscape = false;              // turn the handheld while the viewer's picture is landscape
};

// False when no window can be opened (no display); `error` says why.
bool WindowAvailable(std::string* error);

// Runs until the window is closed (or the script ends); the exit status.
int RunWindow(Session& session, const WindowOptions& options);

}  // namespace emulator

#endif
