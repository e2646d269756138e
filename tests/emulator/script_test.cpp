// Script lines: every command's forms, and the ways a line can be wrong,
// reported with its number before anything runs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "emulator/script.h"
#include "emulator/script/help.h"

namespace {

using emulator::Arguments;
using emulator::Duration;

// Parses script text and compares the resulting commands, conditions and errors with tables of
// expected ones; no script is run. Most cases are rows of a parameterised suite, each giving a
// piece of text and either the shape it must parse to or the line and wording of its error. The
// later tests start from the language's own table of commands and conditions. They hold it against
// the lists in error messages, the manual in a header comment and the tables in the README, so
// those texts cannot drift from the table unnoticed.
struct GoodCommand {
    const char* label;
    const char* text;
    const char* word;  // the row's
    Arguments arguments;
};

// GoogleTest picks this up by the argument's type, so a failing case is shown by its label and not
// as raw bytes.
void PrintTo(const GoodCommand& command, std::ostream* out) { *out << command.label; }

// Two arguments of the same shape and the same fields.
bool SameArguments(const Arguments& parsed, const Arguments& expected) {
    // Has to come first: the std::get below throws if `parsed` holds another alternative than
    // `expected`.
    if (parsed.index() != expected.index()) return false;
    // Visiting the expected value gives its type, which then picks the same alternative out of the
    // parsed one.
    return std::visit(
        [&](const auto& want) {
            using Shape = std::decay_t<decltype(want)>;
            // Some shapes may have no operator==. The requires-expression tests for one at compile
            // time, and the branch not taken is discarded, so the function builds for such shapes
            // as well.
            if constexpr (requires { want == want; }) {
                return std::get<Shape>(parsed) == want;
            } else {
                // A shape that cannot be compared counts as different. A case added with one then
                // fails, where comparing the index alone would let it pass with wrong fields.
                return false;
            }
        },
        expected);
}

class ScriptGoodCommand : public ::testing::TestWithParam<GoodCommand> {};

TEST_P(ScriptGoodCommand, Parses) {
    const GoodCommand& good = GetParam();
    emulator::ScriptParse script = emulator::ParseScript(std::string("# comment\n\n") + good.text);
    ASSERT_TRUE(script.ok()) << script.error_line << ": " << script.error;
    // Fatal, because the next line takes the first command.
    ASSERT_EQ(script.commands.size(), 1u);
    const emulator::Command& command = script.commands[0];
    EXPECT_EQ(command.line, 3);
    // A command points to its row in the language's table; the word shows that the right row was
    // found.
    EXPECT_EQ(command.row->word, good.word);
    // Used only for the failure message: a duration that came out wrong is printed in
    // microseconds, while other shapes show just their index.
    const auto* wait = std::get_if<Duration>(&command.arguments);
    EXPECT_TRUE(SameArguments(command.arguments, good.arguments))
        << "shape " << command.arguments.index() << (wait ? ", " + std::to_string(wait->micros) + " us" : "");
}

using emulator::ButtonPress;
using emulator::CardKey;
using emulator::ControlInput;
using emulator::HostPath;
using emulator::KeyboardKey;
using emulator::NoArguments;
using emulator::PenAction;
using emulator::PenInput;
using emulator::RecordRequest;
using emulator::TypedText;

// Each row pins one reading of a line. `type` drops a single blank after its word and keeps the
// rest, a `#` included, while `press` trims both ends and keeps the blanks inside the label.
// Numbers may be hexadecimal: 0x3E9 is 3 * 256 + 14 * 16 + 9 = 1001. A quoted path may hold
// blanks, and `$HOME/~x;rm` stays exactly as written, since nothing is expanded. `Ctrl+Q` is split
// into the key and a flag. 239, 319 is the last pixel of the 240 x 320 logical screen.
INSTANTIATE_TEST_SUITE_P(
    Commands, ScriptGoodCommand,
    ::testing::Values(
        GoodCommand{"Insert", "insert", "insert", NoArguments{}},
        GoodCommand{"Remove", "  remove  ", "remove", NoArguments{}},
        GoodCommand{"Wait", "wait 1500", "wait", Duration{1500000}},
        // Decimals are of a millisecond: ".5" is 500 us, not 5.
        GoodCommand{"WaitWithMicroseconds", "wait 16.5", "wait", Duration{16500}},
        GoodCommand{"WaitWithTwoDecimals", "wait 0.25", "wait", Duration{250}},
        GoodCommand{"Tap", "tap 120 300", "tap", PenInput{PenAction::kTap, 120, 300, false}},
        GoodCommand{"PenDown", "pen down 0 5", "pen", PenInput{PenAction::kDown, 0, 5, false}},
        GoodCommand{"PenUp", "pen up 7 0", "pen", PenInput{PenAction::kUp, 7, 0, false}},
        GoodCommand{"KeyDown", "key down", "key", CardKey{true}},
        GoodCommand{"KeyUp", "key up", "key", CardKey{false}},
        GoodCommand{"TypeKeepsSpacesAndHash", "type  Two words # kept", "type", TypedText{" Two words # kept"}},
        GoodCommand{"ControlClick", "control 1001 click", "control", ControlInput{1001, std::nullopt}},
        GoodCommand{"ControlHexSelect", "control 0x3E9 select 4", "control", ControlInput{1001, 4}},
        GoodCommand{"ScreenshotQuotedPath", "screenshot \"a b/c.png\"", "screenshot", HostPath{"a b/c.png"}},
        GoodCommand{"PathKeptAsWritten", "dump-flash $HOME/~x;rm", "dump-flash", HostPath{"$HOME/~x;rm"}},
        GoodCommand{"Vcd", "vcd bus.vcd", "vcd", HostPath{"bus.vcd"}},
        GoodCommand{"Files", "files out", "files", HostPath{"out"}},
        GoodCommand{"Record", "record tv.mp4", "record", RecordRequest{"tv.mp4"}},
        GoodCommand{"RecordStop", "record stop", "record", RecordRequest{std::nullopt}},
        GoodCommand{"PressKeepsTheLabelsBlanks", "press  PAL Sound  ", "press", ButtonPress{"PAL Sound"}},
        GoodCommand{"PressLessThan", "press <", "press", ButtonPress{"<"}},
        GoodCommand{"TapLogical", "tap logical 239 319", "tap", PenInput{PenAction::kTap, 239, 319, true}},
        GoodCommand{"KeyboardReturn", "keyboard return", "keyboard", KeyboardKey{"return", false}},
        GoodCommand{"KeyboardWithCtrl", "keyboard Ctrl+Q", "keyboard", KeyboardKey{"Q", true}},
        GoodCommand{"Quit", "quit", "quit", NoArguments{}},
        // A `#` that begins a word outside quotes starts a comment after a
        // command too; inside a word or a quoted word it is the word's.
        GoodCommand{"WaitWithTrailingComment", "wait 100 # settle", "wait", Duration{100000}},
        GoodCommand{"CommentAfterATab", "wait 100\t#settle\r", "wait", Duration{100000}},
        GoodCommand{"CommentWithAnOpenQuote", "wait 5 # it's \"odd", "wait", Duration{5000}},
        GoodCommand{"PressLabelBeforeAComment", "press CH +   # up", "press", ButtonPress{"CH +"}},
        GoodCommand{"HashInsideAWord", "screenshot a#b.png # c", "screenshot", HostPath{"a#b.png"}},
        GoodCommand{"HashInAQuotedWord", "screenshot \"# b.png\" # c", "screenshot", HostPath{"# b.png"}},
        // Every key name --help shows is one a script may use.
        GoodCommand{"KeyboardAsHelpNamesIt", "keyboard \"Page Up\"", "keyboard", KeyboardKey{"Page Up", false}},
        GoodCommand{"KeyboardAsSdlNamesIt", "keyboard PageDown # SDL", "keyboard", KeyboardKey{"PageDown", false}}),
    [](const ::testing::TestParamInfo<GoodCommand>& info) { return std::string(info.param.label); });

// Up to three decimals of a millisecond are kept exactly. Zeros after the point count, so 0.007 is
// 7 us and not 700 or 7000, and a whole number is simply multiplied: 2 becomes 2000.
TEST(Script, WaitKeepsMicroseconds) {
    emulator::ScriptParse script = emulator::ParseScript("wait 16.384\nwait 2\nwait 0.007");
    ASSERT_TRUE(script.ok()) << script.error;
    EXPECT_EQ(std::get<Duration>(script.commands[0].arguments).micros, 16384u);
    EXPECT_EQ(std::get<Duration>(script.commands[1].arguments).micros, 2000u);
    EXPECT_EQ(std::get<Duration>(script.commands[2].arguments).micros, 7u);
}

// The last word is the limit in milliseconds and what stands before it is the condition, a leading
// `not` included. The description gives back the condition without the limit. A wait counts as a
// check, as its failure has to fail the script.
TEST(Script, WaitUntilKeepsItsConditionAndItsLimit) {
    emulator::ScriptParse script = emulator::ParseScript("wait-until not mute on 1500");
    ASSERT_TRUE(script.ok()) << script.error;
    const emulator::Await& await = std::get<emulator::Await>(script.commands[0].arguments);
    EXPECT_EQ(await.limit_ms, 1500u);
    EXPECT_EQ(emulator::Describe(await.condition), "not mute on");
    EXPECT_TRUE(emulator::IsCheck(script.commands[0]));
}

// A query asks for a value where a check compares with one, so its condition is written without
// the value and IsCheck is false. The words that say what to read stay in the name: the id and
// line of a list, and `sha256` for a file.
TEST(Script, QueryNamesItsConditionWithoutAValue) {
    emulator::ScriptParse script = emulator::ParseScript("query list 1000 2\nquery file \\x sha256\nquery tuned");
    ASSERT_TRUE(script.ok()) << script.error;
    std::vector<std::string> names;
    for (const emulator::Command& command : script.commands) {
        // Fatal, because the pointer is followed two lines below.
        ASSERT_NE(emulator::QueryOf(command), nullptr);
        EXPECT_FALSE(emulator::IsCheck(command));
        names.push_back(emulator::QueryName(*emulator::QueryOf(command)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"list 1000 2", "file \\x sha256", "tuned"}));
}

// Each condition read back the way the runner prints it, quoted names kept
// apart from the words `none` and `tolerance`.
struct ConditionForm {
    const char* label;
    // The text after `expect `, which the test puts in front.
    const char* line;
    // Mostly the same text again; it differs where the parser brings a value into one form, such
    // as hexadecimal numbers and upper-case digests.
    const char* described;
};

void PrintTo(const ConditionForm& form, std::ostream* out) { *out << form.label; }

class ScriptCondition : public ::testing::TestWithParam<ConditionForm> {};

// Goes through the parser and back to text, so a condition that lost a field or mixed up two of
// them would read differently from what was written.
TEST_P(ScriptCondition, ParsesAndIsDescribedAsWritten) {
    emulator::ScriptParse script = emulator::ParseScript(std::string("expect ") + GetParam().line);
    ASSERT_TRUE(script.ok()) << script.error;
    ASSERT_EQ(script.commands.size(), 1u);
    // Checked before the std::get below, which would throw on another alternative and hide what
    // went wrong.
    ASSERT_TRUE(std::holds_alternative<emulator::Expectation>(script.commands[0].arguments));
    EXPECT_EQ(emulator::Describe(std::get<emulator::Expectation>(script.commands[0].arguments).condition),
              GetParam().described);
}

// `station "none"` is a station with that name and `station none` is the absence of one, so the
// quotes must survive the round trip. Numbers come back in decimal: 0x694E2 is 431330. Digests
// come back in lower case. In `screen tolerance tolerance 3` the first `tolerance` is the file's
// name, as the word after `screen` is taken as the path whatever it says.
INSTANTIATE_TEST_SUITE_P(
    Forms, ScriptCondition,
    ::testing::Values(ConditionForm{"StationNamedNone", "station \"none\"", "station \"none\""},
                      ConditionForm{"StationNone", "station none", "station none"},
                      ConditionForm{"TunedHex", "tuned 0x694E2", "tuned 431330"},
                      ConditionForm{"MessageNone", "message none", "message none"},
                      ConditionForm{"Message", "message \"Zelvo TV\" \"Hardware not found!\"",
                                    "message \"Zelvo TV\" \"Hardware not found!\""},
                      ConditionForm{"Sha256Lowered", "file \\Windows\\f sha256 ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789",
                                    "file \\Windows\\f sha256 abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"},
                      ConditionForm{"ScreenWhole", "screen ref.png", "screen ref.png"},
                      ConditionForm{"ScreenRegionAndTolerance", "screen ref.png 1 2 30 40 tolerance 8",
                                    "screen ref.png 1 2 30 40 tolerance 8"},
                      ConditionForm{"ScreenNamedTolerance", "screen tolerance tolerance 3",
                                    "screen tolerance tolerance 3"},
                      ConditionForm{"List", "list 1000 2 \"a b\"", "list 1000 2 \"a b\""}),
    [](const ::testing::TestParamInfo<ConditionForm>& info) { return std::string(info.param.label); });

// Without a kind, all five are traced. Naming even one turns the default round: with `i2c calls`
// the three kinds not named are off. The file name comes first, so it is not taken for a kind.
TEST(Script, TraceKindsDefaultToAllAndOtherwiseOnlyThoseNamed) {
    emulator::ScriptParse script = emulator::ParseScript("trace all.txt\ntrace some.txt i2c calls");
    ASSERT_TRUE(script.ok()) << script.error;
    // A reference into `script`, which has to stay alive and unchanged while it is used.
    const emulator::TraceKinds& all = std::get<emulator::TraceRequest>(script.commands[0].arguments).kinds;
    EXPECT_TRUE(all.ioctl && all.i2c && all.control && all.calls && all.reception);
    const emulator::TraceRequest& request = std::get<emulator::TraceRequest>(script.commands[1].arguments);
    const emulator::TraceKinds& some = request.kinds;
    EXPECT_FALSE(some.ioctl);
    EXPECT_TRUE(some.i2c);
    EXPECT_FALSE(some.control);
    EXPECT_TRUE(some.calls);
    EXPECT_FALSE(some.reception);
    EXPECT_EQ(request.path, "some.txt");
}

// A script that must be refused, with the line to be blamed and a part of the message.
struct BadScript {
    const char* label;
    // A view with its own length and not a C string, because one case holds a NUL character, at
    // which a C string would end.
    std::string_view text;
    int line;
    // Looked for anywhere in the error, so a case need only give the part that tells this mistake
    // from others.
    const char* message;
};

void PrintTo(const BadScript& script, std::ostream* out) { *out << script.label; }

class ScriptBadLine : public ::testing::TestWithParam<BadScript> {};

// One bad line refuses the whole script. In "insert\nwiggle 3" the first line is good, yet the
// command list must be empty, so a caller cannot start a script that breaks off halfway.
TEST_P(ScriptBadLine, NamesTheLineAndRunsNothing) {
    const BadScript& bad = GetParam();
    emulator::ScriptParse script = emulator::ParseScript(bad.text);
    EXPECT_EQ(script.error_line, bad.line);
    EXPECT_NE(script.error.find(bad.message), std::string::npos) << script.error;
    EXPECT_TRUE(script.commands.empty());
}

// Several cases sit just past a limit. A day is 24 * 60 * 60 * 1000 = 86400000 ms, so 86400001 is
// one too many; column 240 is the first outside a screen of columns 0 to 239; a fourth decimal
// would be finer than a microsecond. In the UTF-8 case the byte C3 announces a second byte, which
// `(` cannot be. The NUL case states its length, 7, so that the NUL itself is part of the script.
// The unknown command lists the commands in the table's order, so a new command must be added to
// that text too.
INSTANTIATE_TEST_SUITE_P(
    Errors, ScriptBadLine,
    ::testing::Values(BadScript{"UnknownCommand", "insert\nwiggle 3", 2,
                              "unknown command \"wiggle\" (insert, remove, wait, tap, pen, press, key, type, keyboard, "
                              "control, screenshot, dump-flash, trace, vcd, files, record, station, expect, wait-until, "
                              "query, quit, seek, checkpoint, break, unbreak, breaks, continue, step, fault)"},
                      BadScript{"WaitWithoutNumber", "wait", 1, "wait MS"},
                      BadScript{"WaitNegative", "wait -5", 1, "milliseconds"},
                      BadScript{"WaitOverADay", "wait 86400001", 1, "milliseconds"},
                      BadScript{"WaitHugeNumber", "wait 99999999999999999999999", 1, "milliseconds"},
                      BadScript{"TapOneCoordinate", "tap 3", 1, "tap [logical] X Y"},
                      BadScript{"TapNotANumber", "tap 3 y", 1, "pixel numbers"},
                      BadScript{"PenSideways", "pen left 3 4", 1, "pen down X Y"},
                      BadScript{"KeyPressed", "key press", 1, "key down"},
                      BadScript{"TypeNothing", "type", 1, "type TEXT"},
                      BadScript{"TypeNotUtf8", "type \xC3(", 1, "UTF-8"},
                      BadScript{"ControlIdTooLarge", "control 70000 click", 1, "control id"},
                      BadScript{"ControlSelectWithoutLine", "control 5 select", 1, "control ID select N"},
                      BadScript{"ScreenshotTwoPaths", "screenshot a b", 1, "screenshot FILE"},
                      BadScript{"ScreenshotEmptyPath", "screenshot \"\"", 1, "empty path"},
                      BadScript{"QuoteNotClosed", "files \"out", 1, "not closed"},
                      BadScript{"TraceUnknownKind", "trace t.txt ioctl bus", 1, "unknown trace kind \"bus\""},
                      BadScript{"InsertWithArgument", "insert now", 1, "expected \"insert\""},
                      BadScript{"NulCharacter", std::string_view("wait 1\0", 7), 1, "NUL"},
                      BadScript{"WaitFourDecimals", "wait 1.2345", 1, "milliseconds"},
                      BadScript{"WaitHexWithDecimals", "wait 0x10.5", 1, "milliseconds"},
                      BadScript{"PressUnknownLabel", "press CH+", 1, "no button \"CH+\" (PAL Sound, VHF/UHF, CH +"},
                      BadScript{"TapLogicalOutside", "tap logical 240 10", 1, "outside the logical 240 x 320 screen"},
                      BadScript{"KeyboardUnknownKey", "keyboard Insert", 1, "no key \"Insert\""},
                      BadScript{"ExpectNothing", "expect", 1, "expected a condition"},
                      BadScript{"ExpectUnknown", "expect colour red", 1, "unknown condition \"colour\""},
                      BadScript{"StationUnquoted", "expect station ZELVO", 1, "station \"NAME\"|none"},
                      BadScript{"TunedNotANumber", "expect tuned high", 1, "tuned KHZ"},
                      BadScript{"AfcAbove255", "expect afc 256", 1, "afc N"},
                      BadScript{"SoundUnknown", "expect sound PAL", 1, "sound B/G|I|D/K"},
                      BadScript{"AudibleMaybe", "expect audible maybe", 1, "audible yes|no"},
                      BadScript{"MuteQuotedOn", "expect mute \"on\"", 1, "mute on|off"},
                      BadScript{"ControlWithoutText", "expect control 9", 1, "control ID \"TEXT\""},
                      BadScript{"ListWithoutLine", "expect list 1000 \"x\"", 1, "list ID N \"TEXT\""},
                      BadScript{"MessageOneText", "expect message \"Zelvo TV\"", 1, "message \"CAPTION\""},
                      BadScript{"ShortSha256", "expect file \\x sha256 abc", 1, "64 hex digits"},
                      BadScript{"FileWithoutHow", "expect file \\x", 1, "file HANDHELD-PATH"},
                      BadScript{"ScreenThreeNumbers", "expect screen a.png 1 2 3", 1, "screen HOST-PNG"},
                      BadScript{"ScreenEmptyRegion", "expect screen a.png 1 2 0 3", 1, "an empty screen region"},
                      BadScript{"ToleranceAbove255", "expect screen a.png tolerance 256", 1, "screen HOST-PNG"},
                      BadScript{"WaitUntilWithoutLimit", "wait-until mute on", 1, "wait-until CONDITION MS"},
                      BadScript{"WaitUntilWithoutCondition", "wait-until 100", 1, "wait-until CONDITION MS"},
                      // A query's usage names the form a query takes, not the check's.
                      BadScript{"QueryWithValue", "query tuned 431250", 1, "expected \"query tuned\""},
                      BadScript{"QueryControlWithoutId", "query control", 1, "expected \"query control ID\""},
                      BadScript{"QueryListWithoutLine", "query list 1000", 1, "expected \"query list ID N\""},
                      BadScript{"QueryFileWithoutDigest", "query file \\x", 1,
                                "expected \"query file HANDHELD-PATH sha256\""},
                      BadScript{"QueryScreen", "query screen", 1, "not queried"},
                      // The check's form given to a query: the answer says which part goes.
                      BadScript{"QueryFileWithDigest", "query file \\Windows\\chbkm_PAL.tvt sha256 HEX", 1,
                                "expected \"query file HANDHELD-PATH sha256\" (a query takes the condition without "
                                "its value)"},
                      BadScript{"CommentInPlaceOfTheValue", "wait # 100", 1, "expected \"wait MS\""},
                      BadScript{"KeyboardLegendOnlyName", "keyboard \"Page  Up\"", 1, "no key \"Page  Up\""},
                      BadScript{"QuitWithArgument", "quit now", 1, "expected \"quit\""}),
    [](const ::testing::TestParamInfo<BadScript>& info) { return std::string(info.param.label); });

// ---- The language's table and what is made of it ----------------------------------

// The words inside the parentheses that end an error.
std::set<std::string> NamedInParentheses(const std::string& error) {
    // Takes "x (a, b)" to the set a, b. The result is empty when there is no list or when the
    // error goes on after it, and the caller's comparison with the wanted words then fails.
    std::set<std::string> words;
    // The last opening parenthesis is taken, in case the message has another one earlier.
    std::size_t open = error.rfind('(');
    // The order of the two tests matters: an empty error has no parenthesis, so back() is not
    // reached for it.
    if (open == std::string::npos || error.back() != ')') return words;
    // Drops both parentheses. For "x (a, b)" the size is 8 and `(` is at 2, so 8 - 2 - 2 = 4
    // characters are taken from position 3.
    std::string list = error.substr(open + 1, error.size() - open - 2);
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = list.find(", ", at);
        // The last word has no comma after it and runs to the end of the list. The step of 2 below
        // then carries `at` past the end, which stops the loop.
        if (comma == std::string::npos) comma = list.size();
        words.insert(list.substr(at, comma - at));
        at = comma + 2;
    }
    return words;
}

