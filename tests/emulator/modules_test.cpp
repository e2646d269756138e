// The program's window and recorder modules (emulator/modules.h): found
// beside the program's own file only, loaded only when a window or a
// recording needs them, and a module that is missing, damaged or of another
// interface refused with its reason and the exit status of its run mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

const std::string kWindowModule = fs::path(ZELVO_WINDOW_MODULE_PATH).filename().string();
const std::string kRecorderModule = fs::path(ZELVO_RECORDER_MODULE_PATH).filename().string();

// What is put beside a copy of the program in place of a module.
enum class Beside {
    kNothing,       // the module is missing
    kText,          // a text file with the module's name
    kOtherLibrary,  // a shared library without the module's entry
    kOtherBuild,    // a module whose table is of another interface
    kTheModule,     // the build's own module
};

struct ModuleCase {
    const char* label;
    std::string module;  // kWindowModule or kRecorderModule
    Beside beside;
    bool window;         // run in the window (without a display), else headless with the script
    const char* script;  // "@" stands for the test's folder
    int status;
    const char* message;  // a part of stderr; "@" as above
};

void PrintTo(const ModuleCase& param, std::ostream* out) { *out << param.label; }

std::string Placed(std::string text, const fs::path& folder) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.string().size())) {
        text.replace(at, 1, folder.string());
    }
    return text;
}

const char kRecording[] = "insert\nwait 2000\nrecord @/tv.mp4\nwait 500\nrecord stop\n";
const char kScreenshot[] = "insert\nwait 2000\nscreenshot @/s.png\n";

class ModuleOfACopiedProgram : public ::testing::TestWithParam<ModuleCase> {};

// The program copied into a folder of its own, with only what the case puts
// beside it: it looks for its modules there, and nowhere else.
TEST_P(ModuleOfACopiedProgram, IsLoadedOrRefusedWithItsReason) {
    const ModuleCase& param = GetParam();
    const fs::path folder = FreshFolder("copy");
    const fs::path program = folder / "zelvo-emulator";
    fs::copy_file(ZELVO_EMULATOR_PATH, program);
    const fs::path module = folder / param.module;
    switch (param.beside) {
        case Beside::kNothing: break;
        case Beside::kText: std::ofstream(module) << "not a library\n"; break;
        case Beside::kOtherLibrary: fs::copy_file(VIEWER_STUB_PATH, module); break;
        case Beside::kOtherBuild: fs::copy_file(OTHER_INTERFACE_RECORDER_PATH, module); break;
        case Beside::kTheModule:
            fs::copy_file(param.module == kWindowModule ? ZELVO_WINDOW_MODULE_PATH : ZELVO_RECORDER_MODULE_PATH,
                          module);
            break;
    }
    std::vector<std::string> arguments = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", program.string(),
                                          "--state", (folder / "state").string()};
    if (!param.window) {
        std::ofstream(folder / "script.txt") << Placed(param.script, folder);
        arguments.insert(arguments.end(), {"--headless", "--script", (folder / "script.txt").string()});
    }
    Outcome outcome = Spawn(arguments, folder);
    EXPECT_EQ(outcome.status, param.status) << outcome.errors;
    EXPECT_NE(outcome.errors.find(Placed(param.message, folder)), std::string::npos) << outcome.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleOfACopiedProgram,
    ::testing::Values(
        ModuleCase{"WindowMissing", kWindowModule, Beside::kNothing, true, nullptr, 2,
                   "zelvo-emulator: the window module @/zelvo-emulator-window.so cannot be loaded: "
                   "@/zelvo-emulator-window.so: cannot open shared object file: No such file or directory"},
        ModuleCase{"WindowNotALibrary", kWindowModule, Beside::kText, true, nullptr, 2,
                   "zelvo-emulator: the window module @/zelvo-emulator-window.so cannot be loaded: "
                   "@/zelvo-emulator-window.so: "},
        ModuleCase{"WindowWithoutItsEntry", kWindowModule, Beside::kOtherLibrary, true, nullptr, 2,
                   "cannot be loaded: it has no zelvo_window_module"},
        // Found and loaded, the window module then finds no display.
        ModuleCase{"WindowPresent", kWindowModule, Beside::kTheModule, true, nullptr, 2,
                   "zelvo-emulator: no window can be opened (no DISPLAY or WAYLAND_DISPLAY). To see the window"},
        ModuleCase{"RecorderMissing", kRecorderModule, Beside::kNothing, false, kRecording, 1,
                   "script.txt:3: cannot record to @/tv.mp4: the recorder module @/zelvo-emulator-recorder.so "
                   "cannot be loaded: @/zelvo-emulator-recorder.so: cannot open shared object file"},
        ModuleCase{"RecorderOfAnotherInterface", kRecorderModule, Beside::kOtherBuild, false, kRecording, 1,
                   "script.txt:3: cannot record to @/tv.mp4: the recorder module @/zelvo-emulator-recorder.so "
                   "cannot be loaded: it was built for interface 0, this program for "},
        ModuleCase{"RecorderPresent", kRecorderModule, Beside::kTheModule, false, kRecording, 0, ""},
        // A headless run that records nothing needs neither module.
        ModuleCase{"HeadlessWithoutEither", kRecorderModule, Beside::kNothing, false, kScreenshot, 0, ""}),
    [](const ::testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.label); });

