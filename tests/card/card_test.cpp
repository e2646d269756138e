// The card model on its own: the I2C bus at line level, the register window,
// the broadcast's AFC and the waveform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "card/broadcast.h"
#include "card/i2c_bus.h"
#include "card/tuner_card.h"
#include "handheld/handheld.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A chip at 0x50 / 0x51 that sends a fixed byte and remembers what it got.
class EchoChip : public card::I2cDevice {
public:
    explicit EchoChip(std::uint8_t reply) : reply_(reply) {}
    // The low bit of an address byte gives the direction, so the mask lets one chip take both 0x50
    // (write) and 0x51 (read); 0x91 masks to 0x90 and gets no answer.
    bool Answers(std::uint8_t address) const override { return (address & 0xFE) == 0x50; }
    void Begin(bool) override { ++begins; }
    bool Receive(std::uint8_t byte) override {
        // Only data bytes arrive here: after 0x50 0x3C on the bus the tests expect just 0x3C,
        // since the address goes to Answers.
        received.push_back(byte);
        return true;
    }
    std::uint8_t Send() override { return reply_; }
    void End() override { ++ends; }
    std::vector<std::uint8_t> received;
    int begins = 0;
    int ends = 0;

private:
    std::uint8_t reply_;
};

// Drives the bus by whole line values of the card's I2C register.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.Attach(chip);
        // Keeps each reported transaction as text such as "W 50 3C", so a test can check both what
        // was sent and when the bus considered it over.
        bus.on_transaction = [this](const card::I2cTransaction& t) { done.push_back(card::Trace::Describe(t)); };
    }
    // Applies the values in order, each as one register write: bit 0 is the clock, bit 1 the data
    // level, bit 2 lets go of the data line. So 7, 3, 1, 0 is a start (data falls from 3 to 1 with
    // the clock high) and 0, 1, 3, 7 a stop (data rises from 1 to 3 with the clock high).
    void Lines(std::initializer_list<int> values) {
        for (int value : values) bus.SetHostLines(value & 1, value & 2, value & 4, 0, 0);
    }
    // Sends the top bit first, three writes per bit: data set with the clock low, clock up, clock
    // down. 0x50 begins 0, 1, 0 and then 2, 3, 2. The very last write also releases the data line
    // so that a device can pull it low; the ninth clock is left to the caller.
    void Byte(int value) {
        for (int bit = 7; bit >= 0; --bit) {
            int level = ((value >> bit) & 1) ? 2 : 0;
            Lines({level, level | 1, bit == 0 ? level | 4 : level});
        }
    }
    // The host's view of one bit clocked with the data released.
    int ReadBit() {
        // Samples while the clock is high and leaves it high; the next call's 4, or the caller's
        // next write, brings it down.
        Lines({4, 5});
        return bus.sda() ? 1 : 0;
    }

    // Declared before the bus so that it outlives the bus it is attached to.
    EchoChip chip{0xA5};
    card::I2cBus bus;
    std::vector<std::string> done;
};

TEST_F(BusTest, ADeviceAcknowledgesItsAddressAndItsBytesByPullingTheDataLineLow) {
    Lines({7, 3, 1, 0});
    Byte(0x50);
    Lines({4, 5});
    EXPECT_FALSE(bus.sda());  // acknowledge
    Lines({4});
    EXPECT_TRUE(bus.sda());   // released after the ninth clock
    Byte(0x3C);
    // Clocks the acknowledge of 0x3C, then pulls data low while the clock is low (4 to 0), so that
    // the rise from 1 to 3 can make the stop.
    Lines({4, 5, 4, 0, 1, 3, 7});
    EXPECT_THAT(done, ElementsAre("W 50 3C"));
    EXPECT_THAT(chip.received, ElementsAre(0x3C));
}

TEST_F(BusTest, AnAddressNobodyAnswersIsNotAcknowledgedAndReadsAsOnes) {
    Lines({7, 3, 1, 0});
    Byte(0x91);
    Lines({4, 5});
    EXPECT_TRUE(bus.sda());
    Lines({4});
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) value = (value << 1) | ReadBit();
    // The host's own acknowledge clock, then the stop; the transaction is reported even though no
    // chip took part.
    Lines({0, 1, 0, 4, 0, 1, 3, 7});
    EXPECT_EQ(value, 0xFF);
    EXPECT_THAT(done, ElementsAre("R 91 -> (no answer)"));
    EXPECT_EQ(chip.begins, 0);
}

