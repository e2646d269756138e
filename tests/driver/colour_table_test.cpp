// The colour table: its words, and the check that reads the card's flash back
// and erases and reprograms it when any word differs, seen on the card's flash
// and its trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/colour_table.h"
#include "tests/driver/card_fixture.h"

namespace {

using ::testing::ElementsAreArray;

// Checks the 65536-word colour table in three layers: the computed words, the check that compares
// the card's flash with them and rewrites it, and the single erase and program commands below
// that. The table computed here serves as the expected flash content in the card tests. A card
// test puts the flash into a known state or arms a fault, runs the check on a handheld thread,
// then compares LastColourTableCheck with the flash's own counters, so the driver's report is held
// against what the card saw. Faults and contents must be set before the check starts.
std::vector<USHORT> ComputedTable() {
    std::vector<USHORT> table(COLOUR_TABLE_WORDS);
    ComputeColourTable(table.data());
    return table;
}

// ---- The table's words ---------------------------------------------------------------

struct WordCase {
    const char* name;
    // A packed colour: the low six bits are the brightness divided by 4 and the two five-bit
    // fields above it the colour differences divided by 8. The colour (64, 128, 128) gives the
    // fields 16, 16 and 16, which is 0x8410.
    USHORT index;
    // Red, green and blue in 5, 6 and 5 bits, each cut down from a byte. Grey 55 gives 55 / 8 = 6,
    // 55 / 4 = 13 and again 6, which packs to 0x31A6.
    USHORT word;
    friend void PrintTo(const WordCase& c, std::ostream* out) { *out << c.name; }
};

class ColourTableWord : public ::testing::TestWithParam<WordCase> {};

// Truncation makes tiny rounding differences visible: a green of 199 is stored as 49, while 200
// would be stored as 50. That is why the rows sit just beside such steps.
TEST_P(ColourTableWord, IsComputedBitForBit) {
    EXPECT_EQ(ComputedTable()[GetParam().index], GetParam().word);
}

// The rows after the first five were found with an independent evaluation in
// IEEE double (Python floats), against the same formulas evaluated with fused
// multiply-adds or with the two differences of G combined first.
INSTANTIATE_TEST_SUITE_P(
    Indices, ColourTableWord,
    ::testing::Values(
        WordCase{"BlackestRedClampsAndGreenTruncates", 0x0000, 0x0420},
        WordCase{"BlackLevelIsZero", 0x8404, 0x0000},
        WordCase{"GreyOf55", 0x8410, 0x31A6},
        WordCase{"RedAndBlueClampTo255", 0xFFFF, 0xFC1F},
        WordCase{"GreenJustBelow200TruncatesTo199", 0x04A7, 0xBE20},
        WordCase{"WhiteAboveRangeIsAllOnes", 0x843B, 0xFFFF},
        WordCase{"GreenJustBelow148WithoutFusedMultiplyAdd", 0x77B6, 0xFC99},
        WordCase{"GreenExactly8WithoutFusedMultiplyAdd", 0x7FDA, 0xF84A},
        WordCase{"BlueExactly104WithoutFusedMultiplyAdd", 0xA809, 0x036D},
        WordCase{"GreenDifferencesTakenLeftToRight", 0x08D1, 0x0600},
        WordCase{"GreenDifferencesTakenLeftToRightAgain", 0x721F, 0x15AB}),
    [](const auto& info) { return std::string(info.param.name); });

// FNV-1a (64 bits) of the whole table as little-endian bytes, from the same
// independent evaluation: any word computed another way changes it.
TEST(ColourTable, WholeTableMatchesAnIndependentDoubleEvaluation) {
    std::vector<USHORT> table = ComputedTable();
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (USHORT word : table) {
        // Low byte first, to match the little-endian order the expected hash was taken over. Since
        // every step depends on the hash so far, words in swapped places change the result too.
        for (unsigned byte : {word & 0xFFu, static_cast<unsigned>(word >> 8)}) {
            hash ^= byte;
            // Unsigned overflow is intended here: the hash is defined modulo 2 to the power of 64.
            hash *= 0x100000001B3ull;
        }
    }
    EXPECT_EQ(hash, 0x59394C64555E6466ull);
}

// The changed positions are the first word, the first word of the upper half and the last word, so
// a loop that ends one short or covers only one half gives a count below 3.
TEST(ColourTable, CountDifferencesCountsEveryDifferingPosition) {
    std::vector<USHORT> first(COLOUR_TABLE_WORDS, 0x1234);
    std::vector<USHORT> second = first;
    EXPECT_EQ(CountDifferences(first.data(), second.data()), 0u);
    second[0] = 0;
    second[0x8000] = 0;
    second[0xFFFF] = 0xFFFF;
    EXPECT_EQ(CountDifferences(first.data(), second.data()), 3u);
}

// ---- The check on the card ----------------------------------------------------------------

class ColourTableCheck : public CardFixture {
protected:
    void SetUp() override {
        // Must come first: it loads the bus state and attaches the register window that the rest
        // of the fixture works through.
        CardFixture::SetUp();
        OnHandheld([] { ColourTableLoad(); });
        table = ComputedTable();
    }

