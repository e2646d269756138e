// The script language: every family's rows, in the manual's order (inputs,
// outputs, recording, the broadcast, the checks; then the conditions).
#ifndef EMULATOR_SCRIPT_LANGUAGE_H
#define EMULATOR_SCRIPT_LANGUAGE_H

#include "emulator/script/table.h"

namespace emulator {

const Language& ScriptLanguage();

}  // namespace emulator

#endif
