// The run's journal: seeking back and forth in a run, checkpoints and runs
// from them (--from), each byte-identical to the run it stands for; damaged
// checkpoint files refused by line; a recording played on another start
// told.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/input_recorder.h"
#include "emulator/journal.h"
#include "emulator/script/journal_commands.h"
#include "emulator/time_travel.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// ---- The checkpoint file ---------------------------------------------------------

// A journal with every kind of entry and a start holding binary files, a
// folder and a flash image.
emulator::Journal SampleJournal() {
    emulator::JournalStart start;
    start.profile = "vga";
    start.lineup = "UHF 21 \"ONE\" 50 B/G bars\n";
    start.viewer = "built-in";
    start.resources = "none";
    start.av_in = "test pattern";
    start.answer = 2;
    start.reading_ms = 250;
    start.flash.emplace(card::Flash::kImageBytes, '\0');
    for (std::size_t i = 0; i < start.flash->size(); ++i) (*start.flash)[i] = static_cast<char>(i * 7);
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    start.files = {{"My Documents/", ""}, {"My Documents/b.bin", every_byte}, {"empty", ""}, {"one", "x"}};
    emulator::Journal journal;
    journal.SetStart(start);
    journal.SetEntries({
        {0, emulator::JournalKind::kOutput, 0, false, "trace t.trace calls"},
        {0, emulator::JournalKind::kInput, 0, false, "insert"},
        {0, emulator::JournalKind::kWait, 5000000, false, ""},
        {5000000, emulator::JournalKind::kInput, 0, false, "type a # not a comment "},
        {5000000, emulator::JournalKind::kUntil, 120000, true, ""},
        {5120000, emulator::JournalKind::kUntil, 30000, false, ""},
        {5150000, emulator::JournalKind::kWait, 1000000, false, ""},
    });
    return journal;
}

TEST(CheckpointFile, ReadsBackWhatWasWrittenUpToItsTime) {
    const emulator::Journal journal = SampleJournal();
    emulator::Journal read;
    handheld::Micros time = 0;
    std::string error;
    // At 5.5 s: the last wait is cut to what had passed.
    ASSERT_TRUE(emulator::ParseCheckpoint("c", emulator::FormatCheckpoint(journal, 5500000), &read, &time, &error))
        << error;
    EXPECT_EQ(time, 5500000u);
    EXPECT_TRUE(read.start() == journal.start());
    std::vector<emulator::JournalEntry> expected = journal.entries();
    expected.back().duration = 350000;
    EXPECT_TRUE(read.entries() == expected);
    // Before the wait-until that looked at its end had ended, its look is
    // not the checkpoint's.
    ASSERT_TRUE(emulator::ParseCheckpoint("c", emulator::FormatCheckpoint(journal, 5060000), &read, &time, &error))
        << error;
    ASSERT_EQ(read.entries().size(), 5u);
    EXPECT_EQ(read.entries()[4].duration, 60000u);
    EXPECT_FALSE(read.entries()[4].look_at_end);
}

TEST(CheckpointFile, ForgettingCutsTheWaitThatReachesPastTheTime) {
    emulator::Journal journal = SampleJournal();
    journal.Forget(3000000);
    ASSERT_EQ(journal.entries().size(), 3u);
    EXPECT_EQ(journal.entries()[2].duration, 3000000u);
    // At the start, the trace opened then is still open: the handheld at
    // a time has the files that were open then, not that time's inputs.
    journal.Forget(0);
    ASSERT_EQ(journal.entries().size(), 1u);
    EXPECT_EQ(journal.entries()[0].text, "trace t.trace calls");
}

