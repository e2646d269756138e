// What a person meets at the window's edges: the panel saying only what is
// true (no sound at no signal, no tuner with the AV-IN source, what happened
// when the driver refused the display), the signs of F10 and F12 on the
// screen and in the output as they happen, full screen without a window
// manager, virtual time that runs as fast as the host allows, and the
// window's picture after a failed check. The panel's lines are checked
// in-process, where the window draws them from; the window itself under
// Xvfb, given real key presses by xdotool.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "emulator/lineup.h"
#include "emulator/png.h"
#include "emulator/status.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

struct WindowPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
    // Pixels of the colour (each channel within 8) in the rectangle.
    int Count(int left, int top, int right, int bottom, std::uint32_t colour) const {
        int count = 0;
        for (int y = top; y < bottom && y < height; ++y) {
            for (int x = left; x < right && x < width; ++x) {
                const std::uint8_t* p = At(x, y);
                count += std::abs(p[0] - static_cast<int>(colour >> 16 & 0xFF)) <= 8 &&
                         std::abs(p[1] - static_cast<int>(colour >> 8 & 0xFF)) <= 8 &&
                         std::abs(p[2] - static_cast<int>(colour & 0xFF)) <= 8;
            }
        }
        return count;
    }
};

WindowPicture LoadPicture(const fs::path& path) {
    WindowPicture picture;
    EXPECT_TRUE(emulator::ReadPng(path, &picture.width, &picture.height, &picture.rgb)) << path;
    return picture;
}

emulator::SessionOptions RealViewerOptions() {
    emulator::SessionOptions options;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    return options;
}

std::vector<std::string> Environment() {
    return {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
            "SDL_AUDIODRIVER=dummy"};
}

// Pixels of the key legend's own colour (exactly E4E4EC: the status lines
// are E0E0E0) on the panel, the window's right 230 pixels.
int LegendPixels(const WindowPicture& picture) {
    int count = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = picture.width - 230; x < picture.width; ++x) {
            count += std::memcmp(picture.At(x, y), "\xE4\xE4\xEC", 3) == 0;
        }
    }
    return count;
}

// The legend's pixels in a window with nothing but the status lines above it,
// where the whole legend fits: a script's window shot with the card in.
int WholeLegendPixels() {
    static const int whole = [] {
        fs::path folder = FreshFolder("legend");
        std::ofstream(folder / "plain.txt") << "insert\nwait 2000\n";
        std::vector<std::string> command = Environment();
        command.insert(command.end(), {ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string(),
                                       "--script", (folder / "plain.txt").string(), "--window-shot",
                                       (folder / "window.png").string()});
        Outcome outcome = Spawn(InXvfb(folder, command), folder);
        EXPECT_EQ(outcome.status, 0) << outcome.errors;
        return LegendPixels(LoadPicture(folder / "window.png"));
    }();
    return whole;
}

// ---- The panel's lines -------------------------------------------------------------

struct PanelCase {
    const char* name;
    const char* lineup;  // nullptr: the built-in line-up
    handheld::DisplayProfile profile;
    const char* script;  // after "insert\nwait 3000\n"
    std::vector<std::string> lines;
};

void PrintTo(const PanelCase& c, std::ostream* out) { *out << c.name; }

