// The fuzz slot that answers status reads ahead must leave the card and the
// driver exactly where cycle-by-cycle reads leave them, and count every bus
// cycle the card would have seen: the control-request campaign relies on
// both (what it finds, and the bound on an input's work).
#include "tests/fuzz/status_reads_ahead.h"

#include <gtest/gtest.h>
#include <tvt.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driver/card_bus.h"
#include "driver/colour_table.h"
#include "driver/control.h"
#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "driver/tuner.h"
#include "handheld/handheld.h"
#include "tests/fuzz/driver_start.h"

namespace {

struct Request {
    DWORD code;
    std::vector<BYTE> in;
    DWORD out_length = 0;
};

// What a request leaves behind that the driver or the card could show.
struct After {
    BOOL result = FALSE;
    std::vector<BYTE> out;
    std::uint8_t control = 0;
    bool scl = false;
    bool sda = false;
    std::array<std::uint8_t, card::VideoDecoder::kRegisterCount> decoder{};
    std::uint16_t divider = 0;
    std::uint8_t pll_control = 0;
    std::uint8_t band = 0;
    std::array<std::uint8_t, 3> demodulator{};
    std::uint64_t frames = 0;
    bool operator==(const After&) const = default;
};

enum class Slot { kCardItself, kStatusReadsAhead };

struct Outcome {
    std::vector<After> after;  // one per request
    std::uint64_t cycles = 0;  // bus cycles of the requests
};

// One handheld and card per run, the driver loaded as the fuzz target loads
// it, the requests made in order on one handheld thread.
Outcome MakeRequests(const std::vector<Request>& requests, Slot slot) {
    handheld::Options options;
    options.record_calls = false;
    handheld::Handheld hh(options);
    card::TunerCard card;
    std::vector<USHORT> words(COLOUR_TABLE_WORDS);
    ComputeColourTable(words.data());
    card.flash().SetWords(std::vector<std::uint16_t>(words.begin(), words.end()));
    // The card's own slot traces every register cycle: the count to compare
    // with. The answering slot runs with tracing off, as in the campaign.
    card.trace().SetKinds({.cycles = slot == Slot::kCardItself, .data_port = slot == Slot::kCardItself});
    fuzz::StatusReadsAhead ahead(card);
    if (slot == Slot::kCardItself) {
        hh.InsertCard(card);
    } else {
        hh.InsertCard(ahead);
    }
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    std::vector<USHORT> screen(240 * 320);
    Outcome run;
    hh.Run([&] {
        fuzz::StartDriver(window, screen.data());
        const std::size_t first_cycle = slot == Slot::kCardItself ? card.trace().cycles().size() : ahead.cycles();
        for (const Request& request : requests) {
            After after;
            std::vector<BYTE> in = request.in;
            after.out.assign(request.out_length, 0xA5);
            after.result = TVT_IOControl(0, request.code, in.empty() ? nullptr : in.data(),
                                         static_cast<DWORD>(in.size()),
                                         after.out.empty() ? nullptr : after.out.data(), request.out_length, nullptr);
            after.control = card.control();
            after.scl = card.i2c_scl();
            after.sda = card.i2c_sda();
            for (int i = 0; i < card::VideoDecoder::kRegisterCount; ++i) {
                after.decoder[static_cast<std::size_t>(i)] = card.decoder().Register(i);
            }
            after.divider = card.pll().divider();
            after.pll_control = card.pll().control();
            after.band = card.pll().band();
            for (int i = 0; i < 3; ++i) after.demodulator[static_cast<std::size_t>(i)] = card.demodulator().Register(i);
            after.frames = card.frames_captured();
            run.after.push_back(after);
        }
        // Served reads are reported when their run ends: at the thread's
        // next register access or platform call.
        (void)GetLastError();
        run.cycles = (slot == Slot::kCardItself ? card.trace().cycles().size() : ahead.cycles()) - first_cycle;
        fuzz::StopDriver();
    });
    hh.UnmapCardWindow(window);
    hh.RemoveCard();
    return run;
}

struct Case {
    std::string name;
    std::vector<Request> requests;
};

void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

class StatusReadsAheadTest : public ::testing::TestWithParam<Case> {};

// Every request that reaches the card, alone and in the orders whose state
// carries over: decoder reads (its status, bit by bit on the data line),
// tunings, and frames copied by the transfer thread while a request sleeps.
const Case kCases[] = {
    {"DisplayModes", {{TVT_IOCTL_SET_DISPLAY_MODE, {0}}, {TVT_IOCTL_SET_DISPLAY_MODE, {0x07}},
                      {TVT_IOCTL_SET_DISPLAY_MODE, {0xFF}}}},
    {"InputSelections", {{TVT_IOCTL_SELECT_INPUT, {TVT_INPUT_EXTERNAL}},
                         {TVT_IOCTL_SELECT_INPUT, {TVT_INPUT_TUNER}}, {TVT_IOCTL_SELECT_INPUT, {0x00}}}},
    {"TuningAndSound", {{TVT_IOCTL_TUNE, {BAND_CODE_UHF, 3}, 1}, {TVT_IOCTL_FINE_TUNE, {0}},
                        {TVT_IOCTL_FINE_TUNE, {1}}, {TVT_IOCTL_TUNE, {BAND_CODE_VHF_LOW, 200}, 1},
                        {TVT_IOCTL_SET_SOUND, {2}}, {TVT_IOCTL_GET_MUTE, {}, 1}}},
    {"LinesAndRefusals", {{TVT_IOCTL_SELECT_LINE, {1}}, {TVT_IOCTL_SET_LINE2, {1}},
                          {TVT_IOCTL_TUNE, {BAND_CODE_UHF}, 1}, {TVT_IOCTL_SELECT_INPUT, {}},
                          {TVT_IOCTL_COUNT + 1, {1, 2}}}},
    {"CaptureThenModeThenTuning", {{TVT_IOCTL_ENABLE_CAPTURE, {1}}, {TVT_IOCTL_SET_DISPLAY_MODE, {0x01}},
                                   {TVT_IOCTL_TUNE, {BAND_CODE_UHF, 3}, 1},
                                   {TVT_IOCTL_SELECT_INPUT, {TVT_INPUT_EXTERNAL}}}},
    {"InitialisationThenTuning", {{TVT_IOCTL_INIT_HARDWARE, {}}, {TVT_IOCTL_TUNE, {BAND_CODE_UHF, 3}, 1}}},
};

TEST_P(StatusReadsAheadTest, LeavesCardAndDriverAsCycleByCycleReadsDo) {
    const Outcome itself = MakeRequests(GetParam().requests, Slot::kCardItself);
    const Outcome ahead = MakeRequests(GetParam().requests, Slot::kStatusReadsAhead);
    ASSERT_EQ(ahead.after.size(), itself.after.size());
    for (std::size_t i = 0; i < itself.after.size(); ++i) {
        EXPECT_EQ(ahead.after[i].result, itself.after[i].result) << "request " << i;
        EXPECT_EQ(ahead.after[i].out, itself.after[i].out) << "request " << i;
        EXPECT_TRUE(ahead.after[i] == itself.after[i]) << "card state after request " << i;
    }
}

TEST_P(StatusReadsAheadTest, CountsEveryBusCycleTheCardWouldSee) {
    const Outcome itself = MakeRequests(GetParam().requests, Slot::kCardItself);
    const Outcome ahead = MakeRequests(GetParam().requests, Slot::kStatusReadsAhead);
    EXPECT_GT(itself.cycles, 0u);
    EXPECT_EQ(ahead.cycles, itself.cycles);
}

INSTANTIATE_TEST_SUITE_P(Requests, StatusReadsAheadTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
