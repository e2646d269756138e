#include "card/tuner_card.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace card {

TunerCard::TunerCard(Broadcast broadcast) : broadcast_(std::move(broadcast)) {
    bus_.Attach(decoder_);
    bus_.Attach(pll_);
    bus_.Attach(demodulator_);
    bus_.on_transaction = [this](const I2cTransaction& transaction) { trace_.AddTransaction(transaction); };
    bus_.on_fault = [this](const std::string& what) { trace_.Fault(cycle_time_, "i2c " + what); };
    flash_.on_fault = [this](const std::string& what) { trace_.Fault(cycle_time_, "flash " + what); };
    decoder_.status = [this] { return DecoderStatus(); };
    demodulator_.status = [this] { return DemodulatorStatus(); };
}

TunerCard::~TunerCard() { Removed(); }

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
    frame_memory_.clear();
    frame_read_position_ = 0;
    pulled_out_ = false;
    UpdateAccessFaults();
    if (request_interval_a_ != 0) ScheduleRequest(true);
    if (request_interval_b_ != 0) ScheduleRequest(false);
}

std::vector<std::uint8_t> TunerCard::ConfigurationEntry() const {
    std::vector<std::uint8_t> entry(92, 0);
    entry[81] = configuration_index_;
    entry[90] = window_exponent_;
    return entry;
}

void TunerCard::Removed() {
    if (slot_ == nullptr) return;
    for (auto* event : {&field_event_, &request_event_a_, &request_event_b_}) {
        if (*event) slot_->CancelScheduled(**event);
        event->reset();
    }
    slot_->SetInterruptLine(false);
    slot_ = nullptr;
    // A pull-out still to come is void once the card is out.
    pull_countdown_.reset();
    pulled_ = nullptr;
    UpdateAccessFaults();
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
    if (access_faults_ && !FaultedAccess(false, offset)) return 0xFFFF;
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
            if ((control_ & kFlashSelect) != 0) {
                value = flash_.Read(address_);
            } else if ((control_ & kHostRead) != 0) {
                value = ReadFrameWord();
            }
            break;
        default:
            break;
    }
    if (access_faults_) value = StuckRead(offset, value);
    RecordCycle(false, offset, value);
    if (access_watch_) TellWatch(false, offset, value);
    return value;
}

void TunerCard::SetAccessWatch(std::function<void(const Access&)> watch) {
    access_watch_ = std::move(watch);
    i2c_address_seen_ = -1;
    if (access_watch_) {
        bus_.on_address = [this](std::uint8_t address) { i2c_address_seen_ = address; };
    } else {
        bus_.on_address = nullptr;
    }
}

void TunerCard::TellWatch(bool write, std::uint32_t offset, std::uint16_t value) {
    Access access{write, offset, value, bus_cycles_, std::exchange(i2c_address_seen_, -1)};
    // A copy: the watch may stop this thread, and the emulator set another meanwhile.
    std::function<void(const Access&)> watch = access_watch_;
    watch(access);
}

handheld::SlotDevice::ReadAhead TunerCard::ReadsAhead(std::uint32_t offset) {
    if (access_watch_) return {};
    if (offset != kRegData || (control_ & (kFlashSelect | kHostRead)) != kHostRead || trace_.Wants(true)) return {};
    // A fault of the window sees every access, one at a time.
    if (access_faults_) return {};
    // The stale word first and the floating bus past the frame are served
    // cycle by cycle.
    const std::size_t position = frame_read_position_;
    if (position == 0 || position > frame_memory_.size()) return {};
    return {frame_memory_.data() + (position - 1), frame_memory_.size() - (position - 1)};
}

void TunerCard::ReadsServed(std::uint32_t offset, std::size_t count) {
    if (count == 0 || offset != kRegData) return;
    // `count` cycles at one clock time: the first no earlier than the clock,
    // each later one a cycle after it.
    NextBusCycle();
    bus_ns_ += (count - 1) * kCycleNanoseconds;
    address_piece_ = 0;
    frame_read_position_ += count;
}

