// zelvo-emulator: the handheld with the tuner card, in a desktop window or
// headless playing a scenario script. The options are read and checked by
// emulator/program_options.h; each run mode is a function of its own here.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/control.h"
#include "emulator/demonstration.h"
#include "emulator/lineup.h"
#include "emulator/media_source.h"
#include "emulator/modules.h"
#include "emulator/program_options.h"
#include "emulator/run_report.h"
#include "emulator/script.h"
#include "emulator/script/journal_commands.h"
#include "emulator/session.h"
#include "emulator/suite.h"
#include "emulator/time_travel.h"

namespace {

constexpr int kFailed = 1;  // a command, check or insertion failed, or the flash image could not be written at the end
constexpr int kUsage = 2;   // the command line, a line-up file or the state folder is wrong

int Usage(const std::string& message) {
    std::cerr << "zelvo-emulator: " << message << "\nTry zelvo-emulator --help.\n";
    return kUsage;
}

// SIGINT or SIGTERM asks a headless run to stop: the session then ends the
// ordinary way, writing the flash image back. (The window takes both signals
// as a request to close.)
std::atomic<int> g_stop_signal{0};

extern "C" void AskToStop(int signal_number) { g_stop_signal.store(signal_number); }

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A stop signal seen between two slices of handheld time: the command or
// script letting time pass ends there, with this as its error.
struct Stopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void StopIfAsked() {
    if (int signal_number = g_stop_signal.load(); signal_number != 0) {
        throw Stopped(std::string("stopped by ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
    }
}

// Handheld time in pieces no longer than this when the clock is real, so a
// stop signal is seen soon.
constexpr handheld::Micros kRealTimeSlice = handheld::Milliseconds(100);
// How far the handheld's clock may run ahead of the host's while nothing of
// the handheld is due: one slice of a script's wait.
constexpr handheld::Micros kRealTimeLead = handheld::Milliseconds(10);

// The script a run plays: its name in messages, its text (empty: none) and
// how failures are reported.
struct Playing {
    std::string name;
    std::string text;
    emulator::PlayOptions options;
    std::vector<std::string> pictures;  // the demonstration's: "FILE: what it shows"
};

// Serves the control socket until a `quit` or a signal to stop. In real
// time the handheld runs on between commands; in virtual time it waits for
// them, so that only the commands let time pass.
//
// A command lets time pass in the runner's slices; after each the socket is
// served again without waiting, so that other clients' queries are answered
// while it runs (their other lines wait for it), and a stop signal ends the
// command there with an error answer. Lines after the signal are refused.
// With `from` (--from and no script before), the checkpoint's journal is
// replayed first.
int ServeControl(emulator::Session& session, emulator::ControlServer& server, emulator::RunObserver* observer,
                 const emulator::Journal* from = nullptr, handheld::Micros from_time = 0) {
    const std::string path = server.path().string();
    emulator::ControlServer::Handler handle;
    bool in_command = false;
    // The handheld is looked up at each slice: a seek back makes a new one.
    emulator::Runner runner(session, [&](handheld::Micros duration) {
        StopIfAsked();
        session.handheld().RunFor(duration);
        if (in_command) server.Poll(0, handle);
        StopIfAsked();
    });
    runner.SetObserver(observer);
    emulator::TimeTravel travel(session, runner);
    if (from != nullptr) {
        std::string error;
        if (!travel.Resume(*from, from_time, &error)) {
            std::cerr << "zelvo-emulator: " << error << "\n";
            return kFailed;
        }
    }
    std::cout << "control socket " << path << std::endl;
    handle = [&](const std::string& line) {
        StopIfAsked();
        struct Restore {
            bool& flag;
            bool value;
            ~Restore() { flag = value; }
        } restore{in_command, in_command};
        in_command = true;
        return emulator::RunControlLine(runner, line, std::cout);
    };
    const bool realtime = session.options().clock == handheld::ClockMode::kRealTime;
    while (g_stop_signal.load() == 0 && !runner.QuitRequested()) {
        // Paused (a breakpoint held), the clock stands until a command goes on.
        if (realtime && !session.handheld().Paused().paused) {
            try {
                runner.Wait(handheld::Milliseconds(10));
            } catch (const Stopped&) {
                break;
            }
            if (runner.PausedInCommand()) std::cout << runner.Note() << "\n";
            server.Poll(0, handle);
        } else {
            server.Poll(200, handle);
        }
        std::cout.flush();
    }
    std::string error;
    if (!runner.Finish(&error)) {
        std::cerr << "zelvo-emulator: " << error << "\n";
        return kFailed;
    }
    return 0;
}

// --break-on-failure: the socket is served, each line run on the script's
// own runner, until the pause is continued (or `quit`, or a signal).
void ServePause(emulator::Runner& runner, emulator::ControlServer& server) {
    std::cout << "control socket " << server.path().string() << ": send continue to go on" << std::endl;
    emulator::ControlServer::Handler handle = [&runner](const std::string& line) {
        return emulator::RunControlLine(runner, line, std::cout);
    };
    while (runner.PausedNow() && !runner.QuitRequested() && g_stop_signal.load() == 0) {
        server.Poll(200, handle);
        std::cout.flush();
    }
}

// Headless: the script, then the control socket when one is asked for (made
// before the session started, so that a path that cannot serve is refused
// before the script has run and written its files).
int RunHeadless(emulator::Session& session, const Playing& playing, const emulator::CommandLine& command_line,
                emulator::ControlServer* server) {
    const bool real_time = session.options().clock == handheld::ClockMode::kRealTime;
    // A stop signal ends the script at the command that is waiting. The
    // handheld is looked up at each slice: a seek back makes a new one.
    auto advance = [&session, real_time](handheld::Micros duration) {
        handheld::Handheld& hh = session.handheld();
        StopIfAsked();
        if (!real_time) return hh.RunFor(duration);
        while (duration > 0) {
            handheld::Micros slice = std::min(duration, kRealTimeSlice);
            hh.RunFor(slice);
            duration -= slice;
            StopIfAsked();
        }
    };
    int status = 0;
    if (!playing.text.empty() || server == nullptr) {
        // In real time the host wakes only when the handheld has something
        // to run, not at every slice of a wait: the clock may lead the
        // host's by a slice while nothing is due.
        emulator::PlayOptions options = playing.options;
        if (real_time) {
            options.idle_advance = [&session](handheld::Micros duration) {
                handheld::Handheld& hh = session.handheld();
                StopIfAsked();
                while (duration > 0) {
                    handheld::Micros slice = std::min(duration, kRealTimeSlice);
                    hh.RunAhead(slice, kRealTimeLead);
                    duration -= slice;
                    StopIfAsked();
                }
            };
        }
        if (command_line.break_on_failure && server != nullptr) {
            options.serve_pause = [server](emulator::Runner& runner) { ServePause(runner, *server); };
        }
        status = emulator::PlayScript(session, playing.name, playing.text, advance, std::cout, std::cerr, options);
    }
    if (status == 0 && server != nullptr && g_stop_signal.load() == 0) {
        // A script played from the checkpoint already; the socket goes on.
        const emulator::Journal* from = playing.text.empty() ? playing.options.from : nullptr;
        status = ServeControl(session, *server, playing.options.observer, from, playing.options.from_time);
    }
    if (status == 0 && g_stop_signal.load() != 0) {
        std::cerr << "zelvo-emulator: stopped by a signal\n";
        status = kFailed;
    }
    if (status == 0 && !command_line.demo_folder.empty()) {
        std::cout << "screenshots written to " << command_line.demo_folder << ":\n";
        for (const std::string& picture : playing.pictures) std::cout << "  " << picture << "\n";
    }
    return status;
}

// The window (its module loaded): the script played in it, or a person at it.
int RunInWindow(const emulator::WindowModule& module, emulator::Session& session, const Playing& playing,
                const emulator::CommandLine& command_line) {
    emulator::WindowOptions window;
    // A person finds the files where they started the emulator, as with any
    // program that saves what it is told to (scripts/run.sh keeps the
    // caller's folder), rather than in the hidden state folder.
    window.screenshot_folder = command_line.screenshots;
    window.script_name = playing.name;
    window.script = playing.text;
    window.window_shot = command_line.window_shot;
    window.width = command_line.window_width;
    window.height = command_line.window_height;
    window.play = playing.options;
    window.record = command_line.record_path;
    window.control = command_line.control_path;
    window.turn_landscape = command_line.turn_landscape;
    return module.run(session, window);
}

// Starts the session, runs `mode` on it and writes the flash image back at
// the end; then `after` (when given) with the session and the status so far
// returns the exit status.
int WithSession(const emulator::SessionOptions& options, const std::function<int(emulator::Session&)>& mode,
                const std::function<int(emulator::Session&, int)>& after = nullptr) {
    std::unique_ptr<emulator::Session> session;
    try {
        session = std::make_unique<emulator::Session>(options);
    } catch (const std::exception& exception) {
        std::cerr << "zelvo-emulator: " << exception.what() << "\n";
        return kUsage;
    }
    for (const std::string& notice : session->notices()) std::cerr << "zelvo-emulator: " << notice << "\n";
    int status = kFailed;
    try {
        status = mode(*session);
    } catch (const std::exception& exception) {
        std::cerr << "zelvo-emulator: " << exception.what() << "\n";
        status = kFailed;
    }
    std::string write_error;
    if (!session->Close(&write_error)) {
        std::cerr << "zelvo-emulator: cannot write the flash image " << session->FlashPath().string() << ": "
                  << write_error << "\n";
        if (status == 0) status = kFailed;
    }
    return after ? after(*session, status) : status;
}

// --stations: the line-up file instead of the built-in one; false (the
// message written) when it cannot be used.
bool LoadStations(emulator::CommandLine& command_line) {
    if (command_line.stations_path.empty()) return true;
    std::vector<card::Station> stations;
    std::string message;
    if (!emulator::LoadLineupFile(command_line.stations_path, &stations, &message)) {
        std::cerr << "zelvo-emulator: " << message << "\n";
        return false;
    }
    if (stations.empty()) {
        std::cerr << "zelvo-emulator: " << command_line.stations_path
                  << " holds no station: every channel shows snow\n";
    }
    command_line.session.stations = std::move(stations);
    return true;
}

// --av-in: what the external input shows; false (the message written) when
// it cannot be opened.
bool OpenAvIn(emulator::CommandLine& command_line) {
    if (command_line.av_in_path.empty()) return true;
    std::string message;
    command_line.session.av_in = emulator::OpenMedia(command_line.av_in_path, command_line.av_in_path,
                                                     emulator::MediaKind::kInput, &message);
    if (command_line.session.av_in == nullptr) {
        std::cerr << "zelvo-emulator: --av-in " << message << "\n";
        return false;
    }
    return true;
}

// --list-stations: the line-up in use, in the line-up file's format.
int ListStations(const emulator::SessionOptions& options) {
    std::cout << emulator::FormatLineup(options.stations ? *options.stations : emulator::BuiltInStations());
    return 0;
}

// --script: the file read and parsed, refused before the state folder is
// touched when it cannot be (unusable input); 0 or the exit status.
int ReadScript(const emulator::CommandLine& command_line, Playing* playing) {
    const std::string& path = command_line.script_path;
    std::string reason;
    if (!emulator::ReadTextFile(path, emulator::kLargestInputFile, &playing->text, &reason)) {
        return Usage(path + ": " + reason);
    }
    emulator::ScriptParse parsed = emulator::ParseScript(playing->text);
    if (!parsed.ok()) {
        std::cerr << path << ":" << parsed.error_line << ": " << parsed.error << "\n";
        return kUsage;
    }
    playing->name = path;
    playing->options.failure_stem = emulator::FailureStem(path);
    if (!command_line.failure_folder.empty()) {
        playing->options.failure_stem =
            (std::filesystem::path(command_line.failure_folder) / std::filesystem::path(path).stem()).string();
    }
    return 0;
}

// --demo: the demonstration, each of its screenshots going into `folder`
// (made if missing); 0 or the exit status.
int ReadDemonstration(const std::string& folder, Playing* playing) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) return Usage("cannot make " + folder + ": " + code.message());
    std::istringstream lines(emulator::kDemonstrationScript);
    // The comment "# picture: WHAT" above a screenshot says what it shows.
    constexpr std::string_view kCaption = "# picture: ";
    std::string caption;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kCaption, 0) == 0) caption = line.substr(kCaption.size());
        if (line.rfind("screenshot ", 0) == 0) {
            playing->pictures.push_back(line.substr(11) + ": " + caption);
            line = "screenshot \"" + (std::filesystem::path(folder) / line.substr(11)).string() + "\"";
        }
        playing->text += line + "\n";
    }
    playing->name = "demonstration";
    return 0;
}

