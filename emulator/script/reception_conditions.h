// Conditions on what the tuner and the card do: the station received, the
// tuned carrier, AFC, sound, the audio and mute lines, the slot, the signal
// and the picture, and how many pictures reach the screen.
#ifndef EMULATOR_SCRIPT_RECEPTION_CONDITIONS_H
#define EMULATOR_SCRIPT_RECEPTION_CONDITIONS_H

#include <span>

#include "emulator/script/table.h"

namespace emulator {

std::span<const ConditionRow> ReceptionConditions();

}  // namespace emulator

#endif
