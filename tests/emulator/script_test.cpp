// Script lines: every command's forms, and the ways a line can be wrong,
// reported with its number before anything runs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "emulator/script.h"

namespace {

using emulator::CommandKind;

struct GoodCommand {
    const char* label;
    const char* text;
    CommandKind kind;
    std::uint64_t number = 0;
    int x = 0, y = 0;
    std::string text_field = {};
};

void PrintTo(const GoodCommand& command, std::ostream* out) { *out << command.label; }

class ScriptGoodCommand : public ::testing::TestWithParam<GoodCommand> {};

TEST_P(ScriptGoodCommand, Parses) {
    const GoodCommand& good = GetParam();
    emulator::ScriptParse script = emulator::ParseScript(std::string("# comment\n\n") + good.text);
    ASSERT_TRUE(script.ok()) << script.error_line << ": " << script.error;
    ASSERT_EQ(script.commands.size(), 1u);
    const emulator::Command& command = script.commands[0];
    EXPECT_EQ(command.line, 3);
    EXPECT_EQ(command.kind, good.kind);
    EXPECT_EQ(command.number, good.number);
    EXPECT_EQ(command.x, good.x);
    EXPECT_EQ(command.y, good.y);
    EXPECT_EQ(command.text, good.text_field);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ScriptGoodCommand,
    ::testing::Values(GoodCommand{"Insert", "insert", CommandKind::kInsert},
                      GoodCommand{"Remove", "  remove  ", CommandKind::kRemove},
                      GoodCommand{"Wait", "wait 1500", CommandKind::kWait, 1500},
                      GoodCommand{"Tap", "tap 120 300", CommandKind::kTap, 0, 120, 300},
                      GoodCommand{"PenDown", "pen down 0 5", CommandKind::kPenDown, 0, 0, 5},
                      GoodCommand{"PenUp", "pen up 7 0", CommandKind::kPenUp, 0, 7, 0},
                      GoodCommand{"KeyDown", "key down", CommandKind::kKeyDown},
                      GoodCommand{"KeyUp", "key up", CommandKind::kKeyUp},
                      GoodCommand{"TypeKeepsSpacesAndHash", "type  Two words # kept", CommandKind::kType, 0, 0, 0,
                                  " Two words # kept"},
                      GoodCommand{"ControlClick", "control 1001 click", CommandKind::kControlClick, 1001},
                      GoodCommand{"ControlHexSelect", "control 0x3E9 select 4", CommandKind::kControlSelect, 1001, 0,
                                  4},
                      GoodCommand{"ScreenshotQuotedPath", "screenshot \"a b/c.png\"", CommandKind::kScreenshot, 0, 0,
                                  0, "a b/c.png"},
                      GoodCommand{"PathKeptAsWritten", "dump-flash $HOME/~x;rm", CommandKind::kDumpFlash, 0, 0, 0,
                                  "$HOME/~x;rm"},
                      GoodCommand{"Vcd", "vcd bus.vcd", CommandKind::kVcd, 0, 0, 0, "bus.vcd"},
                      GoodCommand{"Files", "files out", CommandKind::kFiles, 0, 0, 0, "out"},
                      GoodCommand{"WaitWithMicroseconds", "wait 16.5", CommandKind::kWait, 16},
                      GoodCommand{"PressKeepsTheLabelsBlanks", "press  PAL Sound  ", CommandKind::kPress, 0, 0, 0,
                                  "PAL Sound"},
                      GoodCommand{"PressLessThan", "press <", CommandKind::kPress, 0, 0, 0, "<"},
                      GoodCommand{"TapLogical", "tap logical 239 319", CommandKind::kTap, 0, 239, 319},
                      GoodCommand{"KeyboardReturn", "keyboard return", CommandKind::kKeyboard, 0, 0, 0, "return"},
                      GoodCommand{"WaitUntilKeepsItsLimit", "wait-until mute on 1500", CommandKind::kWaitUntil, 1500},
                      GoodCommand{"Quit", "quit", CommandKind::kQuit}),
    [](const ::testing::TestParamInfo<GoodCommand>& info) { return std::string(info.param.label); });

TEST(Script, WaitKeepsMicroseconds) {
    emulator::ScriptParse script = emulator::ParseScript("wait 16.384\nwait 2\nwait 0.007");
    ASSERT_TRUE(script.ok()) << script.error;
    EXPECT_EQ(script.commands[0].micros, 16384u);
    EXPECT_EQ(script.commands[1].micros, 2000u);
    EXPECT_EQ(script.commands[2].micros, 7u);
}

// Each condition read back the way the runner prints it, quoted names kept
// apart from the words `none` and `tolerance`.
struct ConditionForm {
    const char* label;
    const char* line;
    const char* described;
};

void PrintTo(const ConditionForm& form, std::ostream* out) { *out << form.label; }

class ScriptCondition : public ::testing::TestWithParam<ConditionForm> {};

TEST_P(ScriptCondition, ParsesAndIsDescribedAsWritten) {
    emulator::ScriptParse script = emulator::ParseScript(std::string("expect ") + GetParam().line);
    ASSERT_TRUE(script.ok()) << script.error;
    ASSERT_EQ(script.commands.size(), 1u);
    EXPECT_EQ(script.commands[0].kind, CommandKind::kExpect);
    EXPECT_EQ(emulator::Describe(script.commands[0].condition), GetParam().described);
}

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
                      ConditionForm{"ScreenNamedTolerance", "screen tolerance tolerance 3", "screen tolerance tolerance 3"},
                      ConditionForm{"List", "list 1000 2 \"a b\"", "list 1000 2 \"a b\""}),
    [](const ::testing::TestParamInfo<ConditionForm>& info) { return std::string(info.param.label); });

