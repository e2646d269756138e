// Faults on purpose from a script: each form read into its order, bad lines
// refused with what would be right, and each fault kind played on the real
// driver and viewer, with the line it leaves in the trace where it acted and
// what the driver and the viewer then do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <regex>
#include <string>

#include "emulator/script.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

using emulator::FaultOrder;
using Kind = emulator::FaultOrder::Kind;

// One form of a fault line beside the order it must parse to. The order is compared whole, so a
// field the form does not set must come out of the parser at its default too.
struct FaultLine {
    // Serves as the test's name through the lambda at the end of the suite, so it has to be unique
    // within the suite and made of letters and digits.
    const char* label;
    const char* text;
    // Filled by position: kind, text (a bus line or a function's name), address or register
    // offset, value or error, count, and last the number of calls or operations that pass first. A
    // count of -1 stands for a line that gives no COUNT, so "fault call CreateFileW 2 after 3" is
    // error 2, count -1, after 3.
    FaultOrder order;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the struct's raw bytes, pointers included, in place of the case's label.
void PrintTo(const FaultLine& line, std::ostream* out) { *out << line.label; }

class FaultParse : public ::testing::TestWithParam<FaultLine> {};

TEST_P(FaultParse, ReadsTheOrder) {
    emulator::ScriptParse script = emulator::ParseScript(GetParam().text);
    // Stops the test here, with the parser's own message, since the steps below index into the
    // commands.
    ASSERT_TRUE(script.ok()) << script.error;
    ASSERT_EQ(script.commands.size(), 1u);
    // The arguments are a variant: get_if gives null when the line was parsed into another kind of
    // command, so the pointer has to be checked before it is dereferenced.
    const auto* order = std::get_if<FaultOrder>(&script.commands[0].arguments);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(*order, GetParam().order);
}

// The cases cover the ways of writing a number as well as the forms. Address 0xC1 loses its lowest
// bit and becomes 0xC0, decimal 66 is 0x42, STATUS becomes offset 2, and CERR_IN_USE becomes 0x1E.
// In "GXBeginDraw 0x1F 1 after 2" the error is 31, the count 1 and the calls let through 2.
INSTANTIATE_TEST_SUITE_P(
    Forms, FaultParse,
    ::testing::Values(
        FaultLine{"Clear", "fault clear", {Kind::kClear, ""}},
        // The read address byte names the same device as the write one.
        FaultLine{"NakForGood", "fault i2c nak 0xC1", {Kind::kI2cNak, "", 0xC0}},
        FaultLine{"NakCounted", "fault i2c nak 66 3", {Kind::kI2cNak, "", 0x42, 0, 3}},
        FaultLine{"HoldSda", "fault i2c hold sda", {Kind::kI2cHold, "sda"}},
        FaultLine{"HoldScl", "fault i2c hold scl", {Kind::kI2cHold, "scl"}},
        FaultLine{"StayErased", "fault flash stay-erased 0x12", {Kind::kFlashStayErased, "", 0x12}},
        FaultLine{"ProgramWrong", "fault flash program-wrong 0x100 0", {Kind::kFlashProgramWrong, "", 0x100, 0}},
        FaultLine{"HangAfter", "fault flash hang-after 7", {Kind::kFlashHangAfter, "", 0, 0, -1, 7}},
        FaultLine{"RegisterByName", "fault register STATUS stuck 0x0001", {Kind::kRegisterStuck, "", 2, 1}},
        FaultLine{"RegisterByOffset", "fault register 12 stuck 0xFFFF", {Kind::kRegisterStuck, "", 12, 0xFFFF}},
        FaultLine{"FramesForGood", "fault frames stop", {Kind::kFramesStop, ""}},
        FaultLine{"FramesCounted", "fault frames stop 5", {Kind::kFramesStop, "", 0, 0, 5}},
        FaultLine{"Remove", "fault remove after-cycles 0", {Kind::kRemoveAfterCycles, "", 0, 0, -1, 0}},
        FaultLine{"CallByErrorName", "fault call LocalAlloc ERROR_OUTOFMEMORY", {Kind::kCall, "LocalAlloc", 0, 14}},
        FaultLine{"CallCounted", "fault call CardRequestIRQ CERR_IN_USE 2", {Kind::kCall, "CardRequestIRQ", 0, 0x1E, 2}},
        FaultLine{"CallAfter", "fault call CreateFileW 2 after 3", {Kind::kCall, "CreateFileW", 0, 2, -1, 3}},
        FaultLine{"CallCountedAfter", "fault call GXBeginDraw 0x1F 1 after 2",
                  {Kind::kCall, "GXBeginDraw", 0, 31, 1, 2}}),
    [](const ::testing::TestParamInfo<FaultLine>& info) { return std::string(info.param.label); });

// A line that must be refused. FaultRefused looks for the error text anywhere in the message,
// while FaultRefusedWordTooMany takes it as the whole message, so a text written for one suite may
// not suit the other.
struct BadFault {
    const char* label;
    const char* text;
    const char* error;  // a part of the error
};
void PrintTo(const BadFault& bad, std::ostream* out) { *out << bad.label; }

class FaultRefused : public ::testing::TestWithParam<BadFault> {};

TEST_P(FaultRefused, NamesWhatWouldBeRight) {
    emulator::ScriptParse script = emulator::ParseScript(std::string("wait 10\n") + GetParam().text);
    ASSERT_FALSE(script.ok());
    EXPECT_EQ(script.error_line, 2);
    EXPECT_THAT(script.error, ::testing::HasSubstr(GetParam().error));
}

// Most limits are tried just past their edge or at zero: 0x1C0 does not fit the one byte of an I2C
// address, and 0x100000000 is one more than 4294967295, the largest error a call can be given.
// MakeCoffee appears twice because each case checks a different part of the same message, the
// reason and then the list of names.
INSTANTIATE_TEST_SUITE_P(
    Lines, FaultRefused,
    ::testing::Values(
        BadFault{"Nothing", "fault", "expected \"fault i2c nak ADDRESS [COUNT]\""},
        BadFault{"UnknownKind", "fault toaster", "\"fault clear\""},
        BadFault{"ClearWithMore", "fault clear now", "expected \"fault clear\""},
        BadFault{"AddressTooLarge", "fault i2c nak 0x1C0", "ADDRESS"},
        BadFault{"CountZero", "fault i2c nak 0xC0 0", "COUNT must be 1 or more"},
        BadFault{"HoldWhat", "fault i2c hold both", "fault i2c hold sda|scl"},
        BadFault{"FlashWordBeyondTheArray", "fault flash stay-erased 0x10000", "ADDRESS"},
        BadFault{"ProgramWrongWithoutValue", "fault flash program-wrong 0x10", "program-wrong ADDRESS VALUE"},
        BadFault{"UnknownRegister", "fault register CLOCK stuck 1", "CONTROL, STATUS, I2C, STROBE, DATA, ADDRESS"},
        BadFault{"OddOffset", "fault register 3 stuck 1", "an even offset 0 to 30"},
        BadFault{"StuckWithoutValue", "fault register STATUS stuck", "NAME|OFFSET stuck VALUE"},
        BadFault{"FramesGo", "fault frames go", "fault frames stop [COUNT]"},
        BadFault{"RemoveWhen", "fault remove now", "fault remove after-cycles N"},
        // An unknown call is told where the names are, and given them.
        BadFault{"UnknownCall", "fault call MakeCoffee 14", "is no platform call that can fail"},
        BadFault{"UnknownCallListsNames", "fault call MakeCoffee 14", "CardRegisterClient, CardRequestConfiguration"},
        BadFault{"UnknownError", "fault call LocalAlloc ERROR_TEAPOT", "ERROR_OUTOFMEMORY"},
        BadFault{"ErrorZeroIsSuccess", "fault call LocalAlloc 0", "ERROR 0 is success, no error to fail with"},
        BadFault{"ErrorZeroInHex", "fault call LocalAlloc 0x0", "ERROR 0 is success"},
        BadFault{"ErrorBeyond32Bits", "fault call LocalAlloc 99999999999999999999",
                 "ERROR 99999999999999999999 is too large: an error is a number 1 to 4294967295"},
        BadFault{"ErrorJustBeyond32Bits", "fault call LocalAlloc 0x100000000", "is too large"},
        BadFault{"CallAfterWithoutK", "fault call LocalAlloc 14 after", "K, the calls that pass first"},
        BadFault{"CallTrailing", "fault call LocalAlloc 14 2 after 1 more", "fault call NAME ERROR [COUNT] [after K]"}),
    [](const ::testing::TestParamInfo<BadFault>& info) { return std::string(info.param.label); });

// A word too many names the form it broke, as the other forms do, in full.
class FaultRefusedWordTooMany : public ::testing::TestWithParam<BadFault> {};

// Equality instead of a substring is the point of this test: a message that named the form twice,
// or added another form after it, would still contain the expected text and pass the looser check.
TEST_P(FaultRefusedWordTooMany, NamesItsOwnFormOnce) {
    emulator::ScriptParse script = emulator::ParseScript(std::string("wait 10\n") + GetParam().text);
    ASSERT_FALSE(script.ok());
    EXPECT_EQ(script.error_line, 2);
    EXPECT_EQ(script.error, GetParam().error);
}

// Each line is a valid order followed by one extra word. For the forms with an optional COUNT that
// word comes after the count, as in "fault frames stop 1 2", where 1 is taken as the count and 2
// is the word too many.
INSTANTIATE_TEST_SUITE_P(
    Lines, FaultRefusedWordTooMany,
    ::testing::Values(
        BadFault{"FramesStop", "fault frames stop 1 2", "expected \"fault frames stop [COUNT]\""},
        BadFault{"I2cNak", "fault i2c nak 0x42 1 2", "expected \"fault i2c nak ADDRESS [COUNT]\""},
        BadFault{"HangAfter", "fault flash hang-after 3 4", "expected \"fault flash hang-after N\""},
        BadFault{"StayErased", "fault flash stay-erased 1 2", "expected \"fault flash stay-erased ADDRESS\""},
        BadFault{"Remove", "fault remove after-cycles 1 2", "expected \"fault remove after-cycles N\""},
        BadFault{"Clear", "fault clear all", "expected \"fault clear\""}),
    [](const ::testing::TestParamInfo<BadFault>& info) { return std::string(info.param.label); });

// ---- On the real driver and viewer -------------------------------------------------

struct Story {
    const char* label;
    // Play returns 0 only when these checks hold, so the behaviour of the driver and the viewer is
    // judged by the script, and the test body judges the trace.
    const char* script;       // played after `trace FILE`; its expects check the outcome
    const char* trace_line;   // a regular expression a whole trace line matches
};
void PrintTo(const Story& story, std::ostream* out) { *out << story.label; }

// Inserts the card and waits, up to the limit of 5000, for 20 pictures per second. It ends in a
// line break so that further commands can follow, and as a plain pointer it must be joined to a
// std::string.
constexpr const char* kTv = "insert\nwait-until pictures-per-second 20 5000\n";

// Scenario is already a test fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second testing::Test base.
class FaultStory : public Scenario, public ::testing::WithParamInterface<Story> {};

TEST_P(FaultStory, LeavesItsTraceLineWhereItActedAndTheProductAnswersAsExpected) {
    emulator::SessionOptions options;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    Start(options);
    const std::filesystem::path trace = FreshFolder("out") / "trace.txt";
    ASSERT_EQ(Play("trace " + trace.string() + " i2c\n" + GetParam().script), 0) << out.str() << errors.str();
    const std::string text = ReadBytes(trace);
    std::istringstream lines(text);
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
        // The pattern has to match the whole line, time included, so a line that merely contains
        // the expected words does not count. The search for " fault " comes first and spares the
        // other trace lines the regular expression.
        if (line.find(" fault ") != std::string::npos) found += std::regex_match(line, std::regex(GetParam().trace_line));
    }
    // A fault may act many times and leave a line for each, as a stopped run of frames does, so
    // one match or more is enough. On a failure the first 4000 characters of the trace are shown.
    EXPECT_GE(found, 1) << text.substr(0, 4000);
    // Nothing of a fault is left once used up or cleared.
    EXPECT_TRUE(session->card().DescribeFaults().empty());
    // Failures set on platform calls are kept by the handheld, apart from the card's faults, so
    // both places are looked at. A new story must therefore use up its fault or end it with "fault
    // clear": a fault without a count stays set until then.
    EXPECT_TRUE(session->handheld().FailuresSet().empty());
}