class PanelLines : public Scenario, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelLines, SayOnlyWhatIsTrue) {
    const PanelCase& c = GetParam();
    emulator::SessionOptions options = RealViewerOptions();
    options.profile = c.profile;
    if (c.lineup != nullptr) options.stations = emulator::ParseLineup(c.lineup).stations;
    Start(options);
    ASSERT_EQ(Play(std::string("insert\nwait 3000\n") + c.script), 0) << errors.str();
    EXPECT_EQ(emulator::StatusLines(emulator::Observe(*session)), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Window, PanelLines,
    ::testing::Values(
        PanelCase{"AStationOfNoSignalIsNotHeard", "UHF S37 FAINT 50 B/G bars level=0\n", handheld::DisplayProfile::kQvga,
                  "expect audible no\n",
                  {"Card: in", "Tuned: 431.250 MHz", "Station: FAINT", "AFC: 10", "Sound standard: B/G",
                   "Audio line: on", "Mute line: off", "Signal: 0 dBuV [..........] 0%", "Picture: snow",
                   "Pictures/s: 25", "Sound: silent"}},
        PanelCase{"AStationReceivedIsHeard", nullptr, handheld::DisplayProfile::kQvga, "expect audible yes\n",
                  {"Card: in", "Tuned: 431.250 MHz", "Station: ZELVO ONE", "AFC: 10", "Sound standard: B/G",
                   "Audio line: on", "Mute line: off", "Signal: 70 dBuV [##########] 100%", "Picture: locked",
                   "Pictures/s: 25", "Sound: audible"}},
        // With the external source on the screen the tuner's station and
        // signal are not what is shown.
        PanelCase{"TheAvInputShowsNoStation", nullptr, handheld::DisplayProfile::kQvga,
                  "press TV/AV-IN\nwait 1000\n",
                  {"Card: in", "Input: AV-IN", "Sound standard: B/G", "Audio line: off", "Mute line: off",
                   "Pictures/s: 26", "Sound: silent"}},
        PanelCase{"TheDriverRefusedTheDisplay", nullptr, handheld::DisplayProfile::kQvgaIndirect,
                  "expect message \"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not "
                  "available!\"\n",
                  {"Card: in, TV is off:", "the driver refused this", "display, whose buffer is", "not display memory.",
                   "--profile qvga or vga", "shows TV."}},
        PanelCase{"TheCardOutShowsNothingOfTheCard", nullptr, handheld::DisplayProfile::kQvga, "remove\nwait 500\n",
                  {"Card: out"}}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

// The query a script writer asks agrees with the panel at no signal.
TEST_F(Scenario, AtNoSignalTheQueryHearsNothing) {
    emulator::SessionOptions options;
    options.stations = emulator::ParseLineup("UHF S37 FAINT 50 B/G bars level=0\n").stations;
    Start(options);
    ASSERT_EQ(Play("insert\nwait 2500\nquery audible\nquery picture\n"), 0) << errors.str();
    EXPECT_EQ(out.str(), "audible no\npicture snow\n");
}

// ---- The window under Xvfb ------------------------------------------------------------

// F10 and F12 as a person presses them: the files land in the working
// folder, each line is out while the window runs, and the window shows a red
// strip while recording and a note naming the screenshot's file.
TEST(Window, F10AndF12ShowASignAndTellAtOnce) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {"sh", SIGNS_WINDOW_SCRIPT, ZELVO_EMULATOR_PATH, folder.string()});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    const std::string errors = ReadBytes(folder / "window-err.txt");
    ASSERT_EQ(outcome.status, 0) << outcome.errors << errors;
    EXPECT_EQ(ReadBytes(folder / "seen.txt"),
              "recording to recording-0001.mp4\nscreenshot screenshot-0001.png\nscreenshot screenshot-0002.png\n"
              "recording written to recording-0001.mp4\n");
    EXPECT_TRUE(fs::is_regular_file(folder / "recording-0001.mp4"));
    EXPECT_GT(fs::file_size(folder / "recording-0001.mp4"), 1000u);
    EXPECT_FALSE(fs::exists(folder / "state" / "screenshot-0001.png"));
    WindowPicture first = LoadPicture(folder / "screenshot-0001.png"), second = LoadPicture(folder / "screenshot-0002.png");
    ASSERT_EQ(first.width, 710);
    const int panel = first.width - 230;
    // The red strip across the panel's top while recording, in both.
    EXPECT_GT(first.Count(panel, 0, first.width, 34, 0xB01818), 230 * 20);
    EXPECT_GT(second.Count(panel, 0, second.width, 34, 0xB01818), 230 * 20);
    // The note of the first screenshot (black on yellow) is in the second only.
    EXPECT_EQ(first.Count(panel, 0, first.width, first.height, 0xF0D040), 0);
    EXPECT_GT(second.Count(panel, 0, second.width, second.height, 0xF0D040), 200 * 20);
    // The key legend stays whole beside the strip, and beside strip and note.
    const int whole = WholeLegendPixels();
    EXPECT_GT(whole, 200);
    EXPECT_EQ(LegendPixels(first), whole);
    EXPECT_EQ(LegendPixels(second), whole);
}

// On a display without a window manager F11 makes the window cover the
// display, and a second F11 gives it back its size; the title names the
// station shown and the handheld.
TEST(Window, F11WithoutAWindowManagerCoversTheDisplayAndComesBack) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {"sh", FULL_SCREEN_WINDOW_SCRIPT, ZELVO_EMULATOR_PATH, folder.string()});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors << ReadBytes(folder / "window-err.txt");
    EXPECT_EQ(ReadBytes(folder / "sizes.txt"), "710x640\n1024x768\n710x640\n");
    WindowPicture full = LoadPicture(folder / "shots" / "screenshot-0001.png"), back = LoadPicture(folder / "shots" / "screenshot-0002.png");
    EXPECT_EQ(full.width, 1024);
    EXPECT_EQ(full.height, 768);
    EXPECT_EQ(back.width, 710);
    EXPECT_EQ(back.height, 640);
    // The title names what the window shows.
    EXPECT_EQ(ReadBytes(folder / "title.txt"), "zelvo-emulator: ZELVO ONE on the qvga handheld, 240 x 320\n");
}