// Every condition's word, or in a query only those a query takes.
std::set<std::string> ConditionWordsOfTheTable(bool queried_only) {
    std::set<std::string> words;
    for (const emulator::ConditionRow* row : emulator::ScriptLanguage().conditions) {
        // The `queried` flag marks the conditions that `query` accepts; the screen condition, for
        // one, is only ever checked.
        if (!queried_only || row->queried) words.emplace(row->word);
    }
    return words;
}

struct MissingCondition {
    const char* label;
    const char* line;
    // Includes the first word or two of the list, which fixes where `not` stands and which
    // condition leads.
    const char* start;  // the error before its list
    bool lists_not;     // where a condition may be written, `not` may lead it
    bool in_query;      // a query's list names only what a query takes
};

void PrintTo(const MissingCondition& missing, std::ostream* out) { *out << missing.label; }

class ScriptMissingCondition : public ::testing::TestWithParam<MissingCondition> {};

// Every error that wants a condition lists them all (a query's error those a
// query takes, so not the screen), each a condition that parses where it was
// asked for, and the ones a script reads most often among them.
TEST_P(ScriptMissingCondition, NamesEveryCondition) {
    const bool in_query = GetParam().in_query;
    emulator::ScriptParse script = emulator::ParseScript(GetParam().line);
    ASSERT_FALSE(script.ok());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(script.error.rfind(GetParam().start, 0), 0u) << script.error;
    std::set<std::string> named = NamedInParentheses(script.error);
    std::set<std::string> wanted = ConditionWordsOfTheTable(in_query);
    // `not` has no row in the table, as it is a prefix to a condition and not one itself, so it is
    // added by hand.
    if (GetParam().lists_not) wanted.insert("not");
    // Sets are compared whole, so a condition missing from the message fails, and so does one the
    // table does not have.
    EXPECT_EQ(named, wanted) << script.error;
    // Spelled out here because both sets above follow the table: a row lost from it would vanish
    // from both, and the comparison would still hold.
    for (const char* word : {"station", "tuned", "level", "quality", "picture", "pictures-per-second"}) {
        EXPECT_EQ(named.count(word), 1u) << word << " is missing from: " << script.error;
    }
    EXPECT_EQ(named.count("screen"), in_query ? 0u : 1u) << script.error;
    for (const std::string& word : named) {
        if (word == "not") continue;
        // A bare word is often incomplete and may well give an error about its missing value. What
        // must not come back is that the word is unknown, or that a query does not take it.
        emulator::ScriptParse again = emulator::ParseScript((in_query ? "query " : "expect ") + word);
        EXPECT_EQ(again.error.find("unknown condition"), std::string::npos) << word << ": " << again.error;
        EXPECT_EQ(again.error.find("not queried"), std::string::npos) << word << ": " << again.error;
    }
}

