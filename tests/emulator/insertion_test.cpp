// An insertion of the card after which the driver or the viewer shows a
// message box did not bring TV up: a script that does not expect that box
// ends with status 1 and names the line that inserted the card; one that
// checks for the box has provoked the failure on purpose and ends with 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/insertions.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

constexpr const char kMapping[] = "\"Carvex driver\" \"Error in mapping window! Code: 20\"";

struct Injected {
    const char* function;
    DWORD error;
    int times;
};

struct InsertionCase {
    const char* name;
    std::vector<Injected> failures;  // made to fail before the script starts
    std::string script;
    int status;
    std::string errors;  // the whole of what the script says on its error stream
};

void PrintTo(const InsertionCase& c, std::ostream* out) { *out << c.name; }

class InsertionOutcome : public Scenario, public ::testing::WithParamInterface<InsertionCase> {};

TEST_P(InsertionOutcome, FailsTheScriptUnlessACheckExpectsTheBox) {
    const InsertionCase& c = GetParam();
    Start();
    for (const Injected& failure : c.failures) session->handheld().FailCall(failure.function, failure.error, failure.times);
    EXPECT_EQ(Play(c.script), c.status) << errors.str();
    std::string said = errors.str();
    // Handheld times are the run's own; the rest is compared whole.
    for (std::size_t at = said.find(" was shown at "); at != std::string::npos; at = said.find(" was shown at ", at + 1)) {
        std::size_t end = said.find(" s and", at);
        if (end != std::string::npos) said.replace(at + 14, end - at - 14, "T");
    }
    EXPECT_EQ(said, c.errors);
}

const std::string kUnchecked = std::string(" was shown at T s and no check expected it\n");

INSTANTIATE_TEST_SUITE_P(
    Scripts, InsertionOutcome,
    ::testing::Values(
        InsertionCase{"TvComesUp", {}, "insert\nwait 3000\nexpect window \"ZelvoTV\"\nremove\n", 0, ""},
        InsertionCase{"MappingFailsAndNothingExpectsIt",
                      {{"CardMapWindow", 0x20, 1}},
                      "insert\nwait 3000\nremove\n",
                      1,
                      "s:1: the insertion failed: " + std::string(kMapping) + kUnchecked},
        InsertionCase{"MappingFailsAndTheScriptWaitsForItsBox",
                      {{"CardMapWindow", 0x20, 1}},
                      "insert\nwait-until message " + std::string(kMapping) + " 3000\nremove\n",
                      0,
                      ""},
        // The last box is still the first insertion's when the second one
        // brings TV up, so a check after both still sees it.
        InsertionCase{"ACheckAfterALaterGoodInsertionStillExpectsTheBox",
                      {{"CardMapWindow", 0x20, 1}},
                      "insert\nwait 3000\nremove\nwait 500\ninsert\nwait 3000\nexpect window \"ZelvoTV\"\n"
                      "expect message " + std::string(kMapping) + "\n",
                      0,
                      ""},
        InsertionCase{"ACheckOfTheFirstFailureDoesNotExpectTheSecond",
                      {{"CardMapWindow", 0x20, 2}},
                      "insert\nwait 3000\nexpect message " + std::string(kMapping) +
                          "\nremove\nwait 500\ninsert\nwait 3000\n",
                      1,
                      "s:6: the insertion failed: " + std::string(kMapping) + kUnchecked},
        InsertionCase{"EachFailedInsertionIsToldWithItsLine",
                      {{"CardMapWindow", 0x20, -1}},
                      "insert\nwait 3000\nremove\nwait 500\ninsert\nwait 3000\n",
                      1,
                      "s:1: the insertion failed: " + std::string(kMapping) + kUnchecked + "s:5: the insertion failed: " +
                          std::string(kMapping) + kUnchecked},
        // "Some box" is not the failure: only a check of the box itself expects it.
        InsertionCase{"ANegatedCheckExpectsNothing",
                      {{"CardMapWindow", 0x20, 1}},
                      "insert\nwait 3000\nexpect not message none\n",
                      1,
                      "s:1: the insertion failed: " + std::string(kMapping) + kUnchecked},
        InsertionCase{"ACheckOfAnotherTextFailsAsACheck",
                      {{"CardMapWindow", 0x20, 1}},
                      "insert\nwait 3000\nexpect message \"Carvex driver\" \"Error in mapping window! Code: 21\"\n",
                      1,
                      "s:3: expected message \"Carvex driver\" \"Error in mapping window! Code: 21\", got " +
                          std::string(kMapping) + "\ns:1: the insertion failed: " + std::string(kMapping) +
                          kUnchecked},
        InsertionCase{"TheViewerCannotBeStarted",
                      {{"CreateProcessW", ERROR_OUTOFMEMORY, 1}},
                      "insert\nwait 3000\n",
                      1,
                      "s:1: the insertion failed: \"Carvex driver\" \"Error in loading application! Code: e\"" +
                          kUnchecked},
        // Pulled out before the driver has read the card: the driver says so,
        // and that insertion failed like any other.
        InsertionCase{"ACardPulledOutAtOnceFailsItsInsertion",
                      {},
                      "insert\nremove\nwait 3000\n",
                      1,
                      "s:1: the insertion failed: \"Carvex driver\" \"Error in parsing tuple! Code: 14\"" + kUnchecked}),
    [](const ::testing::TestParamInfo<InsertionCase>& info) { return std::string(info.param.name); });

