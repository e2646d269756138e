// The program as a person starts it: options, exit statuses and messages,
// the headless demonstration, and (under Xvfb, when it is installed) the
// desktop window.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <vector>

#include "emulator/png.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

Outcome Emulator(std::vector<std::string> arguments, const fs::path& folder) {
    arguments.insert(arguments.begin(), ZELVO_EMULATOR_PATH);
    return Spawn(std::move(arguments), folder);
}

struct Invocation {
    const char* label;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    const char* lineup;                  // written to @/lineup.txt when set
    const char* script;                  // written to @/script.txt when set
    int status;
    const char* message;                 // a part of stderr, or of stdout when the status is 0
};

void PrintTo(const Invocation& invocation, std::ostream* out) { *out << invocation.label; }

class ProgramInvocation : public ::testing::TestWithParam<Invocation> {};

TEST_P(ProgramInvocation, ExitsWithItsStatusAndMessage) {
    const Invocation& invocation = GetParam();
    fs::path folder = FreshFolder("run");
    if (invocation.lineup != nullptr) std::ofstream(folder / "lineup.txt") << invocation.lineup;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0) << "@/fifo: a FIFO without a writer";
    // "@" in a script or message stands for the test's folder, as in the arguments.
    auto placed = [&folder](std::string text) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.string().size())) {
            text.replace(at, 1, folder.string());
        }
        return text;
    };
    if (invocation.script != nullptr) std::ofstream(folder / "script.txt") << placed(invocation.script);
    std::vector<std::string> arguments;
    for (std::string argument : invocation.arguments) {
        arguments.push_back(placed(argument));
    }
    Outcome outcome = Emulator(arguments, folder);
    EXPECT_EQ(outcome.status, invocation.status) << outcome.errors;
    std::string message = placed(invocation.message);
    const std::string& where = invocation.status == 0 ? outcome.out : outcome.errors;
    EXPECT_NE(where.find(message), std::string::npos) << "stdout: " << outcome.out << "\nstderr: " << outcome.errors;
}

