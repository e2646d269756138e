#include "emulator/pictures.h"

#include <algorithm>
#include <cstring>

namespace emulator {

namespace {

// Display memory is compared in blocks, so that a changed screen is copied
// only from the block holding its first change on: a new TV picture changes
// its first rows, a redrawn status line nothing above it.
constexpr std::size_t kBlock = 4096;

}  // namespace

bool PictureMeter::Take(const handheld::DisplayMemory& display) {
    const std::size_t row_bytes = static_cast<std::size_t>(display.width) * 2;
    const std::size_t bytes = row_bytes * static_cast<std::size_t>(display.height);
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(display.pixels);
    if (display.width != width_ || display.height != height_ || shown_.size() != bytes) {
        // A first sample, or another screen: everything is new.
        width_ = display.width;
        height_ = display.height;
        shown_.resize(bytes);
        for (int y = 0; y < display.height; ++y) {
            std::memcpy(shown_.data() + static_cast<std::size_t>(y) * row_bytes,
                        pixels + static_cast<std::ptrdiff_t>(y) * display.stride, row_bytes);
        }
        return true;
    }
    if (static_cast<std::size_t>(display.stride) == row_bytes) {
        // Rows follow each other: one run of bytes.
        for (std::size_t at = 0; at < bytes; at += kBlock) {
            const std::size_t length = std::min(kBlock, bytes - at);
            if (std::memcmp(shown_.data() + at, pixels + at, length) != 0) {
                std::memcpy(shown_.data() + at, pixels + at, bytes - at);
                return true;
            }
        }
        return false;
    }
    bool changed = false;
    for (int y = 0; y < display.height; ++y) {
        std::uint8_t* kept = shown_.data() + static_cast<std::size_t>(y) * row_bytes;
        const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * display.stride;
        if (changed || std::memcmp(kept, row, row_bytes) != 0) {
            std::memcpy(kept, row, row_bytes);
            changed = true;
        }
    }
    return changed;
}

void PictureMeter::Sample(handheld::Micros now, const handheld::DisplayMemory& display) {
    const bool changed = Take(display);
    if (sampled_ && changed) changes_.push_back(now);
    sampled_ = true;
    Forget(now);
}

void PictureMeter::SampleUnchanged(handheld::Micros now) { Forget(now); }

void PictureMeter::Forget(handheld::Micros now) {
    while (!changes_.empty() && changes_.front() + handheld::Seconds(2) <= now) changes_.pop_front();
}

int PictureMeter::LastSecond(handheld::Micros now) const {
    int count = 0;
    for (handheld::Micros change : changes_) count += change <= now && change + handheld::Seconds(1) > now;
    return count;
}

}  // namespace emulator
