// The card's colour-table flash: its command state machine, the busy status,
// the faults a test injects, its image file, and how the card reaches it
// through the data port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "card/flash.h"
#include "card/tuner_card.h"
#include "handheld/handheld.h"

namespace {

using ::testing::ElementsAre;
using Cycle = std::pair<std::uint16_t, std::uint16_t>;  // (word address, data)

// The two cycles that open a command. The flash hears a program or an erase only after both, at
// these addresses and in this order.
const std::vector<Cycle> kUnlock = {{0x5555, 0xAA}, {0x2AAA, 0x55}};

std::vector<Cycle> Join(std::initializer_list<std::vector<Cycle>> parts) {
    std::vector<Cycle> cycles;
    for (const auto& part : parts) cycles.insert(cycles.end(), part.begin(), part.end());
    return cycles;
}

// Four cycles: the unlock, the program command at 0x5555, then the value at the address to
// program. The test that counts ignored writes relies on this length.
std::vector<Cycle> ProgramCycles(std::uint16_t address, std::uint16_t value) {
    return Join({kUnlock, {{0x5555, 0xA0}, {address, value}}});
}

// Six cycles, with the unlock given twice: before 0x80 and again before the 0x50 that starts the
// erase. The address of the last cycle picks the block, and any address within it will do.
std::vector<Cycle> EraseCycles(std::uint16_t block) {
    return Join({kUnlock, {{0x5555, 0x80}}, kUnlock, {{block, 0x50}}});
}

// ---- Command sequences ------------------------------------------------------------

struct CommandCase {
    const char* name;
    std::vector<Cycle> before;  // words set on the bench first
    std::vector<Cycle> cycles;
    std::uint64_t erases;
    std::uint64_t programs;
    std::vector<Cycle> after;   // words expected afterwards
    friend void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }
};

class FlashCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(FlashCommand, ChangesOnlyWhatTheSequenceNames) {
    card::Flash flash;
    // The two numbers are the busy reads after a block erase and after a word program. With both
    // 0, the reads at the end give the words and not the busy status.
    flash.SetTiming({0, 0});
    // SetWord puts a word in place past the command sequences, so it can set bits as well as clear
    // them and adds nothing to the counters.
    for (auto [address, word] : GetParam().before) flash.SetWord(address, word);
    for (auto [address, data] : GetParam().cycles) flash.Write(address, data);
    EXPECT_EQ(flash.counters().block_erases, GetParam().erases);
    EXPECT_EQ(flash.counters().word_programs, GetParam().programs);
    for (auto [address, word] : GetParam().after) EXPECT_EQ(flash.Read(address), word) << address;
}

