// The window's time keys under Xvfb, as a person presses them (xdotool),
// with a control socket reading the handheld's time and speed between them
// (keys_window.sh): pause, a field forward, 5 s forward, the speeds, the
// timeline, and what the panel shows meanwhile.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/png.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
    // Whether the rectangle [x0, x1) x [y0, y1) is the same in `other`.
    bool SameAs(const Shot& other, int x0, int y0, int x1, int y1) const {
        for (int y = y0; y < y1; ++y) {
            if (std::memcmp(At(x0, y), other.At(x0, y), static_cast<std::size_t>(x1 - x0) * 3) != 0) return false;
        }
        return true;
    }
    int Count(int x0, int y0, int x1, int y1, std::uint32_t colour) const {
        const std::uint8_t want[3] = {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                      static_cast<std::uint8_t>(colour)};
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) count += std::memcmp(At(x, y), want, 3) == 0;
        }
        return count;
    }
};

Shot LoadShot(const fs::path& path) {
    Shot picture;
    EXPECT_TRUE(emulator::ReadPng(path, &picture.width, &picture.height, &picture.rgb)) << path;
    return picture;
}

struct TimeRun {
    Outcome outcome;
    std::vector<std::string> answers;
    std::string window_errors;
};

// keys_window.sh with the clock given, the window's shots in FOLDER/shots.
TimeRun TimeKeysInWindow(const fs::path& folder, const std::string& steps, const std::string& clock = "--realtime") {
    std::ofstream(folder / "steps.txt") << steps;
    std::vector<std::string> command =
        InXvfb(folder, {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                        "SDL_AUDIODRIVER=dummy", "WINDOW_CLOCK=" + clock, "sh", KEYS_WINDOW_SCRIPT,
                        ZELVO_EMULATOR_PATH, folder.string(), (folder / "steps.txt").string(), "--screenshots",
                        (folder / "shots").string()});
    TimeRun run;
    run.outcome = Spawn(command, folder);
    std::istringstream answers(ReadBytes(folder / "answers.txt"));
    for (std::string line; std::getline(answers, line);) run.answers.push_back(line);
    run.window_errors = ReadBytes(folder / "window-err.txt");
    return run;
}

// "12345.678" as microseconds.
std::int64_t TimeOf(const std::string& milliseconds) {
    const std::size_t point = milliseconds.find('.');
    if (point == std::string::npos || milliseconds.size() != point + 4) {
        ADD_FAILURE() << "not a time: \"" << milliseconds << "\"";
        return -1;
    }
    return std::stoll(milliseconds.substr(0, point)) * 1000 + std::stoll(milliseconds.substr(point + 1));
}

constexpr std::uint32_t kAmber = 0xE0A020;  // the time line while paused

