// The broadcast changing while the handheld runs: a station goes on air,
// goes off air, or changes its level or its carrier.
#ifndef EMULATOR_SCRIPT_BROADCAST_H
#define EMULATOR_SCRIPT_BROADCAST_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const CommandRow> BroadcastCommands();

}  // namespace emulator

#endif
