// Scenarios on the whole handheld, in-process: start-up and the first-paint
// initialisation, the state folder across runs, each profile, the card key
// and mute, removal and reinsertion, a line-up of one's own, the traces'
// formats, failing commands, and the same script giving the same bytes.
#include <gtest/gtest.h>

#include <link.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "emulator/lineup.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

namespace fs = std::filesystem;

// Tells how many lines hold `part` at least once: a line with two occurrences still adds 1, since
// the result of the comparison is added as 0 or 1. Empty text has no lines and gives 0, so a trace
// file that could not be read also counts as 0.
std::size_t CountLines(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
    return count;
}

TEST_F(Scenario, FirstPaintInitialisesAnErasedCardAndLaterRunsFindTheTableIntact) {
    // The trace goes into the test's own folder, beside the state folder and not in it, so the
    // second run starts from nothing but what the first session left there.
    fs::path folder = FreshFolder("state");
    fs::path trace = folder.parent_path() / "first.txt";
    emulator::SessionOptions options;
    // The state has to be named here. With an empty one, Start calls FreshFolder("state") each
    // time, and that would delete the image the second half of the test depends on.
    options.state = folder;
    Start(options);
    ASSERT_EQ(Play("trace " + trace.string() + " ioctl\ninsert\nwait 3000\n"), 0) << errors.str();
    EXPECT_TRUE(session->handheld().DevicePresent("TVT1:"));
    // The viewer's init request at its first paint programs the colour table.
    EXPECT_EQ(ReadBytes(trace).rfind("0.000 ioctl 0 in=- out=- result=TRUE\n", 0), 0u) << ReadBytes(trace);
    EXPECT_GT(session->card().flash().counters().word_programs, 0u);
    EXPECT_NE(session->card().control() & card::kCapture, 0);
    // 29 is the screen row where the picture begins. PictureShown fails when no frame was
    // captured, so this also shows that capture has really run.
    EXPECT_TRUE(PictureShown(29));
    session.reset();  // the end of the run writes the image back
    ASSERT_TRUE(fs::exists(folder / "flash.bin"));
    EXPECT_EQ(fs::file_size(folder / "flash.bin"), 131072u);

    // The same options give the same folder, now holding flash.bin. With the table found intact
    // the card must see neither a program nor an erase, yet the picture must come out as before.
    Start(options);
    ASSERT_EQ(Play("insert\nwait 3000\n"), 0) << errors.str();
    EXPECT_EQ(session->card().flash().counters().word_programs, 0u);
    EXPECT_EQ(session->card().flash().counters().block_erases, 0u);
    EXPECT_TRUE(PictureShown(29));
}

// One row of the profile table. The sizes are checked against the PNG header, and a negative
// picture_top selects the branch that expects a refusal, where scale plays no part.
struct Profile {
    const char* name;
    handheld::DisplayProfile profile;
    int width, height;
    int picture_top;  // -1: the driver refuses the profile
    int scale;        // screen pixels per frame pixel
};

// GoogleTest finds this overload through the argument's namespace and prints the name as the
// parameter's value. Without it a failure would show the struct as raw bytes.
void PrintTo(const Profile& profile, std::ostream* out) { *out << profile.name; }

class ScenarioProfile : public Scenario, public ::testing::WithParamInterface<Profile> {};

// Both outcomes go through the same PNG checks, so a refused insertion must still leave a
// full-size screenshot, although the status is 1. What differs is the message boxes, the count of
// captured frames and what is on the screen.
TEST_P(ScenarioProfile, ScreenshotHasTheProfileSizeAndThePictureIsWhereTheGeometrySays) {
    const Profile& profile = GetParam();
    emulator::SessionOptions options;
    options.profile = profile.profile;
    Start(options);
    fs::path shot = FreshFolder("out") / "screen.png";
    const int status = Play("insert\nwait 4000\nscreenshot " + shot.string() + "\n");
    if (profile.picture_top < 0) {
        // The refusal's box, which the script does not expect, fails the insertion.
        EXPECT_EQ(status, 1);
        // The search is for a part of the text because the message goes on after "was shown at ",
        // and that remainder is not fixed here.
        EXPECT_NE(errors.str().find("s:1: the insertion failed: \"Carvex driver\" \"This is a WM2003SE machine but "
                                    "direct video buffer is not available!\" was shown at "),
                  std::string::npos)
            << errors.str();
    } else {
        ASSERT_EQ(status, 0) << errors.str();
    }
    std::string png = ReadBytes(shot);
    // A PNG has an 8-byte signature, then the header chunk's 4-byte length and 4-byte type, then
    // width at 16 and height at 20. The last byte read below is number 23, so fewer than 24 bytes
    // must stop the test here.
    ASSERT_GE(png.size(), 24u);
    // PNG numbers are big-endian. Each byte becomes unsigned first, because a plain char may be
    // signed: the width 240 is 00 00 00 F0, and F0 taken as -16 would set all the upper bits. The
    // height 320 is 00 00 01 40, which gives 256 + 64.
    auto be32 = [&](std::size_t at) {
        return static_cast<int>(static_cast<unsigned char>(png[at]) << 24 | static_cast<unsigned char>(png[at + 1]) << 16 |
                                static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]));
    };
    // The signature's first byte is not a letter, so the comparison takes bytes 1 to 3.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(be32(16), profile.width);
    EXPECT_EQ(be32(20), profile.height);
    const auto& boxes = session->handheld().MessageBoxes();
    if (profile.picture_top < 0) {
        // Stops the test unless there is exactly one box, as boxes[0] is read next.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, u"Carvex driver");
        EXPECT_NE(out.str().find("message box Carvex driver: "), std::string::npos) << out.str();
        EXPECT_EQ(session->card().frames_captured(), 0u);
        // No picture anywhere: the screen is one colour.
        const std::uint16_t background = session->handheld().PixelAt(0, 0);
        // Every fourth pixel each way is compared with the corner's. ASSERT ends the test at the
        // first difference instead of reporting thousands of them.
        for (int y = 0; y < profile.height; y += 4) {
            for (int x = 0; x < profile.width; x += 4) {
                ASSERT_EQ(session->handheld().PixelAt(x, y), background) << x << "," << y;
            }
        }
    } else {
        EXPECT_TRUE(boxes.empty());
        EXPECT_GT(session->card().frames_captured(), 0u);
        // PictureShown reads the bottom right screen pixel of each block. With top 59 and scale 2,
        // frame pixel 5,7 is looked for at x = 5 * 2 + 1 = 11 and y = 59 + 7 * 2 + 1 = 74.
        EXPECT_TRUE(PictureShown(profile.picture_top, profile.scale));
    }
}

