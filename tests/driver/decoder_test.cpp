// Decoder writes, in order and byte for byte, on the card's trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/decoder.h"
#include "tests/driver/card_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the decoder functions on the handheld and compares the card's trace, as text, with the
// writes expected in order. A line such as "W 42 0E 81" is a write to the decoder starting at
// register 0x0E, and "R 43 -> 20" is a status read. The tests go from initialisation, through the
// 50 Hz and 60 Hz programs for several geometries, to choosing between them by the status byte.
// This helper builds the expected first write from DecoderRegisterTable itself, so it follows any
// change to the table.
std::string TableWrite() {
    std::string text = "W 42 00";
    // Room for a space, two hex digits and the terminating zero.
    char byte[4];
    for (BYTE value : DecoderRegisterTable) {
        std::snprintf(byte, sizeof byte, " %02X", value);
        text += byte;
    }
    return text;
}

TEST_F(CardFixture, InitialisationWritesTheTableThenThe50HzProgramThenTheResetValue) {
    OnHandheld([] { DecoderInit(240, 180); });
    EXPECT_THAT(Transactions(),
                ElementsAre(TableWrite(), "W 42 0E 81", "W 42 10 06", "W 42 5A 03", "W 42 5B 03",
                            "W 42 94 24 00 8E 02 1C 00 16 01 E0 01 B4 00", "W 42 A5 2E", "W 42 A6 2E",
                            "W 42 A8 73 05 00 00 B9 02 00", "W 42 B0 2D 06 2D 06 01", "W 42 88 78"));
    ASSERT_FALSE(card.trace().transactions().empty());
    // A fixed length catches a table that grew or shrank, which the text comparison cannot, since
    // TableWrite follows the table.
    EXPECT_EQ(card.trace().transactions()[0].data.size(), 193u);
    EXPECT_EQ(card.decoder().Register(0x02), 0xC0);  // tuner input from the table
    // The table also covers this register's range, so the value left must be that of the last
    // write, 0x78.
    EXPECT_EQ(card.decoder().Register(0x88), 0x78);
}

struct ProgramCase {
    const char* name;
    bool sixty;
    USHORT columns;
    USHORT rows;
    const char* window;      // from 0x94
    // One value serves both registers: the test expects the same byte in each.
    const char* level;       // 0xA5 and 0xA6
    const char* horizontal;  // from 0xA8
    const char* vertical;    // from 0xB0
    friend void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }
};

class DecoderProgramTest : public CardFixture, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(DecoderProgramTest, SetsTheStandardRegistersAndTheWindowOfTheGeometry) {
    const ProgramCase& c = GetParam();
    OnHandheld([&] {
        if (c.sixty) {
            DecoderProgram60Hz(c.columns, c.rows);
        } else {
            DecoderProgram50Hz(c.columns, c.rows);
        }
    });
    std::string level = std::string("W 42 A5 ") + c.level;
    std::string level2 = std::string("W 42 A6 ") + c.level;
    std::vector<std::string> standard =
        c.sixty ? std::vector<std::string>{"W 42 0E 89", "W 42 10 0E", "W 42 5A 06", "W 42 5B 83"}
                : std::vector<std::string>{"W 42 0E 81", "W 42 10 06", "W 42 5A 03", "W 42 5B 03"};
    // Compared as a whole list: standard registers, window, two levels, horizontal scale, vertical
    // scale. An extra, absent or reordered write fails.
    std::vector<std::string> expected = standard;
    expected.insert(expected.end(), {std::string("W 42 94 ") + c.window, level, level2,
                                     std::string("W 42 A8 ") + c.horizontal, std::string("W 42 B0 ") + c.vertical});
    EXPECT_EQ(Transactions(), expected);
    // The card's decoder now scales to twice the columns by the rows.
    EXPECT_EQ(card.decoder().Register(0x9C) | card.decoder().Register(0x9D) << 8, 2 * c.columns);
    // Sixteen-bit values lie low byte first, and the shift binds tighter than the or: 78 00 reads
    // back as 120.
    EXPECT_EQ(card.decoder().Register(0x9E) | card.decoder().Register(0x9F) << 8, c.rows);
}