// `not` is offered only where it may be written: first after `expect` or `wait-until`, but not a
// second time after `not`, and never in a query, where it is itself an unknown condition. A quoted
// "tuned" is refused as well, because quotes make a word a name or a text and not a keyword.
INSTANTIATE_TEST_SUITE_P(
    Errors, ScriptMissingCondition,
    ::testing::Values(MissingCondition{"ExpectAlone", "expect", "expected a condition (not, ", true, false},
                      MissingCondition{"QueryAlone", "query", "expected a condition (station, ", false, true},
                      MissingCondition{"UnknownWord", "expect frobnicate", "unknown condition \"frobnicate\" (not, ",
                                       true, false},
                      MissingCondition{"UnknownQueried", "query colour", "unknown condition \"colour\" (station, ",
                                       false, true},
                      MissingCondition{"QueryNotStation", "query not station",
                                       "unknown condition \"not\" (station, ", false, true},
                      MissingCondition{"UnknownAfterNot", "expect not colour",
                                       "unknown condition \"colour\" (station, ", false, false},
                      MissingCondition{"QuotedWord", "wait-until \"tuned\" 431250 100",
                                       "unknown condition \"tuned\" (not, ", true, false}),
    [](const ::testing::TestParamInfo<MissingCondition>& info) { return std::string(info.param.label); });