// How a line follows from its order: "LoadLibraryW ERROR_MOD_NOT_FOUND 1 after 1" lets call 1 pass
// and fails call 2 with 126, and "frames stop 50" reports 49 more at the first interrupt it holds
// back. The patterns starting with 0.000 belong to faults that act during an insertion made before
// the script has waited at all. Where the programmed word depends on the flash contents, the
// pattern leaves its four hex digits open.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultStory,
    ::testing::Values(
        Story{"CallAtInsertion",
              "fault call LocalAlloc ERROR_OUTOFMEMORY 1\ninsert\nwait 1500\n"
              "expect message \"Carvex driver\" \"Error in allocating memory!\"\nexpect window none\n",
              R"(0\.000 fault LocalAlloc call 1 failed with 14)"},
        Story{"CallAfterSomePass",
              "fault call LoadLibraryW ERROR_MOD_NOT_FOUND 1 after 1\ninsert\nwait 1500\n"
              "expect message \"Carvex driver\" \"Error in loading PCMCIA.DLL!\"\n",
              R"(0\.000 fault LoadLibraryW call 2 failed with 126)"},
        Story{"NakOfThePll",
              "insert\nwait-until pictures-per-second 20 5000\nfault i2c nak 0xC0 1\npress CH +\nwait 1000\n"
              "expect tuned 431250\nexpect station \"ZELVO ONE\"\n",
              R"(\d+\.\d{3} fault i2c 0xC0 not acknowledged)"},
        Story{"HeldClockAtInsertion",
              "fault i2c hold scl\ninsert\nwait 2000\nexpect station none\nexpect window \"ZelvoTV\"\nfault clear\n",
              R"(0\.000 fault i2c start not seen: scl held low)"},
        Story{"WordStayingErased",
              "fault flash stay-erased 0x0012\ninsert\nwait-until pictures-per-second 20 5000\nfault clear\n",
              R"(0\.000 fault flash word 0x0012 programmed 0x[0-9A-F]{4} stayed as it was)"},
        Story{"WordProgrammedWrong",
              "fault flash program-wrong 0x0100 0x0000\ninsert\nwait-until pictures-per-second 20 5000\nfault clear\n",
              R"(0\.000 fault flash word 0x0100 programmed 0x[0-9A-F]{4} took 0x0000)"},
        Story{"FlashHangingAtTheFirstErase",
              "fault flash hang-after 0\ninsert\nwait 3000\nexpect window \"ZelvoTV\"\nexpect pictures-per-second 0\n"
              "fault clear\n",
              R"(0\.000 fault flash erase of block 0x0000 hangs: busy for good)"},
        Story{"StuckKeyBit",
              "insert\nwait-until pictures-per-second 20 5000\nfault register STATUS stuck 0x0001\nwait 500\n"
              "fault clear\nwait 500\nexpect mute on\n",
              R"(\d+\.\d{3} fault register STATUS read as 0x0001 \(stuck\), holds 0x00[0-9A-F]{2})"},
        Story{"FramesStopping",
              "insert\nwait-until pictures-per-second 20 5000\nfault frames stop 50\nwait 900\n"
              "expect pictures-per-second 0\nwait-until pictures-per-second 20 2000\n",
              R"(\d+\.\d{3} fault frame interrupt not raised \(49 more\))"},
        // Where the faults end shows in the trace too.
        Story{"Cleared",
              "insert\nwait-until pictures-per-second 20 5000\nfault frames stop\nwait 1250\nfault clear\n"
              "wait-until pictures-per-second 20 2000\n",
              R"(\d+\.\d{3} fault cleared)"},
        Story{"PullOut",
              "insert\nwait-until pictures-per-second 20 5000\nfault remove after-cycles 200\npress CH +\nwait 1000\n"
              "expect card out\nexpect window none\ninsert\nwait-until pictures-per-second 20 5000\n",
              R"(\d+\.\d{3} fault card pulled out at bus cycle \d+ \(a (read|write) of [A-Z0-9 ]+\))"}),
    [](const ::testing::TestParamInfo<Story>& info) { return std::string(info.param.label); });

