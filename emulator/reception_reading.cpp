/*
 * Turns the tuner's current signal into rounded figures for display and names what the picture
 * does; without a station the reading keeps the defaults of its struct.
 */
#include "emulator/reception_reading.h"

#include <cmath>

namespace emulator {

ReceptionReading ReadReception(const card::TunerCard& card) {
    card::Signal signal = card.TunerSignal();
    ReceptionReading reading;
    if (signal.station == nullptr) return reading;
    reading.station = true;
    reading.level_dbuv = signal.level_dbuv;
    // Rounded, not truncated: 0.996 gives 100, while 0.004 gives 0, which PictureText calls snow
    // even under lock.
    reading.quality_percent = static_cast<int>(std::lround(signal.quality * 100));
    reading.lock = signal.lock;
    reading.bleed_percent = static_cast<int>(std::lround(signal.bleed * 100));
    return reading;
}

const char* PictureText(const ReceptionReading& reading) {
    if (!reading.station || reading.quality_percent == 0) return "snow";
    switch (reading.lock) {
        case card::Lock::kLocked: return "locked";
        case card::Lock::kLineLost: return "tearing";
        default: return "rolling";
    }
}

}  // namespace emulator