const char kGoodScript[] = "insert\nwait 2000\nscreenshot @s.png\n";
// On qvga-indirect the driver refuses the display with a box; this script expects it.
const char kRefusalExpected[] =
    "insert\nwait 2000\n"
    "expect message \"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not available!\"\n";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ProgramInvocation,
    ::testing::Values(
        Invocation{"Help", {"--help"}, nullptr, nullptr, 0, "--profile P"},
        // --keep-going runs past checks, not past a command that failed; --help says so.
        Invocation{"HelpSaysAFailedCommandEndsTheScript", {"--help"}, nullptr, nullptr, 0,
                   "exit status 1 at the end. A command that fails\n"},
        Invocation{"UnknownOption", {"--fast"}, nullptr, nullptr, 2, "unknown option \"--fast\""},
        Invocation{"UnknownProfile", {"--headless", "--profile", "xga"}, nullptr, nullptr, 2, "unknown profile \"xga\""},
        Invocation{"ProfileWithoutValue", {"--headless", "--profile"}, nullptr, nullptr, 2, "--profile needs"},
        Invocation{"HeadlessWithoutScript", {"--headless", "--state", "@/state"}, nullptr, nullptr, 2,
                   "--headless needs --script, --demo, --control or --suite"},
        // Only a regular file is a script or a line-up: a device or a FIFO
        // (which reads as empty without a writer) is refused with what it is.
        Invocation{"ScriptDevice", {"--headless", "--script", "/dev/zero"}, nullptr, nullptr, 2,
                   "/dev/zero: cannot be read: it is a character device, not a regular file"},
        Invocation{"ScriptFifo", {"--headless", "--state", "@/state", "--script", "@/fifo"}, nullptr, nullptr, 2,
                   "@/fifo: cannot be read: it is a FIFO, not a regular file"},
        Invocation{"LineupFifo",
                   {"--headless", "--state", "@/state", "--stations", "@/fifo", "--script", "@/script.txt"}, nullptr,
                   "insert\n", 2, "@/fifo: cannot be read: it is a FIFO, not a regular file"},
        Invocation{"LineupDevice", {"--stations", "/dev/null", "--list-stations"}, nullptr, nullptr, 2,
                   "/dev/null: cannot be read: it is a character device, not a regular file"},
        // Options that ask for opposite things are refused, never one of
        // them silently dropped.
        Invocation{"RealTimeAndVirtual", {"--headless", "--realtime", "--virtual", "--script", "@/none.txt"}, nullptr,
                   nullptr, 2, "--realtime and --virtual exclude each other"},
        Invocation{"ListStationsWithScript", {"--list-stations", "--script", "@/none.txt"}, nullptr, nullptr, 2,
                   "--list-stations prints the line-up and ends: it takes only --stations, not --script"},
        Invocation{"ListStationsHeadless", {"--headless", "--list-stations"}, nullptr, nullptr, 2,
                   "--list-stations prints the line-up and ends: it takes only --stations, not --headless"},
        Invocation{"ScriptIsAFolder", {"--headless", "--script", "@"}, nullptr, nullptr, 2, "cannot be read: Is a directory"},
        Invocation{"MissingScript", {"--headless", "--script", "@/none.txt"}, nullptr, nullptr, 2,
                   "@/none.txt: cannot be read: No such file or directory"},
        Invocation{"BadLineupNamesItsLine",
                   {"--headless", "--state", "@/state", "--stations", "@/lineup.txt", "--script", "@/script.txt"},
                   "# mine\nUHF S37 A 50 B/G bars\nUHF S38 B 50 PAL bars\n", "insert\n", 2,
                   "@/lineup.txt:3: unknown sound standard \"PAL\""},
        Invocation{"ScriptThatDoesNotParseIsUnusableInput",
                   {"--headless", "--state", "@/state", "--script", "@/script.txt"}, nullptr, "insert\njump 3\n", 2,
                   "@/script.txt:2: unknown command \"jump\""},
        Invocation{"FlashImageThatCannotBeWrittenAtTheEnd",
                   {"--headless", "--state", "@/state", "--script", "@/script.txt"}, nullptr,
                   "insert\nwait 1000\nfiles @/state/flash.bin.new\n", 1,
                   "cannot write the flash image @/state/flash.bin: Is a directory"},
        Invocation{"FailingCommandNamesItsLine",
                   {"--headless", "--state", "@/state", "--script", "@/script.txt"}, nullptr,
                   "insert\nwait 100\nremove\nremove\n", 1, "@/script.txt:4: the card is out already"},
        Invocation{"GoodScriptWithLineupAndProfile",
                   {"--headless", "--state", "@/state", "--stations", "@/lineup.txt", "--profile", "vga", "--script",
                    "@/script.txt"},
                   "UHF S37 A 50 B/G bars\n", "insert\nwait 1000\n", 0, ""},
        Invocation{"RefusedProfileReportsTheMessageBox",
                   {"--headless", "--state", "@/state", "--profile", "qvga-indirect", "--script", "@/script.txt"},
                   nullptr, kRefusalExpected, 0, "message box Carvex driver: "},
        // The same box that no check expects: the insertion did not bring TV up.
        Invocation{"RefusedProfileUncheckedFailsTheInsertion",
                   {"--headless", "--state", "@/state", "--profile", "qvga-indirect", "--script", "@/script.txt"},
                   nullptr, "insert\nwait 2000\n", 1,
                   "@/script.txt:1: the insertion failed: \"Carvex driver\" \"This is a WM2003SE machine but direct "
                   "video buffer is not available!\" was shown at "},
        Invocation{"HeadlessSaysTheBoxWasAnsweredForTheUser",
                   {"--headless", "--state=@/state", "--profile=qvga-indirect", "--answer=cancel", "--reading-time=250",
                    "--script=@/script.txt"},
                   nullptr, kRefusalExpected, 0, "(answered Cancel automatically after 250 ms)"},
        Invocation{"AnswerUnknown", {"--answer", "maybe"}, nullptr, nullptr, 2, "--answer needs ok, cancel, yes or no"},
        Invocation{"ReadingTimeNotANumber", {"--reading-time", "-5"}, nullptr, nullptr, 2, "--reading-time needs"},
        Invocation{"EqualsFormsOfValues",
                   {"--headless", "--state=@/state", "--stations=@/lineup.txt", "--script=@/script.txt"},
                   "UHF S37 A 50 B/G bars\nUHF S37 B 50 B/G bars\n", "insert\n", 2,
                   "@/lineup.txt:2: channel S37 of UHF has a station already, on line 1"},
        Invocation{"EqualsWithoutValue", {"--state="}, nullptr, nullptr, 2, "--state needs a folder"},
        Invocation{"FlagWithValue", {"--headless=yes"}, nullptr, nullptr, 2, "--headless takes no value"},
        Invocation{"SendWithoutACommand", {"--send", "@/socket"}, nullptr, nullptr, 2,
                   "--send needs a socket path and at least one command"},
        // Each option in a run mode that does not allow it, refused before
        // anything is read or started.
        Invocation{"ScriptWithDemonstration", {"--script", "@/none.txt", "--demo", "@/shots"}, nullptr, nullptr, 2,
                   "--script and --demo exclude each other"},
        Invocation{"WindowShotWithDemonstration", {"--demo", "@/shots", "--window-shot", "@/w.png"}, nullptr, nullptr, 2,
                   "--window-shot needs the window; it cannot go with --headless"},
        Invocation{"WindowShotWithoutScript", {"--window-shot", "@/w.png"}, nullptr, nullptr, 2,
                   "--window-shot needs --script"},
        Invocation{"ControlInTheWindowWithScript", {"--control", "@/socket", "--script", "@/none.txt"}, nullptr, nullptr,
                   2, "--control in the window takes no --script"},
        Invocation{"ControlWithDemonstration", {"--demo", "@/shots", "--control", "@/socket"}, nullptr, nullptr, 2,
                   "--control and --demo exclude each other"},
        Invocation{"RecordHeadless", {"--headless", "--control", "@/socket", "--record", "@/r.txt"}, nullptr, nullptr,
                   2, "--record records a person's inputs in the window: not with --headless or --script"},
        Invocation{"RecordWithScript", {"--script", "@/none.txt", "--record", "@/r.txt"}, nullptr, nullptr, 2,
                   "--record records a person's inputs in the window: not with --headless or --script"},
        Invocation{"WindowShotWithHeadlessIsRefused",
                   {"--headless", "--state", "@/state", "--script", "@/script.txt", "--window-shot", "@/w.png"},
                   nullptr, "insert\n", 2, "--window-shot needs the window; it cannot go with --headless"},
        Invocation{"MissingViewerGivesTheLoadersReason",
                   {"--headless", "--state", "@/state", "--viewer", "@/none.so", "--script", "@/script.txt"}, nullptr,
                   "insert\n", 2, "the viewer @/none.so cannot be loaded: @/none.so: cannot open shared object file"},
        Invocation{"ViewerThatIsNoLibrary",
                   {"--headless", "--state", "@/state", "--viewer", "@/script.txt", "--script", "@/script.txt"},
                   nullptr, "insert\n", 2, "the viewer @/script.txt cannot be loaded: "},
        Invocation{"DamagedViewerResourcesGiveTheParsersReason",
                   {"--headless", "--state", "@/state", "--viewer-resources", "@/lineup.txt", "--script",
                    "@/script.txt"},
                   "not a resource file at all", "insert\n", 2, "the viewer's resources @/lineup.txt are damaged: "},
        Invocation{"MissingViewerResources",
                   {"--headless", "--state", "@/state", "--viewer-resources", "@/none.res", "--script", "@/script.txt"},
                   nullptr, "insert\n", 2,
                   "the viewer's resources @/none.res cannot be read: No such file or directory"},
        Invocation{"HelpNamesTheCardKeysAndTheSlot", {"--help"}, nullptr, nullptr, 0,
                   "M or F2: the card's key (mute), held\n  F3: the card out, or back in\n"},
        Invocation{"HelpListsEveryPanelKey", {"--help"}, nullptr, nullptr, 0,
                   "  Up: CH + (channel up)\n  Down: CH - (channel down)\n  Right: F ++ (fine tuning up)\n"
                   "  Left: F -- (fine tuning down)\n  Page Up: > (next station)\n  Page Down: < (previous station)\n"
                   "  S: PAL Sound (sound standard)\n  V: VHF/UHF (band)\n  B: Bookmark (bookmarks)\n"
                   "  I: TV/AV-IN (tuner or external input)\n  L: Landscape (landscape)\n  Q: Quality (quality)\n"},
        Invocation{"ListStationsOfAFile", {"--stations", "@/lineup.txt", "--list-stations"},
                   "VHF-HIGH E5 \"RIVER TV\" 60 I bars offset=-250\n", nullptr, 0,
                   "VHF-HIGH E5 \"RIVER TV\" 60 I bars offset=-250\n"},
        Invocation{"ListStationsBuiltIn", {"--list-stations"}, nullptr, nullptr, 0, "UHF S37 \"ZELVO ONE\" 50 B/G"},
        // A suite plays its own scripts headless on their own state folders,
        // and keeps its reports; --jobs means nothing without it.
        Invocation{"SuiteWithoutReport", {"--headless", "--suite", "@"}, nullptr, nullptr, 2,
                   "--suite needs --report DIR"},
        Invocation{"SuiteWithScript", {"--headless", "--suite", "@", "--report", "@/r", "--script", "@/script.txt"},
                   nullptr, kGoodScript, 2, "--suite plays its own scripts on their own state: not with --script"},
        Invocation{"SuiteWithState", {"--headless", "--suite", "@", "--report", "@/r", "--state", "@/state"}, nullptr,
                   nullptr, 2, "not with --state"},
        Invocation{"SuiteInTheWindow", {"--suite", "@", "--report", "@/r"}, nullptr, nullptr, 2,
                   "--suite plays its scripts headless: it needs --headless"},
        Invocation{"SuiteOfNoFolder", {"--headless", "--suite", "@/none", "--report", "@/r"}, nullptr, nullptr, 2,
                   "@/none is not a folder"},
        Invocation{"SuiteOfAFolderWithoutScripts",
                   {"--headless", "--suite", TVT_SOURCE_FOLDER "/tests/scenarios/pictures", "--report", "@/r"}, nullptr,
                   nullptr, 2, "tests/scenarios/pictures holds no script (NAME.txt)"},
        Invocation{"JobsWithoutSuite", {"--headless", "--script", "@/script.txt", "--jobs", "2"}, nullptr, kGoodScript,
                   2, "--jobs goes with --suite"},
        Invocation{"NoJobs", {"--headless", "--suite", "@", "--report", "@/r", "--jobs", "0"}, nullptr, nullptr, 2,
                   "--jobs needs a number of processes, 1 to 256"},
        // A report that cannot be written fails a run that passed.
        Invocation{"ReportWhereAFileIs", {"--headless", "--state", "@/state", "--script", "@/script.txt",
                                          "--report", "@/fifo"},
                   nullptr, kGoodScript, 1, "cannot make @/fifo"},
        Invocation{"JunitWhereAFolderIs", {"--headless", "--state", "@/state", "--script", "@/script.txt",
                                           "--junit", "@"},
                   nullptr, kGoodScript, 1, "cannot write @"},
        // A FIFO is refused, never opened: opening one to write would wait
        // for a reader that never comes.
        Invocation{"JunitAtAFifo", {"--headless", "--state", "@/state", "--script", "@/script.txt",
                                    "--junit", "@/fifo"},
                   nullptr, kGoodScript, 1, "cannot write @/fifo: it is a FIFO, not a regular file"}),
    [](const ::testing::TestParamInfo<Invocation>& info) { return std::string(info.param.label); });