// A row's grammar is how its usage errors and its choices read: each form
// starts with the row's word, and every row has its help.
TEST(ScriptLanguage, EveryRowsFormsStartWithItsWordAndItHasHelp) {
    auto check = [](std::string_view word, std::string_view grammar, std::string_view help) {
        EXPECT_FALSE(help.empty()) << word;
        std::size_t at = 0;
        // With `<=` an empty grammar still gets one pass, with an empty form that fails the
        // comparison with the word, so a row cannot lose its grammar unnoticed.
        while (at <= grammar.size()) {
            // find gives npos on the last line, and the smaller of that and the size is the end of
            // the text.
            std::size_t end = std::min(grammar.find('\n', at), grammar.size());
            std::string_view form = grammar.substr(at, end - at);
            EXPECT_EQ(form.substr(0, word.size()), word) << form;
            // The word must end where the row's word ends: a form beginning `wait-until` also
            // begins with `wait`, but is no form of `wait`.
            EXPECT_TRUE(form.size() == word.size() || form[word.size()] == ' ') << form;
            at = end + 1;
        }
    };
    std::set<std::string_view> words;
    for (const emulator::CommandRow* row : emulator::ScriptLanguage().commands) {
        check(row->word, row->grammar, row->help);
        // insert reports whether the word was new, so a word given to two rows fails here; with
        // such a pair, which row a lookup finds would be unclear.
        EXPECT_TRUE(words.insert(row->word).second) << "two commands " << row->word;
    }
    // Commands and conditions are looked up apart and may share a word: `control` and `station`
    // are both. The set is emptied so that such a pair does not count as a duplicate.
    words.clear();
    for (const emulator::ConditionRow* row : emulator::ScriptLanguage().conditions) {
        check(row->word, row->grammar, row->help);
        EXPECT_TRUE(words.insert(row->word).second) << "two conditions " << row->word;
    }
}

