// Conditions on what the handheld's screen holds: the foreground window and
// dialog, a control's text, a list box's line, the last message box.
#ifndef EMULATOR_SCRIPT_WINDOW_CONDITIONS_H
#define EMULATOR_SCRIPT_WINDOW_CONDITIONS_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const ConditionRow> WindowConditions();

}  // namespace emulator

#endif
