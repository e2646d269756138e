// The window module's entry (emulator/modules.h): the window, with SDL2 and
// the panel's text, loaded by the program when it opens a window.
#include "emulator/modules.h"
#include "emulator/window.h"

extern "C" const emulator::WindowModule* zelvo_window_module() {
    static const emulator::WindowModule table{emulator::kModuleInterface, &emulator::WindowAvailable,
                                              &emulator::RunWindow};
    return &table;
}