    // The lines as a copy pass leaves them: frame memory selected, flash not.
    void SelectFrameMemory() {
        OnHandheld([] {
            SetFlashSelect(0);
            SetHostRead(1);
        });
    }

    void Check() {
        // Clearing here makes the counters cover exactly one check, also in tests that run it
        // several times.
        card.flash().ClearCounters();
        OnHandheld([] { CheckColourTable(); });
    }

    card::Flash& flash() { return card.flash(); }

    std::vector<USHORT> table;
};

// The fault or state of the card before the check, and what the check must
// then have done.
struct CheckCase {
    // kTable expects the full table apart from the words in except. kUnchanged expects the old
    // content and also no reads at all. kAnything skips the content, because a flash that hung
    // partway through an erase or program leaves no defined result.
    enum class After { kTable, kUnchanged, kAnything };
    const char* name;
    // Runs before the memory lines are set and before the snapshot of the flash is taken, so
    // whatever it stores counts as the earlier content.
    std::function<void(card::TunerCard&, handheld::Handheld&, const std::vector<USHORT>&)> setup;
    DWORD outcome;
    // Counts erase commands the flash accepted, including one that then hangs. The table covers
    // two blocks, so a full rewrite needs two.
    std::uint64_t erases;
    // Counts attempts and not distinct words, so retries raise it above the table size.
    std::uint64_t programs;
    // Words that still read 0xFFFF after the last try although the table wants another value.
    DWORD left_erased = 0;
    // Words that took some value that is neither the table's nor the erased one.
    DWORD left_wrong = 0;
    After after = After::kTable;
    std::vector<std::pair<USHORT, USHORT>> except = {};  // words that end otherwise
    friend void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }
};

class ColourTableCheckCase : public ColourTableCheck, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ColourTableCheckCase, ErasesAndProgramsOnlyWhatItMust) {
    const CheckCase& c = GetParam();
    card.trace().SetKinds({.lines = true});
    c.setup(card, hh, table);
    SelectFrameMemory();
    std::vector<std::uint16_t> before = flash().words();
    // Compared as a difference, since other allocations may be alive already; the cases that run
    // out of memory must give back what they did get.
    std::size_t allocations = hh.LiveLocalAllocations();

    Check();

    const card::Flash::Counters& counters = flash().counters();
    EXPECT_EQ(LastColourTableCheck.outcome, c.outcome);
    EXPECT_EQ(counters.block_erases, c.erases);
    EXPECT_EQ(counters.word_programs, c.programs);
    // Ties the driver's own count to the one kept by the flash, so neither can drift without
    // failing the case.
    EXPECT_EQ(LastColourTableCheck.wordsProgrammed, c.programs);
    EXPECT_EQ(LastColourTableCheck.wordsLeftErased, c.left_erased);
    EXPECT_EQ(LastColourTableCheck.wordsLeftWrong, c.left_wrong);
    EXPECT_EQ(counters.ignored_writes, 0u) << "a command was sent to a busy flash";
    EXPECT_EQ(hh.LiveLocalAllocations(), allocations) << "a work buffer was not given back";
    // Whatever happened, the flash is selected and frame memory is not.
    EXPECT_EQ(ControlShadow & (CTRL_FLASH_SELECT | CTRL_HOST_READ), CTRL_FLASH_SELECT);
    // The shadow is what later setters change and write back, so a mismatch here would carry wrong
    // lines into the next control write.
    EXPECT_EQ(card.control(), ControlShadow);