// The VGA picture starts at row 59, which is not twice the 29 of QVGA, so each profile states its
// own top and it cannot be worked out from the scale.
INSTANTIATE_TEST_SUITE_P(Profiles, ScenarioProfile,
                         ::testing::Values(Profile{"qvga", handheld::DisplayProfile::kQvga, 240, 320, 29, 1},
                                           Profile{"vga", handheld::DisplayProfile::kVga, 480, 640, 59, 2},
                                           Profile{"qvga_indirect", handheld::DisplayProfile::kQvgaIndirect, 240, 320,
                                                   -1, 1}),
                         [](const ::testing::TestParamInfo<Profile>& info) { return std::string(info.param.name); });

// One press and release must set the mute bit and a second must clear it. Both scripts play on the
// same session, so the second starts in the state the first left.
TEST_F(Scenario, TheCardKeyMutesAndUnmutesAndTheViewerSeesIt) {
    Start();
    fs::path trace = FreshFolder("out") / "mute.txt";
    // The trace is opened after the two seconds of start-up, so its lines come from the key press
    // and what follows, not from the initialisation.
    ASSERT_EQ(Play("insert\nwait 2000\ntrace " + trace.string() +
                   " ioctl control\nkey down\nwait 100\nkey up\nwait 1500\n"),
              0)
        << errors.str();
    EXPECT_NE(session->card().control() & card::kMute, 0);
    std::string muted = ReadBytes(trace);
    // Exactly one ioctl 9 may report 01. Calls that return another byte do not contain this text
    // and are not counted.
    EXPECT_EQ(CountLines(muted, "ioctl 9 in=- out=01 result=TRUE"), 1u) << muted;
    EXPECT_GE(CountLines(muted, " control "), 1u);
    ASSERT_EQ(Play("key down\nwait 100\nkey up\nwait 1500\n"), 0) << errors.str();
    EXPECT_EQ(session->card().control() & card::kMute, 0);
}

// Follows one session through insertion, removal and a second insertion. The middle step must
// leave no device, window or module, and the last must bring back a live picture.
TEST_F(Scenario, RemovalClosesTheViewerAndReinsertionBringsItBack) {
    Start();
    ASSERT_EQ(Play("insert\nwait 2000\n"), 0) << errors.str();
    // This reference stays good across the Play calls because none of these scripts seeks back,
    // which would make a new handheld.
    handheld::Handheld& hh = session->handheld();
    // Makes sure there are windows to close, as otherwise the zero expected after the removal
    // would prove nothing.
    ASSERT_GT(hh.LiveWindows(), 0u);
    ASSERT_EQ(Play("remove\nwait 500\n"), 0) << errors.str();
    EXPECT_FALSE(hh.DevicePresent("TVT1:"));
    EXPECT_EQ(hh.LiveWindows(), 0u);
    EXPECT_EQ(hh.LoadedModules(), 0u);
    // Taken while the card is out. The card object and its count outlive the removal, so a higher
    // number later can come only from frames captured after this point.
    const std::uint64_t frames = session->card().frames_captured();
    ASSERT_EQ(Play("wait 500\ninsert\nwait 2000\n"), 0) << errors.str();
    EXPECT_TRUE(hh.DevicePresent("TVT1:"));
    EXPECT_GT(hh.LiveWindows(), 0u);
    EXPECT_GT(session->card().frames_captured(), frames);
    EXPECT_TRUE(PictureShown(29));
}

TEST_F(Scenario, ALineUpOfOnesOwnIsWhatTheCardReceives) {
    // The line-up has a single station, so the card can receive this one or none. Its name is
    // quoted because it contains a space.
    emulator::LineupResult lineup = emulator::ParseLineup("UHF S37 \"PLAIN RED\" 50 I solid:F00000\n");
    ASSERT_TRUE(lineup.ok()) << lineup.error;
    emulator::SessionOptions options;
    options.stations = lineup.stations;
    Start(options);
    ASSERT_EQ(Play("insert\nwait 3000\n"), 0) << errors.str();
    card::Reception reception = session->card().TunerReception();
    // A null station means nothing is received, and the name is read through the pointer on the
    // next line.
    ASSERT_NE(reception.station, nullptr);
    EXPECT_EQ(reception.station->name, "PLAIN RED");
    // A solid red picture through the colour table: red dominates the centre.
    std::uint16_t pixel = session->handheld().PixelAt(120, 29 + 90);
    // Screen pixels are 5-6-5: the shift leaves red and the mask below leaves blue, each from 0 to
    // 31. The station's red F0 is 240, or 30 in five bits, so asking for more than 20 leaves room
    // for what the colour conversion changes.
    EXPECT_GT(pixel >> 11, 20) << std::hex << pixel;
    EXPECT_LT(pixel & 0x1F, 8) << std::hex << pixel;
}

