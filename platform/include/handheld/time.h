// The handheld's clock counts microseconds from power-on.
#ifndef HANDHELD_TIME_H
#define HANDHELD_TIME_H

#include <cstdint>
#include <limits>

namespace handheld {

using Micros = std::uint64_t;

constexpr Micros kForever = std::numeric_limits<Micros>::max();

constexpr Micros Milliseconds(std::uint64_t ms) { return ms * 1000; }
constexpr Micros Seconds(std::uint64_t s) { return s * 1000 * 1000; }

// In real time, how fast the handheld's clock runs against the host's: it
// shows numerator / denominator microseconds for each microsecond of the
// host's. A numerator of 0 holds the clock still.
struct ClockRate {
    std::uint32_t numerator = 1, denominator = 1;
    bool Held() const { return numerator == 0; }
    bool operator==(const ClockRate&) const = default;
};

}  // namespace handheld

#endif
