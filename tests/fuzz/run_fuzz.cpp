// Scenario scripts played against a running handheld: the card, the real
// driver and the real viewer with its resources. Any bytes that parse as a
// script run, command by command (on past a failed one, as --keep-going
// does), and must not crash, trip a sanitizer or hang, and must write
// nothing outside the input's own folder.
//
// Bounds, so that one input costs at most a few seconds of the host: at most
// kMostCommands commands; at most kWaitBudget of handheld time spent in
// `wait` and `wait-until` together (a longer wait is cut to what is left, and
// once the budget is spent waits pass no time); no further command once the
// card has made kMostBusCycles bus cycles.
//
// Confinement: each input plays in a fresh working folder, and every host
// path of it (written or read) is made relative and loses its "." and ".."
// parts before it plays, so each names a place inside that folder. The
// oracle then checks that the input's folder beside it holds exactly what it
// held before (the working folder, the state folder and a sentinel file,
// unchanged) and that the fuzzer's own folder holds nothing else either.
//
// The driver and the viewer are loaded by the handheld at each insertion and
// unloaded at each removal. libFuzzer keeps the coverage counters of every
// instrumented library it has seen and clears them before each input, so an
// unloaded library's would be freed memory: the harness holds both libraries
// loaded (RTLD_NODELETE) for the whole run. They are still started afresh at
// each insertion (their entry points run again), but their own static
// storage is not made anew as a fresh load would make it.
//
// The card starts from a state folder whose flash already holds the colour
// table (programmed once, by the first input's set-up), so that an input's
// time goes to its own commands rather than to programming the flash.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "emulator/script.h"
#include "emulator/state_folder.h"