// A trace command without kinds writes them all. Each line must match one of the six formats from
// end to end, so a stray character at either end fails the test as well.
TEST_F(Scenario, TraceLinesHaveTheirFormatsAndFilesAreCopied) {
    Start();
    fs::path out_folder = FreshFolder("out");
    fs::path trace = out_folder / "all.txt";
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the script copies it.
    std::ofstream(session->handheld().FileRoot() / "note.txt") << "kept";
    ASSERT_EQ(Play("trace " + trace.string() + "\ninsert\nwait 2000\nfiles " + (out_folder / "copy").string() + "\n"),
              0)
        << errors.str();
    EXPECT_EQ(ReadBytes(out_folder / "copy" / "note.txt"), "kept");
    // The order matters, as the position of a format is its index in `seen`. In the i2c formats
    // the last digit of the address byte carries the direction: even for a write, such as 84, and
    // odd for a read, such as 85.
    const std::regex formats[] = {
        std::regex(R"(\d+\.\d{3} ioctl \d+ in=(-|([0-9A-F]{2})+) out=(-|([0-9A-F]{2})+) result=(TRUE|FALSE))"),
        std::regex(R"(\d+\.\d{3} i2c W [0-9A-F][02468ACE]( [0-9A-F]{2})*)"),
        std::regex(R"(\d+\.\d{3} i2c R [0-9A-F][13579BDF] ->( [0-9A-F]{2})*)"),
        std::regex(R"(\d+\.\d{3} control [0-9A-F]{4})"),
        std::regex(R"(\d+\.\d{3} call [A-Za-z].*)"),
        std::regex(R"(\d+\.\d{3} reception (none|"[^"]+" level=\d+ quality=\d+ picture=(locked|tearing|rolling|snow)( ghost=\d+)?))"),
    };
    std::size_t seen[6] = {};
    std::istringstream lines(ReadBytes(trace));
    for (std::string line; std::getline(lines, line);) {
        bool matched = false;
        // The search ends at the first format that fits, so a line is counted once.
        for (std::size_t i = 0; i < 6 && !matched; ++i) {
            if (std::regex_match(line, formats[i])) {
                ++seen[i];
                matched = true;
            }
        }
        ASSERT_TRUE(matched) << line;
    }
    // Reads come with tuning; the start-up only writes.
    for (std::size_t i : {0, 1, 3, 4, 5}) EXPECT_GT(seen[i], 0u) << "format " << i;
}

// Lines of a trace file, and how many of them are of `kind` ("i2c", "ioctl", ...).
struct TraceLines {
    std::size_t all = 0, of_kind = 0;
};
// Blank lines count in `all` too, so one would make the two totals differ. A file that cannot be
// read gives 0 and 0, which is why callers check that `all` is above zero before they compare.
TraceLines CountTraceLines(const fs::path& file, const std::string& kind) {
    TraceLines lines;
    std::istringstream text(ReadBytes(file));
    for (std::string line; std::getline(text, line); ++lines.all) {
        // The spaces on both sides tie the match to the kind as a whole word, so it is not found
        // inside a longer one.
        if (line.find(" " + kind + " ") != std::string::npos) ++lines.of_kind;
    }
    return lines;
}

// A trace started after another writes beside it: each file keeps its own
// kinds until the script ends.
TEST_F(Scenario, EveryTraceKeepsItsFileAndItsKindsUntilTheEnd) {
    Start();
    fs::path folder = FreshFolder("out");
    // The first two traces start before the insertion and the third only after two seconds. The
    // key press then gives that late file a control line of its own, while the other two stay
    // open.
    ASSERT_EQ(Play("trace " + (folder / "a.txt").string() + " i2c\ntrace " + (folder / "b.txt").string() +
                   " ioctl\ninsert\nwait 2000\ntrace " + (folder / "c.txt").string() +
                   " control\nkey down\nwait 100\n"),
              0)
        << errors.str();
    const TraceLines a = CountTraceLines(folder / "a.txt", "i2c");
    const TraceLines b = CountTraceLines(folder / "b.txt", "ioctl");
    const TraceLines c = CountTraceLines(folder / "c.txt", "control");
    EXPECT_GT(a.all, 0u);
    EXPECT_EQ(a.of_kind, a.all);
    EXPECT_GT(b.all, 0u);
    EXPECT_EQ(b.of_kind, b.all);
    EXPECT_GT(c.all, 0u);
    EXPECT_EQ(c.of_kind, c.all);
}

// The file a trace or the VCD file is writing is refused for another, by
// any path that reaches it: opening it again would truncate it.
struct SecondWriter {
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters
    // and digits.
    const char* label;
    const char* first;   // the command that opens @/a.txt
    const char* second;  // the command that names it again
    const char* message;
};

void PrintTo(const SecondWriter& writer, std::ostream* out) { *out << writer.label; }

class ScenarioSameFileTwice : public Scenario, public ::testing::WithParamInterface<SecondWriter> {};

TEST_P(ScenarioSameFileTwice, IsRefusedAndTheFirstKeepsItsLines) {
    Start();
    fs::path folder = FreshFolder("out");
    // The folder has to exist for the path @/sub/../a.txt to lead back to a.txt, since the system
    // looks up "sub" before it goes up again.
    fs::create_directories(folder / "sub");
    // Puts the test's folder in for each '@', which lets the table be written without knowing the
    // folder. A message can name two files, so the search goes on after a replacement.
    auto placed = [&folder](std::string text) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
            text.replace(at, 1, folder.string());
        }
        return text;
    };
    EXPECT_EQ(Play(placed(std::string(GetParam().first) + "\ninsert\nwait 500\n" + GetParam().second + "\n")), 1);
    EXPECT_EQ(errors.str(), placed(std::string("s:4: ") + GetParam().message + "\n"));
    // The check is for the cases that begin with a trace; in the remaining one a.txt holds a
    // waveform, which has no ioctl lines to count. Had the second command truncated the file, the
    // insertion's ioctl lines would be gone.
    if (std::string(GetParam().first).rfind("trace", 0) == 0) {
        EXPECT_GT(CountTraceLines(folder / "a.txt", "ioctl").of_kind, 0u) << "the first trace lost its lines";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ScenarioSameFileTwice,
    ::testing::Values(
        SecondWriter{"TraceTwice", "trace @/a.txt", "trace @/a.txt i2c", "@/a.txt is already the file of a trace (@/a.txt)"},
        SecondWriter{"TraceByAnotherPath", "trace @/a.txt ioctl", "trace @/sub/../a.txt",
                     "@/sub/../a.txt is already the file of a trace (@/a.txt)"},
        SecondWriter{"VcdOnATrace", "trace @/a.txt", "vcd @/a.txt", "@/a.txt is already the file of a trace (@/a.txt)"},
        SecondWriter{"TraceOnTheVcd", "vcd @/a.txt", "trace @/a.txt", "@/a.txt is already the VCD file (@/a.txt)"}),
    [](const ::testing::TestParamInfo<SecondWriter>& info) { return std::string(info.param.label); });