TEST(Program, AnEmptyLineupIsNamedOnStart) {
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "lineup.txt") << "# nothing on air\n";
    std::ofstream(folder / "script.txt") << "insert\nwait 500\n";
    Outcome outcome = Emulator({"--headless", "--state", (folder / "state").string(), "--stations",
                                (folder / "lineup.txt").string(), "--script", (folder / "script.txt").string()},
                               folder);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_NE(outcome.errors.find((folder / "lineup.txt").string() + " holds no station: every channel shows snow"),
              std::string::npos)
        << outcome.errors;
}

// Two processes, so the host addresses differ: the outputs must not.
TEST(Program, TheSameScriptInTwoRunsGivesTheSameBytes) {
    std::string outputs[2][2];
    for (int run = 0; run < 2; ++run) {
        fs::path folder = FreshFolder("run" + std::to_string(run));
        std::ofstream(folder / "script.txt") << "trace t.txt\ninsert\nwait 2000\nkey down\nwait 100\nkey up\n"
                                                "wait 1600\nscreenshot s.png\nremove\n";
        // The script's relative paths are the working folder's: run there.
        Outcome outcome = Spawn({"sh", "-c", "cd \"$0\" && exec \"$1\" --headless --state state --script script.txt",
                                 folder.string(), ZELVO_EMULATOR_PATH},
                                folder);
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        outputs[run][0] = ReadBytes(folder / "t.txt");
        outputs[run][1] = ReadBytes(folder / "s.png");
    }
    EXPECT_GT(outputs[0][0].size(), 1000u);
    EXPECT_TRUE(outputs[0][0] == outputs[1][0]) << "traces differ";
    EXPECT_GT(outputs[0][1].size(), 100u);
    EXPECT_TRUE(outputs[0][1] == outputs[1][1]) << "screenshots differ";
}

