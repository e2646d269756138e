#include "card/i2c_bus.h"

namespace card {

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
    bool old_scl = host_scl_;
    bool old_sda = sda();
    host_scl_ = scl;
    host_sda_ = sda_released || sda_high;
    bool new_sda = sda();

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
            if (bits_ < 8) break;
            if (addressing_) {
                current_.address = shift_;
                for (I2cDevice* device : devices_) {
                    if (device->Answers(shift_)) {
                        device_ = device;
                        break;
                    }
                }
                acknowledge_ = device_ != nullptr;
                current_.acknowledged = acknowledge_;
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
            if (!acknowledge_) {
                phase_ = Phase::kIgnore;
            } else if (addressing_ && (current_.address & 1) != 0) {
                addressing_ = false;
                phase_ = Phase::kSendBits;
                shift_ = device_->Send();
                bits_ = 0;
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

void I2cBus::DriveNextBit() { device_sda_ = ((shift_ >> (7 - bits_)) & 1) != 0; }

}  // namespace card