struct FailingCommand {
    const char* label;
    const char* script;
    const char* message;  // after "s:LINE: "
};

void PrintTo(const FailingCommand& command, std::ostream* out) { *out << command.label; }

class ScenarioFailingCommand : public Scenario, public ::testing::WithParamInterface<FailingCommand> {};

TEST_P(ScenarioFailingCommand, StopsTheScriptNamingTheLine) {
    Start();
    EXPECT_EQ(Play(GetParam().script), 1);
    // The whole error output is compared, from the line number to the final newline, so a second
    // message after the first would fail the test too.
    EXPECT_EQ(errors.str(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ScenarioFailingCommand,
    ::testing::Values(
        FailingCommand{"RemoveWhenOut", "wait 10\nremove\n", "s:2: the card is out already\n"},
        FailingCommand{"InsertTwice", "insert\n# again\ninsert\n", "s:3: the card is in already\n"},
        FailingCommand{"TapOutsideTheScreen", "tap 240 10\n", "s:1: (240, 10) is outside the 240 x 320 screen\n"},
        FailingCommand{"ControlWithoutADialog", "insert\nwait 1000\ncontrol 1001 click\n",
                       "s:3: no control 1001 in the foreground window\n"},
        FailingCommand{"ScreenshotWhereNoFolderCanBe", "screenshot /proc/version/x.png\n",
                       "s:1: cannot make the folder /proc/version for /proc/version/x.png: Not a directory\n"},
        FailingCommand{"ParseErrorBeforeAnythingRuns", "insert\nwait soon\n", "s:2: \"soon\" is not a number of milliseconds up to a day\n"}),
    [](const ::testing::TestParamInfo<FailingCommand>& info) { return std::string(info.param.label); });

// `files DIR` with DIR in the handheld's own file root would copy the tree
// into itself until the names grew too long: refused, nothing made.
struct FilesTarget {
    const char* label;
    const char* below_root;  // appended to the root's path; "=link" names a link to the root beside it
};

void PrintTo(const FilesTarget& target, std::ostream* out) { *out << target.label; }

class ScenarioFilesInsideTheRoot : public Scenario, public ::testing::WithParamInterface<FilesTarget> {};

// Each spelling of a place inside the root must be refused, whether it is written plainly or
// reached through ".." or a symbolic link. The tree is listed before and after to show that
// nothing was made on the way.
TEST_P(ScenarioFilesInsideTheRoot, IsRefusedBeforeAnythingIsCopied) {
    Start();
    const fs::path root = session->handheld().FileRoot();
    std::ofstream(root / "note.txt") << "kept";
    // Joined as strings on purpose. The path operator would take "/backup/today" as an absolute
    // path and drop the root, and the plain "/" case would no longer mean the root with a slash at
    // its end.
    std::string target = root.string() + GetParam().below_root;
    // The marker is replaced by a real path through a link. The link is made in the root's parent,
    // outside the tree being listed, and "copy" below it is in fact a name inside the root.
    if (std::string(GetParam().below_root) == "=link") {
        target = (root.parent_path() / "root-link" / "copy").string();
        fs::create_directory_symlink(root, root.parent_path() / "root-link");
    }
    // Listed after the note and the link are in place, so that a difference later can come only
    // from the command.
    std::vector<fs::path> before;
    for (const auto& entry : fs::recursive_directory_iterator(root)) before.push_back(entry.path());
    ASSERT_EQ(Play("files \"" + target + "\"\n"), 1);
    EXPECT_NE(errors.str().find("s:1: cannot copy the files to " + target + ": it is inside the handheld's file root"),
              std::string::npos)
        << errors.str();
    std::vector<fs::path> after;
    for (const auto& entry : fs::recursive_directory_iterator(root)) after.push_back(entry.path());
    EXPECT_EQ(after, before);
}

// The ThroughDotDot case goes up from the root and down into "files", so it points inside the root
// only as long as the root folder has that name.
INSTANTIATE_TEST_SUITE_P(Targets, ScenarioFilesInsideTheRoot,
                         ::testing::Values(FilesTarget{"TheRootItself", ""}, FilesTarget{"TheRootWithASlash", "/"},
                                           FilesTarget{"AFolderBelow", "/backup/today"},
                                           FilesTarget{"ThroughDotDot", "/../files/backup"},
                                           FilesTarget{"ThroughALink", "=link"}),
                         [](const ::testing::TestParamInfo<FilesTarget>& info) { return std::string(info.param.label); });

TEST_F(Scenario, FilesBesideTheRootAreCopied) {
    Start();
    const fs::path root = session->handheld().FileRoot();
    std::ofstream(root / "note.txt") << "kept";
    // A sibling whose name starts like the root's is not inside it.
    const fs::path sibling = root.parent_path() / (root.filename().string() + "-copy");
    ASSERT_EQ(Play("files " + sibling.string() + "\n"), 0) << errors.str();
    EXPECT_EQ(ReadBytes(sibling / "note.txt"), "kept");
}

TEST_F(Scenario, AParseErrorRunsNothing) {
    Start();
    // The first line is valid on its own. That the card is still out afterwards shows that the
    // whole text is parsed before the first command runs.
    EXPECT_EQ(Play("insert\nbogus\n"), 1);
    EXPECT_FALSE(session->CardIn());
}

// Everything a run writes, run twice from fresh state folders.
TEST(ScenarioDeterminism, TheSameScriptGivesTheSameTracesScreenshotsDumpsAndWaveform) {
    // The first index is the run and the second the kind of output, in the same order as `names`
    // below.
    std::string outputs[2][4];
    for (int run = 0; run < 2; ++run) {
        // The two runs use folders of different names, so an output that contained its own path
        // would show up as a difference. FreshFolder empties the folder, and the state below it
        // therefore starts with nothing in it.
        fs::path folder = FreshFolder("run" + std::to_string(run));
        emulator::SessionOptions options;
        options.state = folder / "state";
        options.driver_library = CARVEX_DRIVER_PATH;
        emulator::Session session(options);
        handheld::Handheld& hh = session.handheld();
        // The script goes on after the screenshot and the flash dump: the card is removed and
        // inserted again, so the trace and the waveform also cover a second load of the driver in
        // the same session.
        std::string script = "trace " + (folder / "t.txt").string() + "\nvcd " + (folder / "w.vcd").string() +
                             "\ninsert\nwait 2500\nkey down\nwait 150\nkey up\nwait 1600\ntap 120 200\nwait 300\n"
                             "screenshot " + (folder / "s.png").string() + "\ndump-flash " +
                             (folder / "f.bin").string() + "\nremove\ninsert\nwait 1000\n";
        std::ostringstream out, errors;
        ASSERT_EQ(emulator::PlayScript(session, "s", script, [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors),
                  0)
            << errors.str();
        outputs[run][0] = ReadBytes(folder / "t.txt");
        outputs[run][1] = ReadBytes(folder / "s.png");
        outputs[run][2] = ReadBytes(folder / "f.bin");
        outputs[run][3] = ReadBytes(folder / "w.vcd");
    }
    const char* names[] = {"trace", "screenshot", "flash dump", "vcd"};
    for (int i = 0; i < 4; ++i) {
        // Missing or empty files would be equal to each other, so each output must have some size
        // before the comparison means anything.
        EXPECT_GT(outputs[0][i].size(), 100u) << names[i];
        // Compared inside EXPECT_TRUE so that a failure prints the name and not two whole files,
        // some of them binary.
        EXPECT_TRUE(outputs[0][i] == outputs[1][i]) << names[i] << " differs";
    }
}

// The host address range the driver library is mapped at; empty when it is
// not loaded.
struct Range {
    // `end` is the first address after the mapping, and 0 there means that nothing was found.
    // Callers test `end` and not `start`.
    std::uintptr_t start = 0, end = 0;
};

// Walks the objects loaded in this process until one has the driver's path, then joins its
// loadable segments into one range. The paths are compared in canonical form, so a relative name
// or a link to the library matches too. The callback cannot capture, so the wanted path and the
// result travel through the data pointer.
Range DriverMapping() {
    struct Search {
        std::string path;
        Range range;
    } search{fs::canonical(CARVEX_DRIVER_PATH).string(), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* wanted = static_cast<Search*>(data);
            // With an error code, a name that is no file on disk gives an empty path and no match.
            // The other overload would throw from within the C library's walk.
            std::error_code code;
            // The main program is listed with an empty name and is passed over here.
            if (info->dlpi_name == nullptr || *info->dlpi_name == 0 ||
                fs::canonical(info->dlpi_name, code).string() != wanted->path) {
                return 0;
            }
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) continue;
                // Segment addresses are relative to the load address. The memory size is used, not
                // the file size, because zeroed data lies beyond what the file holds. Segments at
                // 1000 to 3000 and 5000 to 6000 give the range 1000 to 6000, the gap included.
                std::uintptr_t start = info->dlpi_addr + segment.p_vaddr, end = start + segment.p_memsz;
                if (wanted->range.end == 0 || start < wanted->range.start) wanted->range.start = start;
                if (end > wanted->range.end) wanted->range.end = end;
            }
            // A value other than 0 ends the walk, as the driver has been found.
            return 1;
        },
        &search);
    return search.range;
}