    if (c.after == CheckCase::After::kTable) {
        std::vector<std::uint16_t> expected(table.begin(), table.end());
        // Starts from the full table and replaces only the listed words, so damage to any
        // neighbour of a faulty word is still caught.
        for (auto [address, word] : c.except) expected[address] = word;
        EXPECT_TRUE(flash().words() == expected) << "the flash does not hold the table";
    } else if (c.after == CheckCase::After::kUnchanged) {
        EXPECT_TRUE(flash().words() == before) << "the flash was changed";
        // Both counts are unsigned, so a sum of zero means that neither kind of read took place:
        // the buffers have to be obtained before the flash is touched.
        EXPECT_EQ(counters.array_reads + counters.status_reads, 0u) << "the flash was read";
    }
}

void HoldTable(card::TunerCard& card, const std::vector<USHORT>& table) {
    card.flash().SetWords(std::vector<std::uint16_t>(table.begin(), table.end()));
}

void HoldTableBut(card::TunerCard& card, const std::vector<USHORT>& table, USHORT address, USHORT word) {
    HoldTable(card, table);
    // Has to follow the filling of the whole flash, which would otherwise overwrite the odd word.
    card.flash().SetWord(address, word);
}

constexpr std::uint64_t kAll = COLOUR_TABLE_WORDS;

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourTableCheckCase,
    ::testing::Values(
        CheckCase{"FlashHoldingTheTableIsOnlyRead",
                  [](card::TunerCard& card, handheld::Handheld&, const std::vector<USHORT>& table) {
                      HoldTable(card, table);
                  },
                  COLOUR_TABLE_INTACT, 0, 0},
        CheckCase{"NewCardIsErasedAndProgrammed", [](auto&, auto&, auto&) {}, COLOUR_TABLE_PROGRAMMED, 2, kAll},
        CheckCase{"OneDifferingWordReprogramsEverything",
                  [](card::TunerCard& card, handheld::Handheld&, const std::vector<USHORT>& table) {
                      // Flipping one bit guarantees a word that differs from the table's, whatever
                      // that word is.
                      HoldTableBut(card, table, 0x1234, static_cast<USHORT>(table[0x1234] ^ 0x0001));
                  },
                  COLOUR_TABLE_PROGRAMMED, 2, kAll},
        CheckCase{"LastWordDifferingReprogramsEverything",
                  [](card::TunerCard& card, handheld::Handheld&, const std::vector<USHORT>& table) {
                      // The table's last word is 0xFC1F, so 0xFFFF differs. A comparison that
                      // stopped one word early would report the flash as intact.
                      HoldTableBut(card, table, 0xFFFF, 0xFFFF);
                  },
                  COLOUR_TABLE_PROGRAMMED, 2, kAll},
        CheckCase{"WordStayingErasedIsProgrammed20Times",
                  [](card::TunerCard& card, handheld::Handheld&, const std::vector<USHORT>&) {
                      // The other 65535 words take one attempt each and this one takes 20, which
                      // makes 65555 or kAll + 19. It ends as 0xFFFF and is reported as left
                      // erased.
                      card.flash().StayErased(0x0000);
                  },
                  COLOUR_TABLE_PROGRAMMED, 2, kAll + 19, 1, 0, CheckCase::After::kTable, {{0x0000, 0xFFFF}}},
        CheckCase{"TableWordOfAllOnesReadsBackEqualAtOnce",
                  [](card::TunerCard& card, handheld::Handheld&, const std::vector<USHORT>&) {
                      // Staying erased does no harm here: the first read back already equals the
                      // wanted 0xFFFF, so there is no retry and nothing is reported as left over.
                      card.flash().StayErased(0x843B);  // its table word is 0xFFFF
                  },
                  COLOUR_TABLE_PROGRAMMED, 2, kAll},
        CheckCase{"WordTakingAWrongValueIsLeftWrong",
                  [](card::TunerCard& card, handheld::Handheld&, const std::vector<USHORT>&) {
                      // 0x3186 is the wanted 0x31A6 with bit 0x20 cleared. The total stays at
                      // kAll, which shows that a word holding a wrong value is not tried again,
                      // unlike one that is still erased.
                      card.flash().ProgramWrong(0x8410, 0x3186);
                  },
                  COLOUR_TABLE_PROGRAMMED, 2, kAll, 0, 1, CheckCase::After::kTable, {{0x8410, 0x3186}}},
        CheckCase{"FlashHangingInTheFirstEraseIsGivenUp",
                  [](card::TunerCard& card, handheld::Handheld&, const std::vector<USHORT>&) {
                      // The number is how many operations finish before the flash hangs. With 0
                      // the first erase already hangs: it is counted, and the second block is
                      // never started.
                      card.flash().HangAfter(0);
                  },
                  COLOUR_TABLE_FLASH_TIMEOUT, 1, 0, 0, 0, CheckCase::After::kAnything},
        CheckCase{"FlashHangingInTheSecondEraseIsGivenUp",
                  [](card::TunerCard& card, handheld::Handheld&, const std::vector<USHORT>&) {
                      // One operation completes, so the first block is erased and the second erase
                      // hangs; no word may be programmed after that.
                      card.flash().HangAfter(1);
                  },
                  COLOUR_TABLE_FLASH_TIMEOUT, 2, 0, 0, 0, CheckCase::After::kAnything},
        CheckCase{"FlashHangingInTheThousandthWordIsGivenUp",
                  [](card::TunerCard& card, handheld::Handheld&, const std::vector<USHORT>&) {
                      // Two erases and 999 words finish and the next word hangs. It was accepted,
                      // so the program count is 1000, and the check stops there instead of going
                      // on to the next word.
                      card.flash().HangAfter(2 + 999);
                  },
                  COLOUR_TABLE_FLASH_TIMEOUT, 2, 1000, 0, 0, CheckCase::After::kAnything},
        CheckCase{"FirstBufferMissingLeavesTheFlashUntouched",
                  [](card::TunerCard& card, handheld::Handheld& hh, const std::vector<USHORT>& table) {
                      // One wrong word would normally force a rewrite. That the flash stays as it
                      // is therefore proves the check gave up for lack of memory and not because
                      // the content was right.
                      HoldTableBut(card, table, 7, 0);
                      hh.FailCall("LocalAlloc", ERROR_NOT_ENOUGH_MEMORY, 1);
                  },
                  COLOUR_TABLE_NO_BUFFERS, 0, 0, 0, 0, CheckCase::After::kUnchanged},
        CheckCase{"SecondBufferMissingLeavesTheFlashUntouched",
                  [](card::TunerCard&, handheld::Handheld& hh, const std::vector<USHORT>&) {
                      // Fails the allocation after the first one that succeeds.
                      hh.SetCallListener([&hh, armed = false](const handheld::CallRecord& call) mutable {
                          // Waits for the first allocation that succeeded and then makes the next
                          // one fail. The flag lets this happen once; without it, a later
                          // successful allocation would arm another failure.
                          if (call.function == "LocalAlloc" && call.result == "memory" && !armed) {
                              armed = true;
                              hh.FailCall("LocalAlloc", ERROR_NOT_ENOUGH_MEMORY, 1);
                          }
                      });
                  },
                  COLOUR_TABLE_NO_BUFFERS, 0, 0, 0, 0, CheckCase::After::kUnchanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColourTableCheck, IntactFlashCostsOneReadOfEveryWordAndNoWrite) {
    HoldTable(card, table);
    // Data port cycles have to be switched on explicitly, because the counts below need every
    // access to the flash.
    card.trace().SetKinds({.cycles = true, .data_port = true, .lines = true});
    Check();
    int addressWrites = 0, dataReads = 0, dataWrites = 0;
    for (const card::BusCycle& cycle : card.trace().cycles()) {
        if (cycle.offset == REG_ADDRESS) addressWrites += cycle.write ? 1 : 0;
        if (cycle.offset == REG_DATA) (cycle.write ? dataWrites : dataReads)++;
    }
    // Three address pieces for every word: 3 * 65536 = 196608 writes. Setting the address again or
    // reading a word twice would break these exact counts.
    EXPECT_EQ(addressWrites, 3 * COLOUR_TABLE_WORDS);
    EXPECT_EQ(dataReads, COLOUR_TABLE_WORDS);
    EXPECT_EQ(dataWrites, 0);
    EXPECT_EQ(flash().counters().array_reads, static_cast<std::uint64_t>(COLOUR_TABLE_WORDS));
    EXPECT_EQ(LastColourTableCheck.differences, 0u);
}

TEST_F(ColourTableCheck, SelectsTheFlashBeforeItsFirstAccess) {
    HoldTable(card, table);
    SelectFrameMemory();
    USHORT linesBefore = ControlShadow;
    // Drops the control writes made while selecting frame memory, so that only those of the check
    // itself can satisfy the search below.
    card.trace().Clear();
    Check();
    // The lines seen on the card at the first address or data cycle.
    int control = -1;
    // Remembers the latest control value and stops at the first address or data cycle, which
    // leaves the lines as they stood when the flash was first used.
    for (const card::BusCycle& cycle : card.trace().cycles()) {
        if (cycle.write && cycle.offset == REG_CONTROL) control = cycle.value;
        if (cycle.offset == REG_ADDRESS || cycle.offset == REG_DATA) break;
    }
    ASSERT_NE(control, -1) << "no control write before the first flash access";
    EXPECT_EQ(control & (CTRL_FLASH_SELECT | CTRL_HOST_READ), CTRL_FLASH_SELECT);
    // Only the two memory lines moved.
    EXPECT_EQ(ControlShadow, (linesBefore & ~CTRL_HOST_READ) | CTRL_FLASH_SELECT);
    // The lines already had their final state at the first access, so the check leaves them alone
    // from then on.
    EXPECT_EQ(control, ControlShadow);
}

TEST_F(ColourTableCheck, ProgrammedTableIsFoundIntactByTheNextCheck) {
    Check();
    ASSERT_EQ(LastColourTableCheck.outcome, static_cast<DWORD>(COLOUR_TABLE_PROGRAMMED));
    Check();
    EXPECT_EQ(LastColourTableCheck.outcome, static_cast<DWORD>(COLOUR_TABLE_INTACT));
    // The counters were cleared when the second check began, so the zero sum speaks for that run
    // alone.
    EXPECT_EQ(flash().counters().block_erases + flash().counters().word_programs, 0u);
    // The card now gives the table's colours.
    EXPECT_EQ(card.LookUpColour(64, 128, 128), 0x31A6);
}

// Retries belong to a single word: the neighbours on both sides are programmed once, so neither
// the block nor the run of words is started over.
TEST_F(ColourTableCheck, WordStayingErasedIsTriedTwentyTimesAndItsNeighboursOnce) {
    flash().StayErased(0x0005);
    Check();
    EXPECT_EQ(flash().ProgramsOf(0x0004), 1u);
    EXPECT_EQ(flash().ProgramsOf(0x0005), static_cast<std::uint32_t>(FLASH_PROGRAM_TRIES));
    EXPECT_EQ(flash().ProgramsOf(0x0006), 1u);
}

// A hang outlives the check, because the flash stays busy until it loses power. The second check
// finds only status words, differs from the table, tries an erase that is not accepted and times
// out again, hence zero erases counted.
TEST_F(ColourTableCheck, HungFlashIsRetriedAtTheNextCheckAndMendsOncePowerCycled) {
    flash().HangAfter(0);
    Check();
    ASSERT_EQ(LastColourTableCheck.outcome, static_cast<DWORD>(COLOUR_TABLE_FLASH_TIMEOUT));
    Check();  // still busy: every read is a status word, the erase is not heard
    EXPECT_EQ(LastColourTableCheck.outcome, static_cast<DWORD>(COLOUR_TABLE_FLASH_TIMEOUT));
    EXPECT_EQ(flash().counters().block_erases, 0u);
    // The fault has to be cleared before the card goes back in, or the flash would hang again at
    // the first erase.
    flash().ClearFaults();
    hh.RemoveCard();
    hh.InsertCard(card);
    Check();
    EXPECT_EQ(LastColourTableCheck.outcome, static_cast<DWORD>(COLOUR_TABLE_PROGRAMMED));
    EXPECT_TRUE(flash().words() == std::vector<std::uint16_t>(table.begin(), table.end()));
}

TEST_F(ColourTableCheck, WithoutACardNothingIsAllocatedOrAccessed) {
    OnHandheld([] { DetachRegisterWindow(); });
    // Earlier steps may have allocated memory, so the log is emptied to show only the calls of the
    // check.
    hh.ClearCallLog();
    Check();
    EXPECT_EQ(LastColourTableCheck.outcome, static_cast<DWORD>(COLOUR_TABLE_NO_CARD));
    for (const auto& call : hh.CallLog()) EXPECT_NE(call.function, "LocalAlloc");
    // The shadow moves to the flash selection even with no card attached, since setters update it
    // whether or not a bus write is possible.
    EXPECT_EQ(ControlShadow & (CTRL_FLASH_SELECT | CTRL_HOST_READ), CTRL_FLASH_SELECT);
}

// ---- The command cycles on the bus ------------------------------------------------------

class FlashCommandCycles : public ColourTableCheck {
protected:
    // "A xx" an address piece, "W xxxx" a data write, "R" a data read, "S" a
    // status read; control writes left out.
    std::vector<std::string> Cycles() const {
        // Turns the trace into short texts in bus order, so a test can compare a whole command
        // sequence at once, including the place of each status read between the writes.
        std::vector<std::string> result;
        char text[16];
        for (const card::BusCycle& cycle : card.trace().cycles()) {
            if (cycle.offset == REG_ADDRESS) {
                std::snprintf(text, sizeof text, "A %02X", cycle.value);
            } else if (cycle.offset == REG_DATA) {
                if (cycle.write) {
                    std::snprintf(text, sizeof text, "W %04X", cycle.value);
                } else {
                    std::snprintf(text, sizeof text, "R");
                }
            } else if (cycle.offset == REG_STATUS) {
                std::snprintf(text, sizeof text, "S");
            } else {
                // Control and I2C registers are passed over, as line changes are not part of a
                // flash command.
                continue;
            }
            result.push_back(text);
        }
        return result;
    }

    void SetUp() override {
        ColourTableCheck::SetUp();
        // EraseBlock and ProgramWord are called directly in these tests, without the check that
        // otherwise selects the flash, so the fixture has to do it.
        OnHandheld([] { SetFlashSelect(1); });
        card.trace().SetKinds({.cycles = true, .data_port = true});
        card.trace().Clear();
    }
};

// Six command writes, each preceded by its three address pieces. The address 0x8000 has only its
// top bit set: the upper five bits are 0x10, sent as 0x20. The wait ends when two reads in a row
// agree, so two busy reads need four reads in total.
TEST_F(FlashCommandCycles, BlockEraseOfTheHighBlock) {
    flash().SetTiming({2, 0});  // two status reads, then the array word
    BOOL ready = FALSE;
    OnHandheld([&] { ready = EraseBlock(0x8000); });
    EXPECT_TRUE(ready);
    EXPECT_THAT(Cycles(), ElementsAreArray<std::string>({
                              "A 15", "A 2A", "A 14", "W 00AA",  // (0x5555, 0xAA)
                              "A 2A", "A 14", "A 0A", "W 0055",  // (0x2AAA, 0x55)
                              "A 15", "A 2A", "A 14", "W 0080",  // (0x5555, 0x80)
                              "A 15", "A 2A", "A 14", "W 00AA",
                              "A 2A", "A 14", "A 0A", "W 0055",
                              "A 00", "A 00", "A 20", "W 0050",  // (0x8000, 0x50)
                              "R", "R", "R", "R"}));             // toggle, toggle, word, word
    EXPECT_EQ(flash().counters().block_erases, 1u);
}

// A status read comes before the program command and again before the data word, but not before
// the two unlocking writes. The address 0xFFFF goes out as 3F, 3E, 3E. With no busy reads, the
// first two reads agree at once.
TEST_F(FlashCommandCycles, WordProgramPacedByStatusReads) {
    flash().SetTiming({0, 0});
    BOOL ready = FALSE;
    OnHandheld([&] { ready = ProgramWord(0xFFFF, 0xBE20); });
    EXPECT_TRUE(ready);
    EXPECT_THAT(Cycles(), ElementsAreArray<std::string>({
                              "A 15", "A 2A", "A 14", "W 00AA",
                              "A 2A", "A 14", "A 0A", "W 0055",
                              "A 15", "A 2A", "A 14", "S", "W 00A0",
                              "A 3F", "A 3E", "A 3E", "S", "W BE20",
                              "R", "R"}));  // two reads agreeing: ready
    EXPECT_EQ(flash().Word(0xFFFF), 0xBE20);
}

// ---- The bound of the wait -------------------------------------------------------------

struct BusyCase {
    // Number of reads for which the flash keeps toggling before it returns the stored word.
    std::uint32_t busy_reads;
    BOOL ready;
};

class FlashReadyBound : public ColourTableCheck, public ::testing::WithParamInterface<BusyCase> {};

// A flash busy for B reads settles within B + 2 reads; one that is still
// toggling after FLASH_READY_READ_LIMIT reads is given up, after exactly that
// many reads.
TEST_P(FlashReadyBound, CountsReadsNeverTime) {
    // Tracing is off because the longest cases read up to FLASH_READY_READ_LIMIT times and only
    // the flash's own counters are needed.
    card.trace().SetKinds(card::Trace::Kinds::None());
    OnHandheld([] { SetFlashSelect(1); });
    flash().SetTiming({GetParam().busy_reads, 0});
    flash().ClearCounters();
    handheld::Micros start = hh.Now();
    // Starts as the opposite of the expected answer, so a result that was never assigned fails the
    // case.
    BOOL ready = !GetParam().ready;
    OnHandheld([&] { ready = EraseBlock(FLASH_BLOCK_LOW); });
    EXPECT_EQ(ready, GetParam().ready);
    // The simulated clock must stand still: the wait is bounded by a number of reads, so it cannot
    // depend on sleeping or on a timer.
    EXPECT_EQ(hh.Now(), start) << "the wait took handheld time";
    std::uint64_t reads = flash().counters().status_reads + flash().counters().array_reads;
    if (GetParam().ready) {
        // Two more reads are enough to see the same word twice after the last toggle. A fast flash
        // with no busy reads is thus done within two.
        EXPECT_LE(reads, GetParam().busy_reads + 2u);
    } else {
        EXPECT_EQ(reads, static_cast<std::uint64_t>(FLASH_READY_READ_LIMIT));
    }
}

// The rows close in on the limit. Busy for LIMIT - 2 reads, the flash settles at the last
// permitted read, as LIMIT - 2 + 2 = LIMIT; busy for LIMIT reads, it never shows two equal words
// in time and is given up.
INSTANTIATE_TEST_SUITE_P(BusyReads, FlashReadyBound,
                         ::testing::Values(BusyCase{0, TRUE}, BusyCase{1, TRUE}, BusyCase{4096, TRUE},
                                           BusyCase{FLASH_READY_READ_LIMIT - 2, TRUE},
                                           BusyCase{FLASH_READY_READ_LIMIT, FALSE},
                                           BusyCase{FLASH_READY_READ_LIMIT + 100, FALSE}),
                         [](const ::testing::TestParamInfo<BusyCase>& info) {
                             return "Busy" + std::to_string(info.param.busy_reads) + "Reads";
                         });

}  // namespace
