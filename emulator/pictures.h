// The session's count of the pictures reaching the handheld's screen
// (Session::pictures()), which the observation carries as its picture rate.
#ifndef EMULATOR_PICTURES_H
#define EMULATOR_PICTURES_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "handheld/display.h"
#include "handheld/time.h"

namespace emulator {

// The meter samples nothing by itself: whoever lets handheld time pass calls
// Sample after each slice of it (the scenario runner every 10 ms, the window
// after each of its passes). A sample whose display memory differs from the
// previous sample's in any pixel is a new picture; the first sample only sets
// the reference. The meter keeps a copy of display memory as last sampled and
// compares against it exactly: whatever writes display memory (GDI, a program
// through the Game API's or the raw frame buffer's pointer, the host), a
// change is seen. A sample costs one compare of the screen, and a copy of the
// part from the first changed block on when it changed.
//
// LastSecond(now) is the number of new pictures in the second of handheld time
// that ends at `now` (after now - 1 s, up to now), for a `now` no earlier than
// a second before the last sample's: older ones are forgotten as samples
// arrive. So a second that ended a moment ago (the last whole one, which the
// window's panel shows) is still known whole.
//
// SampleUnchanged(now) is a sample that whoever lets time pass knows to equal
// the one before (nothing that could write display memory ran since it): it
// counts nothing and costs no compare. It needs a sample before it.
class PictureMeter {
public:
    void Sample(handheld::Micros now, const handheld::DisplayMemory& display);
    void SampleUnchanged(handheld::Micros now);
    bool Sampled() const { return sampled_; }
    int LastSecond(handheld::Micros now) const;
    // Counts from here on only: the pictures seen so far are forgotten (a
    // card that goes in has shown none yet), the copy kept as the reference.
    void Restart() { changes_.clear(); }

private:
    // Compares display memory with the copy; true when it differs, the copy
    // then brought up to date.
    bool Take(const handheld::DisplayMemory& display);
    void Forget(handheld::Micros now);

    std::vector<std::uint8_t> shown_;  // display memory at the last sample, rows packed
    int width_ = 0, height_ = 0;       // of the display the copy was taken from
    bool sampled_ = false;
    std::deque<handheld::Micros> changes_;
};

}  // namespace emulator

#endif