// A handheld that ends with the card in, or with the driver's box still up
// (its thread waiting in the box when the handheld goes), closes the
// driver's image: the next handheld in this process loads it afresh, with
// none of the last one's statics.
TEST(ScenarioDeterminism, AHandheldEndedWithTheDriverLoadedLeavesNoDriverImageBehind) {
    // The first case ends with the card in and the picture running, the second with the refusal's
    // box still open. Both run in this one process, so an image left by the first would still be
    // there for the second.
    struct Case {
        const char* name;
        handheld::DisplayProfile profile;
        bool real_viewer;
        const char* script;
    } cases[] = {
        {"TV on", handheld::DisplayProfile::kQvga, false, "insert\nwait 2500\n"},
        {"the driver's refusal on the screen", handheld::DisplayProfile::kQvgaIndirect, true,
         "insert\nwait 100\nexpect message \"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not "
         "available!\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The session and the runner live in this inner block, so both are gone by the time
            // the mapping is checked after it.
            emulator::SessionOptions options;
            options.state = FreshFolder("state");
            options.driver_library = CARVEX_DRIVER_PATH;
            options.profile = c.profile;
            if (c.real_viewer) {
                options.viewer_library = ZELVO_VIEW_PATH;
                options.viewer_resources = ZELVO_VIEW_RES_PATH;
            }
            emulator::Session session(options);
            handheld::Handheld& hh = session.handheld();
            // The commands are run one at a time, not through PlayScript, so that the test can
            // look at the mapping after the last command while the session is still alive.
            emulator::ScriptParse parsed = emulator::ParseScript(c.script);
            ASSERT_TRUE(parsed.ok());
            emulator::Runner runner(session, [&hh](handheld::Micros d) { hh.RunFor(d); });
            std::string error;
            for (const emulator::Command& command : parsed.commands) ASSERT_TRUE(runner.Run(command, &error)) << error;
            // Shows that the driver was there to be closed; otherwise a driver that never loaded
            // would pass the check after the block.
            ASSERT_NE(DriverMapping().end, 0u) << "the driver is not loaded";
            ASSERT_TRUE(runner.Finish(&error)) << error;
        }
        EXPECT_EQ(DriverMapping().end, 0u) << "the driver's image outlived its handheld";
    }
}

