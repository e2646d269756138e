#include "card/tuner_card.h"

#include <algorithm>

namespace card {

TunerCard::TunerCard(Broadcast broadcast) : broadcast_(std::move(broadcast)) {
    bus_.Attach(decoder_);
    bus_.Attach(pll_);
    bus_.Attach(demodulator_);
    bus_.on_transaction = [this](const I2cTransaction& transaction) { trace_.AddTransaction(transaction); };
    decoder_.status = [this] { return DecoderStatus(); };
    demodulator_.status = [this] { return DemodulatorStatus(); };
}

void TunerCard::Inserted(handheld::SlotBus& bus) {
    slot_ = &bus;
    // Power-on: every line low, the bus at rest, the chips in reset.
    control_ = 0;
    bus_.Reset();
    decoder_.Reset();
    pll_.Reset();
    demodulator_.Reset();
    flash_.PowerOn();
    address_piece_ = 0;
    strobes_ = {-1, -1, -1};
    request_a_ = request_b_ = false;
    last_lines_ = LineChange{};
}

void TunerCard::Removed() { slot_ = nullptr; }

std::uint64_t TunerCard::NextBusCycle() {
    cycle_time_ = slot_ != nullptr ? slot_->Now() : cycle_time_;
    bus_ns_ = std::max(bus_ns_ + kCycleNanoseconds, cycle_time_ * 1000);
    return bus_ns_;
}

void TunerCard::RecordCycle(bool write, std::uint32_t offset, std::uint16_t value) {
    trace_.AddCycle(BusCycle{cycle_time_, bus_ns_, write, static_cast<std::uint8_t>(offset), value},
                    offset == kRegData);
}

void TunerCard::RecordLines() {
    LineChange now{bus_ns_, bus_.scl(), bus_.sda(), control_};
    if (now.scl != last_lines_.scl || now.sda != last_lines_.sda || now.control != last_lines_.control) {
        last_lines_ = now;
        trace_.AddLines(now);
    }
}

std::uint16_t TunerCard::ReadRegister(std::uint32_t offset) {
    NextBusCycle();
    std::uint16_t value = 0xFFFF;  // offsets with no register float
    switch (offset) {
        case kRegStatus:  // STATUS
            value = static_cast<std::uint16_t>((key_held_ ? kStatusKey : 0) |
                                               (request_a_ ? kStatusRequestA : 0) |
                                               (request_b_ ? kStatusRequestB : 0) |
                                               (bus_.sda() ? kStatusSdaIn : 0));
            break;
        case kRegData:  // DATA: the flash when selected, else a floating bus
            address_piece_ = 0;
            value = (control_ & kFlashSelect) != 0 ? flash_.Read(address_) : 0xFFFF;
            break;
        default:
            break;
    }
    RecordCycle(false, offset, value);
    return value;
}

void TunerCard::WriteRegister(std::uint32_t offset, std::uint16_t value) {
    NextBusCycle();
    RecordCycle(true, offset, value);
    switch (offset) {
        case kRegControl:  // CONTROL: only the eight lines exist
            control_ = static_cast<std::uint8_t>(value & 0xFF);
            break;
        case kRegI2c:  // I2C lines
            bus_.SetHostLines((value & 0x01) != 0, (value & 0x02) != 0, (value & 0x04) != 0,
                              cycle_time_, bus_ns_);
            break;
        case kRegStrobe:
            Strobe(value);
            break;
        case kRegData:  // DATA: command cycles and words for the flash when selected
            address_piece_ = 0;
            if ((control_ & kFlashSelect) != 0) flash_.Write(address_, value);
            break;
        case kRegAddress:
            WriteAddressPiece(value);
            break;
        default:
            break;
    }
    RecordLines();
}

// The address arrives as bits 0-5, then bits 6-10 and bits 11-15 each in bits
// 1-5 of their piece. The third piece latches the address; an access of the
// data port starts the next address at its first piece again.
void TunerCard::WriteAddressPiece(std::uint16_t piece) {
    address_pieces_[static_cast<std::size_t>(address_piece_)] = piece;
    if (++address_piece_ < 3) return;
    address_piece_ = 0;
    address_ = static_cast<std::uint16_t>((address_pieces_[0] & 0x3F) |
                                          (((address_pieces_[1] >> 1) & 0x1F) << 6) |
                                          (((address_pieces_[2] >> 1) & 0x1F) << 11));
}

void TunerCard::Strobe(std::uint16_t value) {
    strobes_ = {strobes_[1], strobes_[2], static_cast<int>(value & 0x03)};
    if (strobes_ == std::array<int, 3>{0, 1, 0}) request_a_ = false;
    if (strobes_ == std::array<int, 3>{2, 3, 2}) request_b_ = false;
}

std::uint8_t TunerCard::DecoderStatus() const {
    if (forced_decoder_status_) return *forced_decoder_status_;
    if (ExternalInputSelected()) return 0;  // the external source: a locked 50 Hz picture
    Reception reception = TunerReception();
    if (reception.station == nullptr) return VideoDecoder::kStatusNoLock;
    return reception.station->field_rate == 60 ? VideoDecoder::kStatus60Hz : 0;
}

std::uint8_t TunerCard::DemodulatorStatus() const {
    if (forced_demodulator_status_) return *forced_demodulator_status_;
    Reception reception = TunerReception();
    // Bit 6: vision carrier level above threshold.
    return static_cast<std::uint8_t>((AfcValue(reception) << 1) | (reception.station ? 0x40 : 0));
}

}  // namespace card
