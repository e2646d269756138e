// The reception of the station the tuner is set to, in the units a user is
// shown (dBuV, whole percent), and the one name of what its picture does.
// The observation, the reception trace and the window's meter all read it.
#ifndef EMULATOR_RECEPTION_READING_H
#define EMULATOR_RECEPTION_READING_H

#include "card/tuner_card.h"

namespace emulator {

struct ReceptionReading {
    bool station = false;  // a station in the capture range
    int level_dbuv = 0;
    int quality_percent = 0;
    card::Lock lock = card::Lock::kFieldLost;
    int bleed_percent = 0;  // a stronger neighbour's share of the picture
};
ReceptionReading ReadReception(const card::TunerCard& card);

// What the picture does: "snow" without a station or at no quality at all,
// else "locked", "tearing" (lines lost) or "rolling" (fields lost).
const char* PictureText(const ReceptionReading& reading);

}  // namespace emulator

#endif
