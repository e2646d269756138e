// The three chips on the card's I2C bus.
#ifndef CARD_CHIPS_H
#define CARD_CHIPS_H

#include <array>
#include <cstdint>
#include <functional>

#include "card/i2c_bus.h"
#include "card/registers.h"

namespace card {

// A chip that answers one write address and, optionally, the read address
// after it. Each read transaction returns one byte and then lets the data
// line go: the host acknowledges every byte it reads, the last one too, so a
// chip that went on sending would hold the line low through the stop.
class SimpleChip : public I2cDevice {
public:
    explicit SimpleChip(std::uint8_t write_address, bool readable)
        : write_address_(write_address), readable_(readable) {}
    bool Answers(std::uint8_t address_byte) const override {
        return address_byte == write_address_ || (readable_ && address_byte == (write_address_ | 1));
    }

private:
    std::uint8_t write_address_;
    bool readable_;
};

// Video decoder at 0x42 / 0x43: registers 0x00 to 0xBF, written from a
// subaddress with auto-increment; 0x1F is its read-only status.
class VideoDecoder final : public SimpleChip {
public:
    static constexpr int kRegisterCount = 0xC0;
    static constexpr std::uint8_t kStatus = kDecoderStatus;
    static constexpr std::uint8_t kStatus60Hz = 0x20;  // field rate of the selected input
    static constexpr std::uint8_t kStatusNoLock = 0x40; // no horizontal lock: no signal

    VideoDecoder() : SimpleChip(0x42, true) {}

    void Begin(bool read) override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Send() override;

    std::uint8_t Register(int index) const { return registers_.at(static_cast<std::size_t>(index)); }
    void Reset() { registers_.fill(0); subaddress_ = 0; }

    // The live status bits of the selected input's signal.
    std::function<std::uint8_t()> status;

private:
    std::array<std::uint8_t, kRegisterCount> registers_{};
    int subaddress_ = 0;
    bool subaddress_pending_ = false;
};

// Tuner PLL at 0xC0 (write only): divider high, divider low, control, band.
class TunerPll final : public SimpleChip {
public:
    TunerPll() : SimpleChip(0xC0, false) {}

    void Begin(bool read) override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Send() override { return 0xFF; }

    std::uint16_t divider() const { return divider_; }
    std::uint8_t control() const { return control_; }
    std::uint8_t band() const { return band_; }
    // Picture carrier the tuner is set to receive, in kHz: the oscillator runs
    // 38.9 MHz above it, in steps of 50 kHz.
    std::int64_t TunedKilohertz() const { return static_cast<std::int64_t>(divider_) * 50 - 38900; }
    void Reset() { divider_ = 0; control_ = 0; band_ = 0; index_ = 0; }

private:
    std::uint16_t divider_ = 0;
    std::uint8_t control_ = 0;
    std::uint8_t band_ = 0;
    int index_ = 0;
    std::uint8_t high_ = 0;
};

// IF demodulator at 0x84 / 0x85: three registers written from a subaddress;
// reading returns the status byte with the 4-bit AFC value in bits 1 to 4.
class IfDemodulator final : public SimpleChip {
public:
    IfDemodulator() : SimpleChip(0x84, true) {}

    void Begin(bool read) override;
    bool Receive(std::uint8_t byte) override;
    std::uint8_t Send() override;

    std::uint8_t Register(int index) const { return registers_.at(static_cast<std::size_t>(index)); }
    // The sound standard selected in register E: 1 B/G, 2 I, 3 D/K (0 none).
    int SoundValue() const { return registers_[2] & 0x03; }
    void Reset() { registers_.fill(0); subaddress_ = 0; }

    // The AFC value 0 to 15 and whether a carrier is in lock, from the broadcast.
    std::function<std::uint8_t()> status;

private:
    std::array<std::uint8_t, 3> registers_{};
    int subaddress_ = 0;
    bool subaddress_pending_ = false;
};

}  // namespace card

#endif
