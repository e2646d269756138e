// The line-up file: each field's forms, the optional offset, comments and
// quotes; and every way a line can be wrong, reported with its line number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "emulator/lineup.h"

namespace {

using card::Band;
using card::PictureKind;

// Looks the expected carrier up in the card's own channel table, so a case states only its offset
// and no case repeats a frequency. The name has to exist in that band, because the result of
// FindChannel is dereferenced at once.
std::int64_t Carrier(Band band, const char* name) { return card::FindChannel(band, name)->carrier_khz; }

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// One line of a line-up and the station it must give. The cases fill it by position, so a new
// field goes at the end, with a default, or every case has to change.
struct GoodLine {
    const char* label;
    std::string text;
    std::string name;
    // The carrier with the offset already applied: "23" with offset=-250 expects
    // Carrier(Band::kUhf, "23") - 250.
    std::int64_t carrier_khz;
    int rate;
    int sound;
    PictureKind picture;
    // The six digits after "solid:" read as one hexadecimal number, in either case of letter:
    // 2060cF gives 0x2060CF. Cases with another picture expect 0.
    std::uint32_t colour;
    // Last and with a default, so that a case whose line has no level= can leave it out and
    // thereby checks the default level too.
    int level = card::kDefaultLevelDbuv;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoodLine. Without it a failure would print the raw bytes of the struct instead of its label.
void PrintTo(const GoodLine& line, std::ostream* out) { *out << line.label; }

class LineupGoodLine : public ::testing::TestWithParam<GoodLine> {};

TEST_P(LineupGoodLine, GivesTheStation) {
    const GoodLine& line = GetParam();
    emulator::LineupResult result = emulator::ParseLineup(line.text);
    // This and the size check are ASSERTs because stations[0] below does not exist when the line
    // was refused.
    ASSERT_TRUE(result.ok()) << result.error_line << ": " << result.error;
    ASSERT_EQ(result.stations.size(), 1u);
    const card::Station& station = result.stations[0];
    EXPECT_EQ(station.name, line.name);
    EXPECT_EQ(station.carrier_khz, line.carrier_khz);
    EXPECT_EQ(station.field_rate, line.rate);
    EXPECT_EQ(station.sound, line.sound);
    EXPECT_EQ(station.picture, line.picture);
    EXPECT_EQ(station.colour, line.colour);
    EXPECT_EQ(station.level_dbuv, line.level);
    // The channel is kept, so the running broadcast can find the station by it.
    ASSERT_NE(station.channel, nullptr);
    EXPECT_EQ(station.carrier_khz - station.channel->carrier_khz, line.carrier_khz - station.channel->carrier_khz);
}

// Several cases sit exactly on a limit and have their partner one step beyond it in LineupBadText:
// offset 4000 against 4001, level 120 against 121, a name of 32 letters against 33. The name in
// two-byte letters shows that the limit counts letters, not bytes. Labels become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, LineupGoodLine,
    ::testing::Values(
        GoodLine{"UhfQuotedNameWithSpaces", "UHF S37 \"ZELVO ONE\" 50 B/G motion", "ZELVO ONE",
                 Carrier(Band::kUhf, "S37"), 50, card::kSoundBG, PictureKind::kMotion, 0},
        GoodLine{"VhfHighBarsSixtyHertz", "VHF-HIGH E5 River 60 I bars", "River", Carrier(Band::kVhfHigh, "E5"), 60,
                 card::kSoundI, PictureKind::kBars, 0},
        GoodLine{"VhfLowSolidMixedCaseHex", "VHF-LOW Z+1 \"Low #1\" 50 D/K solid:2060cF", "Low #1",
                 Carrier(Band::kVhfLow, "Z+1"), 50, card::kSoundDK, PictureKind::kSolid, 0x2060CF},
        GoodLine{"NegativeOffset", "UHF 23 N 50 B/G bars offset=-250", "N", Carrier(Band::kUhf, "23") - 250, 50,
                 card::kSoundBG, PictureKind::kBars, 0},
        GoodLine{"PlusOffsetAtTheLimit", "UHF 23 N 50 B/G bars offset=+4000", "N", Carrier(Band::kUhf, "23") + 4000,
                 50, card::kSoundBG, PictureKind::kBars, 0},
        GoodLine{"Utf8NameKeptAsWritten", "UHF S37 \"K\xC3\xB6ln \xC3\x9C\xE2\x82\xAC\" 50 B/G bars",
                 "K\xC3\xB6ln \xC3\x9C\xE2\x82\xAC", Carrier(Band::kUhf, "S37"), 50, card::kSoundBG,
                 PictureKind::kBars, 0},
        GoodLine{"LevelThenOffset", "UHF 23 N 50 B/G bars level=45 offset=-250", "N", Carrier(Band::kUhf, "23") - 250,
                 50, card::kSoundBG, PictureKind::kBars, 0, 45},
        GoodLine{"OffsetThenLevelAtTheTop", "UHF 23 N 50 B/G bars offset=+500 level=+120", "N",
                 Carrier(Band::kUhf, "23") + 500, 50, card::kSoundBG, PictureKind::kBars, 0, 120},
        GoodLine{"LevelZeroAloneIsSilentSnow", "UHF 23 N 50 B/G motion level=0", "N", Carrier(Band::kUhf, "23"), 50,
                 card::kSoundBG, PictureKind::kMotion, 0, 0},
        GoodLine{"TrailingCommentTabsAndCarriageReturn", "\tUHF\t41 C 60 I motion   # the city\r", "C",
                 Carrier(Band::kUhf, "41"), 60, card::kSoundI, PictureKind::kMotion, 0},
        GoodLine{"NameOfTheLongestLength", "UHF 23 \"" + std::string(32, 'N') + "\" 50 B/G bars",
                 std::string(32, 'N'), Carrier(Band::kUhf, "23"), 50, card::kSoundBG, PictureKind::kBars, 0},
        GoodLine{"NameOfTheLongestLengthInTwoByteLetters", "UHF 23 \"" + Repeat("\u00e9", 32) + "\" 50 B/G bars",
                 Repeat("\u00e9", 32), Carrier(Band::kUhf, "23"), 50, card::kSoundBG, PictureKind::kBars, 0}),
    [](const ::testing::TestParamInfo<GoodLine>& info) { return std::string(info.param.label); });

// A good first line, then a station whose name has `length` letters; kept
// for the whole run, since the cases hold views of it.
std::string_view LongNameText(std::size_t length) {
    // A std::map never moves its elements, so a view handed out for 33 letters stays valid when
    // the text for 1000000 is added. A container that relocates its strings would leave the
    // earlier views dangling.
    static std::map<std::size_t, std::string> texts;
    // The first request for a length inserts an empty string, which marks a text not built yet; a
    // built one is never empty, so it is not written again under the views that point to it.
    std::string& text = texts[length];
    if (text.empty()) text = "UHF S37 A 50 B/G bars\nUHF 23 \"" + std::string(length, 'x') + "\" 50 I bars\n";
    return text;
}

// The text is a view, so that it can hold a NUL, and owns nothing: it must point to a literal or
// to the lasting strings of LongNameText.
struct BadText {
    const char* label;
    std::string_view text;
    int line;
    const char* message;  // a part of the reason
};

void PrintTo(const BadText& text, std::ostream* out) { *out << text.label; }

class LineupBadText : public ::testing::TestWithParam<BadText> {};

// One bad line refuses the whole text. In UnknownBand the first line is good and the second is
// not, and still not even station A may come back.
TEST_P(LineupBadText, NamesTheLineAndKeepsNoStation) {
    const BadText& bad = GetParam();
    emulator::LineupResult result = emulator::ParseLineup(bad.text);
    EXPECT_EQ(result.error_line, bad.line);
    EXPECT_NE(result.error.find(bad.message), std::string::npos) << result.error;
    EXPECT_TRUE(result.stations.empty());
}

// The NUL case gives its length, 19 characters and the NUL, because a view made from a plain
// literal would end before it. A channel counts as taken whatever the offset, so UHF 23 at -900
// still collides with UHF 23. The UTF-8 cases cover a stray byte, a sequence cut short, an
// overlong form and a surrogate, and a comment is held to the same rule as a field.
INSTANTIATE_TEST_SUITE_P(
    Errors, LineupBadText,
    ::testing::Values(
        BadText{"UnknownBand", "UHF S37 A 50 B/G bars\nVHF S7 B 50 B/G bars\n", 2, "unknown band"},
        BadText{"ChannelOfAnotherBand", "# line-up\n\nUHF E5 A 50 B/G bars", 3, "no channel \"E5\" in band UHF"},
        BadText{"LowerCaseBand", "uhf S37 A 50 B/G bars", 1, "unknown band"},
        BadText{"RateNotFiftyOrSixty", "UHF S37 A 55 B/G bars", 1, "rate"},
        BadText{"SoundStandardUnknown", "UHF S37 A 50 BG bars", 1, "sound standard"},
        BadText{"PictureUnknown", "UHF S37 A 50 I stripes", 1, "picture"},
        BadText{"SolidWithFiveDigits", "UHF S37 A 50 I solid:12345", 1, "picture"},
        BadText{"SolidWithANonHexDigit", "UHF S37 A 50 I solid:12345G", 1, "picture"},
        BadText{"OffsetBeyondTheLimit", "UHF S37 A 50 I bars offset=4001", 1, "offset"},
        BadText{"OffsetNotANumber", "UHF S37 A 50 I bars offset=12k", 1, "offset"},
        BadText{"OffsetEmpty", "UHF S37 A 50 I bars offset=", 1, "offset"},
        BadText{"LevelAboveTheLimit", "UHF S37 A 50 I bars level=121", 1, "level=DBUV with DBUV from 0 to 120"},
        BadText{"LevelNegative", "UHF S37 A 50 I bars level=-1", 1, "level=DBUV"},
        BadText{"LevelWithAUnit", "UHF S37 A 50 I bars level=70dB", 1, "level=DBUV"},
        BadText{"LevelTwice", "UHF S37 A 50 I bars level=50 level=60", 1, "\"level\" is given twice"},
        BadText{"OffsetTwice", "UHF S37 A 50 I bars offset=0 level=50 offset=5", 1, "\"offset\" is given twice"},
        BadText{"FieldMissing", "UHF S37 A 50 I", 1, "expected"},
        BadText{"FieldTooMany", "UHF S37 A 50 I bars offset=1 extra", 1, "unexpected field"},
        BadText{"QuoteNotClosed", "UHF S37 \"A 50 I bars", 1, "not closed"},
        BadText{"EmptyName", "UHF S37 \"\" 50 I bars", 1, "empty"},
        BadText{"TextAfterQuote", "UHF S37 \"A\"B 50 I bars", 1, "closing quote"},
        BadText{"NulCharacter", std::string_view("UHF S37 A 50 I bars\0", 20), 1, "NUL"},
        BadText{"TwoStationsOnOneChannel", "UHF S37 A 50 B/G bars\n# again\nUHF S37 B 60 I motion\n", 3,
                "channel S37 of UHF has a station already, on line 1"},
        BadText{"TwoStationsOnOneChannelApartByAnOffset", "UHF 23 A 50 B/G bars\nUHF 23 B 50 B/G bars offset=-900\n",
                2, "channel 23 of UHF has a station already, on line 1"},
        BadText{"Latin1NotUtf8", "UHF S37 A 50 B/G bars\nUHF S38 \"K\xF6ln\" 50 B/G bars\n", 2, "not UTF-8"},
        BadText{"Utf8CutOff", "UHF S37 \"A\xE2\x82\" 50 B/G bars", 1, "not UTF-8"},
        BadText{"Utf8Overlong", "UHF S37 \"A\xC0\xAF\" 50 B/G bars", 1, "not UTF-8"},
        BadText{"Utf8Surrogate", "UHF S37 \"A\xED\xA0\x80\" 50 B/G bars", 1, "not UTF-8"},
        BadText{"Utf8InAComment", "UHF S37 A 50 B/G bars # \xFF\n", 1, "not UTF-8"},
        BadText{"NameOneCharacterTooLong", LongNameText(33), 2,
                "the station's name is 33 characters long, more than 32"},
        BadText{"NameOfAMillionCharacters", LongNameText(1000000), 2,
                "the station's name is 1000000 characters long"}),
    [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.label); });

