// Tuner and IF demodulator messages and the AFC answer, on the card's trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/driver/card_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The steps run on the handheld and must cause exactly these messages. PrintTo puts the case's
// name into failure output, since a std::function has no readable form.
struct TuneCase {
    const char* name;
    std::function<void()> steps;
    std::vector<std::string> messages;  // I2C transactions, in order
    friend void PrintTo(const TuneCase& c, std::ostream* out) { *out << c.name; }
};

class TunerMessageTest : public CardFixture, public ::testing::WithParamInterface<TuneCase> {};

TEST_P(TunerMessageTest, SendsTheDividerAndBandBytes) {
    OnHandheld(GetParam().steps);
    EXPECT_EQ(Transactions(), GetParam().messages);
}

// A tuner message is the address C0, the divider with its high byte first, C8 and the band code.
// The divider counts 50 kHz steps of the carrier plus 38900 kHz: for band 8, index 0 it is (431250
// + 38900) / 50 = 9403 = 0x24BB, sent as 24 BB.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunerMessageTest,
    ::testing::Values(
        TuneCase{"FirstUhfChannel", [] { TunerTune(8, 0); }, {"W C0 24 BB C8 08"}},
        TuneCase{"LastVhfLowChannel", [] { TunerTune(1, 13); }, {"W C0 0D FF C8 01"}},
        TuneCase{"FirstVhfHighChannelAfterThe9MHzStep", [] { TunerTune(2, 22); }, {"W C0 1A BB C8 02"}},
        TuneCase{"FineTuningStepsFromTheLastChannel",
                 [] {
                     TunerTune(8, 53);
                     // Direction 0 adds one to the divider and 1 takes one off, so the low byte
                     // goes DB, DC, DB, DA.
                     TunerFineTune(0);
                     TunerFineTune(1);
                     TunerFineTune(1);
                 },
                 {"W C0 45 DB C8 08", "W C0 45 DC C8 08", "W C0 45 DB C8 08", "W C0 45 DA C8 08"}},
        TuneCase{"OtherDirectionsSendTheSameDivider",
                 [] {
                     TunerTune(8, 0);
                     // A direction other than 0 or 1 leaves the divider alone, but the message
                     // still goes out.
                     TunerFineTune(2);
                     TunerFineTune(0xFF);
                 },
                 {"W C0 24 BB C8 08", "W C0 24 BB C8 08", "W C0 24 BB C8 08"}},
        TuneCase{"UnknownBandCodeSendsTheLastDividerWithThatBandByte",
                 [] {
                     TunerTune(1, 0);
                     // Band 5 yields no divider, so 0x06CF from the call before is kept while the
                     // band byte changes. The fine step then counts on from it, to 0x06D0, and
                     // keeps band 5.
                     TunerTune(5, 3);
                     TunerFineTune(0);
                 },
                 {"W C0 06 CF C8 01", "W C0 06 CF C8 05", "W C0 06 D0 C8 05"}},
        TuneCase{"FineTuneUpInAFreshDriverStartsFromZero", [] { TunerFineTune(0); }, {"W C0 00 01 C8 00"}},
        TuneCase{"FineTuneDownInAFreshDriverWrapsAround", [] { TunerFineTune(1); }, {"W C0 FF FF C8 00"}},
        TuneCase{"ChannelIndexBeyondTheBandSendsTheLastDivider",
                 [] {
                     TunerTune(8, 1);
                     // The last index of band 8 is 53, so the divider 0x255B stays; the next call
                     // changes only the band byte.
                     TunerTune(8, 54);
                     TunerTune(1, 255);
                 },
                 {"W C0 25 5B C8 08", "W C0 25 5B C8 08", "W C0 25 5B C8 01"}},
        TuneCase{"SoundStandardDK", [] { IfSetSoundStandard(3); }, {"W 84 00 D6 50 0B"}},
        TuneCase{"SoundStandardBG", [] { IfSetSoundStandard(1); }, {"W 84 00 D6 50 09"}},
        TuneCase{"AfcIsOneReadWithNoWriteBeforeIt", [] { IfReadAfc(); }, {"R 85 -> 0E"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardFixture, TheDividerTableMatchesEveryChannelOfThePlan) {
    // The card's channel plan is an independent statement of the carriers.
    for (const card::Channel& channel : card::ChannelPlan()) {
        BYTE band = channel.band == card::Band::kUhf       ? 8
                    : channel.band == card::Band::kVhfHigh ? 2
                                                           : 1;
        std::int64_t expected = (channel.carrier_khz + 38900) / 50;
        EXPECT_EQ(TunerDivider(band, static_cast<BYTE>(channel.index)), expected) << channel.name;
    }
    // One past the last index of each band the lookup answers 0. TunerTune does not send that 0
    // but repeats its last divider, as the case with index 54 above shows.
    EXPECT_EQ(TunerDivider(8, 54), 0);
    EXPECT_EQ(TunerDivider(2, 38), 0);
    EXPECT_EQ(TunerDivider(1, 14), 0);
}

TEST_F(CardFixture, TuningMovesTheCardsTunerToThePictureCarrier) {
    OnHandheld([] { TunerTune(8, 5); });
    EXPECT_EQ(card.TunedKilohertz(), 471250);  // channel 21
    EXPECT_EQ(card.pll().band(), 8);
    EXPECT_EQ(card.pll().control(), 0xC8);
}

// The expected afc is bits 1 to 4 of the status byte: 0x14 is binary 10100, which shifted right by
// one gives 10. With 0xE1 the answer is 0, so bit 0 and the top three bits do not count.
struct AfcCase {
    std::uint8_t status;
    BYTE afc;
    BYTE signal;
};

class AfcTest : public CardFixture, public ::testing::WithParamInterface<AfcCase> {};

// The afc values 5, 6, 9 and 10 test both edges of the range that means no signal. The status is
// forced, so tuning plays no part.
TEST_P(AfcTest, SignalIsPresentOutsideSixToNine) {
    card.ForceDemodulatorStatus(GetParam().status);
    BYTE afc = 0, signal = 0;
    OnHandheld([&] {
        afc = IfReadAfc();
        signal = SignalPresent();
    });
    EXPECT_EQ(afc, GetParam().afc);
    EXPECT_EQ(signal, GetParam().signal);
}

INSTANTIATE_TEST_SUITE_P(StatusBytes, AfcTest,
                         ::testing::Values(AfcCase{0x0A, 5, 1}, AfcCase{0x14, 10, 1}, AfcCase{0x0C, 6, 0},
                                           AfcCase{0x12, 9, 0}, AfcCase{0xFF, 15, 1}, AfcCase{0x00, 0, 1},
                                           AfcCase{0xE1, 0, 1}, AfcCase{0x1F, 15, 1}),
                         [](const ::testing::TestParamInfo<AfcCase>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Status%02X", info.param.status);
                             return std::string(name);
                         });

TEST_F(CardFixture, AStationIsFoundOnItsChannelAndLostWhenTunedFarOff) {
    std::vector<int> answers;
    OnHandheld([&] {
        TunerTune(8, 0);  // UHF S37 carries a station
        answers.push_back(SignalPresent());
        TunerTune(8, 1);  // S38 does not
        answers.push_back(SignalPresent());
        // Tuning again sets the divider back to the channel, so the steps below count from the
        // carrier: 21 * 50 kHz = 1050 kHz.
        TunerTune(8, 0);
        for (int step = 0; step < 21; ++step) TunerFineTune(1);  // 1.05 MHz below
        answers.push_back(SignalPresent());
    });
    EXPECT_THAT(answers, ElementsAre(1, 0, 0));
}

}  // namespace