// The same pull-out on two runs: the same bus cycle, the same handheld time.
TEST(FaultDeterminism, APullOutHappensAtTheSameCycleOnEveryRun) {
    // One trace for each run, filled through the reference in the loop and compared at the end.
    std::string seen[2];
    for (std::string& text : seen) {
        const std::filesystem::path folder = FreshFolder("run");
        emulator::SessionOptions options;
        // Each run gets its state inside a fresh folder, so the second cannot start from anything
        // the first one saved, which could shift the bus cycles.
        options.state = folder / "state";
        options.driver_library = CARVEX_DRIVER_PATH;
        options.viewer_library = ZELVO_VIEW_PATH;
        options.viewer_resources = ZELVO_VIEW_RES_PATH;
        // Built by hand, as this test has no Scenario fixture, and inside the loop, so each run
        // has a session of its own.
        emulator::Session session(options);
        std::ostringstream out, errors;
        handheld::Handheld& hh = session.handheld();
        const std::filesystem::path trace = folder / "trace.txt";
        // The script's waits advance the handheld through the callback, which runs it for the
        // asked time. The pull-out is armed once TV is up, and the key press and the wait give the
        // 5000 cycles time to pass.
        ASSERT_EQ(emulator::PlayScript(session, "s",
                                       "trace " + trace.string() + "\n" + kTv +
                                           "fault remove after-cycles 5000\npress >\nwait 2000\nexpect card out\n",
                                       [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors),
                  0)
            << errors.str();
        text = ReadBytes(trace);
        // Without this check two traces that both lacked the pull-out would compare equal and the
        // test would prove nothing.
        ASSERT_NE(text.find(" fault card pulled out at bus cycle "), std::string::npos);
    }
    // The traces are compared whole, so a difference in any line before or after the pull-out
    // fails the test as well.
    EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace

namespace {

// ---- The one list of failable calls ------------------------------------------------

std::set<std::string> Listed() {
    // Being a set, the result drops duplicates and order. Both are checked on the list itself in
    // the next test.
    const std::vector<std::string> names = handheld::Handheld::FailableFunctionNames();
    return {names.begin(), names.end()};
}

TEST(FailableCalls, TheListIsInByteOrderForItsSearch) {
    const std::vector<std::string> names = handheld::Handheld::FailableFunctionNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // is_sorted accepts equal neighbours, so a name listed twice needs this second check. In a
    // sorted list duplicates stand side by side, where adjacent_find sees them.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// Every name a platform source asks to fail by (TakeFailure, Card Services'
// Fails, the path calls' PathCall) is in the list, and every name of the list
// is asked by some source.
TEST(FailableCalls, EveryNameThePlatformAsksIsListedAndNoOther) {
    // Matches where a quoted name directly follows the opening parenthesis. A name passed in a
    // variable is not found here, which is why a real run is checked further down. The raw string
    // needs the delimiter re because the pattern itself contains a parenthesis followed by a
    // quote, which would end it early.
    const std::regex asking(R"re((?:TakeFailure|Fails|PathCall)\("([A-Za-z0-9]+)")re");
    std::set<std::string> asked;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(TVT_SOURCE_FOLDER) / "platform")) {
        if (entry.path().extension() != ".cpp") continue;
        // The regex iterators point into this string, so it has to stay a named variable that
        // lives as long as the loop below.
        const std::string text = ReadBytes(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), asking); it != std::sregex_iterator(); ++it) {
            // Group 1 is the bare name, without the function in front of it or the quotes.
            asked.insert((*it)[1].str());
        }
    }
    // Equality of the two sets checks both directions at once: a name asked but not listed, and a
    // name listed but asked nowhere. GoogleTest prints both sets on a difference.
    EXPECT_EQ(asked, Listed());
}

