/*
 * Turns successive levels of the two lines into transactions. SetHostLines compares the lines
 * before and after each host write and passes on a start, a stop or a clock edge; rising edges
 * sample bits, and falling edges advance the phase and change what the device drives. Bytes
 * collect in current_, which FinishTransaction hands to on_transaction at a stop or repeated
 * start. Injected faults act at two points: held lines alter the levels seen, and refused
 * addresses are checked once the address byte is complete.
 */
#include "card/i2c_bus.h"

#include <cstdio>

namespace card {

// Drops an open transaction silently: neither the device's End nor on_transaction is called.
// Attached devices and injected faults stay.
void I2cBus::Reset() {
    host_scl_ = true;
    host_sda_ = true;
    device_sda_ = true;
    phase_ = Phase::kIdle;
    device_ = nullptr;
    open_ = false;
}

void I2cBus::SetHostLines(bool scl, bool sda_high, bool sda_released, Micros time,
                          std::uint64_t bus_ns) {
    // The old levels must be read before the host fields change, since scl() and sda() combine
    // them with the held and device levels.
    bool old_scl = this->scl();
    bool old_sda = sda();
    const bool old_host_scl = host_scl_;
    const bool old_host_sda = host_sda_;
    host_scl_ = scl;
    host_sda_ = sda_released || sda_high;
    bool new_sda = sda();
    if (held_scl_ || held_sda_) {
        // The host made a start condition that the held line swallowed.
        if (old_host_scl && scl && old_host_sda && !host_sda_ && !(old_scl && this->scl() && old_sda && !new_sda)) {
            Fault(std::string("start not seen: ") + (held_scl_ ? "scl" : "sda") + " held low");
        }
        // From here the clock is the level on the bus, so a held clock produces no edges.
        scl = this->scl();
    }

    // A start or stop condition is a data change while the clock stays high,
    // before and after the write. A write that takes the clock low and moves
    // the data in one step (the host acknowledge) is a clock edge, not a
    // condition.
    if (old_scl && scl) {
        if (old_sda && !new_sda) {
            StartCondition(time, bus_ns);
        } else if (!old_sda && new_sda) {
            StopCondition();
        }
        return;
    }
    if (!old_scl && scl) ClockRose();
    if (old_scl && !scl) ClockFell();
}

void I2cBus::StartCondition(Micros time, std::uint64_t bus_ns) {
    // A start inside an open transaction closes it first, because current_ is overwritten below.
    if (open_) FinishTransaction(I2cTransaction::End::kRepeatedStart);
    open_ = true;
    current_ = I2cTransaction{};
    current_.time = time;
    current_.bus_ns = bus_ns;
    phase_ = Phase::kReceiveBits;
    bits_ = 0;
    shift_ = 0;
    addressing_ = true;
    device_ = nullptr;
    device_sda_ = true;
}

void I2cBus::StopCondition() {
    if (open_) FinishTransaction(I2cTransaction::End::kStop);
    phase_ = Phase::kIdle;
    device_sda_ = true;
}

void I2cBus::FinishTransaction(I2cTransaction::End end) {
    // The device hears of the end before the listener does.
    if (device_ != nullptr) device_->End();
    device_ = nullptr;
    open_ = false;
    current_.end = end;
    if (on_transaction) on_transaction(current_);
}

// Data is sampled while the clock is high.
void I2cBus::ClockRose() {
    switch (phase_) {
        case Phase::kReceiveBits:
            if (bits_ < 8) {
                shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda() ? 1 : 0));
                ++bits_;
            }
            break;
        case Phase::kDeviceAck:
            ack_clock_seen_ = true;
            break;
        case Phase::kSendBits:
            ++bits_;
            break;
        case Phase::kHostAck:
            host_acknowledged_ = !sda();
            ack_clock_seen_ = true;
            break;
        case Phase::kIdle:
        case Phase::kIgnore:
            break;
    }
}