TEST(Lineup, CommentsAndBlankLinesGiveNoStationAndOrderIsKept) {
    // Six lines, two stations: a # inside quotes belongs to the name, a line of spaces counts as
    // blank, and the last line needs no newline. The UHF station stays ahead of the VHF one
    // because the text has it first.
    emulator::LineupResult result = emulator::ParseLineup(
        "# two stations\n\n   \nUHF S38 \"B # not a comment\" 50 B/G bars\n# UHF S39 X 50 B/G bars\nVHF-LOW E3 A 50 I motion");
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.stations.size(), 2u);
    EXPECT_EQ(result.stations[0].name, "B # not a comment");
    EXPECT_EQ(result.stations[1].name, "A");
    // An empty text is a valid line-up without stations, not an error.
    EXPECT_TRUE(emulator::ParseLineup("").stations.empty());
    EXPECT_TRUE(emulator::ParseLineup("").ok());
}

// What --list-stations prints reads back as the same line-up.
TEST(Lineup, TheFormattedLineupParsesBackToTheSameStations) {
    std::vector<card::Station> stations = emulator::BuiltInStations();
    // These add an offset, a level, a solid colour and a non-ASCII name to the round trip. Their
    // channels must be free in the built-in line-up, since a second station on a channel would be
    // refused when the text is read back.
    emulator::LineupResult mine = emulator::ParseLineup(
        "UHF 30 \"N\xC3\xA4he\" 60 D/K solid:2060CF offset=-250 level=45\nVHF-LOW E2 X 50 I motion offset=1500\n");
    ASSERT_TRUE(mine.ok()) << mine.error;
    stations.insert(stations.end(), mine.stations.begin(), mine.stations.end());
    std::string text = emulator::FormatLineup(stations);
    emulator::LineupResult back = emulator::ParseLineup(text);
    ASSERT_TRUE(back.ok()) << back.error_line << ": " << back.error << "\n" << text;
    // Must stop the test on a mismatch, as the loop indexes both lists with the same i.
    ASSERT_EQ(back.stations.size(), stations.size()) << text;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        SCOPED_TRACE(stations[i].name);
        EXPECT_EQ(back.stations[i].name, stations[i].name);
        EXPECT_EQ(back.stations[i].carrier_khz, stations[i].carrier_khz);
        EXPECT_EQ(back.stations[i].field_rate, stations[i].field_rate);
        EXPECT_EQ(back.stations[i].sound, stations[i].sound);
        EXPECT_EQ(back.stations[i].picture, stations[i].picture);
        EXPECT_EQ(back.stations[i].colour, stations[i].colour);
        EXPECT_EQ(back.stations[i].level_dbuv, stations[i].level_dbuv);
        EXPECT_EQ(back.stations[i].media_file, stations[i].media_file);
    }
    // Pins the written form itself, which the round trip cannot: level before offset, for example,
    // would read back just as well.
    EXPECT_NE(text.find("UHF 30 \"N\xC3\xA4he\" 60 D/K solid:2060CF offset=-250 level=45\n"), std::string::npos) << text;
}

