// The control lines, the card-memory address and the I2C signalling, checked
// on the card's trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/driver/card_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Each;

// ---- Control lines ------------------------------------------------------------

struct SetterCase {
    const char* name;
    // The setters share one signature, which lets a single test body cover them through this
    // pointer.
    void (*setter)(bool);
    // Turned into a bool with != 0 before the call, so the 7 in the SetLine1 row reaches the
    // setter as true.
    int argument;
    // The load value 0x18 is 0x10 + 0x08. SetCapture1 adds 0x80 and gives 0x98; SetMute0 clears
    // 0x10 and gives 0x08; SetHostRead0 clears a bit that is already clear and still expects a
    // write of 0x18.
    int control;  // the one REG_CONTROL write, from the load value 0x0018
    friend void PrintTo(const SetterCase& c, std::ostream* out) { *out << c.name; }
};

class ControlSetterTest : public CardFixture, public ::testing::WithParamInterface<SetterCase> {};

// ElementsAre with one value demands exactly one write, which works because SetUp clears the trace
// after loading. The written value, the driver's shadow and the card's register must then agree.
TEST_P(ControlSetterTest, FirstSetterAfterLoadWritesTheLoadValueWithItsOwnBitChanged) {
    const SetterCase& c = GetParam();
    OnHandheld([&] { c.setter(c.argument != 0); });
    EXPECT_THAT(Writes(card::kRegControl), ElementsAre(c.control));
    EXPECT_EQ(ControlShadow, c.control);
    EXPECT_EQ(card.control(), c.control);
}

INSTANTIATE_TEST_SUITE_P(
    Setters, ControlSetterTest,
    ::testing::Values(SetterCase{"SetMute1", SetMute, 1, 0x18}, SetterCase{"SetMute0", SetMute, 0, 0x08},
                      SetterCase{"SetCapture1", SetCapture, 1, 0x98},
                      SetterCase{"SetLine0", SetLine0, 1, 0x19}, SetterCase{"SetLine1", SetLine1, 7, 0x1A},
                      SetterCase{"SetLine2", SetLine2, 1, 0x1C},
                      SetterCase{"SetTunerAudio0", SetTunerAudio, 0, 0x10},
                      SetterCase{"SetHostRead1", SetHostRead, 1, 0x38},
                      SetterCase{"SetHostRead0", SetHostRead, 0, 0x18},
                      SetterCase{"SetFlashSelect1", SetFlashSelect, 1, 0x58},
                      SetterCase{"SetFlashSelect0", SetFlashSelect, 0, 0x18}),
    [](const auto& info) { return std::string(info.param.name); });

// Five calls must give five writes, so a setter that skipped unchanged values would fail. Host
// read is bit 0x20: 0x98 becomes 0xB8 and then returns to 0x98.
TEST_F(CardFixture, SettingALineThatIsAlreadySetStillWritesTheRegister) {
    OnHandheld([] {
        SetCapture(1);
        SetCapture(1);
        SetHostRead(1);
        SetHostRead(0);
        SetHostRead(0);
    });
    EXPECT_THAT(Writes(card::kRegControl), ElementsAre(0x98, 0x98, 0xB8, 0x98, 0x98));
}

// Bus functions must cope with a detached window: writes vanish and reads return all ones. The
// status word is therefore 0xFFFF, and a decoder byte put together from eight high data bits is
// 0xFF. Both variables start at 0, so these values can only come from the calls.
TEST_F(CardFixture, NoCardWindowMeansNoBusCyclesAndAFloatingBus) {
    OnHandheld([] { DetachRegisterWindow(); });
    USHORT status = 0;
    BYTE decoder = 0;
    OnHandheld([&] {
        SetCapture(1);
        status = ReadStatus();
        decoder = DecoderReadRegister(0x1F);
        TunerTune(8, 0);
    });
    EXPECT_TRUE(card.trace().cycles().empty());
    EXPECT_EQ(status, 0xFFFF);
    EXPECT_EQ(decoder, 0xFF);
    EXPECT_EQ(ControlShadow, 0x98);  // the shadow still follows the setters
}

// ---- Card-memory address ----------------------------------------------------------

struct AddressCase {
    USHORT address;
    // The 16 address bits go out as 6 + 5 + 5, lowest first, and the two upper pieces are shifted
    // left by one. For 0x5555 the low six bits are 0x15; the next five are 0x15, sent as 0x2A; the
    // top five are 0x0A, sent as 0x14.
    std::vector<int> pieces;
};

class AddressTest : public CardFixture, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, IsWrittenAsThreePiecesThatTheCardAssemblesBack) {
    const AddressCase& c = GetParam();
    OnHandheld([&] { WriteAddress(c.address); });
    EXPECT_EQ(Writes(card::kRegAddress), c.pieces);
    // Reads the address as the card put it together, so the split is checked from both ends and
    // not only against the listed pieces.
    EXPECT_EQ(card.address(), c.address);
}