// Each script counts only the insertions it made: a failure a script before
// it already told is not told again.
TEST_F(Scenario, AScriptAnswersOnlyForItsOwnInsertions) {
    Start();
    session->handheld().FailCall("CardMapWindow", 0x20, 1);
    ASSERT_EQ(Play("insert\nwait 3000\nremove\n"), 1);
    EXPECT_EQ(Play("insert\nwait 3000\nexpect window \"ZelvoTV\"\n"), 0) << errors.str();
    EXPECT_EQ(errors.str(), "");
}

// ---- How the failures are told ----------------------------------------------------

handheld::MessageBoxRecord Box(handheld::Micros time, std::u16string text) {
    handheld::MessageBoxRecord box;
    box.time = time;
    box.caption = u"Carvex driver";
    box.text = std::move(text);
    return box;
}

TEST(Insertions, ManyFailuresOfOneLineAreOneLineNamingTheFirst) {
    // A script's cycle of removals and insertions, every insertion from line 3
    // failing from the third on, as when the register windows run out.
    emulator::Insertions insertions;
    std::vector<handheld::MessageBoxRecord> boxes;
    for (int cycle = 0; cycle < 6; ++cycle) {
        const handheld::Micros now = handheld::Seconds(3) * static_cast<handheld::Micros>(cycle);
        insertions.SetLine(3);
        insertions.Inserted(now, boxes.size());
        insertions.SetLine(0);
        if (cycle >= 2) boxes.push_back(Box(now + handheld::Milliseconds(1500), u"Error in mapping window! Code: 20"));
    }
    const std::vector<emulator::Insertions::Failure> failures = insertions.Failures(boxes);
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0].inserted, handheld::Seconds(6));
    EXPECT_EQ(emulator::DescribeFailures(failures, "cycles.txt", "zelvo-emulator"),
              std::vector<std::string>{"cycles.txt:3: 4 insertions failed; the first: \"Carvex driver\" \"Error in "
                                       "mapping window! Code: 20\" was shown at 7.500 s and no check expected it"});
}

TEST(Insertions, APersonsInsertionIsNamedByItsTime) {
    emulator::Insertions insertions;
    insertions.Inserted(handheld::Milliseconds(100), 0);
    std::vector<handheld::MessageBoxRecord> boxes = {Box(handheld::Milliseconds(3100), u"Error in parsing tuple! Code: 1f")};
    EXPECT_EQ(emulator::DescribeFailures(insertions.Failures(boxes), "", "zelvo-emulator"),
              std::vector<std::string>{"zelvo-emulator: TV did not come up after the card went in at 0.100 s: the "
                                       "message box \"Carvex driver\" said \"Error in parsing tuple! Code: 1f\" at "
                                       "3.100 s"});
}

// Two boxes after one insertion: a check of either expects the failure.
TEST(Insertions, ACheckOfAnyOfItsBoxesExpectsTheFailure) {
    for (std::size_t checked_box : {0u, 1u}) {
        emulator::Insertions insertions;
        insertions.Inserted(0, 0);
        std::vector<handheld::MessageBoxRecord> boxes = {Box(10, u"first"), Box(20, u"second")};
        insertions.Checked(checked_box + 1);
        EXPECT_TRUE(insertions.Failures(boxes).empty()) << "box " << checked_box << " checked";
    }
    // A box shown before the insertion, checked, expects nothing of it.
    emulator::Insertions insertions;
    std::vector<handheld::MessageBoxRecord> boxes = {Box(10, u"before")};
    insertions.Checked(1);
    insertions.Inserted(20, 1);
    boxes.push_back(Box(30, u"after"));
    ASSERT_EQ(insertions.Failures(boxes).size(), 1u);
    EXPECT_EQ(insertions.Failures(boxes)[0].box.text, u"after");
}

}  // namespace

namespace {

// A card that goes in again has shown no picture since: the meter holds
// nothing of the old insertion's pictures, and the tuner, not programmed yet,
// tunes to nothing (0), not a carrier below zero.
TEST_F(Scenario, ACardInsertedAgainStartsWithNoPicturesAndNothingTuned) {
    emulator::SessionOptions options;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    Start(options);
    ASSERT_EQ(Play("expect tuned 0\ninsert\nwait-until pictures-per-second 20 5000\nexpect tuned 431250\n"), 0)
        << errors.str();
    ASSERT_EQ(Play("remove\ninsert\nexpect tuned 0\nexpect window none\n"), 0) << errors.str();
    // Not a picture yet: the last second before the removal is not counted.
    EXPECT_EQ(Play("expect pictures-per-second 1\n"), 1);
    EXPECT_NE(errors.str().find("expected pictures-per-second 1, got 0"), std::string::npos) << errors.str();
    ASSERT_EQ(Play("wait-until pictures-per-second 20 5000\nexpect window \"ZelvoTV\"\nexpect tuned 431250\n"), 0)
        << errors.str();
}

}  // namespace