// A failed check from the command line: the line, the picture beside the
// script, and with --keep-going every failed check before status 1.
TEST(Program, AFailedCheckLeavesTheScreenBesideTheScriptAndKeepGoingReportsEach) {
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "story.txt") << "insert\nwait 1000\nexpect card out\nexpect tuned 1\nremove\n";
    Outcome stopped = Emulator({"--headless", "--state", (folder / "state").string(), "--script",
                                (folder / "story.txt").string()},
                               folder);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.errors, (folder / "story.txt").string() + ":3: expected card out, got in\n" +
                                  (folder / "story.txt").string() + ":3: the screen is in " +
                                  (folder / "story").string() + ".failure.png\n");
    int width = 0, height = 0;
    std::vector<std::uint8_t> picture;
    EXPECT_TRUE(emulator::ReadPng(folder / "story.failure.png", &width, &height, &picture));
    EXPECT_EQ(width, 240);

    Outcome kept = Emulator({"--headless", "--keep-going", "--state", (folder / "state2").string(),
                             "--failure-folder", (folder / "pictures").string(), "--script",
                             (folder / "story.txt").string()},
                            folder);
    EXPECT_EQ(kept.status, 1);
    EXPECT_NE(kept.errors.find("story.txt:3: expected card out, got in\n"), std::string::npos) << kept.errors;
    EXPECT_NE(kept.errors.find("story.txt:4: expected tuned 1, got 431250\n"), std::string::npos) << kept.errors;
    EXPECT_NE(kept.errors.find("story.txt: 2 checks failed\n"), std::string::npos) << kept.errors;
    EXPECT_TRUE(fs::exists(folder / "pictures" / "story.failure.png"));
    EXPECT_TRUE(fs::exists(folder / "pictures" / "story.4.failure.png"));
}