// A failed check in the window still leaves the window's picture, the one a
// report of the failure wants.
TEST(Window, TheWindowShotIsWrittenAfterAFailedCheck) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "fails.txt") << "insert\nwait 2000\nexpect station \"NOWHERE\"\n";
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string(),
                                   "--script", (folder / "fails.txt").string(), "--window-shot",
                                   (folder / "window.png").string()});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    EXPECT_EQ(outcome.status, 1) << outcome.errors;
    EXPECT_NE(outcome.errors.find("fails.txt:3: expected station \"NOWHERE\""), std::string::npos) << outcome.errors;
    WindowPicture window = LoadPicture(folder / "window.png");
    EXPECT_EQ(window.width, 710);
}

// The window shot makes the folders above it that are missing, as every
// other file the emulator writes does.
TEST(Window, TheWindowShotMakesMissingFolders) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "script.txt") << "insert\nwait 500\n";
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string(),
                                   "--script", (folder / "script.txt").string(), "--window-shot",
                                   (folder / "out" / "new" / "win.png").string()});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    WindowPicture window = LoadPicture(folder / "out" / "new" / "win.png");
    EXPECT_EQ(window.width, 710);
}

// A person who wrote no script is told what happened in a person's words.
TEST(Window, APersonIsToldOfTheRefusedDisplayWithoutScriptWords) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {"sh", CONTROL_WINDOW_SCRIPT, ZELVO_EMULATOR_PATH, folder.string(), "wait 3000",
                                   "quit", "--", "--profile", "qvga-indirect"});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    const std::string errors = ReadBytes(folder / "window-err.txt");
    EXPECT_EQ(outcome.status, 1) << outcome.errors << errors;
    EXPECT_EQ(errors,
              "zelvo-emulator: TV did not come up after the card went in at 0.000 s: the message box \"Carvex "
              "driver\" said \"This is a WM2003SE machine but direct video buffer is not available!\" at 0.000 s\n"
              "zelvo-emulator: the driver refuses this profile's display, whose buffer is not the display memory; "
              "--profile qvga or vga shows TV\n");
}