// The stretches of a wait a pause cut keep their shape through the file;
// cut at the checkpoint's time a stretch ends there as a whole wait does.
TEST(CheckpointFile, KeepsTheStretchesOfAPausedWait) {
    emulator::Journal journal = SampleJournal();
    journal.SetEntries({
        {0, emulator::JournalKind::kWait, 2045000, false, "", 0, 0, 0, 5000, true},
        {2045000, emulator::JournalKind::kInput, 0, false, "press >"},
        {2045000, emulator::JournalKind::kWait, 955000, false, "", 40000, 10000, 5000, 0, false},
        {3000000, emulator::JournalKind::kUntil, 70000, true, "", 30000, 0, 0, 0, false},
    });
    emulator::Journal read;
    handheld::Micros time = 0;
    std::string error;
    const std::string text = emulator::FormatCheckpoint(journal, 3070000);
    EXPECT_NE(text.find("wait 0 2045000 stretch 0 0 0 5000 open\n"), std::string::npos) << text;
    ASSERT_TRUE(emulator::ParseCheckpoint("c", text, &read, &time, &error)) << error;
    EXPECT_TRUE(read.entries() == journal.entries());
    ASSERT_TRUE(emulator::ParseCheckpoint("c", emulator::FormatCheckpoint(journal, 1000000), &read, &time, &error))
        << error;
    ASSERT_EQ(read.entries().size(), 1u);
    EXPECT_EQ(read.entries()[0].duration, 1000000u);
    EXPECT_EQ(read.entries()[0].rest, 0u);
    EXPECT_FALSE(read.entries()[0].open);
    const std::string bad = "wait 0 2045000 stretch 0 0 x 5000 open\n";
    std::string damaged = text;
    damaged.replace(damaged.find("wait 0 2045000"), damaged.find('\n', damaged.find("wait 0 2045000")) -
                                                        damaged.find("wait 0 2045000") + 1, bad);
    EXPECT_FALSE(emulator::ParseCheckpoint("c", damaged, &read, &time, &error));
    EXPECT_NE(error.find("expected \"stretch PHASE SLICE LEFT REST\""), std::string::npos) << error;
}

struct DamageCase {
    const char* name;
    std::function<std::string(std::string)> damage;
    const char* message;  // what the refusal says, "c:LINE: reason"
};

std::string RemoveLine(std::string text, const std::string& line) {
    const std::size_t at = text.find(line + "\n");
    if (at == std::string::npos) return "the sample has no line " + line;
    return text.erase(at, line.size() + 1);
}

std::string ReplaceLine(std::string text, const std::string& line, const std::string& with) {
    const std::size_t at = text.find(line + "\n");
    if (at == std::string::npos) return "the sample has no line " + line;
    return text.replace(at, line.size(), with);
}

// The line number of `line` in the sample checkpoint.
int LineOf(const std::string& text, const std::string& line) {
    const std::size_t at = text.find(line + "\n");
    int number = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) number += text[i] == '\n';
    return number;
}

