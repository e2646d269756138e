// The script's host outputs: a screenshot, the card's flash image, the trace
// and VCD files (emulator/script/trace.h), a copy of the handheld's files.
#ifndef EMULATOR_SCRIPT_OUTPUTS_H
#define EMULATOR_SCRIPT_OUTPUTS_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const CommandRow> OutputCommands();

}  // namespace emulator

#endif