namespace {

namespace fs = std::filesystem;

#define CHECK(condition)                                                                            \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "run_fuzz: %s failed at line %d\n", #condition, __LINE__);         \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

constexpr std::size_t kMostCommands = 48;
constexpr handheld::Micros kWaitBudget = handheld::Seconds(4);
constexpr std::uint64_t kMostBusCycles = 6'000'000;

// A host path as a relative one inside the working folder: its root, "."
// and ".." parts dropped; empty becomes "out".
std::string Confined(const std::string& path) {
    fs::path result;
    for (const fs::path& part : fs::path(path).relative_path()) {
        if (part.empty() || part == "." || part == "..") continue;
        result /= part;
    }
    if (result.empty()) result = "out";
    return result.string();
}

void ConfineCondition(emulator::Condition& condition) {
    if (auto* copy = std::get_if<emulator::FileCopy>(&condition.value)) copy->host_file = Confined(copy->host_file);
    if (auto* picture = std::get_if<emulator::ScreenPicture>(&condition.value)) picture->png = Confined(picture->png);
}

// Every host path of the command confined; the oracle relies on it.
void Confine(emulator::Command& command) {
    std::visit(
        [](auto& arguments) {
            using T = std::decay_t<decltype(arguments)>;
            if constexpr (std::is_same_v<T, emulator::HostPath>) {
                arguments.path = Confined(arguments.path);
            } else if constexpr (std::is_same_v<T, emulator::TraceRequest>) {
                arguments.path = Confined(arguments.path);
            } else if constexpr (std::is_same_v<T, emulator::RecordRequest>) {
                if (arguments.path) arguments.path = Confined(*arguments.path);
            } else if constexpr (std::is_same_v<T, emulator::Expectation> || std::is_same_v<T, emulator::Await> ||
                                 std::is_same_v<T, emulator::Question>) {
                ConfineCondition(arguments.condition);
            }
        },
        command.arguments);
}

bool IsConfined(const std::string& path) {
    fs::path p(path);
    if (p.is_absolute() || p.empty()) return false;
    for (const fs::path& part : p) {
        if (part == ".." || part == ".") return false;
    }
    return true;
}

// The waits of the command within what is left of the budget.
void Bound(emulator::Command& command, handheld::Micros* left) {
    if (auto* wait = std::get_if<emulator::Duration>(&command.arguments)) {
        wait->micros = std::min(wait->micros, *left);
        *left -= wait->micros;
    }
    if (auto* await = std::get_if<emulator::Await>(&command.arguments)) {
        std::uint64_t most_ms = *left / 1000;
        await->limit_ms = std::min<std::uint64_t>(await->limit_ms, most_ms);
        *left -= await->limit_ms * 1000;
    }
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

emulator::SessionOptions Options(const fs::path& state) {
    emulator::SessionOptions options;
    options.state = state;
    options.driver_library = CARVEX_DRIVER_PATH;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    return options;
}

// The fuzzer's own folder, and in it a flash image with the colour table.
struct Place {
    fs::path base;
    fs::path flash;
    Place() {
        for (const char* library : {CARVEX_DRIVER_PATH, ZELVO_VIEW_PATH}) {
            CHECK(dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr);
        }
        const char* temporary = std::getenv("TMPDIR");
        base = fs::path(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") /
               ("zelvo-run-fuzz-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base);
        const fs::path state = base / "template";
        {
            emulator::Session session(Options(state));
            handheld::Handheld& hh = session.handheld();
            std::ostringstream ignored;
            CHECK(emulator::PlayScript(session, "template", "insert\nwait 8000\nremove\n",
                                       [&hh](handheld::Micros d) { hh.RunFor(d); }, ignored, ignored) == 0);
        }
        flash = base / "flash.bin";
        fs::copy_file(state / emulator::kFlashImageName, flash);
        fs::remove_all(state);
    }
    ~Place() {
        std::error_code code;
        fs::remove_all(base, code);
    }
};

Place& ThePlace() {
    static Place place;
    return place;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // TVT_RUN_FUZZ_VERBOSE set: each command that fails says why, to show
    // what a seed reaches.
    static const bool verbose = std::getenv("TVT_RUN_FUZZ_VERBOSE") != nullptr;
    Place& place = ThePlace();
    emulator::ScriptParse parse = emulator::ParseScript(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parse.ok()) return 0;

    static int number = 0;
    const fs::path input = place.base / std::to_string(++number);
    const fs::path work = input / "work";
    const fs::path state = input / "state";
    const fs::path sentinel = input / "sentinel";
    fs::create_directories(work);
    fs::create_directories(state);
    fs::copy_file(place.flash, state / emulator::kFlashImageName);
    std::ofstream(sentinel) << "nothing but the input's own folder is written";
    const fs::path before = fs::current_path();
    fs::current_path(work);
    {
        emulator::Session session(Options(state));
        handheld::Handheld& hh = session.handheld();
        emulator::Runner runner(session, [&hh](handheld::Micros d) { hh.RunFor(d); });
        std::ostringstream boxes;
        handheld::Micros left = kWaitBudget;
        std::size_t count = 0;
        for (emulator::Command command : parse.commands) {
            if (++count > kMostCommands || session.card().BusCycles() > kMostBusCycles) break;
            Confine(command);
            std::visit(
                [](const auto& arguments) {
                    using T = std::decay_t<decltype(arguments)>;
                    if constexpr (std::is_same_v<T, emulator::HostPath> || std::is_same_v<T, emulator::TraceRequest>) {
                        CHECK(IsConfined(arguments.path));
                    } else if constexpr (std::is_same_v<T, emulator::RecordRequest>) {
                        CHECK(!arguments.path || IsConfined(*arguments.path));
                    }
                },
                command.arguments);
            Bound(command, &left);
            std::string error;
            bool ran = emulator::RunAndReport(runner, command, boxes, &error);
            if (verbose && !ran) std::fprintf(stderr, "run_fuzz: line %d: %s\n", command.line, error.c_str());
            if (runner.QuitRequested()) break;
        }
        std::string error;
        runner.Finish(&error);
    }
    fs::current_path(before);
    CHECK((Entries(input) == std::set<std::string>{"sentinel", "state", "work"}));
    CHECK(ReadAll(sentinel) == "nothing but the input's own folder is written");
    CHECK((Entries(place.base) == std::set<std::string>{"flash.bin", std::to_string(number)}));
    fs::remove_all(input);
    return 0;
}