// The session's options beyond the command line's own: the state folder's
// default, the clock and how message boxes are answered for the run mode.
emulator::SessionOptions SessionOptionsFor(const emulator::CommandLine& command_line, bool headless) {
    emulator::SessionOptions options = command_line.session;
    if (options.state.empty()) options.state = emulator::DefaultStateFolder();
    options.clock =
        command_line.clock.value_or(headless ? handheld::ClockMode::kVirtual : handheld::ClockMode::kRealTime);
    // Headless, nobody can tap a box: it is answered after its reading time.
    // In the window a box waits on the handheld's screen for a tap.
    options.message_box_answer = headless ? command_line.answer.value_or(IDOK) : 0;
    options.message_box_reading_ms = command_line.reading_ms.value_or(1000);
    options.av_in_name = command_line.av_in_path;
    return options;
}

// --from: the checkpoint read, and the session's start made the
// checkpoint's (its profile, line-up, answer and reading time; its files
// and flash image written into the state folder when the session starts);
// 0 or the exit status. The viewer and the external input stay the run's:
// the replay refuses a checkpoint made with others.
int ReadFrom(const emulator::CommandLine& command_line, emulator::Journal* journal, handheld::Micros* time,
             emulator::SessionOptions* options) {
    for (const char* decided : {"--profile", "--stations", "--answer", "--reading-time"}) {
        if (command_line.Given(decided)) {
            return Usage(std::string("--from starts at the checkpoint's ") + (decided + 2) + ": not with " + decided);
        }
    }
    std::string error;
    if (!emulator::ReadCheckpoint(command_line.from_path, journal, time, &error, emulator::JournalCommandProblem)) {
        std::cerr << "zelvo-emulator: " << error << "\n";
        return kUsage;
    }
    const emulator::JournalStart& start = journal->start();
    if (start.profile == "qvga") options->profile = handheld::DisplayProfile::kQvga;
    else if (start.profile == "vga") options->profile = handheld::DisplayProfile::kVga;
    else if (start.profile == "qvga-indirect") options->profile = handheld::DisplayProfile::kQvgaIndirect;
    else return Usage(command_line.from_path + ": unknown profile \"" + start.profile + "\"");
    if (start.lineup == emulator::FormatLineup(emulator::BuiltInStations())) {
        options->stations.reset();
    } else {
        emulator::LineupResult lineup = emulator::ParseLineup(start.lineup);
        if (!lineup.ok()) {
            std::cerr << "zelvo-emulator: " << command_line.from_path << ": its line-up, line " << lineup.error_line
                      << ": " << lineup.error << "\n";
            return kUsage;
        }
        options->stations = std::move(lineup.stations);
    }
    options->message_box_answer = start.answer;
    options->message_box_reading_ms = start.reading_ms;
    options->from = start;
    return 0;
}

