// The card's faults on purpose: a register that reads a stuck value, frame
// interrupts that do not come, and the card leaving the slot at an exact bus
// cycle. The I2C bus's and the flash's own faults are theirs (i2c_bus.cpp,
// flash.cpp); the card only gathers them for the listing and the clearing.
#include <cstdio>
#include <utility>

#include "card/tuner_card.h"

namespace card {

namespace {

std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string RegisterText(std::uint32_t offset) {
    const std::string name = RegisterName(offset);
    return name == "UNUSED" ? "offset " + std::to_string(offset) : name;
}

}  // namespace

void TunerCard::StickRegister(std::uint32_t offset, std::uint16_t value) {
    stuck_[offset] = Stuck{value, 0};
    UpdateAccessFaults();
}

void TunerCard::PullOutAfterCycles(std::uint64_t cycles, std::function<void()> pulled) {
    pull_countdown_ = cycles;
    pull_cycles_ = cycles;
    pulled_ = std::move(pulled);
    UpdateAccessFaults();
}

// Counts the access towards a pull-out to come; from the access that finds
// the count run out on, the card is not there.
bool TunerCard::FaultedAccess(bool write, std::uint32_t offset) {
    if (pulled_out_) return false;
    if (!pull_countdown_) return true;
    if (*pull_countdown_ > 0) {
        --*pull_countdown_;
        return true;
    }
    pull_countdown_.reset();
    pulled_out_ = true;
    UpdateAccessFaults();
    trace_.Fault(cycle_time_, "card pulled out at bus cycle " + std::to_string(bus_cycles_) + " (a " +
                                  (write ? "write of " : "read of ") + RegisterText(offset) + ")");
    // The interrupt line falls with the card's contacts.
    if (slot_ != nullptr) slot_->SetInterruptLine(false);
    if (auto pulled = std::exchange(pulled_, nullptr)) pulled();
    return false;
}

std::uint16_t TunerCard::StuckRead(std::uint32_t offset, std::uint16_t value) {
    auto stuck = stuck_.find(offset);
    if (stuck == stuck_.end() || stuck->second.value == value) return value;
    // Told once, at the first read it changes: a stuck status register is read
    // at every bit of an I2C read and at every other field.
    if (stuck->second.changed_reads++ == 0) {
        trace_.Fault(cycle_time_, "register " + RegisterText(offset) + " read as " + Hex4(stuck->second.value) +
                                      " (stuck), holds " + Hex4(value));
    }
    return stuck->second.value;
}

void TunerCard::ClearFaults() {
    bus_.ClearFaults();
    flash_.ClearFaults();
    stuck_.clear();
    frames_unraised_ = 0;
    pull_countdown_.reset();
    pulled_ = nullptr;
    UpdateAccessFaults();
}

std::vector<std::string> TunerCard::DescribeFaults() const {
    std::vector<std::string> lines;
    for (const std::string& line : bus_.DescribeFaults()) lines.push_back("i2c " + line);
    for (const std::string& line : flash_.DescribeFaults()) lines.push_back("flash " + line);
    for (const auto& [offset, stuck] : stuck_) {
        lines.push_back("register " + RegisterText(offset) + " stuck " + Hex4(stuck.value) + " (" +
                        std::to_string(stuck.changed_reads) + " reads changed)");
    }
    if (frames_unraised_ < 0) lines.push_back("frames stop");
    if (frames_unraised_ > 0) lines.push_back("frames stop " + std::to_string(frames_unraised_));
    if (pull_countdown_) {
        lines.push_back("remove after-cycles " + std::to_string(pull_cycles_) + " (" +
                        std::to_string(*pull_countdown_) + " more)");
    }
    return lines;
}

}  // namespace card
