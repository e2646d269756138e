// Recording the screen and sound from a script (emulator/video_recorder.h).
#ifndef EMULATOR_SCRIPT_RECORDING_H
#define EMULATOR_SCRIPT_RECORDING_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const CommandRow> RecordingCommands();

}  // namespace emulator

#endif