INSTANTIATE_TEST_SUITE_P(Examples, AddressTest,
                         ::testing::Values(AddressCase{0x0000, {0x00, 0x00, 0x00}},
                                           AddressCase{0x5555, {0x15, 0x2A, 0x14}},
                                           AddressCase{0x2AAA, {0x2A, 0x14, 0x0A}},
                                           AddressCase{0xFFFF, {0x3F, 0x3E, 0x3E}},
                                           AddressCase{0x0040, {0x00, 0x02, 0x00}},
                                           AddressCase{0x0800, {0x00, 0x00, 0x02}}),
                         [](const ::testing::TestParamInfo<AddressCase>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Address%04X", info.param.address);
                             return std::string(name);
                         });

// ---- I2C signalling ----------------------------------------------------------------

// REG_I2C values of the conditions and bytes, as a timing diagram reads.
const std::vector<int> kStart = {7, 3, 1, 0};
// Bit 0 is the clock, bit 1 the data level and bit 2 releases the data line. A stop raises the
// clock with data low, then raises data while the clock is high, which is what marks the
// condition, and finally lets go of the line.
const std::vector<int> kStop = {0, 1, 3, 7};
// The data line stays released through the whole clock pulse, so that the addressed device can
// pull it low to acknowledge.
const std::vector<int> kAckClock = {4, 5, 4};
// Here the master is the receiver: it holds data low for one clock pulse and releases the line
// afterwards.
const std::vector<int> kMasterAck = {0, 1, 0, 4};

// Three writes for each bit, highest bit first, 24 for a byte. A 0 bit gives 0, 1, 0 and a 1 bit
// gives 2, 3, 2; the final write adds 4, so a byte ending in 0 closes with 4 and one ending in 1
// closes with 6.
std::vector<int> ByteLines(int value) {
    std::vector<int> lines;
    for (int bit = 7; bit >= 0; --bit) {
        int level = ((value >> bit) & 1) ? 2 : 0;
        // Data changes only while the clock is low, because a change while it is high would read
        // as a start or stop. Releasing the line with the last falling clock leaves it free for
        // the acknowledge pulse.
        lines.insert(lines.end(), {level, level | 1, bit == 0 ? level | 4 : level});
    }
    return lines;
}

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The sequence is spelled out here instead of taken from ByteLines, so the helper that later tests
// build on is not used to check itself. 0x42 is 01000010.
TEST_F(CardFixture, ByteOf0x42IsSentMostSignificantBitFirstEndingReleased) {
    OnHandheld([] { I2cWriteByte(0x42); });
    EXPECT_THAT(Writes(card::kRegI2c),
                ElementsAreArray({0, 1, 0, 2, 3, 2, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 2, 3, 2, 0, 1, 4}));
}

TEST_F(CardFixture, EveryLineChangeIsFollowedByTenStatusReads) {
    OnHandheld([] {
        BYTE data = 0x5A;
        I2cWrite(0x42, &data, 1, 1);
    });
    // -1 means that nothing has been written yet, so the first write records no count. A read
    // ahead of it would raise this to 0 and add one entry too many, which the size check catches.
    int reads_since_write = -1;
    std::vector<int> reads_after_each_write;
    for (const auto& cycle : card.trace().cycles()) {
        if (cycle.write) {
            ASSERT_EQ(cycle.offset, card::kRegI2c);
            if (reads_since_write >= 0) reads_after_each_write.push_back(reads_since_write);
            reads_since_write = 0;
        } else {
            ASSERT_EQ(cycle.offset, card::kRegStatus);
            ++reads_since_write;
        }
    }
    // The last write has no later write to record its reads, so its count is added after the loop.
    // The total is 4 + 54 + 4 = 62 entries; 27 is 24 writes for the bits and 3 for the acknowledge
    // clock.
    reads_after_each_write.push_back(reads_since_write);
    // start, two bytes of 27 line writes each, stop
    EXPECT_EQ(reads_after_each_write.size(), 4u + 27u * 2 + 4u);
    EXPECT_THAT(reads_after_each_write, Each(10));
}

// With a length of 0 the null pointer is never read, yet the address byte and its acknowledge
// clock still go out: 4 + 24 + 3 + 4 = 35 writes.
TEST_F(CardFixture, AWriteOfNoBytesIsStartAddressAckClockAndStop) {
    OnHandheld([] { I2cWrite(0x42, nullptr, 0, 1); });
    EXPECT_EQ(Writes(card::kRegI2c), Concat({kStart, ByteLines(0x42), kAckClock, kStop}));
    EXPECT_THAT(Transactions(), ElementsAre("W 42"));
}

// One 60 Hz station on the first UHF channel.
class SixtyHertzCard : public CardFixture {
protected:
    SixtyHertzCard()
        : CardFixture(card::Broadcast({{"SIXTY", 431250, 60, card::kSoundBG, card::PictureKind::kBars, 0}})) {}
};