// Whether the host maps the driver again at the same place after a removal
// is the host's business: with the old place taken, the reloaded driver's
// objects have other host addresses, and the call trace must not show it.
TEST(ScenarioDeterminism, TheCallTraceAfterAReinsertionDoesNotDependOnWhereTheHostLoadsTheDriver) {
    // Run 0 leaves the driver's old place free and run 1 occupies it between the removal and the
    // insertion. The two call traces must still be the same, byte for byte.
    std::string traces[2];
    for (int run = 0; run < 2; ++run) {
        fs::path folder = FreshFolder("run" + std::to_string(run));
        emulator::SessionOptions options;
        options.state = folder / "state";
        options.driver_library = CARVEX_DRIVER_PATH;
        emulator::Session session(options);
        handheld::Handheld& hh = session.handheld();
        emulator::ScriptParse first = emulator::ParseScript("trace " + (folder / "t.txt").string() +
                                                            " calls\ninsert\nwait 2500\n");
        // Kept apart from the first script so that the test can act between "remove" and "insert".
        // Its command 0 is run by itself, and the loop further down starts at 1.
        emulator::ScriptParse second = emulator::ParseScript("remove\ninsert\nwait 1500\n");
        ASSERT_TRUE(first.ok() && second.ok());
        // Declared outside the runner's block because the place has to stay taken until the
        // commands are done and the trace is finished.
        void* taken = MAP_FAILED;
        std::size_t taken_size = 0;
        {
            // One runner plays both scripts, so the trace opened by the first goes on through the
            // second.
            emulator::Runner runner(session, [&hh](handheld::Micros d) { hh.RunFor(d); });
            std::string error;
            for (const emulator::Command& command : first.commands) ASSERT_TRUE(runner.Run(command, &error)) << error;
            const Range loaded = DriverMapping();
            ASSERT_NE(loaded.end, 0u) << "the driver is not loaded";
            ASSERT_TRUE(runner.Run(second.commands[0], &error)) << error;  // remove
            ASSERT_EQ(DriverMapping().end, 0u) << "the driver is still loaded after the removal";
            if (run == 1) {
                const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
                // The range is widened to whole pages, start down and end up, using that a page
                // size is a power of two. With pages of 1000 hex, 10000 to 15A10 becomes 10000 to
                // 16000, a size of 6000.
                const std::uintptr_t start = loaded.start & ~(page - 1);
                taken_size = ((loaded.end + page - 1) & ~(page - 1)) - start;
                // MAP_FIXED_NOREPLACE asks for exactly this address and fails if something is
                // there, where MAP_FIXED would silently replace it. A kernel that does not know
                // the flag may choose another address, which the comparison with `start` catches.
                // PROT_NONE is enough, as the pages are never used.
                taken = mmap(reinterpret_cast<void*>(start), taken_size, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
                // EEXIST: the host has put something there already, which
                // keeps the driver away as well.
                const int reason = taken == MAP_FAILED ? errno : 0;
                ASSERT_TRUE(taken == reinterpret_cast<void*>(start) || reason == EEXIST)
                    << "the driver's old place could not be taken: " << std::strerror(reason);
            }
            for (std::size_t i = 1; i < second.commands.size(); ++i) {
                ASSERT_TRUE(runner.Run(second.commands[i], &error)) << error;
            }
            // Confirms that run 1 really had the driver somewhere else. At the old address, equal
            // traces would say nothing about independence from it.
            if (run == 1) {
                EXPECT_NE(DriverMapping().start, loaded.start) << "the driver came back to its old place";
            }
            ASSERT_TRUE(runner.Finish(&error)) << error;
        }
        // Run 0 has nothing to give back, and neither has run 1 if the place was already occupied.
        if (taken != MAP_FAILED) munmap(taken, taken_size);
        traces[run] = ReadBytes(folder / "t.txt");
    }
    ASSERT_GT(traces[0].size(), 1000u);
    // The trace must contain at least one call whose argument is a labelled pointer, since that is
    // where a host address could show.
    ASSERT_NE(traces[0].find("call InitializeCriticalSection @"), std::string::npos);
    if (traces[0] != traces[1]) {
        std::istringstream a(traces[0]), b(traces[1]);
        std::string line_a, line_b;
        int line = 0;
        while (std::getline(a, line_a) && std::getline(b, line_b) && line_a == line_b) ++line;
        ADD_FAILURE() << "the traces differ first at line " << line + 1 << ":\n  " << line_a << "\n  " << line_b;
    }
}

// Card Services records are bytes, whatever their eight-byte groups read as
// (a window's size and speed make a value above 32 bits); pointers into the
// memory the handheld handed out (the driver's critical sections, the client
// data of its registration) are labels. The driver's image is the
// handheld's while it is loaded.
TEST(ScenarioCallTrace, WritesCardServicesRecordsAsBytesAndHandedOutPointersAsLabels) {
    fs::path folder = FreshFolder("records");
    emulator::SessionOptions options;
    options.state = folder / "state";
    options.driver_library = CARVEX_DRIVER_PATH;
    emulator::Session session(options);
    handheld::Handheld& hh = session.handheld();
    emulator::ScriptParse script =
        emulator::ParseScript("trace " + (folder / "t.txt").string() + " calls\ninsert\nwait 2500\nremove\nwait 200\n");
    ASSERT_TRUE(script.ok()) << script.error;
    {
        emulator::Runner runner(session, [&hh](handheld::Micros d) { hh.RunFor(d); });
        std::string error;
        for (std::size_t i = 0; i < script.commands.size(); ++i) {
            // The commands are numbered from 0: trace, insert, wait, remove, wait. Number 3 is the
            // removal, and it is run inside this branch so that the driver's addresses can be
            // checked on both sides of it.
            if (i == 3) {  // before the removal
                const Range loaded = DriverMapping();
                ASSERT_NE(loaded.end, 0u) << "the driver is not loaded";
                EXPECT_TRUE(hh.HandedOut(loaded.start));
                // `end` itself is already outside the image, so the last byte that belongs to it
                // is one before.
                EXPECT_TRUE(hh.HandedOut(loaded.end - 1));
                ASSERT_TRUE(runner.Run(script.commands[i], &error)) << error;
                EXPECT_FALSE(hh.HandedOut(loaded.start)) << "the driver was unloaded";
                // The removal has just been run. Falling through would run it again with the card
                // already out.
                continue;
            }
            ASSERT_TRUE(runner.Run(script.commands[i], &error)) << error;
        }
        ASSERT_TRUE(runner.Finish(&error)) << error;
    }
    const std::string trace = ReadBytes(folder / "t.txt");
    struct Expected {
        const char* function;
        std::regex line;
    };
    // Two hex digits stand for one byte, so the window record is 9 bytes and the configuration
    // record 11. The client record is 8 bytes followed by a labelled pointer in angle brackets. A
    // record printed as a number, or a pointer as an address, would not fit these patterns.
    const Expected expected[] = {
        {"CardRequestWindow", std::regex("[0-9]+\\.[0-9]{3} call CardRequestWindow 0x[0-9a-f]+, [0-9A-F]{18}")},
        {"CardRequestConfiguration",
         std::regex("[0-9]+\\.[0-9]{3} call CardRequestConfiguration 0x[0-9a-f]+, [0-9A-F]{22}")},
        // The client's record holds its context pointer, in the driver's memory.
        {"CardRegisterClient", std::regex("[0-9]+\\.[0-9]{3} call CardRegisterClient [0-9A-F]{16}<@[0-9]+>")},
        {"InitializeCriticalSection", std::regex("[0-9]+\\.[0-9]{3} call InitializeCriticalSection @[0-9]+")},
    };
    // Every call of the function has to match, not just one of them, and there has to be at least
    // one. The space after the name keeps out functions whose names merely begin the same way.
    for (const Expected& want : expected) {
        std::istringstream lines(trace);
        int seen = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(std::string(" call ") + want.function + " ") == std::string::npos) continue;
            ++seen;
            EXPECT_TRUE(std::regex_match(line, want.line)) << line;
        }
        EXPECT_GT(seen, 0) << "no " << want.function << " in\n" << trace;
    }
}

}  // namespace