// A run with a session: the script or the demonstration, headless or in the
// window, after what it needs has been read and checked.
int RunSession(const emulator::CommandLine& command_line) {
    const emulator::RunMode mode = command_line.mode();
    const bool headless = mode == emulator::RunMode::kHeadless || mode == emulator::RunMode::kDemonstration;
    Playing playing;
    playing.name = command_line.script_path;
    if (int status = command_line.script_path.empty() ? 0 : ReadScript(command_line, &playing); status != 0) {
        return status;
    }
    if (mode == emulator::RunMode::kDemonstration) {
        if (int status = ReadDemonstration(command_line.demo_folder, &playing); status != 0) return status;
    }
    playing.options.keep_going = command_line.keep_going;
    playing.options.accept = command_line.accept;
    emulator::SessionOptions options = SessionOptionsFor(command_line, headless);
    emulator::Journal from;
    if (!command_line.from_path.empty()) {
        if (int status = ReadFrom(command_line, &from, &playing.options.from_time, &options); status != 0) return status;
        playing.options.from = &from;
        // A checkpoint that will not be used leaves the state folder as it
        // is: its start is checked against this run's before the session
        // writes it there. A viewer or resources file that cannot be read is
        // the session's to report.
        emulator::JournalStart here = emulator::OptionsStart(options);
        here.flash = from.start().flash;
        here.files = from.start().files;
        const bool readable = !here.viewer.ends_with(" unreadable") &&
                              !here.resources.ends_with(" unreadable");
        if (const std::string difference = emulator::StartDifference(from.start(), here);
            readable && !difference.empty()) {
            std::cerr << "zelvo-emulator: " << command_line.from_path
                      << ": the checkpoint was made on another start: " << difference << "\n";
            return kUsage;
        }
    }
    const emulator::WindowModule* window = nullptr;
    if (!headless) {
        std::string why;
        window = emulator::LoadWindowModule(&why);
        if (window == nullptr) {
            std::cerr << "zelvo-emulator: " << why << "\n";
            return kUsage;
        }
        if (!window->available(&why)) {
            std::cerr << "zelvo-emulator: no window can be opened (" << why
                      << "). To see the window without a desktop, run it on a virtual display: xvfb-run -a "
                         "zelvo-emulator ... (Debian's xvfb). Without a window, --headless --script FILE plays a "
                         "script and --demo DIR the demonstration.\n";
            return kUsage;
        }
    }
    std::unique_ptr<emulator::ControlServer> server;
    if (headless && !command_line.control_path.empty()) {
        try {
            server = std::make_unique<emulator::ControlServer>(command_line.control_path);
        } catch (const std::runtime_error& error) {
            std::cerr << "zelvo-emulator: " << error.what() << "\n";
            return kUsage;
        }
    }
    if (headless) CatchStopSignals();
    // --report and --junit: the run watched, told at the end with its status.
    std::unique_ptr<emulator::RunReport> report;
    const bool reported = !command_line.report_folder.empty() || !command_line.junit_path.empty();
    auto start = [&](emulator::Session& session) {
        // A checkpoint made with another viewer or external input cannot be
        // replayed here: unusable input, like a viewer that cannot be loaded.
        if (playing.options.from != nullptr) {
            const std::string difference = emulator::StartDifference(from.start(), session.journal().start());
            if (!difference.empty()) {
                std::cerr << "zelvo-emulator: " << command_line.from_path
                          << ": the checkpoint was made on another start: " << difference << "\n";
                return kUsage;
            }
        }
        if (reported) {
            emulator::RunFacts facts;
            facts.script = playing.name;
            facts.mode = !command_line.control_path.empty() && playing.text.empty() ? "control session"
                         : headless                                                 ? "headless"
                                                                                    : "window";
            facts.profile = command_line.profiles.empty() ? "qvga" : command_line.profiles.back();
            facts.lineup = command_line.stations_path.empty() ? "built-in" : command_line.stations_path;
            facts.state = options.state.string();
            report = std::make_unique<emulator::RunReport>(session, facts, command_line.report_folder);
            playing.options.observer = report.get();
        }
        const int status = headless ? RunHeadless(session, playing, command_line, server.get())
                                    : RunInWindow(*window, session, playing, command_line);
        if (report) report->Conclude();
        return status;
    };
    auto finish = [&](emulator::Session&, int status) {
        if (!report) return status;
        std::string error;
        if (!command_line.report_folder.empty() && !report->WriteHtml(status, &error)) {
            std::cerr << "zelvo-emulator: " << error << "\n";
            if (status == 0) status = kFailed;
        }
        if (!command_line.junit_path.empty() && !report->WriteJunit(command_line.junit_path, status, &error)) {
            std::cerr << "zelvo-emulator: " << error << "\n";
            if (status == 0) status = kFailed;
        }
        return status;
    };
    return WithSession(options, start, finish);
}

}  // namespace

