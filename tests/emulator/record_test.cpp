// Recording and replay: inputs written with their handheld times replay at
// the same times, with the recorded checks passing; and a session in the
// window under a virtual X server, given a person's inputs as X events,
// recorded and played back headless.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "emulator/input_recorder.h"
#include "emulator/observation.h"
#include "emulator/script/runner.h"
#include "emulator/time_travel.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST_F(Scenario, ARecordingHoldsEachInputAtItsTimeAndReplaysToTheSameMoment) {
    Start();
    fs::path folder = FreshFolder("record");
    handheld::Handheld& hh = session->handheld();
    {
        emulator::InputRecorder recorder(*session, folder / "recording.txt", 0);
        recorder.Input("insert");
        session->InsertCard();
        hh.RunFor(handheld::Milliseconds(2500) + 567);
        recorder.Input("key down");
        session->card().PressKey();
        hh.RunFor(handheld::Milliseconds(100));
        recorder.Input("key up");
        session->card().ReleaseKey();
        hh.RunFor(handheld::Milliseconds(1600));
        recorder.Checks();
        recorder.Input("pen down 120 300");
        hh.PenDown(120, 300);
        recorder.Input("pen up 120 300");
        hh.PenUp(120, 300);
        hh.RunFor(handheld::Milliseconds(40));
        recorder.Finish();
    }
    const handheld::Micros end = hh.Now();
    EXPECT_EQ(ReadBytes(folder / "recording.txt"),
              "# Recorded in the window on the qvga profile; play it with --headless --script.\n" +
              emulator::RecordingStart(session->journal().start()) +
              "insert\nwait 2500.567\nkey down\nwait 100\nkey up\nwait 1600\n"
              "expect tuned 431250\nexpect station \"ZELVO ONE\"\nexpect sound B/G\nexpect mute on\n"
              "expect window \"ZelvoTV\"\npen down 120 300\npen up 120 300\nwait 40\n");

    // Played back on a fresh handheld: the checks pass and it ends at the same time.
    Start();
    ASSERT_EQ(Play(ReadBytes(folder / "recording.txt")), 0) << errors.str();
    EXPECT_EQ(session->handheld().Now(), end);
}

// A wait is written in milliseconds with the microseconds as three decimals
// (67 us is "0.067", not "0.67"), and whole milliseconds without them;
// played back, the wait lasts exactly the recorded gap.
struct RecordedGap {
    const char* label;
    handheld::Micros gap;
    const char* line;  // the wait written for it
};

void PrintTo(const RecordedGap& gap, std::ostream* out) { *out << gap.label; }

class RecordedWait : public Scenario, public ::testing::WithParamInterface<RecordedGap> {};

TEST_P(RecordedWait, KeepsEveryMicrosecondOfTheGap) {
    const RecordedGap& gap = GetParam();
    Start();
    fs::path path = FreshFolder("wait") / "recording.txt";
    handheld::Handheld& hh = session->handheld();
    const handheld::Micros start = hh.Now();
    {
        emulator::InputRecorder recorder(*session, path, start);
        hh.RunFor(gap.gap);
        recorder.Finish();
    }
    const std::string recording = ReadBytes(path);
    EXPECT_EQ(recording, "# Recorded in the window on the qvga profile; play it with --headless --script.\n" +
                             emulator::RecordingStart(session->journal().start()) + std::string(gap.line) + "\n");

    Start();
    ASSERT_EQ(session->handheld().Now(), start);
    ASSERT_EQ(Play(recording), 0) << errors.str();
    EXPECT_EQ(session->handheld().Now(), start + gap.gap);
}

INSTANTIATE_TEST_SUITE_P(
    Recording, RecordedWait,
    ::testing::Values(RecordedGap{"UnderATenthOfAMillisecond", 67, "wait 0.067"},
                      RecordedGap{"JustOverAMillisecond", 1005, "wait 1.005"},
                      RecordedGap{"UnderAMillisecond", 999, "wait 0.999"},
                      RecordedGap{"WholeMilliseconds", handheld::Milliseconds(3), "wait 3"},
                      RecordedGap{"SecondsAndMicroseconds", handheld::Milliseconds(2500) + 40, "wait 2500.040"}),
    [](const ::testing::TestParamInfo<RecordedGap>& info) { return std::string(info.param.label); });