TEST_F(SixtyHertzCard, DecoderRegisterReadUsesARepeatedStartAndLeavesTheBusAtRest) {
    BYTE status = 0;
    OnHandheld([&] {
        TunerTune(8, 0);  // 431.25 MHz
        // Tuning uses the same bus, so its transactions are dropped to leave only those of the
        // register read.
        card.trace().Clear();
        status = DecoderReadRegister(0x1F);
    });
    std::vector<int> eight_reads;
    // Each bit read takes two writes, clock low and clock high, both with the data line released
    // so that the decoder can drive it.
    for (int bit = 0; bit < 8; ++bit) eight_reads.insert(eight_reads.end(), {4, 5});
    // The register number is sent to the write address 0x42, then a second start without a stop in
    // between turns to the read address 0x43, which is 0x42 with the lowest bit set. The card logs
    // this as two transactions.
    EXPECT_EQ(Writes(card::kRegI2c),
              Concat({kStart, ByteLines(0x42), kAckClock, ByteLines(0x1F), kAckClock, kStart,
                      ByteLines(0x43), kAckClock, eight_reads, kMasterAck, kStop}));
    ASSERT_EQ(card.trace().transactions().size(), 2u);
    EXPECT_EQ(card.trace().transactions()[0].end, card::I2cTransaction::End::kRepeatedStart);
    EXPECT_THAT(Transactions(), ElementsAre("W 42 1F", "R 43 -> 20"));
    EXPECT_EQ(status, 0x20);
    EXPECT_TRUE(card.i2c_scl());
    EXPECT_TRUE(card.i2c_sda());
}

// The read runs on without an acknowledge and overwrites the initial 0 with eight high bits. From
// the value alone a caller cannot tell an absent device from one that really sends 0xFF.
TEST_F(CardFixture, AReadFromAnAddressNobodyAnswersGivesTheReleasedLine) {
    BYTE value = 0;
    OnHandheld([&] { I2cRead(0x91, &value, 1, 1); });
    EXPECT_EQ(value, 0xFF);
    ASSERT_EQ(card.trace().transactions().size(), 1u);
    EXPECT_FALSE(card.trace().transactions()[0].acknowledged);
}

// Clocks the acknowledge by hand, because the line has to be sampled between the rising and
// falling clock. A masked result of 0 means the tuner holds data low, once after its address and
// once after a data byte.
TEST_F(CardFixture, AcknowledgeClockSeesTheDeviceHoldTheDataLineLow) {
    std::vector<int> sda_during_ninth_clock;
    OnHandheld([&] {
        I2cStart();
        I2cWriteByte(0xC0);  // the tuner answers
        WriteI2cLines(4);
        WriteI2cLines(5);
        sda_during_ninth_clock.push_back(ReadStatus() & STATUS_SDA_IN);
        WriteI2cLines(4);
        I2cWriteByte(0x24);
        WriteI2cLines(4);
        WriteI2cLines(5);
        sda_during_ninth_clock.push_back(ReadStatus() & STATUS_SDA_IN);
        WriteI2cLines(4);
        I2cStop();
    });
    EXPECT_THAT(sda_during_ninth_clock, ElementsAre(0, 0));
}

TEST_F(CardFixture, DecoderBlockWriteIsOneTransactionStoringConsecutiveRegisters) {
    std::vector<BYTE> table(192);
    // The cast keeps the low eight bits. As 7 is odd, the 192 values are all different, so a byte
    // stored in the wrong register cannot go unnoticed.
    for (int i = 0; i < 192; ++i) table[i] = static_cast<BYTE>(i * 7 + 3);
    OnHandheld([&] {
        DecoderWriteBlock(0x00, table.data(), 192);
        DecoderWriteRegister(0x88, 0x58);
    });
    ASSERT_EQ(card.trace().transactions().size(), 2u);
    // One byte for the first register number and 192 for the data; the decoder advances the
    // register by itself.
    EXPECT_EQ(card.trace().transactions()[0].data.size(), 193u);
    for (int i = 0; i < 192; ++i) {
        if (i == 0x1F || i == 0x88) continue;  // read-only status; rewritten after
        EXPECT_EQ(card.decoder().Register(i), table[i]) << "register " << i;
    }
    EXPECT_EQ(card.decoder().Register(0x88), 0x58);
}

// A block one byte over the limit is dropped whole: not even a start condition reaches the bus, so
// no shortened table is stored.
TEST_F(CardFixture, ABlockLongerThanTheMessageBufferIsNotSent) {
    std::vector<BYTE> bytes(DECODER_MAX_BLOCK + 1, 0x11);
    OnHandheld([&] { DecoderWriteBlock(0x00, bytes.data(), static_cast<UINT>(bytes.size())); });
    EXPECT_TRUE(card.trace().cycles().empty());
}

}  // namespace
