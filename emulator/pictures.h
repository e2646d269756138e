// The session's count of the pictures reaching the handheld's screen
// (Session::pictures()), which the observation carries as its picture rate.
#ifndef EMULATOR_PICTURES_H
#define EMULATOR_PICTURES_H

#include <cstdint>
#include <deque>

#include "handheld/display.h"
#include "handheld/time.h"

namespace emulator {

// The meter samples nothing by itself: whoever lets handheld time pass calls
// Sample after each slice of it (the scenario runner every 10 ms, the window
// after each of its passes). A sample is a coarse hash of display memory: one
// byte, the low one of the RGB565 word (blue and the low bits of green on this
// little-endian host), of every third pixel on every second row. A sample
// whose hash differs from the previous sample's is a new picture; the first
// sample only sets the reference. A change touching none of those bytes is not
// seen; a moving picture changes far more than that.
//
// LastSecond(now) is the number of new pictures in the second of handheld time
// that ends at `now` (after now - 1 s, up to now), for a `now` no earlier than
// the last sample's: older ones are forgotten as samples arrive.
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