TEST(Program, TheDemonstrationWritesItsScreenshotsToTheFolderItNames) {
    fs::path folder = FreshFolder("run");
    Outcome outcome = Emulator({"--demo", (folder / "shots").string(), "--state", (folder / "state").string()}, folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_NE(outcome.out.find("screenshots written to " + (folder / "shots").string()), std::string::npos);
    std::size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(folder / "shots")) pictures += entry.path().extension() == ".png";
    EXPECT_EQ(pictures, 12u);  // five of the card and sound, seven of reception
    EXPECT_TRUE(fs::exists(folder / "state" / "flash.bin"));
    // The mistuned colour bars are grainy, the fine-tuned ones clean: count
    // the pixels of a band of rows that differ from the pixel below them.
    auto grain = [&](const char* name) {
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgb;
        if (!emulator::ReadPng(folder / "shots" / name, &width, &height, &rgb) || width != 240) return -1;
        int differing = 0;
        for (int y = 100; y < 140; ++y) {
            for (int x = 0; x < width; ++x) {
                std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
                differing += rgb[at] != rgb[at + width * 3] || rgb[at + 1] != rgb[at + 1 + width * 3];
            }
        }
        return differing;
    };
    EXPECT_GT(grain("06-mistuned.png"), 240 * 40 / 2);
    EXPECT_EQ(grain("07-fine-tuned.png"), 0);
    EXPECT_GT(grain("08-weak-station.png"), 240 * 40 / 2);
}

TEST(Program, WithoutADisplayTheWindowIsRefusedWithAMessage) {
    fs::path folder = FreshFolder("run");
    std::vector<std::string> arguments = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", ZELVO_EMULATOR_PATH,
                                          "--state", (folder / "state").string()};
    Outcome outcome = Spawn(arguments, folder);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.errors.find("no window can be opened"), std::string::npos) << outcome.errors;
    // And how to see it all the same.
    EXPECT_NE(outcome.errors.find("xvfb-run -a zelvo-emulator"), std::string::npos) << outcome.errors;
}