TEST(Lineup, FileMessagesNameTheFileAndLine) {
    // The process id keeps test processes that run at the same time from writing to each other's
    // file.
    std::string path = ::testing::TempDir() + "lineup_test_bad." + std::to_string(getpid()) + ".txt";
    {
        // The inner block closes the stream, so the text is on disk before LoadLineupFile reads
        // it.
        std::ofstream out(path);
        // The second line is wrong twice, with an unknown picture and a channel already taken; the
        // check below expects the picture to be the one reported.
        out << "UHF S37 A 50 B/G bars\nUHF S37 B 50 B/G nothing\n";
    }
    std::vector<card::Station> stations;
    std::string message;
    EXPECT_FALSE(emulator::LoadLineupFile(path, &stations, &message));
    // rfind from position 0 can match only at the start, so the message has to begin with the
    // path, the line and the reason.
    EXPECT_EQ(message.rfind(path + ":2: unknown picture", 0), 0u) << message;
    // When the file itself cannot be read there is no line to name, and the system's own reason
    // follows the path.
    EXPECT_FALSE(emulator::LoadLineupFile(::testing::TempDir() + "no-such-lineup.txt", &stations, &message));
    EXPECT_NE(message.find("no-such-lineup.txt: cannot be read: No such file or directory"), std::string::npos)
        << message;
    // On Linux a folder can be opened for reading and fails only at the read, so checking the
    // opening alone would miss this case.
    EXPECT_FALSE(emulator::LoadLineupFile(::testing::TempDir(), &stations, &message));  // a folder
    EXPECT_NE(message.find("cannot be read: Is a directory"), std::string::npos) << message;
}

}  // namespace
