// Random kills (50; 10 under the sanitizers) of the emulator while bookmarks are being added and deleted in
// the list dialog: after each kill -9 the bookmark file the viewer loads is
// one of the states the dialog saved, the one before the save that was cut
// short or the one after it.
//
// The states a save may leave are found by a run of the same script that is
// not killed, stopped after each command. Each kill falls at a random moment
// of the saving part of a run (after its first save, within the time that part
// takes on this host); the outcome checked holds wherever it lands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "tests/emulator/scenario_fixture.h"
#include "viewer/bookmarks.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Each run is several times slower under the sanitizers: fewer kills there.
constexpr int kKills = 10;
#else
constexpr int kKills = 50;
#endif

namespace {

namespace fs = std::filesystem;

// The dialog opened, then bookmarks added up to the limit and deleted again,
// twice; every click saves the file.
std::string SavingScript() {
    std::string script = "insert\nwait 3000\ntap 116 277\nwait 500\n";
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 20; ++i) script += "control 8 click\nwait 20\n";
        for (int i = 0; i < 20; ++i) script += "control 7 click\nwait 20\n";
    }
    return script + "control 9 click\nwait 200\n";
}

// What the viewer loads from the bookmark file in `files`, as comparable bytes.
std::string LoadedState(const fs::path& files) {
    handheld::Options options;
    options.file_root = files;
    options.record_calls = false;
    handheld::Handheld hh(options);
    std::string state;
    hh.Run([&] {
        LoadBookmarks();
        state.assign(reinterpret_cast<const char*>(&Bookmarks), sizeof Bookmarks);
    });
    return state;
}

pid_t StartEmulator(const fs::path& state, const fs::path& script) {
    pid_t child = fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(ZELVO_EMULATOR_PATH, ZELVO_EMULATOR_PATH, "--headless", "--state", state.c_str(), "--script",
                script.c_str(), static_cast<char*>(nullptr));
        ::_exit(98);
    }
    return child;
}

TEST(BookmarkKills, EachKillLeavesALoadableFileWithTheOldOrTheNewContent) {
    const fs::path work = FreshFolder("work");
    const std::string text = SavingScript();

    // The states, command by command, of a run that is not killed.
    std::set<std::string> states;
    {
        emulator::SessionOptions options;
        options.state = work / "reference";
        options.driver_library = CARVEX_DRIVER_PATH;
        options.viewer_library = ZELVO_VIEW_PATH;
        options.viewer_resources = ZELVO_VIEW_RES_PATH;
        emulator::Session session(options);
        handheld::Handheld& hh = session.handheld();
        emulator::Runner runner(session, [&hh](handheld::Micros d) { hh.RunFor(d); });
        emulator::ScriptParse script = emulator::ParseScript(text);
        ASSERT_TRUE(script.ok());
        const fs::path files = hh.FileRoot();
        states.insert(LoadedState(files));
        for (const emulator::Command& command : script.commands) {
            std::string error;
            ASSERT_TRUE(runner.Run(command, &error)) << "line " << command.line << ": " << error;
            states.insert(LoadedState(files));
        }
    }
    // 21 counts of bookmarks, 0 to 20.
    ASSERT_EQ(states.size(), 21u) << "the script does not save what it should";

    const fs::path script = work / "script.txt";
    std::ofstream(script) << text;
    const fs::path bookmark_file = fs::path("files") / "Windows" / "chbkm_PAL.tvt";
    // Waits, at most a minute, for the first save of a run to leave its file.
    auto await_first_save = [&](pid_t child, const fs::path& state) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(state / bookmark_file) && std::chrono::steady_clock::now() < give_up) {
            if (waitpid(child, nullptr, WNOHANG) == child) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return fs::exists(state / bookmark_file);
    };
    // How long the saving part of a whole run takes on this host: from the
    // first save to the end. The kills fall inside it.
    std::chrono::microseconds saving{0};
    {
        pid_t child = StartEmulator(work / "timing", script);
        ASSERT_TRUE(await_first_save(child, work / "timing")) << "the run saved nothing";
        const auto first_save = std::chrono::steady_clock::now();
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        saving = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - first_save);
    }

    std::mt19937 random(15);
    int killed_while_running = 0;
    std::set<std::string> states_hit;
    // A kill that comes after the run's end shows that this host now runs the
    // saving part faster than the timing run did (a machine shared with other
    // work speeds up and slows down): the window the kills fall in shrinks,
    // and the kill is made again, up to four tries a kill.
    for (int attempt = 0; killed_while_running < kKills && attempt < 4 * kKills; ++attempt) {
        const fs::path state = work / ("kill-" + std::to_string(attempt));
        std::uniform_int_distribution<long> at(0, saving.count());
        const auto delay = std::chrono::microseconds(at(random));
        pid_t child = StartEmulator(state, script);
        if (await_first_save(child, state)) std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) {
            ++killed_while_running;
        } else {
            saving = std::max(std::chrono::microseconds(1000), delay * 3 / 4);
        }
        const std::string loaded = LoadedState(state / "files");
        states_hit.insert(loaded);
        EXPECT_EQ(states.count(loaded), 1u) << "kill " << attempt << ", " << delay.count()
                                            << " us after the first save, left a state no save made";
    }
    // The kills must have hit a running program, and many of them its saves,
    // for the test to mean anything.
    EXPECT_EQ(killed_while_running, kKills);
    EXPECT_GE(states_hit.size(), kKills >= 50 ? 5u : 2u);
    std::printf("%d of %d kills hit the running program, leaving %zu different states\n", killed_while_running,
                kKills, states_hit.size());
}

}  // namespace