// A window session that went back in time: the recording holds the seek
// at the moment it was taken, and later waits count from the time sought,
// so that its replay forgets what the window forgot and ends on the same
// screen at the same time.
class RecordedSeek : public Scenario {
protected:
    // An input as the window gives one: journaled and recorded at the
    // handheld's time, then given.
    void Give(emulator::InputRecorder& recorder, const std::string& command, const std::function<void()>& act) {
        session->journal().Input(session->handheld().Now(), command);
        recorder.Input(command);
        act();
    }
    std::vector<std::uint16_t> Screen() {
        std::vector<std::uint16_t> pixels;
        for (int y = 0; y < 320; ++y) {
            for (int x = 0; x < 240; ++x) pixels.push_back(session->handheld().PixelAt(x, y));
        }
        return pixels;
    }
};

// How long the handheld ran before the recorder was made: in real time the
// clock runs while the window opens, and the replay still begins at 0.
class RecordedSeekAfter : public RecordedSeek, public ::testing::WithParamInterface<handheld::Micros> {};

TEST_P(RecordedSeekAfter, ReplaysToTheWindowsScreenAndTime) {
    Start();
    const handheld::Micros lead = GetParam();
    session->handheld().RunFor(lead);
    const fs::path path = FreshFolder("seek") / "recording.txt";
    emulator::Observation live;
    std::vector<std::uint16_t> live_screen;
    handheld::Micros end = 0;
    {
        // The window's seeks, on its session's journal.
        emulator::Runner runner(*session, [this](handheld::Micros d) { session->handheld().RunFor(d); });
        emulator::TimeTravel travel(*session, runner);
        emulator::InputRecorder recorder(*session, path, 0);
        Give(recorder, "insert", [this] { session->InsertCard(); });
        session->handheld().RunFor(handheld::Milliseconds(3000));
        // The card key, pressed and then forgotten by the seek back.
        Give(recorder, "key down", [this] { session->card().PressKey(); });
        session->handheld().RunFor(handheld::Milliseconds(100));
        Give(recorder, "key up", [this] { session->card().ReleaseKey(); });
        session->handheld().RunFor(handheld::Milliseconds(2000) + 500);
        // A click on the timeline behind now, at a time with microseconds.
        const handheld::Micros from = session->handheld().Now();
        const handheld::Micros to = handheld::Milliseconds(2000) + 250;
        std::string error;
        ASSERT_TRUE(travel.Seek(to, &error)) << error;
        ASSERT_EQ(session->handheld().Now(), to);
        recorder.Seek(from, to);
        session->handheld().RunFor(handheld::Milliseconds(1500));
        Give(recorder, "pen down 120 300", [this] { session->handheld().PenDown(120, 300); });
        Give(recorder, "pen up 120 300", [this] { session->handheld().PenUp(120, 300); });
        session->handheld().RunFor(handheld::Milliseconds(700));
        recorder.Checks();
        recorder.Finish();
        live = emulator::Observe(*session);
        live_screen = Screen();
        end = session->handheld().Now();
    }
    const std::string recording = ReadBytes(path);
    // The checks after the last wait are the recorder's own; the replay runs them.
    const std::string inputs = "# Recorded in the window on the qvga profile; play it with --headless --script.\n" +
                               emulator::RecordingStart(session->journal().start()) +
                               (lead == 0 ? "" : "wait 35.490\n") + "insert\nwait 3000\nkey down\nwait 100\nkey up\nwait 2000.500\nseek 2000.250\n"
                               "wait 1500\npen down 120 300\npen up 120 300\nwait 700\nexpect tuned ";
    EXPECT_EQ(recording.substr(0, inputs.size()), inputs);

    Start();
    ASSERT_EQ(Play(recording), 0) << errors.str() << recording;
    EXPECT_EQ(session->handheld().Now(), end);
    const emulator::Observation replayed = emulator::Observe(*session);
    EXPECT_EQ(replayed.tuned_khz, live.tuned_khz);
    EXPECT_EQ(replayed.station, live.station);
    EXPECT_EQ(replayed.picture, live.picture);
    EXPECT_EQ(replayed.mute, live.mute);
    EXPECT_EQ(replayed.foreground.title, live.foreground.title);
    EXPECT_TRUE(Screen() == live_screen) << "the replay's screen differs from the window's";
}

