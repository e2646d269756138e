// The window's status panel, as lines of text made from the observation
// alone, so that the panel never disagrees with the checks and queries that
// read the same observation.
#ifndef EMULATOR_STATUS_H
#define EMULATOR_STATUS_H

#include <string>
#include <vector>

#include "emulator/observation.h"

namespace emulator {

// "Signal: 70 dBuV  [##########] 100%", "Signal: none" without a station in
// range; the bar has a mark per tenth of the quality.
std::string SignalMeter(const Observation& seen);
// "Picture: locked", "tearing", "rolling" or "snow"; with a neighbour,
// ", ghost 35%".
std::string LockText(const Observation& seen);

// The panel's lines: card in, tuned frequency ("nothing" before the tuner is
// programmed), station or none, AFC, sound standard, the audio and mute
// lines, the signal meter and the lock, the pictures per second and whether
// the sound is audible. With the AV-IN source selected the tuner's lines
// (frequency, station, AFC, meter, lock) are left out for "Input: AV-IN";
// after an insertion that a message box followed, the card is in but TV is
// off, and the lines say so (for a display the driver refuses, which
// profile shows TV); with the card out only "Card: out", as nothing else is
// known. Paused, a first line "Paused: REASON" leads them.
std::vector<std::string> StatusLines(const Observation& seen);

}  // namespace emulator

#endif