// A report only reads: the same script on a fresh state folder plays,
// prints and writes byte for byte the same with --report and --junit as
// without them, a failed check and its pictures included.
TEST(Report, ARunWithAReportPlaysAsOneWithout) {
    const char script[] =
        "insert\nwait-until pictures-per-second 20 5000\ntrace out/all.txt\nvcd out/lines.vcd\nscreenshot out/a.png\n"
        "press >\nexpect station \"NORDLICHT\"\nwait-until station \"NORDLICHT\" 10000\nkey down\nwait 300\n"
        "key up\nwait 2000\nexpect mute on\ndump-flash out/flash.bin\nremove\n";
    struct Played {
        Outcome outcome;
        fs::path folder;
    };
    auto play = [&](const char* name, std::vector<std::string> extra) {
        Played played{{}, FreshFolder(name)};
        std::ofstream(played.folder / "script.txt") << script;
        // In the run's own folder, so that both print the same relative paths.
        std::vector<std::string> arguments = {"env", "-C", played.folder.string(), ZELVO_EMULATOR_PATH, "--headless",
                                              "--keep-going", "--state", "state",
                                              "--failure-folder", "failures", "--script", "script.txt"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        played.outcome = Spawn(arguments, played.folder);
        return played;
    };
    const Played plain = play("plain", {});
    const Played reported = play("reported", {"--report", "report", "--junit", "junit.xml"});
    EXPECT_EQ(plain.outcome.status, 1) << plain.outcome.errors;
    EXPECT_EQ(reported.outcome.status, plain.outcome.status);
    EXPECT_EQ(reported.outcome.out, plain.outcome.out);
    EXPECT_EQ(reported.outcome.errors, plain.outcome.errors);
    EXPECT_NE(plain.outcome.errors.find("script.txt:7: expected station \"NORDLICHT\""), std::string::npos);
    for (const char* file : {"out/all.txt", "out/lines.vcd", "out/a.png", "out/flash.bin", "state/flash.bin",
                             "failures/script.failure.png"}) {
        ASSERT_TRUE(fs::exists(plain.folder / file)) << file;
        EXPECT_EQ(ReadBytes(reported.folder / file), ReadBytes(plain.folder / file)) << file;
    }
    EXPECT_TRUE(fs::exists(reported.folder / "report" / "index.html"));
    EXPECT_TRUE(fs::exists(reported.folder / "junit.xml"));
    EXPECT_FALSE(fs::exists(plain.folder / "report"));
}

// The window's script leaves its report too, telling that it ran in the window.
TEST(Report, TheWindowsScriptLeavesAReport) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "script.txt") << "insert\nwait-until pictures-per-second 20 5000\nexpect card in\n"
                                            "expect station \"NORDLICHT\"\n";
    Outcome outcome =
        Spawn(InXvfb(folder,
                     {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                      "SDL_AUDIODRIVER=dummy", ZELVO_EMULATOR_PATH, "--virtual", "--keep-going", "--state",
                      (folder / "state").string(), "--script", (folder / "script.txt").string(), "--report",
                      (folder / "report").string()}),
              folder);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    const std::string page = ReadBytes(folder / "report" / "index.html");
    EXPECT_NE(page.find("<tr><th>run</th><td>window</td></tr>"), std::string::npos) << page;
    EXPECT_NE(page.find("checks held: 2</span><span id=\"checks-failed\">checks failed: 1"), std::string::npos);
    EXPECT_NE(page.find("<tr class=\"failed check\" id=\"line-4\">"), std::string::npos);
    EXPECT_NE(page.find("<figure class=\"screen\">"), std::string::npos) << "the failed check's screen";
}