// What a run asks for, by whatever name it was passed at run time: insertion,
// TV, a channel step, the bookmark list, removal and a second insertion.
TEST_F(Scenario, EveryCallARunCountsIsInTheList) {
    emulator::SessionOptions options;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    Start(options);
    // The script ends with the opening lines again, so the calls of a second insertion, after a
    // removal, are counted too.
    ASSERT_EQ(Play(std::string(kTv) + "press CH +\nwait 1000\npress >\nwait 3000\npress Bookmark\nwait 1000\n"
                   "keyboard Escape\nwait 500\nremove\nwait 500\n" + kTv),
              0)
        << errors.str();
    const std::set<std::string> listed = Listed();
    std::set<std::string> counted;
    // The handheld keeps a count for each name it was asked about, whether or not a failure was
    // set for it; here no failure is set at all.
    for (const auto& [name, count] : session->handheld().FailableCalls()) {
        counted.insert(name);
        EXPECT_EQ(listed.count(name), 1u) << name << " is asked to fail but not in the list";
    }
    // The run reaches the attachment's calls, the viewer's and the files'.
    for (const char* name : {"CardRegisterClient", "CardRequestConfiguration", "CreateProcessW", "CreateWindowExW",
                             "CreateFileW", "LocalAlloc", "GXOpenDisplay"}) {
        // Guards the loop above, which would pass without checking anything if the run had counted
        // no calls.
        EXPECT_EQ(counted.count(name), 1u) << name;
    }
}

}  // namespace