TEST_F(BusTest, TheHostAcknowledgeThatDropsClockAndDataInOneWriteIsNoStartCondition) {
    EchoChip ones(0xFF);  // keeps the data line high through its eighth bit
    card::I2cBus quiet;
    std::vector<std::string> seen;
    quiet.Attach(ones);
    quiet.on_transaction = [&](const card::I2cTransaction& t) { seen.push_back(card::Trace::Describe(t)); };
    auto lines = [&](std::initializer_list<int> values) {
        for (int value : values) quiet.SetHostLines(value & 1, value & 2, value & 4, 0, 0);
    };
    lines({7, 3, 1, 0});
    for (int bit = 7; bit >= 0; --bit) {
        int level = ((0x51 >> bit) & 1) ? 2 : 0;
        lines({level, level | 1, bit == 0 ? level | 4 : level});
    }
    lines({4, 5, 4});
    for (int bit = 0; bit < 8; ++bit) lines({4, 5});
    ASSERT_TRUE(quiet.sda());
    lines({0});  // clock 1 -> 0 and data 1 -> 0 together: a clock edge only
    // A start condition would have closed the read and reported it here, as the repeated start
    // does in a later test.
    EXPECT_TRUE(seen.empty());
    // Finishes the acknowledge clock, releases the data line, then makes the stop that reports the
    // read once.
    lines({1, 0, 4, 0, 1, 3, 7});
    EXPECT_THAT(seen, ElementsAre("R 51 -> FF"));
}

TEST_F(BusTest, DataChangesWhileTheClockMovesAreNeitherStartNorStop) {
    Lines({7, 3, 1, 0});  // start
    Lines({2, 1, 0});     // clock rises as the data falls (2 -> 1): a bit, no start
    Lines({2, 3, 2});     // a bit; the data rose while the clock was low: no stop
    EXPECT_TRUE(done.empty());
    // With the clock rise inside this stop, the clock has risen three times since the start, short
    // of the eight an address needs.
    Lines({0, 1, 3, 7});  // stop
    // The address field never filled: nobody was addressed.
    EXPECT_THAT(done, ElementsAre("W 00 (no answer)"));
}

TEST_F(BusTest, ARepeatedStartEndsTheWriteAndTheChipSendsOneByteMostSignificantFirst) {
    Lines({7, 3, 1, 0});
    Byte(0x50);
    Lines({4, 5, 4});
    Byte(0x07);
    Lines({4, 5, 4});
    // The clock is low with data released here, so 7 raises the clock with data high before 3 to 1
    // drops it; that order makes it a start.
    Lines({7, 3, 1, 0});  // repeated start
    Byte(0x51);
    Lines({4, 5, 4});
    std::vector<int> bits;
    for (int bit = 0; bit < 8; ++bit) bits.push_back(ReadBit());
    // ReadBit left the clock high: 0 lowers it and pulls data low, 1 and 0 clock the host's
    // acknowledge, and 4 lets go so the chip could drive the next byte.
    Lines({0, 1, 0, 4});
    int after = 0;
    for (int bit = 0; bit < 8; ++bit) after = (after << 1) | ReadBit();
    Lines({0, 1, 0, 4, 0, 1, 3, 7});
    EXPECT_THAT(bits, ElementsAre(1, 0, 1, 0, 0, 1, 0, 1));
    EXPECT_EQ(after, 0xFF);  // one byte per read, then the line is let go
    EXPECT_THAT(done, ElementsAre("W 50 07", "R 51 -> A5"));
    // One end for the write, closed by the repeated start without a stop, and one for the read.
    EXPECT_EQ(chip.ends, 2);
}

// ---- The register window ------------------------------------------------------

class CardRegisters : public ::testing::Test {
protected:
    void SetUp() override { hh.InsertCard(card); }
    handheld::Handheld hh;
    card::TunerCard card;
};

struct StrobeCase {
    const char* name;
    // Values written to the strobe register in order; a_left and b_left then say which requests
    // are still up.
    std::vector<int> strobes;
    bool a_left;
    bool b_left;
    friend void PrintTo(const StrobeCase& c, std::ostream* out) { *out << c.name; }
};

class StrobeTest : public CardRegisters, public ::testing::WithParamInterface<StrobeCase> {};

// Both requests are raised first, so each case also shows what its pulse does to the other
// request.
TEST_P(StrobeTest, EachRequestIsClearedByItsOwnPulse) {
    card.RaiseRequestA();
    card.RaiseRequestB();
    for (int value : GetParam().strobes) card.WriteRegister(card::kRegStrobe, static_cast<std::uint16_t>(value));
    EXPECT_EQ(card.request_a(), GetParam().a_left);
    EXPECT_EQ(card.request_b(), GetParam().b_left);
}