int main(int argc, char** argv) {
    emulator::CommandLine command_line;
    command_line.session.driver_library = CARVEX_DRIVER_PATH;
#ifdef ZELVO_VIEW_LIBRARY
    command_line.session.viewer_library = ZELVO_VIEW_LIBRARY;
#endif
#ifdef ZELVO_VIEW_RESOURCES
    command_line.session.viewer_resources = ZELVO_VIEW_RESOURCES;
#endif
    std::string error;
    if (!emulator::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &command_line, &error)) {
        return Usage(error);
    }
    if (command_line.help) {
        std::cout << emulator::HelpText();
        return 0;
    }
    if (!command_line.send.empty()) {
        std::vector<std::string> commands(command_line.send.begin() + 1, command_line.send.end());
        return emulator::SendCommands(command_line.send.front(), commands, std::cout, std::cerr);
    }
    if (error = emulator::CheckCombination(command_line); !error.empty()) return Usage(error);
    if (!LoadStations(command_line)) return kUsage;
    if (!OpenAvIn(command_line)) return kUsage;
    if (command_line.list_stations) return ListStations(command_line.session);
    if (!command_line.suite_folder.empty()) return emulator::RunSuite(command_line, std::vector<std::string>(argv + 1, argv + argc));
    return RunSession(command_line);
}