// The landscape picture, its top along the screen's left edge, turned
// upright: with --turn-landscape the window turns the handheld when the
// viewer goes landscape (L) and shows the screen turned a quarter clockwise,
// pixel for pixel the handheld's screen; a click is turned back into the
// screen's own coordinates (and, as any tap in landscape, ends it, so the
// window turns back).
TEST(Window, TheLandscapePictureIsTurnedUprightAndSoIsThePen) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    const std::string lineup = "UHF S37 BARS 50 B/G bars\n";
    std::ofstream(folder / "bars.txt") << lineup;
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {"sh", LANDSCAPE_WINDOW_SCRIPT, ZELVO_EMULATOR_PATH, folder.string(), "--stations",
                                   (folder / "bars.txt").string(), "--turn-landscape"});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors << ReadBytes(folder / "window-err.txt");
    // 320 x 240 at twice its size beside the panel, and back.
    EXPECT_EQ(ReadBytes(folder / "sizes.txt"), "710x640\n870x640\n710x640\n");
    // Window pixel (100, 200) is screen column 100 / 2, row (200 - 80) / 2
    // of the turned screen: the handheld's (60, 319 - 50).
    EXPECT_NE(ReadBytes(folder / "recording.txt").find("pen down 60 269\n"), std::string::npos)
        << ReadBytes(folder / "recording.txt");
    // The handheld's own screen in landscape, headless, against the window's
    // picture of it turned: pixel (x, y) shows at (319 - y, x) times two,
    // below a margin of 80.
    {
        emulator::SessionOptions options = RealViewerOptions();
        options.state = folder / "headless-state";
        options.driver_library = CARVEX_DRIVER_PATH;
        options.stations = emulator::ParseLineup(lineup).stations;
        emulator::Session session(options);
        handheld::Handheld& hh = session.handheld();
        std::ostringstream out, errors;
        ASSERT_EQ(emulator::PlayScript(session, "h",
                                       "insert\nwait 2000\npress Landscape\nwait 1000\nscreenshot " +
                                           (folder / "handheld.png").string() + "\n",
                                       [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors),
                  0)
            << errors.str();
    }
    WindowPicture handheld = LoadPicture(folder / "handheld.png"), window = LoadPicture(folder / "shots" / "screenshot-0001.png");
    ASSERT_EQ(window.width, 870);
    std::size_t same = 0, compared = 0;
    for (int y = 0; y < 320; y += 4) {
        for (int x = 0; x < 240; x += 4) {
            const std::uint8_t* a = handheld.At(x, y);
            const std::uint8_t* b = window.At((319 - y) * 2, 80 + x * 2);
            same += std::abs(a[0] - b[0]) <= 8 && std::abs(a[1] - b[1]) <= 8 && std::abs(a[2] - b[2]) <= 8;
            ++compared;
        }
    }
    EXPECT_GT(same, compared * 98 / 100);
}

// Turning is the window's: F9 and --turn-landscape are refused headless.
TEST_F(Scenario, F9IsAKeyOfTheWindowAlone) {
    Start();
    EXPECT_EQ(Play("keyboard F9\n"), 1);
    EXPECT_EQ(errors.str(), "s:1: this key works in the window only\n");
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "s.txt") << "insert\n";
    Outcome outcome = Spawn({ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(), "--script",
                             (folder / "s.txt").string(), "--turn-landscape"},
                            folder);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.errors.find("--turn-landscape turns the window's handheld: not with --headless"),
              std::string::npos)
        << outcome.errors;
}

TEST(Window, F9TurnsTheHandheld) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "turn.txt") << "insert\nwait 1500\nkeyboard F9\nwait 300\nscreenshot "
                                       << (folder / "screen.png").string() << "\n";
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string(),
                                   "--script", (folder / "turn.txt").string(), "--window-shot",
                                   (folder / "window.png").string()});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    WindowPicture window = LoadPicture(folder / "window.png"), screen = LoadPicture(folder / "screen.png");
    ASSERT_EQ(window.width, 870);
    ASSERT_EQ(window.height, 640);
    // The viewer's title strip, along the screen's top, is down the window's
    // right edge of the screen part.
    EXPECT_EQ(std::memcmp(window.At(639, 80 + 100), screen.At(100, 0), 3), 0);
}

// Without --turn-landscape the window offers the turn (a note on the panel,
// black on yellow) when the viewer's picture goes landscape, and stays
// upright.
TEST(Window, WhenLandscapeStartsTheWindowOffersToTurn) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "land.txt") << "insert\nwait 1500\npress Landscape\nwait 500\n";
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string(),
                                   "--script", (folder / "land.txt").string(), "--window-shot",
                                   (folder / "window.png").string()});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    WindowPicture window = LoadPicture(folder / "window.png");
    ASSERT_EQ(window.width, 710);
    EXPECT_GT(window.Count(480, 0, 710, 640, 0xF0D040), 200 * 20);
    // The note leaves the whole key legend in sight.
    EXPECT_EQ(LegendPixels(window), WholeLegendPixels());
}

