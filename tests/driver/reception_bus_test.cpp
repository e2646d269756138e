// What the driver reads over the bus does not depend on how well a station is
// received: the AFC byte follows only the tuned offset, the decoder's status
// only the field rate and whether a station is in the capture range. Levels,
// neighbours and the picture's noise change none of these bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/decoder.h"
#include "tests/driver/card_fixture.h"

namespace {

constexpr BYTE kUhf = 8;
constexpr BYTE kChannel30 = 14;          // UHF index of channel 30
constexpr std::int64_t kCarrier = 543250;  // its nominal picture carrier

struct BusCase {
    const char* label;
    std::int64_t station_offset_khz;  // the station's carrier against the channel
    int level_dbuv;
    int neighbour_level_dbuv;  // a station on channel 31; 0: none
    int field_rate;
    std::vector<std::string> reads;  // the AFC read, then the decoder status read
    int signal;                      // SignalPresent's answer
};

card::Broadcast BroadcastFor(const BusCase& c) {
    std::vector<card::Station> stations;
    card::Station station{"WANTED", kCarrier + c.station_offset_khz, c.field_rate, card::kSoundBG,
                          card::PictureKind::kBars, 0};
    station.level_dbuv = c.level_dbuv;
    stations.push_back(station);
    if (c.neighbour_level_dbuv != 0) {
        card::Station neighbour{"NEXT", kCarrier + 8000, 50, card::kSoundBG, card::PictureKind::kMotion, 0};
        neighbour.level_dbuv = c.neighbour_level_dbuv;
        stations.push_back(neighbour);
    }
    return card::Broadcast(std::move(stations));
}

class ReceptionBus : public CardFixture, public ::testing::WithParamInterface<BusCase> {
protected:
    ReceptionBus() : CardFixture(BroadcastFor(GetParam())) {}
};

// The bytes below are those the card answered before signal levels existed.
TEST_P(ReceptionBus, TheDriverReadsTheSameBytesWhateverTheReception) {
    const BusCase& c = GetParam();
    int signal = -1;
    OnHandheld([] { TunerTune(kUhf, kChannel30); });
    card.trace().Clear();
    OnHandheld([&] {
        IfReadAfc();
        DecoderReadRegister(DECODER_REG_STATUS);
        signal = SignalPresent();
    });
    std::vector<std::string> reads = Transactions();
    ASSERT_EQ(reads.size(), 4u);
    reads.pop_back();  // SignalPresent's own read of the AFC
    EXPECT_EQ(reads, (std::vector<std::string>{c.reads[0], "W 42 1F", c.reads[1]}));
    EXPECT_EQ(signal, c.signal);
}

INSTANTIATE_TEST_SUITE_P(
    OffsetsLevelsAndNeighbours, ReceptionBus,
    ::testing::Values(
        BusCase{"OnTheCarrierStrong", 0, 90, 0, 50, {"R 85 -> 54", "R 43 -> 00"}, 1},
        BusCase{"OnTheCarrierWeak", 0, 45, 0, 50, {"R 85 -> 54", "R 43 -> 00"}, 1},
        BusCase{"OnTheCarrierTooWeakToSee", 0, 20, 0, 50, {"R 85 -> 54", "R 43 -> 00"}, 1},
        BusCase{"TunedJustBelow", 150, 70, 0, 50, {"R 85 -> 4A", "R 43 -> 00"}, 1},
        BusCase{"TunedAbove", -350, 70, 0, 50, {"R 85 -> 56", "R 43 -> 00"}, 1},
        BusCase{"MistunedBelowAndWeak", 500, 40, 0, 50, {"R 85 -> 46", "R 43 -> 00"}, 1},
        BusCase{"TearingAbove", -800, 70, 0, 50, {"R 85 -> 5C", "R 43 -> 00"}, 1},
        BusCase{"EdgeBelow", 1000, 70, 0, 50, {"R 85 -> 40", "R 43 -> 00"}, 1},
        BusCase{"EdgeAbove", -1000, 70, 0, 50, {"R 85 -> 5E", "R 43 -> 00"}, 1},
        BusCase{"BeyondTheCaptureRange", 1050, 90, 0, 50, {"R 85 -> 0E", "R 43 -> 40"}, 0},
        BusCase{"SixtyHertzWeak", 0, 40, 0, 60, {"R 85 -> 54", "R 43 -> 20"}, 1},
        BusCase{"WeakBesideAStrongNeighbour", 0, 50, 100, 50, {"R 85 -> 54", "R 43 -> 00"}, 1},
        BusCase{"MistunedBesideAStrongNeighbour", -600, 50, 100, 50, {"R 85 -> 5A", "R 43 -> 00"}, 1}),
    [](const ::testing::TestParamInfo<BusCase>& info) { return std::string(info.param.label); });

// A fine-tuning walk across a station, step by step through the whole capture
// range: the same AFC bytes and decoder answers whether the station is strong,
// weak, too weak to see or crowded by a stronger neighbour.
class FineTuningWalk : public CardFixture {
public:
    explicit FineTuningWalk(const BusCase& c) : CardFixture(BroadcastFor(c)) {}
    void TestBody() override {}

    // Every bus transaction of the walk: per step the tuner write, the AFC
    // read and the decoder status read.
    std::vector<std::string> Bytes() {
        SetUp();
        OnHandheld([] {
            TunerTune(kUhf, kChannel30);
            for (int step = 0; step < 22; ++step) TunerFineTune(1);  // 1100 kHz down
        });
        card.trace().Clear();
        OnHandheld([] {
            for (int step = 0; step < 45; ++step) {
                TunerFineTune(0);
                IfReadAfc();
                DecoderReadRegister(DECODER_REG_STATUS);
            }
        });
        std::vector<std::string> bytes = Transactions();
        TearDown();
        return bytes;
    }
};

TEST(ReceptionBusWalk, FineTuningAcrossAStationReadsTheSameBytesAtEveryLevel) {
    std::vector<std::string> reference = FineTuningWalk({"", 0, 70, 0, 50, {}, 0}).Bytes();
    ASSERT_EQ(reference.size(), 45u * 4);
    // The walk passes from no carrier through every AFC value and out again.
    EXPECT_EQ(reference[1], "R 85 -> 0E");
    EXPECT_EQ(reference[4 * 22 + 1], "R 85 -> 54");
    EXPECT_EQ(reference[4 * 44 + 1], "R 85 -> 0E");
    for (const BusCase& c : {BusCase{"", 0, 95, 0, 50, {}, 0}, BusCase{"", 0, 45, 0, 50, {}, 0},
                             BusCase{"", 0, 20, 0, 50, {}, 0}, BusCase{"", 0, 50, 100, 50, {}, 0}}) {
        EXPECT_EQ(FineTuningWalk(c).Bytes(), reference) << c.level_dbuv << " dBuV, neighbour " << c.neighbour_level_dbuv;
    }
}

}  // namespace
