// The simulated tuner card: a 32-byte window of 16-bit registers (see
// card/registers.h) in front of an I2C bus with the video decoder, the tuner
// PLL and the IF demodulator.
#ifndef CARD_TUNER_CARD_H
#define CARD_TUNER_CARD_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "card/broadcast.h"
#include "card/chips.h"
#include "card/flash.h"
#include "card/picture.h"
#include "card/i2c_bus.h"
#include "card/reception.h"
#include "card/registers.h"
#include "card/trace.h"
#include "handheld/slot.h"

namespace card {

class TunerCard final : public handheld::SlotDevice {
public:
    explicit TunerCard(Broadcast broadcast = Broadcast::BuiltIn());
    ~TunerCard() override;

    // Largest frame the decoder can put out: 720 samples of 576 lines.
    static constexpr int kMaxColumns = 360;
    static constexpr int kMaxRows = 576;

    // ---- The slot side ------------------------------------------------------
    std::uint16_t ReadRegister(std::uint32_t offset) override;
    void WriteRegister(std::uint32_t offset, std::uint16_t value) override;
    // Host reads of frame memory through DATA change nothing but the read
    // position and bus time, so the rest of the frame is answered ahead while
    // those cycles are not traced.
    ReadAhead ReadsAhead(std::uint32_t offset) override;
    void ReadsServed(std::uint32_t offset, std::size_t count) override;
    void Inserted(handheld::SlotBus& bus) override;
    void Removed() override;
    // The first configuration-table entry of the card's CIS, parsed: the
    // configuration index at byte 81 and the window size exponent n at byte
    // 90 (a 2^(n+1)-byte window: n = 4 maps the 32-byte register window).
    std::vector<std::uint8_t> ConfigurationEntry() const override;
    void SetConfigurationEntry(std::uint8_t index, std::uint8_t exponent) {
        configuration_index_ = index;
        window_exponent_ = exponent;
    }

    // ---- What a tester or the emulator sees and does --------------------------
    Trace& trace() { return trace_; }
    const Trace& trace() const { return trace_; }
    const Broadcast& broadcast() const { return broadcast_; }
    // The broadcast changes between the handheld's steps, never during one.
    Broadcast& broadcast() { return broadcast_; }
    std::uint8_t control() const { return control_; }
    // The address assembled from the last three pieces written.
    std::uint16_t address() const { return address_; }
    const VideoDecoder& decoder() const { return decoder_; }
    const TunerPll& pll() const { return pll_; }
    const IfDemodulator& demodulator() const { return demodulator_; }
    bool i2c_scl() const { return bus_.scl(); }
    bool i2c_sda() const { return bus_.sda(); }

    std::int64_t TunedKilohertz() const { return pll_.TunedKilohertz(); }
    Reception TunerReception() const { return broadcast_.Receive(TunedKilohertz()); }
    std::uint8_t Afc() const { return AfcValue(TunerReception()); }
    // How well the tuner receives what it is tuned to: picture and sound quality.
    Signal TunerSignal() const { return Assess(broadcast_, TunedKilohertz()); }
    bool ExternalInputSelected() const { return decoder_.Register(kDecoderInput) == kDecoderInputExternal; }
    // What is plugged into the external video input: a source of its own
    // (a file, a camera), or null for the built-in test pattern.
    void SetExternalSource(std::shared_ptr<MediaSource> source) { external_source_ = std::move(source); }
    const std::shared_ptr<MediaSource>& external_source() const { return external_source_; }

    // ---- Capture --------------------------------------------------------------------
    // The frame size the decoder is programmed for: half its output width in
    // words per row, its output height in rows.
    int FrameColumns() const;
    int FrameRows() const;
    // The input's field period, in microseconds: the card captures (and
    // interrupts) once per field while CTRL_CAPTURE is set.
    Micros FieldPeriod() const;
    // Frames captured into frame memory, and interrupts raised, since the card
    // was made: both run on across removals and insertions.
    std::uint64_t frames_captured() const { return frames_captured_; }
    std::uint64_t interrupts_raised() const { return interrupts_raised_; }
    // The picture last captured, as the RGB565 words the host will read.
    const std::vector<std::uint16_t>& frame_memory() const { return frame_memory_; }
    // What the decoder sees now on the selected input.
    Picture InputPicture(int columns, int rows) const;