// Programming can only turn ones to zeros: 0x0F0F programmed with 0xFF00 leaves 0x0F0F & 0xFF00 =
// 0x0F00. The blocks are 0x8000 words each, so 0x7FFF and 0x8000 on either side of the border show
// that an erase stops there. A command is known by its low byte, 0x12AA serving as 0xAA, while the
// data word is stored in full. Sequences that are broken, reset or lack an unlock must leave both
// counters at 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FlashCommand,
    ::testing::Values(
        CommandCase{"WordProgram", {}, ProgramCycles(0x1234, 0xBEEF), 0, 1, {{0x1234, 0xBEEF}, {0x1235, 0xFFFF}}},
        CommandCase{"ProgrammingOnlyClearsBits", {{0x0042, 0x0F0F}}, ProgramCycles(0x0042, 0xFF00), 0, 1,
                    {{0x0042, 0x0F00}}},
        CommandCase{"AnyAddressOfTheLowBlockErasesIt", {{0x0000, 0}, {0x7FFF, 0}, {0x8000, 0}},
                    EraseCycles(0x0123), 1, 0, {{0x0000, 0xFFFF}, {0x7FFF, 0xFFFF}, {0x8000, 0x0000}}},
        CommandCase{"HighBlockErase", {{0x7FFF, 0}, {0x8000, 0}, {0xFFFF, 0}}, EraseCycles(0x8000), 1, 0,
                    {{0x7FFF, 0x0000}, {0x8000, 0xFFFF}, {0xFFFF, 0xFFFF}}},
        CommandCase{"OnlyTheLowByteOfACommandCounts", {},
                    {{0x5555, 0x12AA}, {0x2AAA, 0xFF55}, {0x5555, 0x00A0}, {0x0001, 0x1234}}, 0, 1,
                    {{0x0001, 0x1234}}},
        CommandCase{"WrongUnlockAddressIsNotHeard", {},
                    {{0x5555, 0xAA}, {0x2AAB, 0x55}, {0x5555, 0xA0}, {0x0001, 0x0000}}, 0, 0, {{0x0001, 0xFFFF}}},
        CommandCase{"ARepeatedFirstCycleStartsTheUnlockAgain", {},
                    Join({{{0x5555, 0xAA}}, ProgramCycles(0x0001, 0x0000)}), 0, 1, {{0x0001, 0x0000}}},
        CommandCase{"ResetAbandonsASequence", {},
                    Join({kUnlock, {{0x0000, 0xF0}, {0x5555, 0xA0}, {0x0001, 0x0000}}}), 0, 0, {{0x0001, 0xFFFF}}},
        CommandCase{"EraseNeedsTheSecondUnlock", {{0x0001, 0}}, Join({kUnlock, {{0x5555, 0x80}, {0x0000, 0x50}}}),
                    0, 0, {{0x0001, 0x0000}}},
        CommandCase{"PlainWritesDoNotProgram", {}, {{0x0001, 0x0000}, {0x5555, 0xA0}, {0x0001, 0x0000}}, 0, 0,
                    {{0x0001, 0xFFFF}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Busy ----------------------------------------------------------------------------

TEST(Flash, BitSixTogglesForTheBusyReadsThenTheWordIsRead) {
    card::Flash flash;
    flash.SetTiming({0, 3});
    for (auto [address, data] : ProgramCycles(0x0010, 0x1234)) flash.Write(address, data);
    std::vector<int> reads;
    for (int i = 0; i < 5; ++i) reads.push_back(flash.Read(0x0010));
    // Each status read flips 0x40 and uses up one of the three busy reads. The fourth read gives
    // the word, and it no longer counts as a status read.
    EXPECT_THAT(reads, ElementsAre(0x40, 0x00, 0x40, 0x1234, 0x1234));
    EXPECT_EQ(flash.counters().status_reads, 3u);
    EXPECT_FALSE(flash.busy());
}

TEST(Flash, CommandsWhileBusyAreNotHeard) {
    card::Flash flash;
    // Ten busy reads after the erase. Writes do not use them up, so the flash stays busy through
    // the whole program sequence.
    flash.SetTiming({10, 0});
    for (auto [address, data] : EraseCycles(0x0000)) flash.Write(address, data);
    ASSERT_TRUE(flash.busy());
    for (auto [address, data] : ProgramCycles(0x0001, 0x0000)) flash.Write(address, data);
    EXPECT_EQ(flash.counters().ignored_writes, 4u);
    EXPECT_EQ(flash.counters().word_programs, 0u);
    // The ten reads end the busy time. Without them the last check would read the status and not
    // the word.
    for (int i = 0; i < 10; ++i) (void)flash.Read(0);
    EXPECT_EQ(flash.Read(0x0001), 0xFFFF);
}

// ---- Faults ----------------------------------------------------------------------------

TEST(FlashFaults, WordStayingErasedIgnoresEveryProgramming) {
    card::Flash flash;
    flash.SetTiming({0, 0});
    flash.StayErased(0x0100);
    for (int round = 0; round < 3; ++round) {
        for (auto [address, data] : ProgramCycles(0x0100, 0x0420)) flash.Write(address, data);
    }
    EXPECT_EQ(flash.Read(0x0100), 0xFFFF);
    EXPECT_EQ(flash.ProgramsOf(0x0100), 3u);
    for (auto [address, data] : ProgramCycles(0x0101, 0x0420)) flash.Write(address, data);
    EXPECT_EQ(flash.Read(0x0101), 0x0420);  // its neighbour works
}

TEST(FlashFaults, WordTakingAWrongValueStoresIt) {
    card::Flash flash;
    flash.SetTiming({0, 0});
    flash.ProgramWrong(0x0200, 0x3186);
    for (auto [address, data] : ProgramCycles(0x0200, 0x31A6)) flash.Write(address, data);
    EXPECT_EQ(flash.Read(0x0200), 0x3186);
    // Clearing the fault is not enough to get the right value in. Programming cannot set bit
    // 0x0020 again, as 0x3186 & 0x31A6 is still 0x3186, so the block is erased first.
    flash.ClearFaults();
    for (auto [address, data] : EraseCycles(0x0000)) flash.Write(address, data);
    for (auto [address, data] : ProgramCycles(0x0200, 0x31A6)) flash.Write(address, data);
    EXPECT_EQ(flash.Read(0x0200), 0x31A6);
}

TEST(FlashFaults, HangingFlashTogglesForeverFromTheNamedOperationOn) {
    card::Flash flash;
    flash.SetTiming({0, 0});
    flash.HangAfter(1);
    for (auto [address, data] : ProgramCycles(0x0001, 0x0000)) flash.Write(address, data);
    EXPECT_FALSE(flash.busy()) << "the first operation must end";
    for (auto [address, data] : ProgramCycles(0x0002, 0x0000)) flash.Write(address, data);
    EXPECT_TRUE(flash.busy());
    int toggles = 0;
    // Read once before the loop so that each of the 100000 reads has one to compare with. The
    // toggle must be the only bit that differs, or the read is not counted.
    std::uint16_t last = flash.Read(0x0002);
    for (int i = 0; i < 100000; ++i) {
        std::uint16_t now = flash.Read(0x0002);
        toggles += (now ^ last) == card::Flash::kToggleBit ? 1 : 0;
        last = now;
    }
    EXPECT_EQ(toggles, 100000);
    flash.PowerOn();  // a power cycle ends it, but the part is still broken
    // The hung program had stored its word all the same, and after the power cycle the array can
    // be read again.
    EXPECT_EQ(flash.Read(0x0002), 0x0000);
    // The allowance of one operation is not given anew: the first program after the power cycle
    // hangs at once.
    for (auto [address, data] : ProgramCycles(0x0003, 0x0000)) flash.Write(address, data);
    EXPECT_TRUE(flash.busy());
}

// ---- The image file ------------------------------------------------------------------------

class FlashImage : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name in the path keeps the tests of this class out of each other's files,
        // also when they run side by side.
        directory = std::filesystem::temp_directory_path() /
                    ("flash_image_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::vector<unsigned char> Bytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path directory;
};

TEST_F(FlashImage, IsSavedAsLittleEndianWordsAndLoadedBack) {
    card::Flash flash;
    flash.SetWord(0x0000, 0x1234);
    flash.SetWord(0xFFFF, 0xABCD);
    ASSERT_TRUE(flash.SaveImage(directory / "flash.bin"));
    std::vector<unsigned char> bytes = Bytes(directory / "flash.bin");
    ASSERT_EQ(bytes.size(), card::Flash::kImageBytes);
    // 0x1234 is saved as 0x34, 0x12; word 1 was not set and shows up erased. The last two bytes
    // check that word 0xFFFF ends the file.
    EXPECT_THAT(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4), ElementsAre(0x34, 0x12, 0xFF, 0xFF));
    EXPECT_THAT(std::vector<unsigned char>(bytes.end() - 2, bytes.end()), ElementsAre(0xCD, 0xAB));

    card::Flash loaded;
    ASSERT_TRUE(loaded.LoadImage(directory / "flash.bin"));
    EXPECT_TRUE(loaded.words() == flash.words());
}

TEST_F(FlashImage, AFileOfAnotherSizeOrNoFileLeavesTheArrayAsItWas) {
    {
        std::ofstream out(directory / "short.bin", std::ios::binary);
        // Zeros differ from the erased 0xFFFF, so a load that took even part of the file would
        // show in the comparison with before.
        out << std::string(card::Flash::kImageBytes - 1, '\0');
    }
    {
        std::ofstream out(directory / "long.bin", std::ios::binary);
        out << std::string(card::Flash::kImageBytes + 2, '\0');
    }
    card::Flash flash;
    flash.SetWord(7, 0x0707);
    std::vector<std::uint16_t> before = flash.words();
    EXPECT_FALSE(flash.LoadImage(directory / "short.bin"));
    EXPECT_FALSE(flash.LoadImage(directory / "long.bin"));
    EXPECT_FALSE(flash.LoadImage(directory / "missing.bin"));
    // Not regular files: refused without being opened or read.
    ASSERT_EQ(mkfifo((directory / "fifo.bin").c_str(), 0644), 0);
    // Opening a fifo with no writer blocks, so a load that tried it would hang the test, and
    // /dev/zero has no end to read to.
    EXPECT_FALSE(flash.LoadImage(directory / "fifo.bin"));
    EXPECT_FALSE(flash.LoadImage(directory));
    EXPECT_FALSE(flash.LoadImage("/dev/zero"));
    EXPECT_TRUE(flash.words() == before);
    EXPECT_FALSE(flash.SaveImage(directory / "no" / "such" / "folder.bin"));
}

// ---- The image format -----------------------------------------------------------------------

TEST(FlashImageFormat, WordsAreLowByteFirstInAddressOrderAndDecodeBack) {
    std::vector<std::uint16_t> words(card::Flash::kWords, card::Flash::kErased);
    words[0] = 0x1234;
    words[1] = 0x00FF;
    words[card::Flash::kWords - 1] = 0xABCD;
    std::optional<std::vector<std::uint8_t>> bytes = card::EncodeFlashImage(words);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), card::Flash::kImageBytes);
    EXPECT_THAT(std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 6), ElementsAre(0x34, 0x12, 0xFF, 0x00, 0xFF, 0xFF));
    EXPECT_THAT(std::vector<std::uint8_t>(bytes->end() - 2, bytes->end()), ElementsAre(0xCD, 0xAB));
    std::optional<std::vector<std::uint16_t>> decoded = card::DecodeFlashImage(*bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == words);
}