// Paused, the handheld's time and the screen stand still across the host's
// time; Ctrl+. lets exactly one field pass, Ctrl+Right 5 s on, Ctrl+Left 5 s
// back, and a click on the timeline takes the handheld to the time under
// it, the pause kept; the same key goes on; the speeds step from 1 up to 4,
// down to 1/4 (and no further) and up with the keypad's +.
TEST(TimeWindow, PauseStepForwardSpeedAndTheTimelineByAPersonsKeys) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    const std::string steps =
        "send wait-until window \"ZelvoTV\" 5000\n"  // 0
        "key Pause\n"
        "send wait-until speed paused 5000\n"  // 1
        "send query time\n"                    // 2
        // A person's F12: a control client's `keyboard` would hold it for
        // 100 ms of handheld time, which a client's command lets pass.
        "key F12\n"
        "await-file shots/screenshot-0001.png\n"
        "key F12\n"
        "await-file shots/screenshot-0002.png\n"
        "send query time\n"  // 3
        "key ctrl+period\n"
        "until-changed query time\n"  // 4
        "key ctrl+Right\n"
        "until-changed query time\n"  // 5
        "key ctrl+Left\n"
        "until-changed query time\n"  // 6
        // The timeline's bar runs from x 490 to 700 at y 546 to 554.
        "click 495 550\n"
        "until-changed query time\n"  // 7
        "send query speed\n"          // 8
        "key ctrl+p\n"
        "send wait-until speed 1 5000\n"  // 9
        "key F12\n"
        "await-file shots/screenshot-0003.png\n"
        "key ctrl+plus ctrl+plus\n"
        "send wait-until speed 4 5000\n"  // 10
        "key ctrl+minus ctrl+minus ctrl+minus ctrl+minus\n"
        "send wait-until speed 1/4 5000\n"  // 11
        "key ctrl+minus\n"
        "key ctrl+KP_Add\n"
        "send wait-until speed 1/2 5000\n"  // 12
        "send quit\n";                      // 13
    TimeRun run = TimeKeysInWindow(folder, steps);
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.errors << run.window_errors;
    ASSERT_EQ(run.answers.size(), 14u) << ReadBytes(folder / "answers.txt");
    for (std::size_t step : {0u, 1u, 9u, 10u, 11u, 12u, 13u}) {
        EXPECT_EQ(run.answers[step], "ok") << "step " << step;
    }
    const std::int64_t paused = TimeOf(run.answers[2]);
    const std::int64_t furthest = paused + 20000 + 5000000;
    EXPECT_EQ(TimeOf(run.answers[3]), paused);          // stood across the screenshots
    EXPECT_EQ(TimeOf(run.answers[4]), paused + 20000);  // one field
    EXPECT_EQ(TimeOf(run.answers[5]), furthest);        // 5 s on
    EXPECT_EQ(TimeOf(run.answers[6]), paused + 20000);  // and back
    // The click 5 of the bar's 210 pixels in: that part of the furthest time.
    EXPECT_EQ(TimeOf(run.answers[7]), furthest * 5 / 210);
    EXPECT_EQ(run.answers[8], "paused");  // seeking kept the pause

    // The two shots while paused: the screen and the time line alike, the
    // line on amber; running, no amber there.
    const Shot first = LoadShot(folder / "shots" / "screenshot-0001.png");
    const Shot second = LoadShot(folder / "shots" / "screenshot-0002.png");
    const Shot running = LoadShot(folder / "shots" / "screenshot-0003.png");
    ASSERT_EQ(first.width, 710);
    ASSERT_EQ(first.height, 640);
    const int panel = first.width - 230;
    EXPECT_TRUE(first.SameAs(second, 0, 0, panel, first.height));
    EXPECT_TRUE(first.SameAs(second, panel, first.height - 114, first.width, first.height - 84));
    EXPECT_GT(first.Count(panel, first.height - 114, first.width, first.height - 90, kAmber), 200 * 10);
    EXPECT_EQ(running.Count(panel, running.height - 114, running.width, running.height - 90, kAmber), 0);
}

// The time keys with Ctrl type nothing into the bookmark name box, though
// X gives their signs as text (".", "-", "+"); the letters and signs typed
// after them reach the handheld while it stands paused.
TEST(TimeWindow, TheTimeKeysTypeNothingIntoTheNameBox) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    const std::string steps =
        "send wait-until window \"ZelvoTV\" 5000\n"
        "send wait 2500\n"
        "key b\n"
        "send wait-until dialog 127 3000\n"
        "send control 8 click\n"
        "send wait 200\n"
        "send control 6 click\n"
        "send wait-until dialog 128 3000\n"
        "send expect control 1002 \"S37\"\n"
        "key ctrl+period ctrl+minus ctrl+plus ctrl+KP_Add ctrl+KP_Subtract ctrl+Left ctrl+p\n"
        "type a.b-\n"
        "send wait-until control 1002 \"a.b-\" 3000\n"
        "send query speed\n"
        "send quit\n";
    TimeRun run = TimeKeysInWindow(folder, steps, "--virtual");
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.errors << run.window_errors;
    EXPECT_EQ(run.answers, (std::vector<std::string>{"ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "paused",
                                                     "ok"}))
        << ReadBytes(folder / "answers.txt");
}

}  // namespace