    // The card raises request A every `a` and request B every `b` of handheld
    // time (zero: never); a card in the emulator does, tests ask for it.
    void SetRequestIntervals(Micros a, Micros b);

    void PressKey() { key_held_ = true; }
    void ReleaseKey() { key_held_ = false; }
    bool key_held() const { return key_held_; }
    void RaiseRequestA() { request_a_ = true; }
    void RaiseRequestB() { request_b_ = true; }
    bool request_a() const { return request_a_; }
    bool request_b() const { return request_b_; }

    // The colour-table flash behind the data port (CTRL_FLASH_SELECT set).
    Flash& flash() { return flash_; }
    const Flash& flash() const { return flash_; }
    // A decoder sample as RGB565: its colour-table index is Y in bits 0-5, V
    // in bits 6-10 and U in bits 11-15, and the word comes from the flash, so a
    // wrong table gives wrong colours.
    std::uint16_t LookUpColour(std::uint16_t index) const { return flash_.Word(index); }
    static std::uint16_t ColourIndex(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
        return static_cast<std::uint16_t>((y >> 2) | ((v >> 3) << 6) | ((u >> 3) << 11));
    }
    std::uint16_t LookUpColour(std::uint8_t y, std::uint8_t u, std::uint8_t v) const {
        return LookUpColour(ColourIndex(y, u, v));
    }

    // Makes the IF demodulator answer this status byte instead of what the
    // broadcast gives, to test every AFC value.
    void ForceDemodulatorStatus(std::optional<std::uint8_t> status) { forced_demodulator_status_ = status; }
    // Likewise for the decoder's status register 0x1F.
    void ForceDecoderStatus(std::optional<std::uint8_t> status) { forced_decoder_status_ = status; }
    // The bus cycles the card has made since it was made (a fuzz bound).
    std::uint64_t BusCycles() const { return bus_cycles_; }

    // ---- Watching the bus -------------------------------------------------------
    // One register access as the card served it, told to the access watch at
    // its end, on the thread that made it (which the watch may stop there).
    struct Access {
        bool write = false;
        std::uint32_t offset = 0;
        std::uint16_t value = 0;   // written, or read
        std::uint64_t cycle = 0;   // BusCycles() counting this one
        int i2c_address = -1;      // an I2C address byte this access completed (read bit in bit 0)
    };
    // While a watch is set, every read is its own cycle (nothing is answered
    // ahead), so that the watch sees each; the card behaves the same. Empty:
    // no watch, one branch per access.
    void SetAccessWatch(std::function<void(const Access&)> watch);
    // ---- Faults a test or a scenario injects (card/faults.cpp) --------------------
    // Each is inert while unset: a register access looks at one flag, a field
    // at one count. Where one acts, trace().on_fault is told.
    // The I2C device at this address byte (either direction) does not
    // acknowledge its address the next `count` times (all when negative).
    void NakI2cAddress(std::uint8_t address_byte, int count) { bus_.NakAddress(address_byte, count); }
    void HoldI2cLineLow(I2cBus::Line line) { bus_.HoldLow(line); }
    // Reads of the register at `offset` answer `value`, whatever it holds.
    void StickRegister(std::uint32_t offset, std::uint16_t value);
    // The next `count` frame interrupts (all when negative) are not raised;
    // the fields are still captured into frame memory.
    void StopFrameInterrupts(int count) { frames_unraised_ = count; }
    // The card leaves the slot at a bus cycle: `cycles` more register
    // accesses are answered, and from inside the next one the card is gone
    // (it reads as a floating bus, takes no write, captures no field) and
    // `pulled` is called, on the thread making the access, for the slot's
    // removal to follow. The count starts again at a removal.
    void PullOutAfterCycles(std::uint64_t cycles, std::function<void()> pulled);
    bool pulled_out() const { return pulled_out_; }
    // Every fault of the card, its I2C bus and its flash.
    void ClearFaults();
    // What is set, one line each, as the `fault` commands name it.
    std::vector<std::string> DescribeFaults() const;

private:
    // One bus cycle: kCycleNanoseconds after the last, never behind the clock.
    void NextBusCycle() {
        cycle_time_ = slot_ != nullptr ? slot_->CycleClock() : cycle_time_;
        const std::uint64_t clock_ns = static_cast<std::uint64_t>(cycle_time_) * 1000;
        bus_ns_ = bus_ns_ + kCycleNanoseconds > clock_ns ? bus_ns_ + kCycleNanoseconds : clock_ns;
        ++bus_cycles_;
    }
    void RecordCycle(bool write, std::uint32_t offset, std::uint16_t value) {
        if (trace_.Wants(offset == kRegData)) {
            trace_.AddCycle(BusCycle{cycle_time_, bus_ns_, write, static_cast<std::uint8_t>(offset), value},
                            offset == kRegData);
        }
    }
    void RecordLines();
    void WriteAddressPiece(std::uint16_t piece);
    void Strobe(std::uint16_t value);
    std::uint8_t DecoderStatus() const;
    void ControlChanged(std::uint8_t old_control);
    void ScheduleField();
    void Field();
    void Capture();
    void DrawInput(int columns, int rows, Picture* picture, Picture* station, Picture* neighbour) const;
    void ScheduleRequest(bool a);
    std::uint16_t ReadFrameWord();
    std::uint8_t DemodulatorStatus() const;
    // An access while a fault of the register window is set: false when the
    // card is gone (pulled out) for it.
    bool FaultedAccess(bool write, std::uint32_t offset);
    std::uint16_t StuckRead(std::uint32_t offset, std::uint16_t value);
    void UpdateAccessFaults() { access_faults_ = !stuck_.empty() || pull_countdown_.has_value() || pulled_out_; }