// A real window on a virtual X server: the script plays in it, then the
// window is saved. The screen part, scaled twice, holds the handheld's
// screen; the panel beside it is the emulator's own.
TEST(Program, TheWindowShowsTheScreenUnderXvfb) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    // Channel up, then the bookmark list; the window ends showing the dialog.
    std::ofstream(folder / "script.txt") << "insert\nwait 2500\ntap 212 257\nwait 1000\nscreenshot "
                                         << (folder / "channel.png").string() << "\ntap 116 277\nwait 1000\nscreenshot "
                                         << (folder / "screen.png").string() << "\n";
    // X11 and its libraries keep allocations until exit; the leak checker of
    // a sanitizer build would report those, not ours. Mesa's driver threads,
    // not built with the sanitizers, are suppressed by name.
    Outcome outcome =
        Spawn(InXvfb(folder,
                     {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                      "SDL_AUDIODRIVER=dummy", ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string(),
                      "--script", (folder / "script.txt").string(), "--window-shot", (folder / "window.png").string()}),
              folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    int width = 0, height = 0, screen_width = 0, screen_height = 0;
    std::vector<std::uint8_t> window, screen;
    ASSERT_TRUE(emulator::ReadPng(folder / "window.png", &width, &height, &window));
    ASSERT_TRUE(emulator::ReadPng(folder / "screen.png", &screen_width, &screen_height, &screen));
    ASSERT_EQ(width, 240 * 2 + 230);
    ASSERT_EQ(height, 640);
    ASSERT_EQ(screen_width, 240);
    std::size_t same = 0, compared = 0, lit = 0;
    for (int y = 0; y < 320; y += 3) {
        for (int x = 0; x < 240; x += 3) {
            const std::uint8_t* a = &screen[(static_cast<std::size_t>(y) * 240 + x) * 3];
            const std::uint8_t* b = &window[(static_cast<std::size_t>(y) * 2 * width + x * 2) * 3];
            // The window's pixel format may widen RGB565 a little differently.
            same += std::abs(a[0] - b[0]) <= 8 && std::abs(a[1] - b[1]) <= 8 && std::abs(a[2] - b[2]) <= 8;
            lit += b[0] + b[1] + b[2] > 60;
            ++compared;
        }
    }
    EXPECT_GT(same, compared * 95 / 100);
    EXPECT_GT(lit, compared / 4);  // the picture is on screen, not a black window
    // The taps reached the viewer: the bookmark list covers the channel's picture.
    int channel_width = 0, channel_height = 0;
    std::vector<std::uint8_t> channel;
    ASSERT_TRUE(emulator::ReadPng(folder / "channel.png", &channel_width, &channel_height, &channel));
    ASSERT_EQ(channel.size(), screen.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < channel.size(); i += 3) changed += channel[i] != screen[i];
    EXPECT_GT(changed, channel.size() / 3 / 4);
}

// The panel's signal meter under Xvfb: a bar across the panel below the
// signal line, filled in proportion to the reception quality, green when
// clean and amber when noisy.
TEST(Program, ThePanelsMeterFillsWithTheReceptionQuality) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    struct Case {
        const char* level;
        bool half_filled;
        std::uint8_t green;  // the bar's green channel where it is filled
    };
    for (const Case& c : {Case{"level=45", true, 0xA0}, Case{"level=70", false, 0xC0}}) {
        SCOPED_TRACE(c.level);
        fs::path folder = FreshFolder(c.level);
        std::ofstream(folder / "lineup.txt") << "UHF S37 HERE 50 B/G bars " << c.level << "\n";
        std::ofstream(folder / "script.txt") << "insert\nwait 3000\n";
        Outcome outcome = Spawn(
            InXvfb(folder, {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                            "SDL_AUDIODRIVER=dummy", ZELVO_EMULATOR_PATH, "--virtual", "--state",
                            (folder / "state").string(), "--stations", (folder / "lineup.txt").string(), "--script",
                            (folder / "script.txt").string(), "--window-shot", (folder / "window.png").string()}),
            folder);
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        int width = 0, height = 0;
        std::vector<std::uint8_t> window;
        ASSERT_TRUE(emulator::ReadPng(folder / "window.png", &width, &height, &window));
        // The panel starts right of the doubled screen; the bar runs from 10
        // pixels into it across 210 pixels, at the height of row 175.
        auto pixel = [&](int x, int y) { return &window[(static_cast<std::size_t>(y) * width + x) * 3]; };
        const int left = 240 * 2 + 10, y = 175;
        EXPECT_NEAR(pixel(left + 20, y)[1], c.green, 8);       // filled at its start
        EXPECT_NEAR(pixel(left + 200, y)[1], c.half_filled ? 0x40 : c.green, 8);  // and at its end only when clean
    }
}

}  // namespace
