// The card's faults on purpose: each acts where it should and tells the trace
// so, leaves the rest of the card alone, and ends with ClearFaults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "card/tuner_card.h"
#include "handheld/handheld.h"
#include "tests/card/i2c_lines.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Puts a card into a handheld and listens on both sides: what the trace reports as a fault, and
// when the handheld sees an interrupt. A test sets a fault, drives the card through its registers
// or I2C lines, and compares these records with what the card says of itself in DescribeFaults.
class CardFaults : public ::testing::Test {
protected:
    void SetUp() override {
        hh.InsertCard(card);
        // Only the call with true counts; the one with false marks the interrupt's end and would
        // record it a second time.
        hh.SetInterruptHandler([this](bool asserted) {
            if (asserted) interrupt_times.push_back(hh.Now());
        });
        card.trace().on_fault = [this](handheld::Micros, const std::string& what) { faults.push_back(what); };
    }
    // The decoder's output height, registers 0x9E and 0x9F.
    void ProgramHeight(int height) { card_test::WriteI2c(card, {0x42, 0x9E, height & 0xFF, height >> 8}); }
    // One entry for each transaction the card saw, oldest first. A write whose start goes unseen
    // leaves no entry at all, as the held-line test checks.
    std::vector<bool> Acknowledged() const {
        std::vector<bool> seen;
        for (const card::I2cTransaction& t : card.trace().transactions()) seen.push_back(t.acknowledged);
        return seen;
    }
    // Each call is a real register read and so takes one bus cycle; the pull-out tests count on
    // that.
    std::uint16_t Status() { return card.ReadRegister(card::kRegStatus); }

    handheld::Handheld hh;
    card::TunerCard card;
    std::vector<handheld::Micros> interrupt_times;
    std::vector<std::string> faults;
};

struct NakCase {
    const char* label;
    std::uint8_t address;  // as asked: either direction
    int count;
    std::vector<bool> acknowledged;  // of four writes to the decoder
};
void PrintTo(const NakCase& c, std::ostream* out) { *out << c.label; }

class CardNak : public CardFaults, public ::testing::WithParamInterface<NakCase> {};