// Devices change the data line only while the clock is low.
void I2cBus::ClockFell() {
    switch (phase_) {
        case Phase::kReceiveBits:
            // The fall right after a start arrives here with bits_ at 0 and must not end a byte.
            if (bits_ < 8) break;
            if (addressing_) {
                current_.address = shift_;
                // A refused address finds nobody, as if its device were not there.
                const bool refused = !refused_.empty() && Refused(shift_);
                for (I2cDevice* device : devices_) {
                    if (refused) break;
                    if (device->Answers(shift_)) {
                        device_ = device;
                        break;
                    }
                }
                acknowledge_ = device_ != nullptr;
                current_.acknowledged = acknowledge_;
                // Begin comes before the first Send, which waits for the fall after the
                // acknowledge clock.
                if (device_ != nullptr) device_->Begin((shift_ & 1) != 0);
                if (on_address) on_address(shift_);
            } else {
                current_.data.push_back(shift_);
                acknowledge_ = device_ != nullptr && device_->Receive(shift_);
            }
            device_sda_ = !acknowledge_;
            phase_ = Phase::kDeviceAck;
            ack_clock_seen_ = false;
            break;
        case Phase::kDeviceAck:
            if (!ack_clock_seen_) break;
            device_sda_ = true;
            // After a refusal, clocks are ignored until the next start or stop.
            if (!acknowledge_) {
                phase_ = Phase::kIgnore;
            } else if (addressing_ && (current_.address & 1) != 0) {
                addressing_ = false;
                phase_ = Phase::kSendBits;
                shift_ = device_->Send();
                bits_ = 0;
                // The first bit goes out on the same fall that ends the acknowledge, ready for the
                // next rise.
                DriveNextBit();
            } else {
                addressing_ = false;
                phase_ = Phase::kReceiveBits;
                bits_ = 0;
                shift_ = 0;
            }
            break;
        case Phase::kSendBits:
            if (bits_ < 8) {
                DriveNextBit();
            } else {
                current_.data.push_back(shift_);
                // Released so that the host can drive the ninth bit.
                device_sda_ = true;
                phase_ = Phase::kHostAck;
                ack_clock_seen_ = false;
            }
            break;
        case Phase::kHostAck:
            if (!ack_clock_seen_) break;
            if (host_acknowledged_ && device_ != nullptr && device_->SendsMore()) {
                phase_ = Phase::kSendBits;
                shift_ = device_->Send();
                bits_ = 0;
                DriveNextBit();
            } else {
                // The line stays released, so further clocks read ones.
                phase_ = Phase::kIgnore;
            }
            break;
        case Phase::kIdle:
        case Phase::kIgnore:
            break;
    }
}

bool I2cBus::Refused(std::uint8_t address_byte) {
    auto refused = refused_.find(static_cast<std::uint8_t>(address_byte & 0xFE));
    if (refused == refused_.end()) return false;
    // A count of 2 refuses twice, then the entry goes; -1 is never counted down and lasts until
    // ClearFaults or a new NakAddress.
    if (refused->second > 0 && --refused->second == 0) refused_.erase(refused);
    char text[48];
    std::snprintf(text, sizeof text, "0x%02X not acknowledged", address_byte);
    Fault(text);
    return true;
}

void I2cBus::NakAddress(std::uint8_t address_byte, int count) {
    // A stored 0 would never count down and so refuse forever; returning leaves any earlier
    // setting in place.
    if (count == 0) return;
    refused_[static_cast<std::uint8_t>(address_byte & 0xFE)] = count < 0 ? -1 : count;
}

void I2cBus::HoldLow(Line line) { (line == Line::kScl ? held_scl_ : held_sda_) = true; }

void I2cBus::ClearFaults() {
    refused_.clear();
    held_scl_ = held_sda_ = false;
}

std::vector<std::string> I2cBus::DescribeFaults() const {
    std::vector<std::string> lines;
    for (const auto& [address, count] : refused_) {
        char text[48];
        std::snprintf(text, sizeof text, "nak 0x%02X", address);
        lines.push_back(std::string(text) + (count < 0 ? "" : " (" + std::to_string(count) + " more)"));
    }
    if (held_scl_) lines.push_back("hold scl low");
    if (held_sda_) lines.push_back("hold sda low");
    return lines;
}

// Most significant bit first: with shift_ 0xA0 and bits_ 1, the shift by 6 gives 2, whose low bit
// is 0, so the line is pulled low.
void I2cBus::DriveNextBit() { device_sda_ = ((shift_ >> (7 - bits_)) & 1) != 0; }

}  // namespace card