// The trace kinds the grammar of `trace` shows are the ones it takes: the
// list of an unknown kind's error, each a kind that parses.
TEST(ScriptLanguage, TraceShowsTheKindsItTakes) {
    const emulator::CommandRow* trace = emulator::ScriptLanguage().FindCommand("trace");
    // Fatal, as the row is read on the next lines.
    ASSERT_NE(trace, nullptr);
    std::set<std::string> shown;
    std::string_view grammar = trace->grammar;
    // Cuts out what stands between the first `[` and ` ...]`: a grammar with `[a|b ...]` gives
    // `a|b`, which the loop below splits at each bar.
    std::string_view kinds = grammar.substr(grammar.find('[') + 1, grammar.find(" ...]") - grammar.find('[') - 1);
    for (std::size_t at = 0; at <= kinds.size();) {
        std::size_t bar = std::min(kinds.find('|', at), kinds.size());
        // emplace builds the string from the view; insert would not compile, as a view does not
        // turn into a string by itself.
        shown.emplace(kinds.substr(at, bar - at));
        at = bar + 1;
    }
    emulator::ScriptParse bad = emulator::ParseScript("trace t.txt bus");
    // The grammar and the error are two separate texts shown to a user; equal sets mean that
    // neither offers a kind the other leaves out.
    EXPECT_EQ(NamedInParentheses(bad.error), shown) << bad.error << " against " << grammar;
    // Guards against both texts agreeing on a kind the parser refuses.
    for (const std::string& kind : shown) {
        emulator::ScriptParse one = emulator::ParseScript("trace t.txt " + kind);
        EXPECT_TRUE(one.ok()) << kind << ": " << one.error;
    }
}

