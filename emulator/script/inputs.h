// The script's inputs: the card in and out, handheld time, the pen, the
// panel's buttons by label, the card's key, typed text, the window's keys
// and a dialog's controls by id.
#ifndef EMULATOR_SCRIPT_INPUTS_H
#define EMULATOR_SCRIPT_INPUTS_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const CommandRow> InputCommands();

}  // namespace emulator

#endif
