// What a person meets at the window's edges: the panel saying only what is
// true (no sound at no signal, no tuner with the AV-IN source, what happened
// when the driver refused the display), the signs of F10 and F12 on the
// screen and in the output as they happen, full screen without a window
// manager, virtual time that runs as fast as the host allows, and the
// window's picture after a failed check. The panel's lines are checked
// in-process, where the window draws them from; the window itself under
// Xvfb, given real key presses by xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "emulator/lineup.h"
#include "emulator/png.h"
#include "emulator/status.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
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

Picture Load(const fs::path& path) {
    Picture picture;
    EXPECT_TRUE(emulator::ReadPng(path, &picture.width, &picture.height, &picture.rgb)) << path;
    return picture;
}

emulator::SessionOptions RealViewer() {
    emulator::SessionOptions options;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    return options;
}

std::vector<std::string> Environment() {
    return {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
            "SDL_AUDIODRIVER=dummy"};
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
    emulator::SessionOptions options = RealViewer();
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
    Picture first = Load(folder / "screenshot-0001.png"), second = Load(folder / "screenshot-0002.png");
    ASSERT_EQ(first.width, 710);
    const int panel = first.width - 230;
    // The red strip across the panel's top while recording, in both.
    EXPECT_GT(first.Count(panel, 0, first.width, 34, 0xB01818), 230 * 20);
    EXPECT_GT(second.Count(panel, 0, second.width, 34, 0xB01818), 230 * 20);
    // The note of the first screenshot (black on yellow) is in the second only.
    EXPECT_EQ(first.Count(panel, 0, first.width, first.height, 0xF0D040), 0);
    EXPECT_GT(second.Count(panel, 0, second.width, second.height, 0xF0D040), 200 * 20);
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
    Picture full = Load(folder / "shots" / "screenshot-0001.png"), back = Load(folder / "shots" / "screenshot-0002.png");
    EXPECT_EQ(full.width, 1024);
    EXPECT_EQ(full.height, 768);
    EXPECT_EQ(back.width, 710);
    EXPECT_EQ(back.height, 640);
    // The title names what the window shows.
    EXPECT_EQ(ReadBytes(folder / "title.txt"), "zelvo-emulator: ZELVO ONE on the qvga handheld, 240 x 320\n");
}

// Virtual time in the window is not paced to the host's clock: twenty
// seconds of handheld time take far less on the host (they took more than
// twenty when each pass waited for a frame of host time).
TEST(Window, VirtualTimeRunsAsFastAsTheHostAllows) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "long.txt") << "insert\nwait-until window \"ZelvoTV\" 3000\nwait 20000\n"
                                          "expect pictures-per-second 20\n";
    std::vector<std::string> command = Environment();
    command.insert(command.end(), {ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string(),
                                   "--script", (folder / "long.txt").string()});
    const auto started = std::chrono::steady_clock::now();
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_LT(took, std::chrono::seconds(10));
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
    Picture window = Load(folder / "window.png");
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

}  // namespace
