// The script's checks (`expect`, `wait-until`), its questions (`query`) and
// its end (`quit`). The conditions they look at are rows of their own
// (reception_conditions.h, window_conditions.h, file_conditions.h).
#ifndef EMULATOR_SCRIPT_CHECKS_H
#define EMULATOR_SCRIPT_CHECKS_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const CommandRow> CheckCommands();

}  // namespace emulator

#endif
