// The bookmark table and its file: the byte layout, round trips, short and
// damaged files, saves cut short, and bookmark 20 kept in the first record
// place without changing what earlier files mean.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "handheld/handheld.h"
#include "viewer/bookmarks.h"
#include "viewer/channels.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- The file as the test spells it, independently of the product's code ----

struct Record {
    // The three numbers lie in this order at offsets 0, 4 and 8 of a record place. A default
    // Record is all zero with no name, which is also what the tests expect of an empty slot.
    std::int32_t band = 0, channel = 0, sound = 0;
    std::u16string name;  // at most 12 units; 12 means no terminator
};

// Goes through uint32_t so that a negative value is shifted as its two's complement bytes: -2
// becomes FE FF FF FF. The vector does not grow, so `file` must already reach at least to `at +
// 4`.
void PutLong(Bytes& file, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// A place is 36 bytes: three 4-byte numbers and 12 name units of 2 bytes. Place 1 therefore starts
// at byte 36 and its name at byte 48.
void PutRecord(Bytes& file, int place, const Record& record) {
    std::size_t at = static_cast<std::size_t>(place) * 36;
    PutLong(file, at, record.band);
    PutLong(file, at + 4, record.channel);
    PutLong(file, at + 8, record.sound);
    for (std::size_t i = 0; i < 12; ++i) {
        // Units past the end of the name are written as zero, so the whole place is overwritten. A
        // name of 12 units leaves no zero behind it, which is how a file with an unterminated name
        // is made.
        char16_t unit = i < record.name.size() ? record.name[i] : 0;
        file[at + 12 + 2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
        file[at + 13 + 2 * i] = static_cast<std::uint8_t>(unit >> 8);
    }
}

// A file as written before bookmark 20 was kept: record places 0 to 19 from
// slots 0 to 19, then the count and the flag.
Bytes FileOf(const std::vector<Record>& places, std::int32_t count, std::int32_t autoscan) {
    // 20 places of 36 bytes are 720, plus 4 for the count and 4 for the flag: 728.
    Bytes file(728, 0);
    // The limit of 20 keeps a longer list from running into the count at byte 720. Places not
    // given stay zero.
    for (std::size_t place = 0; place < places.size() && place < 20; ++place) {
        PutRecord(file, static_cast<int>(place), places[place]);
    }
    // Count and flag are written as given, even when they disagree with the places. The damage
    // cases need this to store counts such as 99 or -1.
    PutLong(file, 720, count);
    PutLong(file, 724, autoscan);
    return file;
}

// Distinct, valid bookmark n.
Record Sample(int n) {
    // Neighbouring bookmarks differ in band, so a slot that is off by one shows at once. Bookmark
    // 1 is band 1, channel 5, sound 0, "ChB"; bookmark 20 is band 2, channel 100 % 14 = 2, sound
    // 0, without a name.
    Record record;
    record.band = n % 3;
    // 54, 38 and 14 are the channel counts of bands 0, 1 and 2, so the index stays inside its
    // band.
    record.channel = (n * 5) % (n % 3 == 0 ? 54 : n % 3 == 1 ? 38 : 14);
    record.sound = (n / 3) % 3;
    // Multiples of four have no name, so the empty name is covered in every longer table, bookmark
    // 20 included.
    record.name = n % 4 == 0 ? u"" : u"Ch" + std::u16string(1, static_cast<char16_t>(u'A' + n));
    return record;
}

// Record places 0 to 19 with bookmarks 1 to `count` (at most 19) and slot 0 zero.
std::vector<Record> Places(int count) {
    // The result has 20 entries whatever `count` is, and index 0 stays zero. Places(20) thus holds
    // bookmarks 1 to 19 only, just like an earlier file whose count says 20.
    std::vector<Record> places(20);
    for (int n = 1; n <= count && n < 20; ++n) places[n] = Sample(n);
    return places;
}

// The slot is cleared first: the loop copies only the name's own units and writes no terminator,
// so a shorter name would otherwise keep the tail of the one before.
void Store(ChannelBookmark& slot, const Record& record) {
    slot = ChannelBookmark{};
    slot.band = record.band;
    slot.channel = record.channel;
    slot.sound = record.sound;
    for (std::size_t i = 0; i < record.name.size() && i < 12; ++i) slot.name[i] = record.name[i];
}

// Stops at the first zero or at the end of the array, so a name without a terminator comes back
// whole and nothing behind it is read.
std::u16string NameOf(const ChannelBookmark& slot) {
    std::u16string name;
    for (WCHAR unit : slot.name) {
        if (unit == 0) break;
        name += unit;
    }
    return name;
}

// Uses EXPECT throughout so that one wrong field does not hide the others. Units behind the name's
// terminator are not compared; the byte-for-byte file tests cover those.
void ExpectSlot(int slot, const Record& record) {
    const ChannelBookmark& actual = Bookmarks.bookmarkTable[slot];
    EXPECT_EQ(actual.band, record.band) << "slot " << slot;
    EXPECT_EQ(actual.channel, record.channel) << "slot " << slot;
    EXPECT_EQ(actual.sound, record.sound) << "slot " << slot;
    EXPECT_EQ(NameOf(actual), record.name) << "slot " << slot;
}

// Gives each test its own handheld and an empty table. Tests set up the global Bookmarks directly,
// or a file on the host side, then call Load or Save and look at the other of the two.
class BookmarkFileTest : public ::testing::Test {
protected:
    // Bookmarks is global and outlives the fixture, so without the reset a test would start with
    // the table of the one before it.
    BookmarkFileTest() { ResetBookmarks(); }

    fs::path HostFile() { return hh.FileRoot() / "Windows" / "chbkm_PAL.tvt"; }
    // A save writes its bytes here first and then puts this file in the place of the old one.
    // After a save that went through, or one that failed before the delete, it must be gone.
    fs::path HostNewFile() { return hh.FileRoot() / "Windows" / "chbkm_PAL.new"; }

    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // Load opens the file. An existing file is replaced, not added to.
    void WriteFileBytes(const Bytes& bytes) {
        std::ofstream(HostFile(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A missing file gives an empty vector, so a comparison with expected bytes fails normally
    // instead of stopping the run.
    Bytes ReadFileBytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Bytes FileBytes() { return ReadFileBytes(HostFile()); }

    void Load() { hh.Run([] { LoadBookmarks(); }); }
    void Save() { hh.Run([] { SaveBookmarks(); }); }

    handheld::Handheld hh;
};

// ---- Layout ----------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    // Runs inside the test body, after the fixture's constructor has reset the table. A table
    // filled any earlier would be wiped again.
    std::function<void()> fill;      // sets up the table
    std::function<Bytes()> expected;  // the whole file
};

// WithParamInterface adds only the parameter. Deriving from TestWithParam instead would bring in a
// second Test base beside the one of BookmarkFileTest.
class LayoutTest : public BookmarkFileTest, public ::testing::WithParamInterface<LayoutCase> {};

// Compares the whole file, so bytes that should be zero are checked as strictly as the fields that
// were set.
TEST_P(LayoutTest, WritesTheFileByteForByte) {
    GetParam().fill();
    Save();
    EXPECT_EQ(FileBytes(), GetParam().expected());
    EXPECT_FALSE(fs::exists(HostNewFile()));
}

// Cases that leave autoscan alone expect a flag of 1, the value ResetBookmarks gives it. The empty
// table therefore writes 727 zero bytes and a single 1 at byte 724.
INSTANTIATE_TEST_SUITE_P(
    Tables, LayoutTest,
    ::testing::Values(
        LayoutCase{"Empty", [] {}, [] { return FileOf({}, 0, 1); }},
        LayoutCase{"OneNamedBookmark",
                   [] {
                       // Channel 13 is the last of the 14 in band 2.
                       Store(Bookmarks.bookmarkTable[1], Record{2, 13, 1, u"ARD"});
                       Bookmarks.bookmarkCount = 1;
                       Bookmarks.autoscan = 0;
                   },
                   [] {
                       // Spelled out: band, channel and sound little-endian, then UTF-16LE.
                       Bytes file(728, 0);
                       const std::uint8_t record[] = {2, 0, 0, 0, 13, 0, 0, 0, 1, 0, 0, 0,
                                                      'A', 0, 'R', 0, 'D', 0};
                       // Bookmark n lies in place n for n from 1 to 19, so bookmark 1 starts at
                       // byte 36 and the first place stays zero.
                       std::memcpy(&file[36], record, sizeof record);
                       // Only the low byte of the count needs setting. The flag at 724 stays zero
                       // because autoscan is 0 in this case.
                       file[720] = 1;
                       return file;
                   }},
        LayoutCase{"ByteOrderOfEveryField",
                   [] {
                       // The bytes inside each number differ, so a swapped order cannot go
                       // unnoticed, and -2 covers the sign.
                       Bookmarks.bookmarkTable[3] = ChannelBookmark{0x01020304, 0x05060708, -2, {0x4142, 0x00FF}};
                       // Far above 20, yet expected in the file unchanged: limiting the count
                       // belongs to loading. Slots 0 and 20 are both zero here, so the first place
                       // is zero whichever of them is written.
                       Bookmarks.bookmarkCount = 0x0B0C0D0E;
                       Bookmarks.autoscan = 1;
                   },
                   [] {
                       Bytes file(728, 0);
                       // 0x01020304 is stored as 04 03 02 01, and the name unit 0x4142 as 42 41.
                       const std::uint8_t record[] = {4, 3, 2, 1, 8, 7, 6, 5, 0xFE, 0xFF, 0xFF, 0xFF,
                                                      0x42, 0x41, 0xFF, 0x00};
                       std::memcpy(&file[3 * 36], record, sizeof record);
                       const std::uint8_t tail[] = {0x0E, 0x0D, 0x0C, 0x0B, 1, 0, 0, 0};
                       std::memcpy(&file[720], tail, sizeof tail);
                       return file;
                   }},
        LayoutCase{"NineteenBookmarks",
                   [] {
                       for (int n = 1; n <= 19; ++n) Store(Bookmarks.bookmarkTable[n], Sample(n));
                       Bookmarks.bookmarkCount = 19;
                   },
                   [] { return FileOf(Places(19), 19, 1); }},
        LayoutCase{"SlotZeroBelowTwentyIsWrittenAsItIs",
                   [] {
                       // Slots 0 and 20 hold different records, so the first place of the file
                       // tells which of them was written. With a count of 1 it must be slot 0.
                       Store(Bookmarks.bookmarkTable[0], Record{1, 2, 2, u"zero"});
                       // A leftover behind the count, as a delete from a full table leaves it. It
                       // must not appear anywhere in the file.
                       Store(Bookmarks.bookmarkTable[20], Record{2, 3, 1, u"stale"});
                       Store(Bookmarks.bookmarkTable[1], Sample(1));
                       Bookmarks.bookmarkCount = 1;
                   },
                   [] {
                       std::vector<Record> places = Places(1);
                       places[0] = Record{1, 2, 2, u"zero"};
                       return FileOf(places, 1, 1);
                   }},
        LayoutCase{"TwentyBookmarksPutTheTwentiethInTheFirstPlace",
                   [] {
                       // Filled so that the case can show it being passed over: at a count of 20
                       // there is no place left for slot 0.
                       Store(Bookmarks.bookmarkTable[0], Record{1, 2, 2, u"zero"});
                       for (int n = 1; n <= 20; ++n) Store(Bookmarks.bookmarkTable[n], Sample(n));
                       Bookmarks.bookmarkCount = 20;
                   },
                   [] {
                       std::vector<Record> places = Places(19);
                       // Sample(20) has band 2 where slot 0 has band 1, so the two cannot be
                       // confused.
                       places[0] = Sample(20);
                       return FileOf(places, 20, 1);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Round trips -------------------------------------------------------------------

class RoundTripTest : public BookmarkFileTest, public ::testing::WithParamInterface<int> {};

// Goes from table to file, back into an emptied table and to the file once more. The second save
// also catches anything the load changed that the slot checks do not look at, such as slot 0.
TEST_P(RoundTripTest, ASavedTableLoadsBackWholeAfterARestart) {
    int count = GetParam();
    for (int n = 1; n <= count; ++n) Store(Bookmarks.bookmarkTable[n], Sample(n));
    Bookmarks.bookmarkCount = count;
    // Even counts store 0, which differs from the start value 1, so a flag that was never read
    // would show.
    Bookmarks.autoscan = count % 2;
    Save();
    EXPECT_EQ(fs::file_size(HostFile()), 728u);
    // Without the reset the old table would still be in memory and a load that did nothing would
    // pass.
    ResetBookmarks();
    Load();
    EXPECT_EQ(Bookmarks.bookmarkCount, count);
    EXPECT_EQ(Bookmarks.autoscan, count % 2);
    for (int n = 1; n <= count; ++n) ExpectSlot(n, Sample(n));
    // Saving what was loaded writes the same file again.
    Bytes first = FileBytes();
    // The bytes of the first save are read before this call, since it replaces the file.
    Save();
    EXPECT_EQ(FileBytes(), first);
}

// 19 and 20 lie on either side of the count at which the first record place changes from slot 0 to
// bookmark 20.
INSTANTIATE_TEST_SUITE_P(Counts, RoundTripTest, ::testing::Values(0, 1, 2, 19, 20));

// The table is filled beforehand to show that a load without a file clears it instead of leaving
// the old contents standing.
TEST_F(BookmarkFileTest, WithoutAFileTheTableIsEmptyAndAutoscanOn) {
    Store(Bookmarks.bookmarkTable[1], Sample(1));
    Bookmarks.bookmarkCount = 1;
    Bookmarks.autoscan = 0;
    Load();
    EXPECT_EQ(Bookmarks.bookmarkCount, 0);
    EXPECT_EQ(Bookmarks.autoscan, 1);
    for (int slot = 0; slot < BOOKMARK_SLOTS; ++slot) ExpectSlot(slot, Record{});
}

// Pins down the calls a load makes when the file is there: one open and three reads, 720 bytes of
// records, then the count, then the flag.
TEST_F(BookmarkFileTest, LoadingOpensTheFileForReadingOnlyWithoutSharing) {
    WriteFileBytes(FileOf(Places(2), 2, 0));
    hh.ClearCallLog();
    Load();
    std::vector<std::string> calls;
    for (const auto& record : hh.CallLog()) {
        if (record.function == "CreateFileW" || record.function == "ReadFile") {
            // Drops the first argument, a path or handle that is of no interest here, by cutting
            // behind the first ", ". This relies on each logged call having a second argument.
            calls.push_back(record.function + "(" + record.arguments.substr(record.arguments.find(',') + 2) + ")");
        }
    }
    // 0x80000000 is GENERIC_READ, and the share mode 0x0 lets nobody else open the file meanwhile.
    EXPECT_EQ(calls, (std::vector<std::string>{"CreateFileW(0x80000000, 0x0, OPEN_EXISTING)",
                                               "ReadFile(720)", "ReadFile(4)", "ReadFile(4)"}));
}

// ---- Short files -------------------------------------------------------------------

struct ShortCase {
    std::size_t size;
    // Counts the first place too, so bookmark n is whole when n is below this number. A file of 36
    // bytes has one whole place and still no bookmark.
    int records_whole;   // record places read whole
    int count;           // bookmarkCount after the load
    int autoscan;        // a flag cut short keeps the start value's high bytes only
};

class ShortFileTest : public BookmarkFileTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortFileTest, TakesWhatTheFileHoldsAndLeavesTheRestAtItsStartValue) {
    const ShortCase& c = GetParam();
    // The flag is stored as 0 because the start value is 1: the result then shows whether it was
    // read.
    Bytes file = FileOf(Places(3), 3, 0);
    file.resize(c.size, 0x5A);  // longer than 728: trailing bytes that mean nothing
    WriteFileBytes(file);
    Load();
    EXPECT_EQ(Bookmarks.bookmarkCount, c.count);
    EXPECT_EQ(Bookmarks.autoscan, c.autoscan);
    for (int n = 1; n <= 3; ++n) ExpectSlot(n, n < c.records_whole ? Sample(n) : Record{});
}

// At 720 bytes all records are read but the count stays 0. At 724 the count is there and the flag
// keeps its start value 1. At 727 three zero bytes replace the low bytes of that 1, which gives 0.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortFileTest,
                         ::testing::Values(ShortCase{0, 0, 0, 1}, ShortCase{36, 1, 0, 1},
                                           ShortCase{720, 20, 0, 1}, ShortCase{724, 20, 3, 1},
                                           ShortCase{727, 20, 3, 0}, ShortCase{728, 20, 3, 0},
                                           ShortCase{900, 20, 3, 0}),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param.size); });

TEST_F(BookmarkFileTest, AFileEndingInsideARecordFillsItAsFarAsItGoes) {
    Bytes file = FileOf(Places(1), 1, 0);
    // 36 bytes for the first place, 12 for the numbers and 2 for one name unit: "ChB" arrives as
    // "C".
    file.resize(36 + 14);  // slot 1's three numbers and the first unit of its name
    WriteFileBytes(file);
    Load();
    const Record expected = Sample(1);
    EXPECT_EQ(Bookmarks.bookmarkTable[1].band, expected.band);
    EXPECT_EQ(Bookmarks.bookmarkTable[1].channel, expected.channel);
    EXPECT_EQ(Bookmarks.bookmarkTable[1].sound, expected.sound);
    EXPECT_EQ(NameOf(Bookmarks.bookmarkTable[1]), expected.name.substr(0, 1));
    // The record was filled, but the file ends long before the count at byte 720, so nothing
    // counts as a bookmark.
    EXPECT_EQ(Bookmarks.bookmarkCount, 0);
}

// ---- Damaged files -------------------------------------------------------------------

struct DamageCase {
    const char* name;
    std::int32_t count;
    std::int32_t autoscan;
    Record stored;    // bookmark 1 as the file holds it
    int count_after;
    int autoscan_after;
    Record loaded;    // bookmark 1 as loaded
};

class DamagedFileTest : public BookmarkFileTest, public ::testing::WithParamInterface<DamageCase> {};

// One record, the count or the flag is bad, the rest is valid. The load has to bring each value
// into its range without touching what was good.
TEST_P(DamagedFileTest, LoadsInsideTheTables) {
    const DamageCase& c = GetParam();
    std::vector<Record> places = Places(19);
    // Place 1 is bookmark 1. The first place stays zero and becomes bookmark 20 when the count is
    // cut down to 20.
    places[1] = c.stored;
    WriteFileBytes(FileOf(places, c.count, c.autoscan));
    Load();
    EXPECT_EQ(Bookmarks.bookmarkCount, c.count_after);
    EXPECT_EQ(Bookmarks.autoscan, c.autoscan_after);
    // With a count of 0 there is no bookmark 1, so nothing is claimed about its slot.
    if (c.count_after >= 1) ExpectSlot(1, c.loaded);
    // Every bookmark now names a band, channel and sound of the tables, and a
    // name that ends within its 12 units.
    for (int n = 1; n <= Bookmarks.bookmarkCount; ++n) {
        const ChannelBookmark& slot = Bookmarks.bookmarkTable[n];
        // ASSERT, not EXPECT, for both band checks: the band is used as an index into BandTable
        // just below.
        ASSERT_GE(slot.band, 0);
        ASSERT_LT(slot.band, BAND_INDEX_COUNT);
        EXPECT_GE(slot.channel, 0);
        EXPECT_LT(slot.channel, BandTable[slot.band].channelCount);
        EXPECT_GE(slot.sound, 0);
        EXPECT_LT(slot.sound, SOUND_STANDARD_COUNT);
        EXPECT_NE(std::find(std::begin(slot.name), std::end(slot.name), 0), std::end(slot.name));
    }
}

// Valid in every field: channel 9 is below the 14 of band 2. Cases about the count or flag use it
// so that a change to the record would show.
const Record kGood{2, 9, 2, u"Good"};

// Counts are limited to 0 to 20, and any flag but 0 becomes 1. A band or sound outside its table
// becomes 0. A channel is cut to its low byte and becomes 0 if that is still outside: 0x335 gives
// 0x35 = 53 and is kept, -1 gives 255 and is not. Of a name with 12 units the last gives way to
// the terminator.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFileTest,
    ::testing::Values(
        DamageCase{"CountAboveTwenty", 99, 0, kGood, 20, 0, kGood},
        DamageCase{"CountLargest", INT_MAX, 0, kGood, 20, 0, kGood},
        DamageCase{"CountNegative", -1, 0, kGood, 0, 0, kGood},
        DamageCase{"CountMostNegative", INT_MIN, 1, kGood, 0, 1, kGood},
        DamageCase{"AutoscanOtherThanZeroOrOne", 1, 7, kGood, 1, 1, kGood},
        DamageCase{"AutoscanNegative", 1, -1, kGood, 1, 1, kGood},
        DamageCase{"BandThree", 1, 1, Record{3, 9, 2, u"B"}, 1, 1, Record{0, 9, 2, u"B"}},
        DamageCase{"BandNegative", 1, 1, Record{-1, 9, 2, u"B"}, 1, 1, Record{0, 9, 2, u"B"}},
        DamageCase{"BandMostNegative", 1, 1, Record{INT_MIN, 9, 2, u"B"}, 1, 1, Record{0, 9, 2, u"B"}},
        DamageCase{"ChannelLastOfBandKept", 1, 1, Record{2, 13, 0, u""}, 1, 1, Record{2, 13, 0, u""}},
        DamageCase{"ChannelOnePastTheBand", 1, 1, Record{2, 14, 0, u""}, 1, 1, Record{2, 0, 0, u""}},
        DamageCase{"ChannelHighBitsIgnoredAsByRecall", 1, 1, Record{0, 0x300 + 53, 0, u""}, 1, 1,
                   Record{0, 53, 0, u""}},
        DamageCase{"ChannelNegative", 1, 1, Record{1, -1, 0, u""}, 1, 1, Record{1, 0, 0, u""}},
        DamageCase{"SoundThree", 1, 1, Record{1, 1, 3, u""}, 1, 1, Record{1, 1, 0, u""}},
        DamageCase{"SoundNegative", 1, 1, Record{1, 1, -2, u""}, 1, 1, Record{1, 1, 0, u""}},
        DamageCase{"NameWithoutTerminator", 1, 1, Record{0, 0, 0, u"ABCDEFGHIJKL"}, 1, 1,
                   Record{0, 0, 0, u"ABCDEFGHIJK"}},
        DamageCase{"NameOfTenKept", 1, 1, Record{0, 0, 0, u"ABCDEFGHIJ"}, 1, 1,
                   Record{0, 0, 0, u"ABCDEFGHIJ"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BookmarkFileTest, ADamagedRecordIsDescribedAsItIsRecalled) {
    std::vector<Record> places = Places(0);
    // Loads as band 0, channel 5 and sound 0. The raw numbers would read differently:
    // DescribeChannel takes band 7 for VHF-LOW and SoundName takes 9 for D/K. The texts below
    // therefore prove that the table itself was corrected.
    places[1] = Record{7, 0x100 + 5, 9, u"X"};
    WriteFileBytes(FileOf(places, 1, 0));
    Load();
    const WCHAR* band = nullptr;
    const WCHAR* frequency = nullptr;
    const WCHAR* channel = nullptr;
    const ChannelBookmark& slot = Bookmarks.bookmarkTable[1];
    DescribeChannel(slot.band, slot.channel, &band, &frequency, &channel);
    EXPECT_EQ(std::u16string(band), u"UHF");
    EXPECT_EQ(std::u16string(frequency), u"471.25");
    EXPECT_EQ(std::u16string(channel), u"21");
    EXPECT_EQ(std::u16string(SoundName(slot.sound)), u"B/G");
}

// ---- Saves cut short --------------------------------------------------------------

class SaveFailureTest : public BookmarkFileTest {
protected:
    // The file on disk holds two bookmarks; the table in memory three.
    void SetUp() override {
        // Old and new contents differ in count, flag and place 3, so a file can be told to be one
        // or the other.
        old_file = FileOf(Places(2), 2, 1);
        WriteFileBytes(old_file);
        Load();
        Store(Bookmarks.bookmarkTable[3], Sample(3));
        Bookmarks.bookmarkCount = 3;
        Bookmarks.autoscan = 0;
        new_file = FileOf(Places(3), 3, 0);
    }
    // A save must not change the table in memory, whether it succeeds or fails; otherwise a later
    // try would write something else.
    void ExpectTableUnchanged() {
        EXPECT_EQ(Bookmarks.bookmarkCount, 3);
        EXPECT_EQ(Bookmarks.autoscan, 0);
        for (int n = 1; n <= 3; ++n) ExpectSlot(n, Sample(n));
    }
    // The only two contents the bookmark file may have once a single save has been disturbed and a
    // load has followed.
    Bytes old_file, new_file;
};

class WriteCutShortTest : public SaveFailureTest, public ::testing::WithParamInterface<int> {};

TEST_P(WriteCutShortTest, LeavesTheOldFileAsItWasAndNothingBesideIt) {
    // Set only now, after SetUp has written and loaded the old file.
    hh.FailWritesAfter(static_cast<std::uint64_t>(GetParam()));
    Save();
    EXPECT_EQ(FileBytes(), old_file);
    EXPECT_FALSE(fs::exists(HostNewFile()));
    ExpectTableUnchanged();
    // Once the disk has room the next save goes through.
    hh.ClearFailures();
    // Works without setting the table up again, because the failed save left it as it was.
    Save();
    EXPECT_EQ(FileBytes(), new_file);
    EXPECT_FALSE(fs::exists(HostNewFile()));
}

// Cuts before the first byte, within the first place, around the end of the records at 720, around
// the end of the count at 724, and one byte short of the whole 728.
INSTANTIATE_TEST_SUITE_P(BytesWritten, WriteCutShortTest,
                         ::testing::Values(0, 1, 35, 719, 720, 723, 724, 727));

struct FailedCallCase {
    const char* function;
    // True for the steps before the old file is deleted. Only a failing move comes after that
    // point.
    bool old_file_kept;  // else the new file has already replaced it
};

class FailedCallTest : public SaveFailureTest, public ::testing::WithParamInterface<FailedCallCase> {};

// Breaks one step of a save at a time and then plays a restart. The check after the load accepts
// the old or the new contents, but never a mixture or a missing file.
TEST_P(FailedCallTest, NeverLeavesLessThanOneWholeFile) {
    hh.FailCall(GetParam().function, ERROR_GEN_FAILURE, 1);
    Save();
    ExpectTableUnchanged();
    if (GetParam().old_file_kept) {
        EXPECT_EQ(FileBytes(), old_file);
        EXPECT_FALSE(fs::exists(HostNewFile()));
    }
    // Whatever step failed, a restart finds one whole file: the old or the new.
    ResetBookmarks();
    // After a failed move this load is what brings the bookmark file back, from the complete new
    // file beside it.
    Load();
    EXPECT_TRUE(FileBytes() == old_file || FileBytes() == new_file);
    // The old file holds two bookmarks and the new one three, so the loaded count must agree with
    // the bytes on disk.
    EXPECT_EQ(Bookmarks.bookmarkCount, FileBytes() == old_file ? 2 : 3);
}

// Listed in the order a save goes through them. A failing delete still counts as keeping the old
// file, and the new one must then be cleared away.
INSTANTIATE_TEST_SUITE_P(Steps, FailedCallTest,
                         ::testing::Values(FailedCallCase{"CreateFileW", true},
                                           FailedCallCase{"WriteFile", true},
                                           FailedCallCase{"FlushFileBuffers", true},
                                           FailedCallCase{"DeleteFileW", true},
                                           FailedCallCase{"MoveFileW", false}),
                         [](const auto& info) { return std::string(info.param.function); });

TEST_F(SaveFailureTest, AReplacementCutShortAfterTheDeleteIsFinishedByTheNextLoad) {
    hh.FailCall("MoveFileW", ERROR_GEN_FAILURE, 1);
    Save();
    // Between delete and move the new file is the only copy of the bookmarks, so nothing may
    // remove or overwrite it here.
    EXPECT_FALSE(fs::exists(HostFile()));
    EXPECT_EQ(ReadFileBytes(HostNewFile()), new_file);
    ResetBookmarks();
    // The load finds no bookmark file but a complete new one, moves that into place and reads it.
    Load();
    EXPECT_EQ(FileBytes(), new_file);
    EXPECT_FALSE(fs::exists(HostNewFile()));
    ExpectTableUnchanged();
}

// After the first save the only complete copy lies under the new file's name, which is where the
// second save wants to write. The second save must therefore finish the move first, or its own
// failure would destroy that copy.
TEST_F(SaveFailureTest, AReplacementCutShortIsFinishedBeforeTheNextSaveCanFail) {
    hh.FailCall("MoveFileW", ERROR_GEN_FAILURE, 1);
    Save();
    // The next save fails while writing: the complete file of the first one stays.
    Store(Bookmarks.bookmarkTable[4], Sample(4));
    Bookmarks.bookmarkCount = 4;
    // 100 of 728 bytes go through, so the fourth bookmark never reaches the disk and the file
    // keeps three.
    hh.FailWritesAfter(100);
    Save();
    EXPECT_EQ(FileBytes(), new_file);
    EXPECT_FALSE(fs::exists(HostNewFile()));
}

TEST_F(BookmarkFileTest, ANewFileCutShortIsNeverTakenForTheBookmarks) {
    // A first save that never finished: no bookmark file, a short new file.
    Bytes partial = FileOf(Places(3), 3, 0);
    // All three bookmarks lie within the first 500 bytes; only the end with count and flag is
    // gone.
    partial.resize(500);
    std::ofstream(HostNewFile(), std::ios::binary)
        .write(reinterpret_cast<const char*>(partial.data()), static_cast<std::streamsize>(partial.size()));
    Load();
    EXPECT_EQ(Bookmarks.bookmarkCount, 0);
    // The check that matters: a file of 500 bytes has no count and would load as 0 bookmarks
    // anyway, so the line above could not show that it had been moved into place.
    EXPECT_FALSE(fs::exists(HostFile()));
}

TEST_F(BookmarkFileTest, AFileThatCannotBeCreatedLosesTheChangeSilently) {
    // Without its folder neither file can be created, so the save fails at its first step.
    fs::remove_all(hh.FileRoot() / "Windows");
    Store(Bookmarks.bookmarkTable[1], Sample(1));
    Bookmarks.bookmarkCount = 1;
    Save();
    EXPECT_FALSE(fs::exists(hh.FileRoot() / "Windows"));
    // The bookmark stays usable in memory until the viewer is restarted.
    EXPECT_EQ(Bookmarks.bookmarkCount, 1);
}

// ---- Bookmark 20 --------------------------------------------------------------------

TEST_F(BookmarkFileTest, AnEarlierFileWithTwentyBookmarksLoadsAsBefore) {
    // Written before bookmark 20 was kept: slot 0 zero, bookmarks 1 to 19, count 20.
    WriteFileBytes(FileOf(Places(19), 20, 0));
    Load();
    EXPECT_EQ(Bookmarks.bookmarkCount, 20);
    EXPECT_EQ(Bookmarks.autoscan, 0);
    for (int n = 1; n <= 19; ++n) ExpectSlot(n, Sample(n));
    // Bookmark 20 is the all-zero record: an unnamed B/G bookmark on UHF S37.
    ExpectSlot(20, Record{});
    const WCHAR* band = nullptr;
    const WCHAR* frequency = nullptr;
    const WCHAR* channel = nullptr;
    DescribeChannel(Bookmarks.bookmarkTable[20].band, Bookmarks.bookmarkTable[20].channel, &band,
                    &frequency, &channel);
    EXPECT_EQ(std::u16string(band), u"UHF");
    EXPECT_EQ(std::u16string(frequency), u"431.25");
    EXPECT_EQ(std::u16string(channel), u"S37");
    EXPECT_EQ(std::u16string(SoundName(Bookmarks.bookmarkTable[20].sound)), u"B/G");
}

class EarlierFileTest : public BookmarkFileTest, public ::testing::WithParamInterface<int> {};

// Loading and saving without a change in between must not alter a file of the earlier kind,
// whatever its count.
TEST_P(EarlierFileTest, IsWrittenBackByteForByte) {
    // Also with a slot 0 that is not zero: it is no bookmark below 20 and is
    // kept as it was read.
    std::vector<Record> places = Places(GetParam());
    // At 20 the first place belongs to bookmark 20 and is left zero, as an earlier file has it.
    // Below 20 it is filled, so that a save which cleared it would be noticed.
    if (GetParam() < 20) places[0] = Record{1, 4, 1, u"slot0"};
    Bytes earlier = FileOf(places, GetParam(), 1);
    WriteFileBytes(earlier);
    Load();
    Save();
    EXPECT_EQ(FileBytes(), earlier);
}

INSTANTIATE_TEST_SUITE_P(Counts, EarlierFileTest, ::testing::Values(0, 1, 10, 19, 20));

// Takes bookmark 20 through both of its homes in the file: the first place while the count is 20,
// and place 19 once a delete has moved it down.
TEST_F(BookmarkFileTest, TwentyBookmarksSurviveARestartAndDeletingOneKeepsTheRest) {
    for (int n = 1; n <= 20; ++n) Store(Bookmarks.bookmarkTable[n], Sample(n));
    Bookmarks.bookmarkCount = 20;
    Save();
    // A restart.
    ResetBookmarks();
    Load();
    ASSERT_EQ(Bookmarks.bookmarkCount, 20);
    for (int n = 1; n <= 20; ++n) ExpectSlot(n, Sample(n));
    // The list's Delete of bookmark 1: the rest move down by one slot.
    for (int n = 1; n < 20; ++n) Bookmarks.bookmarkTable[n] = Bookmarks.bookmarkTable[n + 1];
    Bookmarks.bookmarkCount = 19;
    Save();
    ResetBookmarks();
    Load();
    ASSERT_EQ(Bookmarks.bookmarkCount, 19);
    // Slot 19 now holds Sample(20), so the last bookmark was not lost on the way.
    for (int n = 1; n <= 19; ++n) ExpectSlot(n, Sample(n + 1));
}

}  // namespace