TEST_P(CardNak, TheDeviceIgnoresItsAddressAsOftenAsAskedAndTheOthersStillAnswer) {
    const NakCase& nak = GetParam();
    card.NakI2cAddress(nak.address, nak.count);
    std::vector<int> heights;
    // The heights differ so that FrameRows tells which write was the last to take effect. A
    // refused write must leave the height of the one before, or 0 if none came through yet.
    for (int height : {100, 110, 120, 130}) {
        ProgramHeight(height);
        heights.push_back(card.FrameRows());
        card_test::WriteI2c(card, {0x84, 0x00, 0x00});  // the demodulator beside it
    }
    std::vector<bool> decoder, demodulator;
    std::vector<bool> all = Acknowledged();
    // The loop above writes to decoder and demodulator in turn, so the even entries are the
    // decoder's. This holds only as long as a refused write still leaves its entry in the trace.
    for (std::size_t i = 0; i < all.size(); ++i) (i % 2 == 0 ? decoder : demodulator).push_back(all[i]);
    EXPECT_EQ(decoder, nak.acknowledged);
    EXPECT_THAT(demodulator, ElementsAre(true, true, true, true));
    // A write nobody acknowledged programs nothing: the height stays.
    int expected = 0;
    // With {false, true, true, true} the expected heights are 0, 110, 120, 130; with three
    // refusals they are 0, 0, 0, 130.
    for (std::size_t i = 0; i < 4; ++i) {
        if (nak.acknowledged[i]) expected = 100 + 10 * static_cast<int>(i);
        EXPECT_EQ(heights[i], expected) << "write " << i;
    }
    const std::size_t refused = static_cast<std::size_t>(std::count(nak.acknowledged.begin(), nak.acknowledged.end(), false));
    EXPECT_EQ(faults, std::vector<std::string>(refused, "i2c 0x42 not acknowledged"));
    // Four writes use up a count of 1 or 3, and the card then lists no fault; the count of -1 is
    // still listed.
    EXPECT_EQ(card.DescribeFaults().empty(), nak.count > 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, CardNak,
                         ::testing::Values(NakCase{"Once", 0x42, 1, {false, true, true, true}},
                                           NakCase{"ThreeTimesByTheReadAddress", 0x43, 3, {false, false, false, true}},
                                           NakCase{"ForGood", 0x42, -1, {false, false, false, false}}),
    [](const ::testing::TestParamInfo<NakCase>& info) { return std::string(info.param.label); });

TEST_F(CardFaults, ANakNamesWhatIsLeftAndClearingEndsIt) {
    card.NakI2cAddress(0xC0, 2);
    EXPECT_THAT(card.DescribeFaults(), ElementsAre("i2c nak 0xC0 (2 more)"));
    card_test::WriteI2c(card, {0xC0, 0x0D, 0x80, 0x8E, 0x04});
    EXPECT_THAT(card.DescribeFaults(), ElementsAre("i2c nak 0xC0 (1 more)"));
    card.ClearFaults();
    card_test::WriteI2c(card, {0xC0, 0x0D, 0x80, 0x8E, 0x04});
    EXPECT_THAT(Acknowledged(), ElementsAre(false, true));
    EXPECT_THAT(card.DescribeFaults(), IsEmpty());
}

class CardHeldLine : public CardFaults, public ::testing::WithParamInterface<card::I2cBus::Line> {};

TEST_P(CardHeldLine, NoStartConditionIsSeenUntilTheLineIsFree) {
    const bool sda = GetParam() == card::I2cBus::Line::kSda;
    card.HoldI2cLineLow(GetParam());
    ProgramHeight(120);
    EXPECT_EQ(card.FrameRows(), 0);
    EXPECT_THAT(card.trace().transactions(), IsEmpty());
    EXPECT_EQ(sda ? card.i2c_sda() : card.i2c_scl(), false);
    // The host reads the held data line low through the status register.
    if (sda) {
        EXPECT_EQ(Status() & card::kStatusSdaIn, 0);
    }
    // The whole write gives a single report: with its start missed, its bytes belong to no
    // transaction.
    EXPECT_THAT(faults, ElementsAre(std::string("i2c start not seen: ") + (sda ? "sda" : "scl") + " held low"));
    EXPECT_THAT(card.DescribeFaults(), ElementsAre(std::string("i2c hold ") + (sda ? "sda" : "scl") + " low"));

    card.ClearFaults();
    ProgramHeight(120);
    EXPECT_EQ(card.FrameRows(), 120);
    EXPECT_EQ(faults.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lines, CardHeldLine,
                         ::testing::Values(card::I2cBus::Line::kSda, card::I2cBus::Line::kScl),
                         [](const auto& info) { return info.param == card::I2cBus::Line::kSda ? "Sda" : "Scl"; });

TEST_F(CardFaults, AStuckRegisterAnswersItsValueTellsTheFirstChangeAndLeavesTheOthers) {
    // The key held, the data line high: what STATUS reads while the key is down.
    const std::uint16_t held = card::kStatusKey | card::kStatusSdaIn;
    card.StickRegister(card::kRegStatus, held);
    EXPECT_EQ(Status(), held);
    EXPECT_EQ(Status(), held);
    card.PressKey();
    EXPECT_EQ(Status(), held);  // what the register holds anyway: no change
    card.ReleaseKey();
    EXPECT_EQ(Status(), held);
    // The other registers answer as ever: a write-only one floats.
    EXPECT_EQ(card.ReadRegister(card::kRegControl), 0xFFFF);
    // Four reads were made of STATUS, and the third found the key really down, so 0x0021 changed
    // nothing there. That leaves three changed reads in the count, but only the first of them is
    // reported.
    EXPECT_THAT(faults, ElementsAre("register STATUS read as 0x0021 (stuck), holds 0x0020"));
    EXPECT_THAT(card.DescribeFaults(), ElementsAre("register STATUS stuck 0x0021 (3 reads changed)"));
    card.ClearFaults();
    EXPECT_EQ(Status(), card::kStatusSdaIn);
}

TEST_F(CardFaults, StoppedFramesAreCapturedButRaiseNoInterrupt) {
    card.StopFrameInterrupts(2);
    card.WriteRegister(card::kRegControl, card::kCapture | card::kFlashSelect);
    hh.RunFor(handheld::Milliseconds(100));
    // A field comes every 20 ms, from 20000 to 100000. The first two are captured without an
    // interrupt, so five frames stand against three interrupts.
    EXPECT_EQ(interrupt_times, (std::vector<handheld::Micros>{60000, 80000, 100000}));
    EXPECT_EQ(card.frames_captured(), 5u);
    EXPECT_THAT(faults, ElementsAre("frame interrupt not raised (1 more)", "frame interrupt not raised"));

    // A count of -1 has no end: the next five fields raise nothing. After ClearFaults, 40 ms bring
    // two more interrupts, 3 + 2 = 5.
    card.StopFrameInterrupts(-1);
    hh.RunFor(handheld::Milliseconds(100));
    EXPECT_EQ(interrupt_times.size(), 3u);
    EXPECT_THAT(card.DescribeFaults(), ElementsAre("frames stop"));
    card.ClearFaults();
    hh.RunFor(handheld::Milliseconds(40));
    EXPECT_EQ(interrupt_times.size(), 5u);
}

TEST_F(CardFaults, APullOutLeavesAtTheCycleAskedFromInsideThatAccess) {
    card.PressKey();
    int pulled = 0;
    std::uint64_t pulled_at = 0;
    // Three more cycles complete and the fourth sets it off: read, write, read, then the read that
    // finds the card gone. The callback runs inside that read, when the cycle is already counted,
    // hence before + 4.
    card.PullOutAfterCycles(3, [&] {
        ++pulled;
        pulled_at = card.BusCycles();
    });
    const std::uint64_t before = card.BusCycles();
    EXPECT_EQ(Status() & card::kStatusKey, card::kStatusKey);
    card.WriteRegister(card::kRegControl, card::kMute);
    EXPECT_EQ(Status() & card::kStatusKey, card::kStatusKey);
    EXPECT_EQ(pulled, 0);
    EXPECT_EQ(Status(), 0xFFFF);  // the fourth: the card is gone in it
    EXPECT_EQ(pulled, 1);
    EXPECT_EQ(pulled_at, before + 4);
    EXPECT_TRUE(card.pulled_out());
    // Gone: writes are lost, no field is captured.
    card.WriteRegister(card::kRegControl, card::kCapture | card::kFlashSelect);
    EXPECT_EQ(card.control(), card::kMute);
    hh.RunFor(handheld::Milliseconds(100));
    EXPECT_THAT(interrupt_times, IsEmpty());
    EXPECT_EQ(pulled, 1);
    EXPECT_THAT(faults, ElementsAre("card pulled out at bus cycle " + std::to_string(before + 4) +
                                    " (a read of STATUS)"));

    // The slot's removal and a new insertion: the card is there again.
    hh.RemoveCard();
    hh.InsertCard(card);
    // Inserting the card again brings it back. The key pressed at the start still reads as down,
    // since nothing released it.
    EXPECT_FALSE(card.pulled_out());
    EXPECT_EQ(Status() & card::kStatusKey, card::kStatusKey);
}

TEST_F(CardFaults, APullOutToComeIsVoidOnceTheCardIsOutAndAClearEndsItToo) {
    int pulled = 0;
    card.PullOutAfterCycles(2, [&] { ++pulled; });
    EXPECT_THAT(card.DescribeFaults(), ElementsAre("remove after-cycles 2 (2 more)"));
    // This read uses one of the two cycles. With one left, the removal must cancel the rest, or
    // the ten reads below would run into the pull-out.
    Status();
    hh.RemoveCard();
    hh.InsertCard(card);
    for (int i = 0; i < 10; ++i) Status();
    // 0 means the very next cycle, so without ClearFaults the first read below would already
    // answer 0xFFFF.
    card.PullOutAfterCycles(0, [&] { ++pulled; });
    card.ClearFaults();
    for (int i = 0; i < 10; ++i) EXPECT_NE(Status(), 0xFFFF);
    EXPECT_EQ(pulled, 0);
    EXPECT_THAT(faults, IsEmpty());
}

// The flash's own hooks, programmed through the card's data port.
TEST_F(CardFaults, TheFlashsFaultsTellWhereTheyActed) {
    // One flash write through the card: the 16-bit address goes out as 6, 5 and 5 bits, lowest
    // first, the last two shifted up by one, then the data. 0x5555 is sent as 0x15, 0x2A, 0x14.
    auto cycle = [this](std::uint16_t address, std::uint16_t data) {
        for (std::uint16_t piece : {static_cast<std::uint16_t>(address & 0x3F),
                                    static_cast<std::uint16_t>(((address >> 6) & 0x1F) << 1),
                                    static_cast<std::uint16_t>(((address >> 11) & 0x1F) << 1)}) {
            card.WriteRegister(card::kRegAddress, piece);
        }
        card.WriteRegister(card::kRegData, data);
    };
    auto program = [&](std::uint16_t address, std::uint16_t value) {
        cycle(0x5555, 0xAA);
        cycle(0x2AAA, 0x55);
        cycle(0x5555, 0xA0);
        cycle(address, value);
        // Reads the operation's busy status out. While it lasts the flash ignores writes, so the
        // next sequence would be lost.
        for (int i = 0; i < 8; ++i) card.ReadRegister(card::kRegData);
    };
    card.WriteRegister(card::kRegControl, card::kFlashSelect);
    card.flash().StayErased(0x0012);
    card.flash().ProgramWrong(0x0100, 0x0F00);
    // Both faulty words count as operations, so the third program is the one that hangs.
    card.flash().HangAfter(2);
    program(0x0012, 0x1234);
    program(0x0100, 0x1234);
    program(0x0200, 0x1234);
    EXPECT_EQ(card.flash().Word(0x0012), 0xFFFF);
    EXPECT_EQ(card.flash().Word(0x0100), 0x0F00);
    EXPECT_TRUE(card.flash().busy());
    EXPECT_THAT(faults, ElementsAre("flash word 0x0012 programmed 0x1234 stayed as it was",
                                    "flash word 0x0100 programmed 0x1234 took 0x0F00",
                                    "flash program of word 0x0200 hangs: busy for good"));
    EXPECT_THAT(card.DescribeFaults(),
                ElementsAre("flash stay-erased 0x0012", "flash program-wrong 0x0100 0x0F00", "flash hang-after: hung"));
    card.ClearFaults();
    // The operation that hung ends after its reads, as any other.
    for (int i = 0; i < 8; ++i) card.ReadRegister(card::kRegData);
    EXPECT_FALSE(card.flash().busy());
    EXPECT_THAT(card.DescribeFaults(), IsEmpty());
}

}  // namespace