void TunerCard::WriteRegister(std::uint32_t offset, std::uint16_t value) {
    NextBusCycle();
    if (access_faults_ && !FaultedAccess(true, offset)) return;
    RecordCycle(true, offset, value);
    switch (offset) {
        case kRegControl: {  // CONTROL: only the eight lines exist
            std::uint8_t old_control = control_;
            control_ = static_cast<std::uint8_t>(value & 0xFF);
            ControlChanged(old_control);
            break;
        }
        case kRegI2c:  // I2C lines
            bus_.SetHostLines((value & kI2cClock) != 0, (value & kI2cData) != 0, (value & kI2cDataReleased) != 0,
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
    if (access_watch_) TellWatch(true, offset, value);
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


// ---- Capture -------------------------------------------------------------------

int TunerCard::FrameColumns() const {
    int width = decoder_.Register(kDecoderOutputWidthLow) | decoder_.Register(kDecoderOutputWidthHigh) << 8;
    return std::min(width / 2, kMaxColumns);
}

int TunerCard::FrameRows() const {
    int height = decoder_.Register(kDecoderOutputHeightLow) | decoder_.Register(kDecoderOutputHeightHigh) << 8;
    return std::min(height, kMaxRows);
}

Micros TunerCard::FieldPeriod() const {
    // The external source is a 50 Hz camera; without a station the decoder
    // free-runs at 50 Hz.
    int rate = 50;
    if (!ExternalInputSelected()) {
        Reception reception = TunerReception();
        if (reception.station != nullptr) rate = reception.station->field_rate;
    }
    return rate == 60 ? 16667 : 20000;
}

Picture TunerCard::InputPicture(int columns, int rows) const {
    Picture picture, station, neighbour;
    DrawInput(columns, rows, &picture, &station, &neighbour);
    return picture;
}

// Into `picture`; `station` and `neighbour` hold the received pictures before
// reception degrades them. All three keep their storage for the next field.
void TunerCard::DrawInput(int columns, int rows, Picture* picture, Picture* station, Picture* neighbour) const {
    Micros time = slot_ != nullptr ? slot_->Now() : cycle_time_;
    if (ExternalInputSelected()) return DrawExternal(columns, rows, time, picture, external_source_.get());
    Signal signal = TunerSignal();
    if (signal.station == nullptr) return DrawSnow(columns, rows, static_cast<std::uint32_t>(frames_captured_), picture);
    if (signal.clean()) return DrawStation(*signal.station, columns, rows, time, picture);
    DrawStation(*signal.station, columns, rows, time, station);
    if (signal.neighbour != nullptr) DrawStation(*signal.neighbour, columns, rows, time, neighbour);
    std::uint64_t field = time / FieldPeriod();
    DrawReceived(*station, signal.neighbour != nullptr ? neighbour : nullptr, signal, field, picture);
}

void TunerCard::ControlChanged(std::uint8_t old_control) {
    bool was_capturing = (old_control & kCapture) != 0;
    bool capturing = (control_ & kCapture) != 0;
    if (capturing && !was_capturing) ScheduleField();
    if (!capturing && was_capturing && field_event_ && slot_ != nullptr) {
        slot_->CancelScheduled(*field_event_);
        field_event_.reset();
    }
    // A host read of frame memory starts again from the discarded word.
    if ((control_ & kHostRead) != 0 && (old_control & kHostRead) == 0) frame_read_position_ = 0;
}

// Fields run freely on the input's timing: the next one begins at the next
// whole multiple of the field period.
void TunerCard::ScheduleField() {
    if (slot_ == nullptr || field_event_) return;
    Micros period = FieldPeriod();
    Micros next = (slot_->Now() / period + 1) * period;
    field_event_ = slot_->ScheduleAt(next, [this] { Field(); });
}

void TunerCard::Field() {
    field_event_.reset();
    if (slot_ == nullptr || (control_ & kCapture) == 0) return;
    // Frame memory takes the picture only while it is routed to the capture
    // side: flash select set, host read clear.
    if (pulled_out_) return;  // gone from the slot: its removal follows
    if ((control_ & kFlashSelect) != 0 && (control_ & kHostRead) == 0) Capture();
    if (frames_unraised_ != 0) {
        if (frames_unraised_ > 0) --frames_unraised_;
        trace_.Fault(slot_->Now(), "frame interrupt not raised" +
                                       (frames_unraised_ > 0 ? " (" + std::to_string(frames_unraised_) + " more)"
                                                             : std::string()));
        ScheduleField();
        return;
    }
    ++interrupts_raised_;
    slot_->SetInterruptLine(true);
    slot_->SetInterruptLine(false);
    ScheduleField();
}

void TunerCard::Capture() {
    int columns = FrameColumns();
    int rows = FrameRows();
    DrawInput(columns, rows, &input_picture_, &station_picture_, &neighbour_picture_);
    const std::vector<Sample>& samples = input_picture_.samples;
    const std::size_t count = samples.size();
    // Equal samples pack to equal words, so a run of samples already packed
    // elsewhere is copied as words instead of looked up again: the same run
    // of the last field (frame memory still holds it, packed through the
    // same table), or the run a row above, straight or one sample either
    // side (plain and diagonal patterns). Most of a picture stands still from
    // one field to the next and repeats from one row to the next.
    static_assert(sizeof(Sample) == 3, "samples compared as bytes");
    const bool last_field = frame_memory_.size() == count && packed_samples_.size() == count &&
                            packed_version_ == flash_.version();
    frame_memory_.resize(count);
    const std::uint16_t* table = flash_.words().data();
    const Sample* in = samples.data();
    const Sample* last = packed_samples_.data();
    std::uint16_t* out = frame_memory_.data();
    constexpr std::size_t kRun = 64;
    const std::size_t row = static_cast<std::size_t>(std::max(columns, 0));
    const std::size_t above[] = {row, row - 1, row + 1};
    for (std::size_t first = 0; first < count; first += kRun) {
        const std::size_t length = std::min(count - first, kRun);
        const std::size_t bytes = length * sizeof(Sample);
        if (last_field && std::memcmp(in + first, last + first, bytes) == 0) continue;
        bool copied = false;
        for (std::size_t back : above) {
            // Only from words of this field already packed.
            if (back < length || back > first) continue;
            if (std::memcmp(in + first, in + first - back, bytes) == 0) {
                std::memcpy(out + first, out + first - back, length * sizeof(std::uint16_t));
                copied = true;
                break;
            }
        }
        if (copied) continue;
        for (std::size_t i = first; i < first + length; ++i) out[i] = table[ColourIndex(in[i].y, in[i].u, in[i].v)];
    }
    // The field just packed is the one to compare with next; the older
    // storage is drawn over completely by the next field.
    std::swap(packed_samples_, input_picture_.samples);
    packed_version_ = flash_.version();
    frame_read_position_ = 0;
    ++frames_captured_;
}

std::uint16_t TunerCard::ReadFrameWord() {
    std::size_t position = frame_read_position_++;
    if (position == 0) return 0x0000;  // the pipeline's stale word
    if (position - 1 < frame_memory_.size()) return frame_memory_[position - 1];
    return 0xFFFF;  // past the end of the frame
}

void TunerCard::SetRequestIntervals(Micros a, Micros b) {
    request_interval_a_ = a;
    request_interval_b_ = b;
    if (slot_ == nullptr) return;
    for (auto [event, interval, is_a] : {std::tuple{&request_event_a_, a, true}, std::tuple{&request_event_b_, b, false}}) {
        if (*event) slot_->CancelScheduled(**event);
        event->reset();
        if (interval != 0) ScheduleRequest(is_a);
    }
}

void TunerCard::ScheduleRequest(bool a) {
    Micros interval = a ? request_interval_a_ : request_interval_b_;
    auto& event = a ? request_event_a_ : request_event_b_;
    event = slot_->ScheduleAt(slot_->Now() + interval, [this, a] {
        (a ? request_event_a_ : request_event_b_).reset();
        if (slot_ == nullptr) return;
        (a ? request_a_ : request_b_) = true;
        ScheduleRequest(a);
    });
}

}  // namespace card
