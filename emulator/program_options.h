// zelvo-emulator's command line: one table of its options (name, argument,
// help, the run modes that allow it), from which --help is written, each
// option's value is read and the combinations given are checked.
#ifndef EMULATOR_PROGRAM_OPTIONS_H
#define EMULATOR_PROGRAM_OPTIONS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "emulator/session.h"

namespace emulator {

// How the program runs, from the options given: --demo plays the
// demonstration headless; --headless plays a script and serves a control
// socket without a window; otherwise the window, playing a script or with a
// person at it.
enum class RunMode { kWindow, kWindowScript, kHeadless, kDemonstration };

// What the command line asks for.
struct CommandLine {
    SessionOptions session;  // the viewer, profile and state folder given
    bool help = false;       // --help: the rest of the line is not read
    std::vector<std::string> send;  // --send PATH CMD...: the rest of the line
    bool headless = false, list_stations = false, keep_going = false;
    bool accept = false;  // --accept
    bool break_on_failure = false;  // --break-on-failure
    int window_width = 0, window_height = 0;  // 0: the default size
    bool turn_landscape = false;              // --turn-landscape
    std::optional<handheld::ClockMode> clock;
    std::optional<int> answer;  // IDOK, IDCANCEL, IDYES or IDNO
    std::optional<std::uint32_t> reading_ms;
    std::string failure_folder, control_path, record_path;
    std::string script_path, demo_folder, stations_path, screenshots, window_shot;
    std::string av_in_path;  // --av-in
    std::string from_path;   // --from: the checkpoint the run starts at
    std::vector<std::string> given;  // the options read, by name, in order
    std::string report_folder, junit_path, suite_folder;  // --report, --junit, --suite
    int jobs = 1;                                          // --jobs: a suite's scripts played at once
    std::vector<std::string> profiles;                     // every --profile, in order (a suite plays each)

    RunMode mode() const;
    bool Given(const std::string& name) const;
};

// Reads `arguments` (without the program's name) into `line`, starting from
// what it holds; false with the message for a wrong option or value. Stops
// at --help and at --send.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* line, std::string* error);

// What is wrong with the combination of the options given (an option given
// in a run mode that does not allow it), or empty.
std::string CheckCombination(const CommandLine& line);

// --help: the usage, the window's keys, every option and the exit status.
std::string HelpText();

}  // namespace emulator

#endif
