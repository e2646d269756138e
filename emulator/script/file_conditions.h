// Conditions on what the handheld holds and shows, against host files: a
// file of the handheld's by its SHA-256 or byte for byte, and the screen
// against a PNG.
#ifndef EMULATOR_SCRIPT_FILE_CONDITIONS_H
#define EMULATOR_SCRIPT_FILE_CONDITIONS_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const ConditionRow> FileConditions();

}  // namespace emulator

#endif