// The scales can be checked by hand, low byte first and fractions dropped. Portrait50 takes 0x028E
// = 654 input columns to 480: 654 * 1024 / 480 = 1395 = 0x0573, then half of it, 697 = 0x02B9.
// Vertically, 278 * 1024 / 180 = 1581 = 0x062D, given twice. The last byte is 0 only in
// Landscape60, where 236 lines are stretched to 240 rows.
INSTANTIATE_TEST_SUITE_P(
    Geometries, DecoderProgramTest,
    ::testing::Values(
        ProgramCase{"Portrait50", false, 240, 180, "24 00 8E 02 1C 00 16 01 E0 01 B4 00", "2E",
                    "73 05 00 00 B9 02 00", "2D 06 2D 06 01"},
        ProgramCase{"PortraitHalfColumns50", false, 120, 180, "24 00 8E 02 1C 00 16 01 F0 00 B4 00", "17",
                    "E6 0A 00 00 73 05 00", "2D 06 2D 06 01"},
        ProgramCase{"Landscape50", false, 320, 240, "24 00 8E 02 1C 00 16 01 80 02 F0 00", "3E",
                    "16 04 00 00 0B 02 00", "A2 04 A2 04 01"},
        ProgramCase{"Landscape60", true, 320, 240, "24 00 A0 02 16 00 EC 00 80 02 F0 00", "40",
                    "33 04 00 00 19 02 00", "EE 03 EE 03 00"},
        ProgramCase{"LandscapeHalfRows60", true, 320, 120, "24 00 A0 02 16 00 EC 00 80 02 78 00", "3C",
                    "33 04 00 00 19 02 00", "DD 07 DD 07 01"},
        // 60 Hz portrait: 236 input lines onto 180 scale down, so M is 1.
        ProgramCase{"Portrait60", true, 240, 180, "24 00 A0 02 16 00 EC 00 E0 01 B4 00", "2D",
                    "99 05 00 00 CC 02 00", "3E 05 3E 05 01"},
        // The smallest geometry, both halvings in portrait.
        ProgramCase{"PortraitQuarter50", false, 120, 90, "24 00 8E 02 1C 00 16 01 F0 00 5A 00", "17",
                    "E6 0A 00 00 73 05 00", "5B 0C 5B 0C 01"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    std::uint8_t status;
    const char* first_program_write;
};

class StandardDetectionTest : public CardFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StandardDetectionTest, Bit0x20OfTheStatusChoosesTheProgram) {
    card.ForceDecoderStatus(GetParam().status);
    OnHandheld([] { DecoderProgramForStandard(240, 180); });
    std::vector<std::string> transactions = Transactions();
    // Stops here on a short trace, since the three indexes below would run past its end.
    ASSERT_GE(transactions.size(), 3u);
    char read[16];
    std::snprintf(read, sizeof read, "R 43 -> %02X", GetParam().status);
    EXPECT_EQ(transactions[0], "W 42 1F");
    EXPECT_EQ(transactions[1], read);
    EXPECT_EQ(transactions[2], GetParam().first_program_write);
}

// 0xFF and 0xDF differ only in bit 0x20 and 0x00 and 0x20 likewise, so the four together show that
// the other bits do not sway the choice.
INSTANTIATE_TEST_SUITE_P(StatusBytes, StandardDetectionTest,
                         ::testing::Values(StatusCase{0x20, "W 42 0E 89"}, StatusCase{0xFF, "W 42 0E 89"},
                                           StatusCase{0x00, "W 42 0E 81"}, StatusCase{0xDF, "W 42 0E 81"}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Status%02X", info.param.status);
                             return std::string(name);
                         });

// Only 1 switches the output on: 2 writes the same 00 as 0 does. A reset is two writes, 0x58 then
// 0x78, and the input byte goes out unchanged, even 0x37.
TEST_F(CardFixture, SwitchResetAndInputAreSingleRegisterWrites) {
    OnHandheld([] {
        DecoderEnableOutput(1);
        DecoderEnableOutput(2);
        DecoderEnableOutput(0);
        DecoderReset();
        DecoderSelectInput(0xC1);
        DecoderSelectInput(0x37);
    });
    EXPECT_THAT(Transactions(), ElementsAre("W 42 80 10", "W 42 80 00", "W 42 80 00", "W 42 88 58", "W 42 88 78",
                                            "W 42 02 C1", "W 42 02 37"));
}

// The card follows the selected input's field rate in its status register.
class SixtyHertzStation : public CardFixture {
protected:
    // Broadcasts a single station with a field rate of 60, the one TunerTune(8, 0) lands on below.
    SixtyHertzStation()
        : CardFixture(card::Broadcast({{"SIXTY", 431250, 60, card::kSoundBG, card::PictureKind::kBars, 0}})) {}
};

TEST_F(SixtyHertzStation, TheTunedStationsRateChoosesTheProgramAndTheExternalInputIs50Hz) {
    std::vector<std::string> first_writes;
    OnHandheld([&] {
        TunerTune(8, 0);
        // Drops the tuner's transactions, so that index 0 is the write that addresses the status
        // register and index 1 its read.
        card.trace().Clear();
        DecoderProgramForStandard(320, 240);
        DecoderSelectInput(0xC1);
        DecoderProgramForStandard(320, 240);
    });
    std::vector<std::string> transactions = Transactions();
    EXPECT_EQ(transactions[1], "R 43 -> 20");
    EXPECT_EQ(transactions[2], "W 42 0E 89");
    // Positions in the second half are counted from the input write: one further is the status
    // address, two the read, three the program's first write. The rate must be read again after
    // the switch, since the same geometry now needs the 50 Hz program.
    auto external = std::find(transactions.begin(), transactions.end(), "W 42 02 C1");
    ASSERT_NE(external, transactions.end());
    EXPECT_EQ(*(external + 2), "R 43 -> 00");
    EXPECT_EQ(*(external + 3), "W 42 0E 81");
}

}  // namespace
