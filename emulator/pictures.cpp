#include "emulator/pictures.h"

namespace emulator {

void PictureMeter::Sample(handheld::Micros now, const handheld::DisplayMemory& display) {
    // FNV-1a over the low byte of every third pixel (x counts bytes, two per
    // pixel) on every second row: a moving picture changes far more than
    // that, and the cost stays small on vga.
    std::uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < display.height; y += 2) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(display.pixels) + static_cast<std::ptrdiff_t>(y) * display.stride;
        for (int x = 0; x < display.width * 2; x += 6) hash = (hash ^ row[x]) * 1099511628211ull;
    }
    if (sampled_ && hash != last_hash_) changes_.push_back(now);
    sampled_ = true;
    last_hash_ = hash;
    while (!changes_.empty() && changes_.front() + handheld::Seconds(1) <= now) changes_.pop_front();
}

int PictureMeter::LastSecond(handheld::Micros now) const {
    int count = 0;
    for (handheld::Micros change : changes_) count += change + handheld::Seconds(1) > now;
    return count;
}

}  // namespace emulator