namespace {

// sigrok-cli's I2C decoder over a VCD file: the address and data bytes of
// each write transaction, one string each ("W 84 00 D6 ...").
std::vector<std::string> SigrokWrites(const fs::path& vcd) {
    // The error stream is joined to the output, and lines that fit none of the patterns below are
    // skipped.
    std::string command = "sigrok-cli -I vcd -i '" + vcd.string() +
                          "' -P i2c:scl=scl:sda=sda -A i2c=start:repeat-start:address-write:data-write 2>&1";
    std::vector<std::string> writes;
    FILE* pipe = popen(command.c_str(), "r");
    // A failure is returned as an entry of the list, so the caller's comparison fails and shows
    // the reason.
    if (pipe == nullptr) return {"popen failed"};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        unsigned value = 0;
        // Each start opens an empty entry, and an address write then fills it. Read addresses are
        // not among the annotations asked for, so the entry of a read stays empty and is taken out
        // at the end.
        if (line.find("Start") != std::string::npos) {
            writes.emplace_back();
        } else if (std::sscanf(line.c_str(), "i2c-1: Address write: %x", &value) == 1 && !writes.empty()) {
            char text[8];
            // The decoder reports the address without its direction bit, while the trace shows the
            // byte as sent. Shifted left, with 0 for a write, 42 becomes 84.
            std::snprintf(text, sizeof text, "W %02X", value << 1);
            writes.back() = text;
        } else if (std::sscanf(line.c_str(), "i2c-1: Data write: %x", &value) == 1 && !writes.empty()) {
            char text[8];
            std::snprintf(text, sizeof text, " %02X", value);
            writes.back() += text;
        }
    }
    if (pclose(pipe) != 0) writes.push_back("sigrok-cli failed");
    std::erase_if(writes, [](const std::string& write) { return write.empty(); });  // read transactions
    return writes;
}

}  // namespace

// The waveform a third party decodes holds the same writes as the i2c trace;
// a trace of named kinds holds only those.
TEST_F(Scenario, TheWaveformDecodesToTheTracedWritesAndKindsAreKeptApart) {
    if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
    Start();
    fs::path folder = FreshFolder("out");
    // Both files are opened before the insertion so that they cover the same bus traffic from the
    // first transaction on.
    ASSERT_EQ(Play("trace " + (folder / "i2c.txt").string() + " i2c\nvcd " + (folder / "bus.vcd").string() +
                   "\ninsert\nwait 300\nremove\n"),
              0)
        << errors.str();
    std::vector<std::string> traced;
    std::istringstream lines(ReadBytes(folder / "i2c.txt"));
    for (std::string line; std::getline(lines, line);) {
        ASSERT_NE(line.find(" i2c "), std::string::npos) << line;  // nothing but i2c lines
        // The 5 is the length of " i2c ", so "0.012 i2c W 84 00" leaves "W 84 00", the form
        // SigrokWrites returns.
        std::string event = line.substr(line.find(" i2c ") + 5);
        if (event[0] == 'W') traced.push_back(event);
    }
    // Two empty lists would be equal, so there must be at least one write to compare.
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(SigrokWrites(folder / "bus.vcd"), traced);
}