// With the card out the window's panel holds the one line "Card: out" above
// the key legend: the status lines are drawn in E0E0E0, the legend in a
// colour of its own, so the status colour appears only on the first line.
TEST(Window, WithTheCardOutThePanelSaysOnlyCardOut) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "out.txt") << "insert\nwait 1500\nremove\nwait 500\n";
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string(),
                                   "--script", (folder / "out.txt").string(), "--window-shot",
                                   (folder / "window.png").string()});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    WindowPicture window = LoadPicture(folder / "window.png");
    const int panel = window.width - 230;
    auto status_coloured = [&](int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = panel; x < window.width; ++x) count += std::memcmp(window.At(x, y), "\xE0\xE0\xE0", 3) == 0;
        }
        return count;
    };
    EXPECT_GT(status_coloured(0, 30), 20);    // "Card: out"
    EXPECT_EQ(status_coloured(30, 500), 0);   // nothing more: no pictures, no sound
}

// SIGINT and SIGTERM: a script in the window is stopped (status 1, naming
// its line), while the window a person uses closes as on its close button
// (status 0).
TEST(Window, ASignalStopsAScriptButClosesAPersonsWindow) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "long.txt") << "insert\nwait 60000\n";
    // Each run: start, wait for the window, the signal, its status.
    const std::string driver =
        "folder=$1; run() { signal=$1; shift; \"$0\" --state \"$folder/state\" \"$@\" >/dev/null "
        "2>>\"$folder/err.txt\" & pid=$!; xdotool search --sync --name '^zelvo-emulator' >/dev/null; "
        "kill -$signal $pid; wait $pid; echo $? >>\"$folder/status.txt\"; }; "
        "run INT --script \"$folder/long.txt\"; run TERM";
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {"sh", "-c", driver, ZELVO_EMULATOR_PATH, folder.string()});
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(ReadBytes(folder / "status.txt"), "1\n0\n") << ReadBytes(folder / "err.txt");
    EXPECT_NE(ReadBytes(folder / "err.txt").find("long.txt:2: the window was closed"), std::string::npos);
}

// ---- First start, the demonstration, run.sh ---------------------------------------------

// A new state folder's erased card: TV is up, its pictures reaching the
// screen, within 50 ms of handheld time.
TEST_F(Scenario, TvIsUpWithinFiftyMillisecondsOfAFirstStart) {
    Start(RealViewerOptions());
    ASSERT_EQ(Play("insert\nwait 50\nexpect window \"ZelvoTV\"\nexpect pictures-per-second 1\nexpect station "
                   "\"ZELVO ONE\"\n"),
              0)
        << errors.str();
}

// The demonstration says what each of its pictures shows.
TEST(Program, TheDemonstrationSaysWhatEachPictureShows) {
    fs::path folder = FreshFolder("run");
    Outcome outcome = Spawn({ZELVO_EMULATOR_PATH, "--state", (folder / "state").string(), "--demo",
                             (folder / "shots").string()},
                            folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    std::istringstream lines(outcome.out);
    int pictures = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        ++pictures;
        const std::string file = line.substr(2, line.find(':') - 2);
        EXPECT_TRUE(fs::is_regular_file(folder / "shots" / file)) << line;
        EXPECT_GT(line.size(), file.size() + 20) << line;  // a description, not only the name
    }
    EXPECT_EQ(pictures, 12) << outcome.out;
    EXPECT_NE(outcome.out.find("  04-card-out.png: the card pulled out: the viewer has closed"), std::string::npos)
        << outcome.out;
}

// scripts/run.sh prints nothing of the build when nothing is to be built.
// Only where this build is the one run.sh uses, configured as it
// configures it, so that the test never starts a build of its own.
TEST(Program, RunShIsQuietWhenTheEmulatorIsUpToDate) {
    const fs::path build = fs::path(TVT_SOURCE_FOLDER) / "build" / "default";
    std::error_code code;
    if (!fs::equivalent(build, TVT_BUILD_FOLDER, code)) GTEST_SKIP() << "not the build run.sh uses";
    if (ReadBytes(build / "CMakeCache.txt").find("TVT_WARNINGS_AS_ERRORS:BOOL=ON") == std::string::npos) {
        GTEST_SKIP() << "configured otherwise than scripts/configure.sh does";
    }
    fs::path folder = FreshFolder("run");
    Outcome outcome = Spawn({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "bash", RUN_SCRIPT, "--help"}, folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.out.rfind("Usage: zelvo-emulator", 0), 0u) << outcome.out;
}

}  // namespace