namespace {

// ---- A failed attachment gives everything back --------------------------------------

struct Refusal {
    // Names the step of the attachment that is refused. Each fault has a count of 1, so it is used
    // up by the first insertion and the second one goes through.
    const char* label;
    const char* fault;
    const char* message;  // the driver's text
};
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.label; }

class FaultRefusal : public Scenario, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FaultRefusal, LeavesNothingOfTheDriverBehindAndTheNextInsertionShowsTv) {
    emulator::SessionOptions options;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    Start(options);
    handheld::Handheld& hh = session->handheld();
    // These three are taken before the card goes in because the handheld may hold some of its own.
    // What matters is that the numbers return to this level, whereas card clients and mapped
    // windows must be down to 0.
    const std::size_t allocations = hh.LiveLocalAllocations();
    const std::size_t threads = hh.LiveThreads();
    const std::size_t modules = hh.LoadedModules();
    // The removal and the wait let the driver be taken down before anything is counted. "expect
    // faults none" proves that the fault was used up, so it cannot disturb the insertion that
    // follows.
    ASSERT_EQ(Play(std::string(GetParam().fault) + "\ninsert\nwait 1500\nexpect message \"Carvex driver\" \"" +
                   GetParam().message + "\"\nexpect window none\nremove\nwait 500\nexpect faults none\n"),
              0)
        << out.str() << errors.str();
    EXPECT_EQ(hh.CardServicesClients(), 0u);
    EXPECT_EQ(hh.MappedCardWindows(), 0u);
    EXPECT_EQ(hh.LiveLocalAllocations(), allocations);
    // A count alone would not tell which thread stayed behind, so the failure message lists them.
    EXPECT_EQ(hh.LiveThreads(), threads) << hh.DescribeThreads();
    EXPECT_EQ(hh.LoadedModules(), modules);
    // Proves in use what the counts suggest: the same handheld takes the card again, shows
    // pictures and tunes to the station.
    ASSERT_EQ(Play(std::string(kTv) + "expect tuned 431250\nexpect station \"ZELVO ONE\"\n"), 0) << errors.str();
}