// Started through a link in another folder, the program still finds its
// modules beside its own file: the link's folder is not where it looks.
TEST(Modules, AreFoundBesideTheProgramsFileNotBesideALinkToIt) {
    const fs::path folder = FreshFolder("link");
    fs::create_symlink(ZELVO_EMULATOR_PATH, folder / "zelvo-emulator");
    std::ofstream(folder / "script.txt") << Placed(kRecording, folder);
    Outcome outcome = Spawn({(folder / "zelvo-emulator").string(), "--headless", "--state",
                             (folder / "state").string(), "--script", (folder / "script.txt").string()},
                            folder);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_GT(fs::file_size(folder / "tv.mp4"), 0u);
}

// The libraries a run loads, as the system's loader reports them.
std::string LoadedLibraries(std::vector<std::string> arguments, const fs::path& folder) {
    arguments.insert(arguments.begin(), ZELVO_EMULATOR_PATH);
    Outcome outcome = Spawn(arguments, folder, {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + (folder / "loader").string()});
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    std::string log;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("loader.", 0) == 0) log += ReadBytes(entry.path());
    }
    return log;
}

// FFmpeg's libraries come with the first recording and SDL's with the
// window; --help and a headless run that records nothing load neither.
TEST(Modules, TheirLibrariesAreLoadedOnlyForARecording) {
    const fs::path folder = FreshFolder("libraries");
    std::ofstream(folder / "screenshot.txt") << Placed(kScreenshot, folder);
    std::ofstream(folder / "recording.txt") << Placed(kRecording, folder);
    struct Run {
        std::vector<std::string> arguments;
        bool recorder;
    };
    const std::vector<Run> runs = {
        {{"--help"}, false},
        {{"--headless", "--state", (folder / "a").string(), "--script", (folder / "screenshot.txt").string()}, false},
        {{"--headless", "--state", (folder / "b").string(), "--script", (folder / "recording.txt").string()}, true},
    };
    for (const Run& run : runs) {
        const fs::path run_folder = FreshFolder("libraries." + run.arguments.front().substr(2) +
                                                std::to_string(run.recorder));
        const std::string log = LoadedLibraries(run.arguments, run_folder);
        ASSERT_NE(log.find("libhandheld.so"), std::string::npos) << "no loader log";
        EXPECT_EQ(log.find("libSDL2"), std::string::npos) << run.arguments.front();
        EXPECT_EQ(log.find(kRecorderModule) != std::string::npos, run.recorder) << run.arguments.front();
        EXPECT_EQ(log.find("libavcodec") != std::string::npos, run.recorder) << run.arguments.front();
    }
}

}  // namespace
