// The tuner card in a slot that answers runs of status reads ahead.
#ifndef TESTS_FUZZ_STATUS_READS_AHEAD_H
#define TESTS_FUZZ_STATUS_READS_AHEAD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "card/registers.h"
#include "card/tuner_card.h"
#include "handheld/slot.h"

namespace fuzz {

// The card as the slot sees it, with runs of status reads answered ahead.
// The driver paces its I2C lines by reading the status register after each
// line change. A status read changes nothing on the card but its bus time,
// and in serial execution nothing else reaches the card until the reading
// thread's next access or platform call, so the status cannot change within
// a run: the first read of a run is the card's own and the slot serves the
// rest from the copies given here (SlotDevice::ReadsAhead). The card's bus
// time is not moved on for the served reads: it only stamps trace records,
// and reads are answered ahead only while the card traces no register
// cycles. Every other access goes to the card as it is.
// The bus cycles made, served ones included, are counted for the input's
// bound; served reads count once the slot reports them, at the reading
// thread's next register access or platform call. The card is a member of known type: its calls are not checked for
// their dynamic type (with two card types on every cycle, the sanitizer's
// small type cache can miss on each one).
class StatusReadsAhead final : public handheld::SlotDevice {
public:
    explicit StatusReadsAhead(card::TunerCard& card) : card_(card) {}

    std::uint64_t cycles() const { return cycles_; }

    __attribute__((no_sanitize("vptr"))) std::uint16_t ReadRegister(std::uint32_t offset) override {
        ++cycles_;
        return card_.ReadRegister(offset);
    }
    __attribute__((no_sanitize("vptr"))) void WriteRegister(std::uint32_t offset, std::uint16_t value) override {
        ++cycles_;
        card_.WriteRegister(offset, value);
    }
    __attribute__((no_sanitize("vptr"))) ReadAhead ReadsAhead(std::uint32_t offset) override {
        if (offset != card::kRegStatus || card_.trace().Wants(false)) return card_.ReadsAhead(offset);
        const std::uint16_t status = card_.ReadRegister(offset);
        if (status != copies_[0]) copies_.fill(status);
        return {copies_.data(), copies_.size()};
    }
    __attribute__((no_sanitize("vptr"))) void ReadsServed(std::uint32_t offset, std::size_t count) override {
        cycles_ += count;
        if (offset != card::kRegStatus) card_.ReadsServed(offset, count);
    }
    std::vector<std::uint8_t> ConfigurationEntry() const override { return card_.ConfigurationEntry(); }
    void Inserted(handheld::SlotBus& bus) override { card_.Inserted(bus); }
    void Removed() override { card_.Removed(); }

private:
    card::TunerCard& card_;
    // A line change is followed by ten reads, a bit read by up to 21.
    std::array<std::uint16_t, 24> copies_{};
    std::uint64_t cycles_ = 0;
};

}  // namespace fuzz

#endif
