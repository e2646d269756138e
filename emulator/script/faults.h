// Faults on purpose, from a script or the control socket: the card's (an
// I2C device that does not acknowledge, a bus line held low, the flash's
// faults, a register that reads a stuck value, frame interrupts that do not
// come, the card pulled out at a bus cycle) and the platform's (a call that
// fails with an error), each a `fault` command; `fault clear` clears them
// all and the `faults` condition lists what is set. Where a fault acts, every
// trace gets a line (emulator/script/trace.h).
#ifndef EMULATOR_SCRIPT_FAULTS_H
#define EMULATOR_SCRIPT_FAULTS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "emulator/script/table.h"

namespace emulator {

std::span<const CommandRow> FaultCommands();
std::span<const ConditionRow> FaultConditions();

// A platform error by its name ("ERROR_OUTOFMEMORY", "CERR_NO_CARD") or as a
// number; empty when neither.
std::optional<std::uint32_t> ErrorByName(std::string_view text);
// Every error name the table knows, joined by ", ".
std::string ErrorNames();

}  // namespace emulator

#endif
