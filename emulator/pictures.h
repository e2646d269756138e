// Pictures reaching the screen, counted the same way wherever they are
// looked at.
#ifndef EMULATOR_PICTURES_H
#define EMULATOR_PICTURES_H

#include <cstdint>
#include <deque>

#include "handheld/display.h"
#include "handheld/time.h"

namespace emulator {

// Pictures reaching the screen: display memory is sampled at every slice of
// handheld time, and a sample that differs from the one before is a new
// picture. The rate is the count over the last second of handheld time.
class PictureMeter {
public:
    void Sample(handheld::Micros now, const handheld::DisplayMemory& display);
    int LastSecond(handheld::Micros now) const;

private:
    std::uint64_t last_hash_ = 0;
    bool sampled_ = false;
    std::deque<handheld::Micros> changes_;
};

}  // namespace emulator

#endif
