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

}  // namespace handheld

#endif