// Bit 1 picks the request and bit 0 is the pulse. A request clears only on low, high, low with the
// same pick: 0, 1, 0 for A and 2, 3, 2 for B. Switching the pick on the way down, or leaving out
// the first low write, clears neither.
INSTANTIATE_TEST_SUITE_P(Pulses, StrobeTest,
                         ::testing::Values(StrobeCase{"AClearsA", {0, 1, 0}, false, true},
                                           StrobeCase{"BClearsB", {2, 3, 2}, true, false},
                                           StrobeCase{"AThenBClearBoth", {0, 1, 0, 2, 3, 2}, false, false},
                                           StrobeCase{"AEndingInB", {0, 1, 2}, true, true},
                                           StrobeCase{"AWithoutItsFirstStep", {1, 0}, true, true},
                                           StrobeCase{"BEndingInA", {2, 3, 0}, true, true},
                                           StrobeCase{"BWithoutItsFirstStep", {3, 2}, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardRegisters, StatusShowsTheKeyTheRequestsAndTheDataLine) {
    EXPECT_EQ(card.ReadRegister(card::kRegStatus), card::kStatusSdaIn);
    card.PressKey();
    card.RaiseRequestB();
    EXPECT_EQ(card.ReadRegister(card::kRegStatus), card::kStatusKey | card::kStatusRequestB | card::kStatusSdaIn);
    card.WriteRegister(card::kRegI2c, 0);  // host drives the data low
    EXPECT_EQ(card.ReadRegister(card::kRegStatus), card::kStatusKey | card::kStatusRequestB);
    card.ReleaseKey();
    card.RaiseRequestA();
    // Request B is still up after two earlier status reads and the key's release: reading does not
    // clear it, while the key bit follows the key.
    EXPECT_EQ(card.ReadRegister(card::kRegStatus), card::kStatusRequestA | card::kStatusRequestB);
}

TEST_F(CardRegisters, ControlKeepsEightLinesAndTheDataPortFloats) {
    card.WriteRegister(card::kRegControl, 0x1214);
    // Only the low byte of 0x1214 is kept.
    EXPECT_EQ(card.control(), 0x14);
    EXPECT_EQ(card.ReadRegister(card::kRegData), 0xFFFF);
    EXPECT_EQ(card.ReadRegister(8), 0xFFFF);  // no register there
}

TEST_F(CardRegisters, ADataPortAccessRealignsAnAddressCutShort) {
    card.WriteRegister(card::kRegAddress, 0x3F);  // a first piece, then nothing more
    card.ReadRegister(card::kRegData);
    // The pieces fill bits 0 to 5, 6 to 10 and 11 to 15, the last two shifted right by one first:
    // 0x15, then 0x15 << 6 = 0x540, then 0x0A << 11 = 0x5000, together 0x5555. Had the stale 0x3F
    // still counted as the first piece, each of these would land one place late.
    for (int piece : {0x15, 0x2A, 0x14}) card.WriteRegister(card::kRegAddress, static_cast<std::uint16_t>(piece));
    EXPECT_EQ(card.address(), 0x5555);
}

// ---- The broadcast ----------------------------------------------------------------

struct AfcCase {
    // Tuned frequency minus the carrier; negative means tuned below it.
    std::int64_t offset_khz;
    int afc;
};

class AfcTest : public ::testing::TestWithParam<AfcCase> {};

TEST_P(AfcTest, FollowsTheOffsetFromTheCarrier) {
    card::Broadcast broadcast({{"ONE", 500000, 50, card::kSoundBG, card::PictureKind::kBars, 0}});
    card::Reception reception = broadcast.Receive(500000 + GetParam().offset_khz);
    EXPECT_EQ(card::AfcValue(reception), GetParam().afc);
}

// On or above the carrier the value climbs from 10 by one per full 200 kHz, up to 15 at 1000;
// below it, it falls from 5 to 0 at -1000. So 999 gives 10 + 4 = 14 and -200 gives 5 - 1 = 4.
// Beyond 1000 kHz either way it is 7, however far off.
INSTANTIATE_TEST_SUITE_P(Offsets, AfcTest,
                         ::testing::Values(AfcCase{0, 10}, AfcCase{199, 10}, AfcCase{200, 11}, AfcCase{999, 14},
                                           AfcCase{1000, 15}, AfcCase{-1, 5}, AfcCase{-199, 5}, AfcCase{-200, 4},
                                           AfcCase{-1000, 0}, AfcCase{1001, 7}, AfcCase{-1001, 7},
                                           AfcCase{8000, 7}));

TEST(Broadcast, TheBuiltInLineUpCoversEveryBandRateAndSound) {
    card::Broadcast broadcast = card::Broadcast::BuiltIn();
    const card::Channel* s37 = card::FindChannel(card::Band::kUhf, "S37");
    ASSERT_NE(s37, nullptr);
    EXPECT_NE(broadcast.Receive(s37->carrier_khz).station, nullptr);
    std::set<int> rates, sounds;
    std::set<card::Band> bands;
    for (const card::Station& station : broadcast.stations()) {
        rates.insert(station.field_rate);
        sounds.insert(station.sound);
        for (const card::Channel& channel : card::ChannelPlan()) {
            // A station counts towards a band only if its carrier equals a planned channel's
            // exactly; the set then drops repeats, so three entries mean three different bands.
            if (channel.carrier_khz == station.carrier_khz) bands.insert(channel.band);
        }
    }
    EXPECT_EQ(rates, (std::set<int>{50, 60}));
    EXPECT_EQ(sounds, (std::set<int>{1, 2, 3}));
    EXPECT_EQ(bands.size(), 3u);
    EXPECT_EQ(card::ChannelPlan().size(), 106u);
    EXPECT_EQ(card::FindChannel(card::Band::kVhfHigh, "S21")->carrier_khz, 303250);
    EXPECT_EQ(card::FindChannel(card::Band::kVhfLow, "S1")->carrier_khz, 105250);
}

// ---- The waveform -------------------------------------------------------------------

TEST_F(CardRegisters, TheVcdNamesTheLinesAndRecordsTheirChangesInBusTime) {
    // The clock has not been run, so bus time starts at zero and each register access takes 250
    // ns: these three writes land at 250, 500 and 750.
    card.WriteRegister(card::kRegControl, card::kMute | card::kCapture);
    card.WriteRegister(card::kRegI2c, 3);
    card.WriteRegister(card::kRegI2c, 1);
    std::ostringstream vcd;
    card.trace().WriteVcd(vcd);
    std::string text = vcd.str();
    for (const char* name : {"scl", "sda", "line0", "line1", "line2", "tuner_audio", "mute", "host_read",
                             "flash_select", "capture"}) {
        EXPECT_THAT(text, HasSubstr(std::string(" ") + name + " $end")) << name;
    }
    // In a VCD change the new value comes first and the signal's identifier second: "14" is a 1 on
    // mute, "17" a 1 on capture, and "0d" below a 0 on sda.
    EXPECT_THAT(text, HasSubstr("#250\n14\n17\n"));  // mute and capture rise at the first cycle
    EXPECT_THAT(text, HasSubstr("#750\n0d\n"));      // sda falls with the clock high at the third
}

}  // namespace

namespace {

TEST(TraceText, ListsCyclesAndTransactionsInBusOrderWithTheirClockTime) {
    handheld::Handheld hh;
    card::TunerCard card;
    hh.InsertCard(card);
    // Gives the lines a time other than zero. Register accesses do not move this clock, so each
    // expected line reads 1.500, in milliseconds.
    hh.RunFor(handheld::Micros{1500});
    card.WriteRegister(card::kRegControl, 0x98);
    card.ReadRegister(card::kRegStatus);
    for (int value : {7, 3, 1, 0}) card.WriteRegister(card::kRegI2c, static_cast<std::uint16_t>(value));
    for (int value : {0, 1, 3, 7}) card.WriteRegister(card::kRegI2c, static_cast<std::uint16_t>(value));
    std::string text = card.trace().Text();
    // Cuts the text at the first 0003, the second write of the start, which leaves the control
    // write, the status read and the 0007.
    EXPECT_EQ(text.substr(0, text.find("1.500 W I2C 0003")),
              "1.500 W CONTROL 0098\n1.500 R STATUS 0020\n1.500 W I2C 0007\n");
    // 0001 followed by 0000 occurs only in the start, so the transaction is listed at the write
    // that opened it, although it is complete only at the stop.
    EXPECT_THAT(text, HasSubstr("1.500 W I2C 0001\n1.500 i2c W 00 (no answer)\n1.500 W I2C 0000\n"));
}

}  // namespace