class DamagedCheckpoint : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCheckpoint, IsRefusedWithItsLine) {
    const std::string sample = emulator::FormatCheckpoint(SampleJournal(), 6150000);
    std::string expected = GetParam().message;
    const std::string damaged = GetParam().damage(sample);
    // "@TEXT:" stands for the number of the line holding TEXT: in the
    // damaged file, else in the sample.
    if (const std::size_t at = expected.find('@'); at != std::string::npos) {
        const std::size_t end = expected.find(':', at);
        const std::string line = expected.substr(at + 1, end - at - 1);
        const bool in_damaged = damaged.find(line + "\n") != std::string::npos;
        expected.replace(at, end - at, std::to_string(LineOf(in_damaged ? damaged : sample, line)));
    }
    emulator::Journal journal;
    handheld::Micros time = 0;
    std::string error;
    EXPECT_FALSE(emulator::ParseCheckpoint("c", damaged, &journal, &time, &error, emulator::JournalCommandProblem));
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedCheckpoint,
    ::testing::Values(
        DamageCase{"Empty", [](std::string) { return std::string(); }, "c:1: ends early: expected the first line"},
        DamageCase{"AnotherFile", [](std::string) { return std::string("insert\nwait 100\n"); },
                   "c:1: not a checkpoint file"},
        DamageCase{"AnotherVersion", [](std::string text) { return text.replace(17, 1, "2"); },
                   "c:1: a checkpoint of version \"2\"; this emulator reads version 1"},
        // A cut inside a base64 line: that line is cut short.
        DamageCase{"CutInTheFlash", [](std::string text) { return text.substr(0, text.find("\nfile ") - 300); },
                   "c:"},
        DamageCase{"CutInTheLastLine", [](std::string text) { return text.substr(0, text.size() - 2); },
                   "c:@end: cut short: expected \"end\""},
        DamageCase{"NoEnd", [](std::string text) { return text.substr(0, text.size() - 4); },
                   "c:@end: ends early: expected \"end\""},
        DamageCase{"DamagedBase64",
                   [](std::string text) { return text.replace(text.find("file 1 one\n") + 11, 1, "*"); },
                   "c:@eA==: damaged base64 data"},
        DamageCase{"ShortBase64Line",
                   [](std::string text) { return ReplaceLine(text, "eA==", "eA="); },
                   "c:@eA==: a base64 line of 3 characters where 4 were expected"},
        DamageCase{"FlashOfAnotherSize",
                   [](std::string text) { return ReplaceLine(text, "flash 131072", "flash 131070"); },
                   "c:@flash 131072: a flash image of 131070 bytes; the card's holds 131072"},
        DamageCase{"TimeNotANumber", [](std::string text) { return ReplaceLine(text, "time 6150000", "time 6s"); },
                   "c:2: \"6s\" is not a time number"},
        DamageCase{"LineMissing", [](std::string text) { return RemoveLine(text, "av-in test pattern"); },
                   "c:@answer 2: expected \"av-in ...\""},
        DamageCase{"EntryOutOfOrder",
                   [](std::string text) { return ReplaceLine(text, "wait 0 5000000", "wait 7000 5000000"); },
                   "c:@input 5000000 type a # not a comment : an entry earlier than the one before it"},
        DamageCase{"EntryAfterItsTime",
                   [](std::string text) { return ReplaceLine(text, "wait 5150000 1000000", "wait 5150000 1000001"); },
                   "c:@wait 5150000 1000000: an entry after the checkpoint's time"},
        DamageCase{"UnknownLine", [](std::string text) { return ReplaceLine(text, "input 0 insert", "jump 0"); },
                   "c:@input 0 insert: \"jump 0\" is no journal line"},
        // Every command is read with the file, and must be one the journal
        // keeps as what its line says.
        DamageCase{"InputNotACommand",
                   [](std::string text) { return ReplaceLine(text, "input 0 insert", "input 0 insArt"); },
                   "c:@input 0 insArt: \"insArt\" is not a command"},
        DamageCase{"InputThatIsACheckpoint",
                   [](std::string text) { return ReplaceLine(text, "input 0 insert", "input 0 checkpoint x"); },
                   "c:@input 0 checkpoint x: \"checkpoint x\" is not journaled as an input"},
        DamageCase{"InputThatIsAQuit",
                   [](std::string text) { return ReplaceLine(text, "input 0 insert", "input 0 quit"); },
                   "c:@input 0 quit: \"quit\" is not journaled as an input"},
        DamageCase{"InputThatIsTheWindowsOwnKey",
                   [](std::string text) { return ReplaceLine(text, "input 0 insert", "input 0 keyboard Ctrl+S"); },
                   "c:@input 0 keyboard Ctrl+S: \"keyboard Ctrl+S\" is not journaled as an input"},
        DamageCase{"InputThatIsAnOutput",
                   [](std::string text) { return ReplaceLine(text, "input 0 insert", "input 0 vcd v.vcd"); },
                   "c:@input 0 vcd v.vcd: \"vcd v.vcd\" is not journaled as an input"},
        DamageCase{"OutputOfOneMoment",
                   [](std::string text) {
                       return ReplaceLine(text, "output 0 trace t.trace calls", "output 0 screenshot z.png");
                   },
                   "c:@output 0 screenshot z.png: \"screenshot z.png\" is not journaled as an output"},
        DamageCase{"OutputThatIsAnInput",
                   [](std::string text) { return ReplaceLine(text, "output 0 trace t.trace calls", "output 0 remove"); },
                   "c:@output 0 remove: \"remove\" is not journaled as an output"},
        DamageCase{"PathLeavingTheFolder",
                   [](std::string text) { return ReplaceLine(text, "file 1 one", "file 1 ../one"); },
                   "c:@file 1 one: the file path \"../one\" leaves the handheld's folder"},
        DamageCase{"LinesAfterEnd", [](std::string text) { return text + "input 0 remove\n"; },
                   "c:@input 0 remove: lines after \"end\""}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Every cut of a checkpoint, and every byte of it changed, is read or
// refused with a line: never a crash, never a checkpoint that says more
// than the file held.
TEST(CheckpointFile, EveryCutAndEveryChangedByteIsReadOrRefusedByLine) {
    emulator::Journal journal = SampleJournal();
    emulator::JournalStart small = journal.start();
    small.flash.reset();
    journal.SetStart(small);
    const std::string sample = emulator::FormatCheckpoint(journal, 6150000);
    auto check = [](const std::string& text, const std::string& what) {
        emulator::Journal read;
        handheld::Micros time = 0;
        std::string error;
        if (emulator::ParseCheckpoint("c", text, &read, &time, &error)) return;
        EXPECT_EQ(error.rfind("c:", 0), 0u) << what << ": " << error;
        EXPECT_NE(error.find(": ", 2), std::string::npos) << what << ": " << error;
    };
    for (std::size_t length = 0; length < sample.size(); ++length) {
        emulator::Journal read;
        handheld::Micros time = 0;
        std::string error;
        EXPECT_FALSE(emulator::ParseCheckpoint("c", sample.substr(0, length), &read, &time, &error)) << length;
        check(sample.substr(0, length), "cut at " + std::to_string(length));
    }
    for (std::size_t at = 0; at < sample.size(); ++at) {
        for (char with : {'\0', '\n', ' ', '9', 'A', '='}) {
            std::string changed = sample;
            changed[at] = with;
            check(changed, "byte " + std::to_string(at));
        }
    }
}

// ---- Runs of the program -----------------------------------------------------------

// The first line where two texts differ, with its number; empty when the
// same.
std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()) && a[i] == b[i]; ++i) {
        if (a[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    auto line_of = [start](const std::string& text) { return text.substr(start, text.find('\n', start) - start); };
    return "line " + std::to_string(line) + ": \"" + line_of(a) + "\" against \"" + line_of(b) + "\"";
}

// The outputs a run leaves in its folder that must be byte-identical.
struct RunOutputs {
    std::string screen, flash_dump, trace, state_flash;
};

RunOutputs OutputsIn(const fs::path& folder) {
    return {ReadBytes(folder / "screen.png"), ReadBytes(folder / "flash.dump"), ReadBytes(folder / "t.trace"),
            ReadBytes(folder / "state" / "flash.bin")};
}

void ExpectSameOutputs(const fs::path& made, const fs::path& reference) {
    const RunOutputs a = OutputsIn(made), b = OutputsIn(reference);
    EXPECT_FALSE(b.screen.empty());
    EXPECT_FALSE(b.trace.empty());
    EXPECT_EQ(b.flash_dump.size(), card::Flash::kImageBytes);
    EXPECT_TRUE(a.screen == b.screen) << "the screenshots differ";
    EXPECT_TRUE(a.flash_dump == b.flash_dump) << "the flash dumps differ";
    EXPECT_EQ(FirstDifference(a.trace, b.trace), "") << "the traces differ";
    EXPECT_TRUE(a.state_flash == b.state_flash) << "the state folders' flash images differ";
}

Outcome Headless(const fs::path& folder, const std::string& script, std::vector<std::string> more = {}) {
    WriteText(folder / "s.txt", script);
    std::vector<std::string> command = {ZELVO_EMULATOR_PATH, "--headless", "--state", "state", "--script", "s.txt"};
    command.insert(command.end(), more.begin(), more.end());
    // Relative paths: the run's files land in its own folder.
    std::vector<std::string> in_folder = {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()};
    in_folder.insert(in_folder.end(), command.begin(), command.end());
    return Spawn(in_folder, folder);
}

constexpr const char kOutputs[] = "screenshot screen.png\ndump-flash flash.dump\n";

struct SeekCase {
    const char* name;
    const char* with_seek;
    const char* without;
};

class SeekTest : public ::testing::TestWithParam<SeekCase> {};

// From the seek on, the run is the run that never had the forgotten part:
// the screen, the flash, the trace from the start and the state folder.
TEST_P(SeekTest, GoesOnAsTheRunWithoutTheForgottenPart) {
    const fs::path seeking = FreshFolder("seeking"), reference = FreshFolder("reference");
    Outcome a = Headless(seeking, std::string("trace t.trace\n") + GetParam().with_seek + kOutputs);
    ASSERT_EQ(a.status, 0) << a.errors;
    Outcome b = Headless(reference, std::string("trace t.trace\n") + GetParam().without + kOutputs);
    ASSERT_EQ(b.status, 0) << b.errors;
    ExpectSameOutputs(seeking, reference);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, SeekTest,
    ::testing::Values(
        SeekCase{"Back", "insert\nwait 5000\npress >\nwait 4000\nseek 2000\nwait 6000\n",
                 "insert\nwait 2000\nwait 6000\n"},
        SeekCase{"Forward", "insert\nwait 2000\nseek 8000\n", "insert\nwait 2000\nwait 6000\n"},
        // Back to after a removal that wrote the flash image back (it takes
        // 100 ms) and a station change.
        SeekCase{"BackPastARemoval",
                 "insert\nwait 2500\npress CH +\nwait 3000\nremove\nstation set UHF 23 level=20\nwait 1000\n"
                 "seek 5700\ninsert\nwait 3000\n",
                 "insert\nwait 2500\npress CH +\nwait 3000\nremove\nstation set UHF 23 level=20\nwait 100\n"
                 "insert\nwait 3000\n"},
        // Back past a wait-until that held (its time is the handheld's):
        // the reference lets the rest pass by a seek forwards.
        SeekCase{"BackPastAWaitUntil",
                 "insert\nwait-until station \"ZELVO ONE\" 5000\nwait 8000\npress CH +\nwait 1000\nseek 6000\n",
                 "insert\nwait-until station \"ZELVO ONE\" 5000\nseek 6000\n"},
        // A fault set on purpose before the time is the handheld's then too.
        SeekCase{"BackPastAFault", "insert\nwait 1000\nfault frames stop\nwait 2000\nseek 2000\nwait 1000\n",
                 "insert\nwait 1000\nfault frames stop\nwait 1000\nwait 1000\n"},
        SeekCase{"BackToTheStart", "insert\nwait 3000\npress >\nwait 1000\nseek 0\ninsert\nwait 3000\n",
                 "insert\nwait 3000\n"},
        // Breaks stop nothing in the replay and hold again after it: the
        // time break at 3000 is in the forgotten part and holds again.
        SeekCase{"BackBeforeABreak", "insert\nbreak time 3000\nwait 5000\ncontinue\nseek 2000\nwait 2000\n",
                 "insert\nwait 2000\nbreak time 3000\nwait 2000\n"},
        // An input given while a wait stood paused comes at the pause's time
        // in the replay, and the wait's rest looks at the reception where
        // the paused wait did (at 2150, 2250, ...).
        SeekCase{"BackPastAnInputWhilePaused",
                 "insert\nbreak time 2050\nwait 5000\npress CH +\ncontinue\nwait 1000\nseek 4000\nwait 2000\n",
                 "insert\nbreak time 2050\nwait 4000\npress CH +\ncontinue\nwait 2000\n"},
        // A pause inside a register access cuts a slice: the replay cuts it
        // at the same point, and the run is the one without the break.
        SeekCase{"BackPastABreakInARegisterAccess",
                 "insert\nbreak register STATUS read\nwait 3000\nunbreak 1\ncontinue\nwait 1000\nseek 2500\nwait 1500\n",
                 "insert\nwait 3000\nwait 1000\nseek 2500\nwait 1500\n"},
        // A pause inside the PLL's I2C write at a slice's last instant (1300
        // ms): the slice ends after the stopped thread's work there, live
        // and in the replay, as in the run without the break.
        SeekCase{"BackPastABreakAtASlicesLastInstant",
                 "insert\nwait-until pictures-per-second 20 5000\nbreak register I2C write\npress >\nwait 3000\n"
                 "unbreak 1\ncontinue\nwait 1000\nseek 2500\nwait 1500\n",
                 "insert\nwait-until pictures-per-second 20 5000\npress >\nwait 3000\nwait 1000\nseek 2500\nwait 1500\n"},
        // Back while a handheld thread stands in a register access: that
        // handheld is ended with its stopped thread and the paused wait's
        // rest forgotten.
        SeekCase{"BackWhilePausedInARegisterAccess",
                 "wait 1000\ninsert\nbreak register STATUS read\nwait 3000\nunbreak 1\nseek 500\ninsert\nwait 3000\n",
                 "wait 500\ninsert\nwait 3000\n"},
        // Forwards while paused: as `step`, the paused wait going on to the
        // time and standing paused there; `continue` then ends it.
        SeekCase{"ForwardWhilePaused", "insert\nbreak time 2000\nwait 5000\nseek 3000\ncontinue\nwait 1000\n",
                 "insert\nwait 5000\nwait 1000\n"}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

// With a host thread per handheld thread the thread stopped in the access
// is a host thread of its own: the seek back ends it with its handheld.
TEST(SeekWhilePaused, BackEndsAThreadStoppedOnItsOwnHostThread) {
    const fs::path seeking = FreshFolder("seeking"), reference = FreshFolder("reference");
    Outcome a = Headless(seeking,
                         std::string("trace t.trace\nwait 1000\ninsert\nbreak register STATUS read\nwait 3000\n"
                                     "query time\nunbreak 1\nseek 500\ninsert\nwait 3000\n") +
                             kOutputs,
                         {"--host-threads"});
    ASSERT_EQ(a.status, 0) << a.errors;
    EXPECT_NE(a.out.find("paused at 1000.000: register STATUS read"), std::string::npos) << a.out;
    Outcome b = Headless(reference, std::string("trace t.trace\nwait 500\ninsert\nwait 3000\n") + kOutputs);
    ASSERT_EQ(b.status, 0) << b.errors;
    ExpectSameOutputs(seeking, reference);
}

TEST(SeekCommand, RefusesATimeItCannotRead) {
    const fs::path folder = FreshFolder("run");
    Outcome outcome = Headless(folder, "seek soon\n");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.errors.find("s.txt:1: \"soon\" is not a handheld time in milliseconds"), std::string::npos)
        << outcome.errors;
}

// Minute 3 to minute 5 from a checkpoint: the same as one run to minute 5.
// Each run is several times slower under the sanitizers, whose part is the
// memory and threads of the same inputs: there the times are a tenth.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCheckpointTimeScale = 10;
#else
constexpr int kCheckpointTimeScale = 1;
#endif
std::string Waited(int ms) { return "wait " + std::to_string(ms / kCheckpointTimeScale) + "\n"; }
const std::string kToMinuteThree = "trace t.trace ioctl control reception\ninsert\n" + Waited(60000) + "press CH +\n" +
                                   Waited(100000) + "press >\n" + Waited(20000);
const std::string kMinuteThreeToFive = Waited(60000) + "press CH -\n" + Waited(60000);

TEST(FromCheckpoint, GoesOnAsTheOneRunHeadless) {
    const fs::path whole = FreshFolder("whole"), from = FreshFolder("from");
    Outcome a = Headless(whole, kToMinuteThree + "checkpoint c.txt\n" + kMinuteThreeToFive + kOutputs);
    ASSERT_EQ(a.status, 0) << a.errors;
    fs::copy_file(whole / "c.txt", from / "c.txt");
    Outcome b = Headless(from, kMinuteThreeToFive + kOutputs, {"--from", "c.txt"});
    ASSERT_EQ(b.status, 0) << b.errors;
    ExpectSameOutputs(from, whole);
}

TEST(FromCheckpoint, GoesOnAsTheOneRunInTheWindow) {
    if (!HaveXvfb()) GTEST_SKIP() << "no Xvfb";
    const fs::path whole = FreshFolder("whole"), from = FreshFolder("from");
    auto in_window = [](const fs::path& folder, const std::string& script, std::vector<std::string> more) {
        WriteText(folder / "s.txt", script);
        std::vector<std::string> command = {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string()};
        std::vector<std::string> window =
            InXvfb(folder, {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                            "SDL_AUDIODRIVER=dummy", ZELVO_EMULATOR_PATH, "--virtual", "--state", "state",
                            "--screenshots", "shots", "--script", "s.txt"});
        command.insert(command.end(), window.begin(), window.end());
        command.insert(command.end(), more.begin(), more.end());
        return Spawn(command, folder);
    };
    // The window's own Ctrl+S writes the checkpoint.
    Outcome a = in_window(whole, kToMinuteThree + "keyboard Ctrl+S\n" + kMinuteThreeToFive + kOutputs, {});
    ASSERT_EQ(a.status, 0) << a.errors;
    ASSERT_TRUE(fs::exists(whole / "shots" / "checkpoint-0001.txt")) << a.out;
    fs::copy_file(whole / "shots" / "checkpoint-0001.txt", from / "c.txt");
    // The key was held 100 ms after the checkpoint was written.
    Outcome b = in_window(from, std::string("wait 100\n") + kMinuteThreeToFive + kOutputs, {"--from", "c.txt"});
    ASSERT_EQ(b.status, 0) << b.errors;
    ExpectSameOutputs(from, whole);
}

struct RefusedFromCase {
    const char* name;
    std::function<std::string(std::string)> change;  // of a good checkpoint
    std::vector<std::string> options;
    const char* message;
};

class RefusedFrom : public ::testing::TestWithParam<RefusedFromCase> {};

TEST_P(RefusedFrom, IsRefusedAsUnusableInputSayingWhy) {
    static const std::string good = [] {
        const fs::path folder = FreshFolder("good");
        Outcome made = Headless(folder, "insert\nwait 1000\ncheckpoint c.txt\n");
        EXPECT_EQ(made.status, 0) << made.errors;
        return ReadBytes(folder / "c.txt");
    }();
    ASSERT_FALSE(good.empty());
    const fs::path folder = FreshFolder("from");
    WriteText(folder / "c.txt", GetParam().change(good));
    // A state folder of another run: a refused checkpoint leaves it as it is.
    fs::create_directories(folder / "state" / "files");
    const std::string flash(card::Flash::kImageBytes, '\x5A');
    WriteText(folder / "state" / "flash.bin", flash);
    WriteText(folder / "state" / "files" / "kept.txt", "the user's own file");
    std::vector<std::string> options = {"--from", "c.txt"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    Outcome outcome = Headless(folder, "wait 1000\n", options);
    EXPECT_EQ(outcome.status, 2) << "unusable input";
    EXPECT_NE(outcome.errors.find(GetParam().message), std::string::npos) << outcome.errors;
    EXPECT_TRUE(ReadBytes(folder / "state" / "flash.bin") == flash) << "flash.bin was changed";
    EXPECT_EQ(ReadBytes(folder / "state" / "files" / "kept.txt"), "the user's own file");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedFrom,
    ::testing::Values(
        RefusedFromCase{"Damaged", [](std::string text) { return text.substr(0, text.size() / 2); }, {},
                        "zelvo-emulator: c.txt:"},
        RefusedFromCase{"AnotherViewer", [](std::string text) { return text; }, {"--test-viewer"},
                        "zelvo-emulator: c.txt: the checkpoint was made on another start: the viewer (made with "},
        // Refused as it is read, before the state folder is touched, not
        // halfway through the replay.
        RefusedFromCase{"UnreadableInput",
                        [](std::string text) { return ReplaceLine(text, "input 0 insert", "input 0 insArt"); }, {},
                        ": \"insArt\" is not a command"},
        RefusedFromCase{"ProfileGiven", [](std::string text) { return text; }, {"--profile", "vga"},
                        "--from starts at the checkpoint's profile: not with --profile"}),
    [](const ::testing::TestParamInfo<RefusedFromCase>& info) { return std::string(info.param.name); });

// ---- A seek while a command lets time pass ----------------------------------------

// The window's seek keys come between its passes, which may be inside a
// control client's `wait`: that wait's handheld would be gone under it, so
// the seek is refused and the wait runs on undisturbed.
class SeekDuringACommand : public Scenario {};

TEST_F(SeekDuringACommand, IsRefusedAndTheCommandRunsOn) {
    Start();
    std::unique_ptr<emulator::TimeTravel> travel;
    bool tried = false, refused = false;
    std::string error;
    emulator::Runner runner(*session, [&](handheld::Micros duration) {
        session->handheld().RunFor(duration);
        if (!tried && session->handheld().Now() >= handheld::Milliseconds(500)) {
            tried = true;
            refused = !travel->Seek(handheld::Milliseconds(100), &error);
        }
    });
    travel = std::make_unique<emulator::TimeTravel>(*session, runner);
    emulator::ScriptParse script = emulator::ParseScript("insert\nwait 1000\n");
    ASSERT_TRUE(script.ok());
    for (const emulator::Command& command : script.commands) {
        std::string failed;
        ASSERT_TRUE(runner.Run(command, &failed)) << failed;
    }
    EXPECT_TRUE(tried);
    EXPECT_TRUE(refused);
    EXPECT_EQ(error, "a seek cannot run while another command lets time pass");
    EXPECT_EQ(session->handheld().Now(), handheld::Milliseconds(1000));
    // Between commands the same seek goes back.
    ASSERT_TRUE(travel->Seek(handheld::Milliseconds(100), &error)) << error;
    EXPECT_EQ(session->handheld().Now(), handheld::Milliseconds(100));
    EXPECT_TRUE(session->CardIn());
}

// ---- A recording played on another start ----------------------------------------------

class RecordingStart : public Scenario {};

TEST_F(RecordingStart, PlayedOnAnotherProfileOrStateIsTold) {
    const fs::path folder = FreshFolder("recording");
    {
        Start();
        emulator::InputRecorder recorder(*session, folder / "rec.txt", 0);
        recorder.Input("insert");
        session->InsertCard();
        session->handheld().RunFor(handheld::Milliseconds(500));
        recorder.Finish();
        session.reset();
    }
    const std::string recording = ReadBytes(folder / "rec.txt");
    // On a start like the recording's: nothing to tell.
    emulator::SessionOptions same;
    same.state = FreshFolder("same");
    Start(same);
    EXPECT_EQ(Play(recording), 0) << errors.str();
    EXPECT_EQ(errors.str().find("warning"), std::string::npos) << errors.str();
    session.reset();
    // On the vga profile and a state folder the same run has written to.
    emulator::SessionOptions other;
    other.profile = handheld::DisplayProfile::kVga;
    other.state = same.state;
    Start(other);
    Play(recording);
    const std::string told = errors.str();
    EXPECT_NE(told.find("s: warning: recorded on another start, the replay may differ: "), std::string::npos) << told;
    EXPECT_NE(told.find("the profile (recorded with qvga, here vga)"), std::string::npos) << told;
    EXPECT_NE(told.find("the state (recorded with sha256 "), std::string::npos) << told;
    EXPECT_EQ(told.find("the line-up"), std::string::npos) << told;
}

}  // namespace