// A file that cannot be opened reads as an empty string, without an error, so each caller first
// asserts that it got some text. Binary mode keeps the bytes as they are in the file.
std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The header comment of emulator/script.h, its "// " taken off each line.
std::string HeaderComment(const std::string& source) {
    std::string text;
    std::size_t at = 0;
    // Stops at the first line that does not begin with `//`, so only the comment block at the very
    // top is taken and later comments in the file are not.
    while (at < source.size() && source.compare(at, 2, "//") == 0) {
        std::size_t end = source.find('\n', at);
        std::string line = source.substr(at + 2, end - at - 2);
        // Removes one blank at most. Further blanks are the manual's own indentation and must
        // stay, or the text would not match what the table produces. A bare `//` becomes an empty
        // line.
        if (!line.empty() && line[0] == ' ') line.erase(0, 1);
        text += line + "\n";
        at = end + 1;
    }
    return text;
}

// The manual in emulator/script.h and the README's tables are the rows'
// help: a row added, renamed or reworded fails here until both say the same.
TEST(ScriptLanguage, TheHeadersManualIsTheTablesHelp) {
    // The path comes from the build, as a macro. The assertion below tells a wrong path from a
    // manual that is out of date.
    const std::string manual = HeaderComment(ReadText(SCRIPT_HEADER_PATH));
    ASSERT_FALSE(manual.empty()) << SCRIPT_HEADER_PATH;
    const emulator::Language& language = emulator::ScriptLanguage();
    // The manual must occur as one unbroken piece, so order, spacing and line breaks count as well
    // as the words. On a failure the expected text is printed in full and can be put into the
    // header.
    EXPECT_NE(manual.find(emulator::CommandManual(language)), std::string::npos)
        << "emulator/script.h should list the commands as\n" << emulator::CommandManual(language);
    EXPECT_NE(manual.find(emulator::ConditionManual(language)), std::string::npos)
        << "emulator/script.h should list the conditions as\n" << emulator::ConditionManual(language);
}

// The same comparison for the README, whose tables are a different rendering of the same rows. A
// change to a row's help therefore needs both documents brought up to date before the two tests
// pass.
TEST(ScriptLanguage, TheReadmesTablesAreTheTablesHelp) {
    const std::string readme = ReadText(README_PATH);
    ASSERT_FALSE(readme.empty()) << README_PATH;
    const emulator::Language& language = emulator::ScriptLanguage();
    EXPECT_NE(readme.find(emulator::CommandTable(language)), std::string::npos)
        << "README.md should hold the commands as\n" << emulator::CommandTable(language);
    EXPECT_NE(readme.find(emulator::ConditionTable(language)), std::string::npos)
        << "README.md should hold the conditions as\n" << emulator::ConditionTable(language);
}

}  // namespace