TEST(Script, TraceKindsDefaultToAllAndOtherwiseOnlyThoseNamed) {
    emulator::ScriptParse script = emulator::ParseScript("trace all.txt\ntrace some.txt i2c calls");
    ASSERT_TRUE(script.ok()) << script.error;
    const emulator::TraceKinds& all = script.commands[0].kinds;
    EXPECT_TRUE(all.ioctl && all.i2c && all.control && all.calls);
    const emulator::TraceKinds& some = script.commands[1].kinds;
    EXPECT_FALSE(some.ioctl);
    EXPECT_TRUE(some.i2c);
    EXPECT_FALSE(some.control);
    EXPECT_TRUE(some.calls);
    EXPECT_EQ(script.commands[1].text, "some.txt");
}

struct BadScript {
    const char* label;
    std::string_view text;
    int line;
    const char* message;
};

void PrintTo(const BadScript& script, std::ostream* out) { *out << script.label; }

class ScriptBadLine : public ::testing::TestWithParam<BadScript> {};

TEST_P(ScriptBadLine, NamesTheLineAndRunsNothing) {
    const BadScript& bad = GetParam();
    emulator::ScriptParse script = emulator::ParseScript(bad.text);
    EXPECT_EQ(script.error_line, bad.line);
    EXPECT_NE(script.error.find(bad.message), std::string::npos) << script.error;
    EXPECT_TRUE(script.commands.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ScriptBadLine,
    ::testing::Values(BadScript{"UnknownCommand", "insert\nwiggle 3", 2, "unknown command \"wiggle\""},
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
                      BadScript{"KeyboardUnknownKey", "keyboard escape", 1, "keyboard backspace"},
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
                      BadScript{"QueryWithValue", "query tuned 431250", 1, "query tuned KHZ"},
                      BadScript{"QueryScreen", "query screen", 1, "not queried"},
                      BadScript{"QuitWithArgument", "quit now", 1, "expected \"quit\""}),
    [](const ::testing::TestParamInfo<BadScript>& info) { return std::string(info.param.label); });

}  // namespace
