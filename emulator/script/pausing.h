// Breakpoints and pausing: `break`, `unbreak`, `breaks`, `continue` and
// `step` (emulator/script/breakpoints.h holds the breaks; the runner stops
// its waits when the handheld pauses).
#ifndef EMULATOR_SCRIPT_PAUSING_H
#define EMULATOR_SCRIPT_PAUSING_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const CommandRow> PausingCommands();

}  // namespace emulator

#endif