// The driver prints its codes in hexadecimal without a prefix, so CERR_IN_USE, 0x1E, is expected
// as "1e". The first case lets one LoadLibraryW call pass, since the failure wanted here is that
// of the second. The configuration text has an exclamation mark after the code as well, and the
// expected text has to keep it.
INSTANTIATE_TEST_SUITE_P(
    Attachment, FaultRefusal,
    ::testing::Values(
        Refusal{"CardServicesLibrary", "fault call LoadLibraryW ERROR_MOD_NOT_FOUND 1 after 1",
                "Error in loading PCMCIA.DLL!"},
        Refusal{"Memory", "fault call LocalAlloc ERROR_OUTOFMEMORY 1", "Error in allocating memory!"},
        Refusal{"Socket", "fault call RegQueryValueExW ERROR_MORE_DATA 1", "Error in retrieving socket information!"},
        Refusal{"Client", "fault call CardRegisterClient CERR_OUT_OF_RESOURCE 1",
                "Error in registering client! Code: 20"},
        Refusal{"Tuple", "fault call CardGetParsedTuple CERR_BAD_ARGS 1", "Error in parsing tuple! Code: 1c"},
        Refusal{"Window", "fault call CardRequestWindow CERR_OUT_OF_RESOURCE 1",
                "Error in requesting window! Code: 20"},
        Refusal{"Mapping", "fault call CardMapWindow CERR_BAD_ARGS 1", "Error in mapping window! Code: 1c"},
        Refusal{"Interrupt", "fault call CardRequestIRQ CERR_IN_USE 1", "Error in requesting interrupt! Code: 1e"},
        Refusal{"Configuration", "fault call CardRequestConfiguration CERR_IN_USE 1",
                "Error in requesting configuration! Code: 1e!"},
        Refusal{"Viewer", "fault call CreateProcessW ERROR_FILE_NOT_FOUND 1",
                "Error in loading application! Code: 2"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// A script without a trace leaves the platform's failure listener to whoever
// set it (a test's own, a sweep's), and its fault reaches that listener.
TEST_F(Scenario, AScriptWithoutATraceLeavesAnotherFailureListenerInPlace) {
    Start();
    std::vector<std::string> taken;
    // Set after Start, which creates the session, and before the script. The name arrives as a
    // string_view, so it is copied into a string of its own to be kept past the call.
    session->handheld().OnFailureTaken([&taken](std::string_view function, DWORD error, std::uint64_t call) {
        taken.push_back(std::string(function) + " " + std::to_string(error) + " " + std::to_string(call));
    });
    ASSERT_EQ(Play("fault call LocalAlloc ERROR_OUTOFMEMORY 1\ninsert\nwait 1500\n"
                   "expect message \"Carvex driver\" \"Error in allocating memory!\"\n"),
              0)
        << errors.str();
    // Exactly one entry is expected: the function, error 14 for ERROR_OUTOFMEMORY, and call number
    // 1. An empty list would mean that the script had replaced the listener.
    EXPECT_THAT(taken, ::testing::ElementsAre("LocalAlloc 14 1"));
}

}  // namespace