    std::shared_ptr<MediaSource> external_source_;
    Broadcast broadcast_;
    handheld::SlotBus* slot_ = nullptr;
    Trace trace_;
    std::uint64_t bus_ns_ = 0;
    std::uint64_t bus_cycles_ = 0;
    Micros cycle_time_ = 0;
    std::function<void(const Access&)> access_watch_;
    int i2c_address_seen_ = -1;
    void TellWatch(bool write, std::uint32_t offset, std::uint16_t value);

    I2cBus bus_;
    VideoDecoder decoder_;
    TunerPll pll_;
    IfDemodulator demodulator_;
    Flash flash_;

    std::uint8_t control_ = 0;
    std::uint16_t address_ = 0;
    std::array<std::uint16_t, 3> address_pieces_{};
    int address_piece_ = 0;
    std::array<int, 3> strobes_{-1, -1, -1};
    bool key_held_ = false;
    bool request_a_ = false;
    bool request_b_ = false;
    LineChange last_lines_;
    std::optional<std::uint8_t> forced_demodulator_status_;
    std::optional<std::uint8_t> forced_decoder_status_;
    std::uint8_t configuration_index_ = 1;
    std::uint8_t window_exponent_ = 4;

    // Capture and frame memory.
    std::optional<handheld::SlotBus::EventId> field_event_;
    std::vector<std::uint16_t> frame_memory_;
    Picture input_picture_, station_picture_, neighbour_picture_;  // reused field after field
    // The samples last packed into frame memory, and the colour table's
    // version they were packed through.
    std::vector<Sample> packed_samples_;
    std::uint64_t packed_version_ = 0;
    std::size_t frame_read_position_ = 0;  // 0: the discarded word comes next
    std::uint64_t frames_captured_ = 0;
    std::uint64_t interrupts_raised_ = 0;
    Micros request_interval_a_ = 0;
    Micros request_interval_b_ = 0;
    std::optional<handheld::SlotBus::EventId> request_event_a_;
    std::optional<handheld::SlotBus::EventId> request_event_b_;

    // Faults (card/faults.cpp).
    bool access_faults_ = false;  // a stuck register, or a pull-out to come or done
    struct Stuck {
        std::uint16_t value = 0;
        std::uint64_t changed_reads = 0;  // reads it answered other than the register would
    };
    std::map<std::uint32_t, Stuck> stuck_;
    int frames_unraised_ = 0;  // negative: every one
    std::optional<std::uint64_t> pull_countdown_;
    std::uint64_t pull_cycles_ = 0;  // as asked, for the listing
    std::function<void()> pulled_;
    bool pulled_out_ = false;
};

}  // namespace card

#endif
