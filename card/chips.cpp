/*
 * Models how three chips take and return the bytes of a transfer. Begin resets the position, then
 * Receive places each byte by that position and accepts it, whether or not it is stored.
 */
#include "card/chips.h"

namespace card {

// ---- Video decoder ----------------------------------------------------------

void VideoDecoder::Begin(bool read) { subaddress_pending_ = !read; }

bool VideoDecoder::Receive(std::uint8_t byte) {
    if (subaddress_pending_) {
        subaddress_ = byte;
        subaddress_pending_ = false;
        return true;
    }
    // The status register is skipped, since Send computes it, but the subaddress still moves past
    // it.
    if (subaddress_ < kRegisterCount && subaddress_ != kStatus) {
        registers_[static_cast<std::size_t>(subaddress_)] = byte;
    }
    // Stops at 0xFF instead of wrapping, so a long write cannot come round to register 0. Send
    // does not advance it.
    if (subaddress_ < 0xFF) ++subaddress_;
    return true;
}

std::uint8_t VideoDecoder::Send() {
    if (subaddress_ == kStatus) return status ? status() : 0;
    if (subaddress_ < kRegisterCount) return registers_[static_cast<std::size_t>(subaddress_)];
    return 0xFF;
}

// ---- Tuner PLL ----------------------------------------------------------------

void TunerPll::Begin(bool) { index_ = 0; }

bool TunerPll::Receive(std::uint8_t byte) {
    // The high byte waits in high_ until the low one arrives, so divider_ changes in one step.
    switch (index_++) {
        case 0: high_ = byte; break;
        case 1: divider_ = static_cast<std::uint16_t>((high_ << 8) | byte); break;
        case 2: control_ = byte; break;
        case 3: band_ = byte; break;
        default: break;
    }
    return true;
}

// ---- IF demodulator -----------------------------------------------------------

void IfDemodulator::Begin(bool read) { subaddress_pending_ = !read; }

bool IfDemodulator::Receive(std::uint8_t byte) {
    if (subaddress_pending_) {
        subaddress_ = byte;
        subaddress_pending_ = false;
        return true;
    }
    if (subaddress_ >= 0 && subaddress_ < 3) registers_[static_cast<std::size_t>(subaddress_)] = byte;
    ++subaddress_;
    return true;
}

std::uint8_t IfDemodulator::Send() { return status ? status() : 0xFF; }

}  // namespace card