INSTANTIATE_TEST_SUITE_P(Leads, RecordedSeekAfter, ::testing::Values(0, 35490),
                         [](const ::testing::TestParamInfo<handheld::Micros>& info) {
                             return info.param == 0 ? std::string("MadeAtTheStart") : std::string("MadeAfterTheClockRan");
                         });

int RunProgram(std::vector<std::string> arguments, const fs::path& folder) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Recording, AWindowSessionUnderXvfbReplaysHeadlessWithItsChecksPassing) {
    if (!HaveXvfb() || std::system("command -v xdotool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    fs::path folder = FreshFolder("window");
    // As in the window test: X11's own allocations live until exit, and
    // Mesa's driver threads are suppressed by name.
    int status = RunProgram(
        InXvfb(folder, {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                        "SDL_AUDIODRIVER=dummy", "sh", DRIVE_WINDOW_SCRIPT, ZELVO_EMULATOR_PATH, folder.string()}),
        folder);
    ASSERT_EQ(status, 0) << ReadBytes(folder / "stderr.txt") << ReadBytes(folder / "window-err.txt");
    EXPECT_EQ(ReadBytes(folder / "window-err.txt"), "");
    std::string recording = ReadBytes(folder / "recording.txt");
    std::vector<std::string> lines = Lines(recording);
    ASSERT_GE(lines.size(), 10u) << recording;
    // After the comments (the recording's start among them), the window
    // puts the card in at start.
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line[0] != '#'; });
    ASSERT_NE(first, lines.end()) << recording;
    EXPECT_EQ(*first, "insert");
    // The click, the key and the last F12, in the order given, nothing but
    // waits between them.
    auto at = [&](const std::string& line) {
        return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    };
    std::size_t down = at("pen down 212 257"), up = at("pen up 212 257"), key = at("key down");
    ASSERT_LT(up, lines.size()) << recording;
    EXPECT_LT(down, up);
    EXPECT_LT(up, key);
    // A person's tap of the card key is held until the driver has read it,
    // so the recorder's checks may come between its press and its release;
    // no other input does.
    const std::size_t key_up = at("key up");
    ASSERT_LT(key_up, lines.size()) << recording;
    EXPECT_LT(key, key_up);
    for (std::size_t i = key + 1; i < key_up; ++i) {
        EXPECT_TRUE(lines[i].rfind("wait ", 0) == 0 || lines[i].rfind("expect ", 0) == 0) << lines[i];
    }
    EXPECT_NE(recording.find("expect window \"ZelvoTV\"\n", up), std::string::npos) << "no checks after the click";
    for (const std::string& line : lines) {
        bool known = line.rfind("#", 0) == 0 || line.rfind("wait ", 0) == 0 || line.rfind("expect ", 0) == 0 ||
                     line == "insert" || line.rfind("pen ", 0) == 0 || line.rfind("key ", 0) == 0;
        EXPECT_TRUE(known) << line;
    }

    // Headless in virtual time: the same inputs at the same times, every
    // recorded check passing; and the click was the CH + button's.
    emulator::SessionOptions options;
    options.state = folder / "replay-state";
    options.driver_library = CARVEX_DRIVER_PATH;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    emulator::Session session(options);
    handheld::Handheld& hh = session.handheld();
    std::ostringstream out, errors;
    EXPECT_EQ(emulator::PlayScript(session, "recording.txt", recording + "wait 3000\nexpect tuned 439250\n",
                                   [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors),
              0)
        << errors.str() << recording;
}

}  // namespace