TEST_F(Scenario, TheHandheldsFilesStayInTheStateFolder) {
    fs::path folder = FreshFolder("state");
    emulator::SessionOptions options;
    options.state = folder;
    Start(options);
    std::ofstream(session->handheld().FileRoot() / "kept.txt") << "from the first run";
    // Ends the first session before the second opens the folder. Start alone would not do this: it
    // builds the new session before the assignment destroys the old one, and both would have the
    // state folder in use at once.
    session.reset();
    Start(options);
    fs::path copy = FreshFolder("copy");
    ASSERT_EQ(Play("files " + copy.string() + "\n"), 0) << errors.str();
    EXPECT_EQ(ReadBytes(copy / "kept.txt"), "from the first run");
}

namespace {

// The display modes, worked through the test program's keys: the picture is
// drawn where the driver's geometry puts it. Capture is paused after a copy
// pass so that frame memory holds what was drawn.
struct Mode {
    const char* name;
    const char* keys;
    int columns, rows;  // of the frame the card captures
    bool landscape;
    int copies;         // screen pixels per frame pixel, each way
};

void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class ScenarioMode : public Scenario, public ::testing::WithParamInterface<Mode> {};

// Switches the mode with a key, gives it time to be drawn, then pauses with "p" and compares the
// screen with the frame memory. Capture must be off by then, or a newer frame could replace the
// one that was drawn.
TEST_P(ScenarioMode, DrawsThePictureWhereTheGeometrySays) {
    const Mode& mode = GetParam();
    Start();
    ASSERT_EQ(Play(std::string("insert\nwait 2000\ntype ") + mode.keys + "\nwait 300\ntype p\nwait 100\n"), 0)
        << errors.str();
    card::TunerCard& card = session->card();
    ASSERT_EQ(card.control() & card::kCapture, 0);
    const std::vector<std::uint16_t>& frame = card.frame_memory();
    // Besides checking the mode's size, this keeps the indices in the loops below inside the
    // frame.
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(mode.columns * mode.rows));
    handheld::Handheld& hh = session->handheld();
    for (int row = 0; row < mode.rows; row += 3) {
        for (int column = 0; column < mode.columns; column += 3) {
            std::uint16_t want = frame[static_cast<std::size_t>(row * mode.columns + column)];
            // Every copy of a sampled frame pixel is checked, not just one corner. With two
            // copies, frame pixel 3,3 must fill x 6 and 7 on rows 35 and 36, as 29 + 3 * 2 is 35.
            for (int dy = 0; dy < mode.copies; ++dy) {
                for (int dx = 0; dx < mode.copies; ++dx) {
                    // Landscape: row i of the source runs up the screen in column i.
                    int x = mode.landscape ? row : column * mode.copies + dx;
                    // 319 is the last row of the 320-row screen, so frame column 0 is at the
                    // bottom and column 319 at the top. The 240 frame rows take up x 0 to 239, and
                    // the landscape picture fills the whole screen.
                    int y = mode.landscape ? 319 - column : 29 + row * mode.copies + dy;
                    ASSERT_EQ(hh.PixelAt(x, y), want) << "frame pixel " << column << "," << row;
                }
            }
        }
    }
}

// The half mode captures 120 x 90 and doubles it, so it covers the same 240 x 180 area of the
// screen as the portrait mode.
INSTANTIATE_TEST_SUITE_P(Modes, ScenarioMode,
                         ::testing::Values(Mode{"Portrait", "r", 240, 180, false, 1},
                                           Mode{"Landscape", "l", 320, 240, true, 1},
                                           Mode{"HalfColumnsAndRows", "h", 120, 90, false, 2}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace

// The seam for the real viewer: a program library started at the viewer's
// path, with its resources attached before WinMain runs.
TEST_F(Scenario, AProgramLibraryStartsInTheViewersPlaceWithItsResources) {
    emulator::SessionOptions options;
    options.viewer_library = VIEWER_STUB_PATH;
    options.viewer_resources = VIEWER_STUB_RES;
    Start(options);
    fs::path trace = FreshFolder("out") / "calls.txt";
    ASSERT_EQ(Play("trace " + trace.string() + " ioctl\ninsert\nwait 2000\n"), 0) << errors.str();
    // The stub reads its window title from its string table, and it
    // initialised the card at its first paint.
    std::string text = ReadBytes(trace);
    EXPECT_EQ(text.rfind("0.000 ioctl 0 in=- out=- result=TRUE\n", 0), 0u) << text;
    // One window, where the run without resources in the next test has none: the library needs its
    // string table to get this far.
    EXPECT_EQ(session->handheld().LiveWindows(), 1u);
    EXPECT_TRUE(PictureShown(29));
    ASSERT_EQ(Play("remove\nwait 200\n"), 0) << errors.str();
    EXPECT_EQ(session->handheld().LiveWindows(), 0u);
}

// The counterpart of the test above, with the resources left out. The insertion itself still
// succeeds with status 0, but the program leaves no window and capture is not on.
TEST_F(Scenario, AProgramLibraryWithoutItsResourcesEndsAtOnce) {
    emulator::SessionOptions options;
    options.viewer_library = VIEWER_STUB_PATH;
    Start(options);
    ASSERT_EQ(Play("insert\nwait 2000\n"), 0) << errors.str();
    EXPECT_EQ(session->handheld().LiveWindows(), 0u);
    EXPECT_EQ(session->card().control() & card::kCapture, 0);
}