// A short or padded image (one byte or one word off, empty, twice the size)
// is never taken for a card, in either direction.
struct SizeCase {
    const char* name;
    std::ptrdiff_t bytes_off;  // from kImageBytes
};

class FlashImageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FlashImageSize, OtherThanTheWholeArrayIsRefused) {
    const std::ptrdiff_t off = GetParam().bytes_off;
    // Added up as signed numbers because the offset can be negative; only the sum, 0 at the least,
    // is made a size.
    const auto bytes = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(card::Flash::kImageBytes) + off);
    EXPECT_FALSE(card::DecodeFlashImage(std::vector<std::uint8_t>(bytes, 0)).has_value()) << bytes << " bytes";
    // An odd number of bytes is no whole number of words, so the cases one byte off test decoding
    // alone.
    if (off % 2 == 0) {
        const std::size_t words = bytes / 2;
        EXPECT_FALSE(card::EncodeFlashImage(std::vector<std::uint16_t>(words, 0)).has_value()) << words << " words";
    }
}

// Signed, so that the Empty case can negate it and reach 0 bytes.
constexpr auto kImageSize = static_cast<std::ptrdiff_t>(card::Flash::kImageBytes);

INSTANTIATE_TEST_SUITE_P(Sizes, FlashImageSize,
                         ::testing::Values(SizeCase{"OneByteShort", -1}, SizeCase{"OneByteOver", +1},
                                           SizeCase{"OneWordShort", -2}, SizeCase{"OneWordOver", +2},
                                           SizeCase{"Empty", -kImageSize}, SizeCase{"TwiceTheSize", kImageSize}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Through the card's data port ---------------------------------------------------------

class CardFlash : public ::testing::Test {
protected:
    void SetUp() override {
        hh.InsertCard(card);
        card.flash().SetTiming({0, 0});
    }
    // Loads the address in three writes, lowest bits first: 6 bits, then 5 and 5, each of the
    // fives shifted up by one. 0xA5C3 goes out as 0x03, 0x2E, 0x28, and (0x14 << 11) | (0x17 << 6)
    // | 0x03 gives it back.
    void Address(std::uint16_t address) {
        card.WriteRegister(card::kRegAddress, static_cast<std::uint16_t>(address & 0x3F));
        card.WriteRegister(card::kRegAddress, static_cast<std::uint16_t>(((address >> 6) & 0x1F) << 1));
        card.WriteRegister(card::kRegAddress, static_cast<std::uint16_t>(((address >> 11) & 0x1F) << 1));
    }
    // Sends an address before each data word, as every cycle of a command has its own.
    void Cycles(const std::vector<Cycle>& cycles) {
        for (auto [address, data] : cycles) {
            Address(address);
            card.WriteRegister(card::kRegData, data);
        }
    }
    std::uint16_t ReadWord(std::uint16_t address) {
        Address(address);
        return card.ReadRegister(card::kRegData);
    }
    handheld::Handheld hh;
    card::TunerCard card;
};

TEST_F(CardFlash, ANewCardsFlashIsErased) {
    EXPECT_TRUE(card.flash().words() == std::vector<std::uint16_t>(card::Flash::kWords, 0xFFFF));
}

TEST_F(CardFlash, WithFlashSelectTheDataPortReachesTheAssembledAddress) {
    card.flash().SetWord(0xA5C3, 0x1357);
    card.WriteRegister(card::kRegControl, card::kFlashSelect);
    EXPECT_EQ(ReadWord(0xA5C3), 0x1357);
    Cycles(ProgramCycles(0x2468, 0x0420));
    // Checked past the port and then back through it, so an address garbled alike for writing and
    // reading is caught too.
    EXPECT_EQ(card.flash().Word(0x2468), 0x0420);
    EXPECT_EQ(ReadWord(0x2468), 0x0420);
}

struct LinesCase {
    const char* name;
    std::uint8_t control;
    std::uint16_t port;  // what the data port answers instead of the flash
};

class CardFlashUnselected : public CardFlash, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(CardFlashUnselected, DataPortNeitherReadsNorCommandsTheFlash) {
    card.flash().SetWord(0x0001, 0x1234);
    card.WriteRegister(card::kRegControl, GetParam().control);
    EXPECT_EQ(ReadWord(0x0001), GetParam().port);
    Cycles(ProgramCycles(0x0002, 0x0000));
    Cycles(EraseCycles(0x0000));
    // Equality with fresh counters says more than unchanged words do: the flash saw no command,
    // not even one it ignored.
    EXPECT_EQ(card.flash().counters(), card::Flash::Counters{});
    EXPECT_EQ(card.flash().Word(0x0001), 0x1234);
    EXPECT_EQ(card.flash().Word(0x0002), 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Lines, CardFlashUnselected,
                         // A floating bus, or the frame memory's first (discarded) word.
                         ::testing::Values(LinesCase{"NoMemoryLine", 0x00, 0xFFFF},
                                           LinesCase{"HostReadOnly", card::kHostRead, 0x0000},
                                           LinesCase{"EveryOtherLine", 0xBF, 0x0000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardFlash, ContentSurvivesRemovalAndAPowerCycleEndsAnOperation) {
    card.flash().SetTiming({1000, 0});
    card.WriteRegister(card::kRegControl, card::kFlashSelect);
    card.flash().SetWord(0x8000, 0x0000);
    Cycles(ProgramCycles(0x0003, 0x0420));  // a program ends at once here
    Cycles(EraseCycles(0x8000));            // an erase keeps it busy for 1000 reads
    ASSERT_TRUE(card.flash().busy());
    hh.RemoveCard();
    hh.InsertCard(card);
    // Busy would last for 1000 reads and none was made, so its end here comes from taking the card
    // out and putting it back.
    EXPECT_FALSE(card.flash().busy());
    card.WriteRegister(card::kRegControl, card::kFlashSelect);
    EXPECT_EQ(ReadWord(0x0003), 0x0420);
    EXPECT_EQ(ReadWord(0x8000), 0xFFFF);  // the erase cut short had already cleared its block
}

// ---- Colours of samples --------------------------------------------------------------------

TEST_F(CardFlash, ASampleIsLookedUpAtItsSixFiveFiveIndex) {
    // The index packs y into the low 6 bits, v into the next 5 and u into the top 5. For (156, 0,
    // 144): 156 >> 2 = 0x27, 144 >> 3 = 0x12, and (0x12 << 6) | 0x27 = 0x04A7.
    EXPECT_EQ(card::TunerCard::ColourIndex(0, 0, 0), 0x0000);
    EXPECT_EQ(card::TunerCard::ColourIndex(64, 128, 128), 0x8410);
    EXPECT_EQ(card::TunerCard::ColourIndex(156, 0, 144), 0x04A7);  // y, u, v
    EXPECT_EQ(card::TunerCard::ColourIndex(255, 255, 255), 0xFFFF);
    card.flash().SetWord(0x8410, 0x31A6);
    EXPECT_EQ(card.LookUpColour(64, 128, 128), 0x31A6);
    // 67 >> 2 is 16 just as 64 >> 2, and 135 >> 3 is 16 just as 128 >> 3, so the index is 0x8410
    // again.
    EXPECT_EQ(card.LookUpColour(67, 135, 135), 0x31A6);  // the low bits fall away
    card.flash().SetWord(0x8410, 0xF800);  // a wrong table gives a wrong colour
    EXPECT_EQ(card.LookUpColour(0x8410), 0xF800);
}

}  // namespace
