// Moving in the run's time from a script: `seek` and `checkpoint`, whose work
// the runner hands to the run's time travel (emulator/time_travel.h).
#ifndef EMULATOR_SCRIPT_TIME_TRAVEL_ROWS_H
#define EMULATOR_SCRIPT_TIME_TRAVEL_ROWS_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const CommandRow> TimeTravelCommands();

}  // namespace emulator

#endif
