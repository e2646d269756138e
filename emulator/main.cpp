// zelvo-emulator: the handheld with the tuner card, in a desktop window or
// headless playing a scenario script.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>


#include "emulator/control.h"
#include "emulator/lineup.h"
#include "emulator/script.h"
#include "emulator/session.h"
#include "emulator/window.h"

namespace {

constexpr int kFailed = 1;  // a command or check failed, or the flash image could not be written at the end
constexpr int kUsage = 2;   // the command line, a line-up file or the state folder is wrong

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

// Handheld time in pieces no longer than this when the clock is real, so a
// stop signal is seen soon.
constexpr handheld::Micros kRealTimeSlice = handheld::Milliseconds(100);

// Serves the control socket until a `quit` or a signal to stop. In real
// time the handheld runs on between commands; in virtual time it waits for
// them, so that only the commands let time pass.
int ServeControl(emulator::Session& run, const std::string& path) {
    handheld::Handheld& hh = run.handheld();
    std::unique_ptr<emulator::ControlServer> server;
    try {
        server = std::make_unique<emulator::ControlServer>(path);
    } catch (const std::runtime_error& error) {
        std::cerr << "zelvo-emulator: " << error.what() << "\n";
        return kUsage;
    }
    emulator::Runner runner(run, [&hh](handheld::Micros duration) { hh.RunFor(duration); });
    std::cout << "control socket " << path << std::endl;
    auto handle = [&](const std::string& line) { return emulator::RunControlLine(runner, line, std::cout); };
    const bool realtime = run.options().clock == handheld::ClockMode::kRealTime;
    while (g_stop_signal.load() == 0 && !runner.QuitRequested()) {
        if (realtime) {
            runner.Wait(handheld::Milliseconds(10));
            server->Poll(0, handle);
        } else {
            server->Poll(200, handle);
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

const char kHelp[] =
    "Usage: zelvo-emulator [options]\n"
    "\n"
    "The handheld with the TV tuner card. Without --headless a window shows the\n"
    "screen (mouse: the pen; keys: typing; K or the key button: the card's key;\n"
    "the slot button: card out and in; F12: screenshot). The card is inserted\n"
    "at start.\n"
    "\n"
    "  --headless            no window; needs --script, --demo or --control\n"
    "  --script FILE         play a scenario script (in the window too, which\n"
    "                        then closes at its end); a failed check leaves\n"
    "                        the screen beside it as NAME.failure.png\n"
    "  --keep-going          run on after a failed check, reporting each one;\n"
    "                        exit status 1 at the end\n"
    "  --failure-folder DIR  write NAME.failure.png there instead\n"
    "  --demo DIR            headless: play the built-in demonstration, writing\n"
    "                        its screenshots to DIR\n"
    "  --profile P           qvga (default), vga or qvga-indirect\n"
    "  --state DIR           the card's flash image and the handheld's files,\n"
    "                        kept between runs (default: the user's data folder)\n"
    "  --stations FILE       a broadcast line-up instead of the built-in one\n"
    "  --realtime            the handheld clock follows the host's (window default)\n"
    "  --virtual             the clock jumps to the next deadline (headless default)\n"
    "  --screenshots DIR     where F12 writes (default: the state folder)\n"
    "  --record FILE         window: write every input with its handheld time\n"
    "                        as a script; F12 also writes expect lines of what\n"
    "                        is observable then\n"
    "  --window-shot FILE    window with --script: the window as PNG at the end\n"
    "  --viewer LIB          the viewer program library (exports WinMain)\n"
    "  --viewer-resources F  the viewer's compiled .res file\n"
    "  --test-viewer         the built-in test program in the viewer's place\n"
    "  --control PATH        take script commands, one a line, on a\n"
    "                        Unix-domain socket at PATH (owner only), each\n"
    "                        answered with ok, a query's value or error: ...;\n"
    "                        headless after --script's end if one is given,\n"
    "                        in the window between its passes; `quit` ends.\n"
    "                        Headless the card starts out, and in virtual time\n"
    "                        only the commands let time pass\n"
    "  --send PATH CMD...    send each CMD as a line to a running emulator's\n"
    "                        socket and print the answers; exit 1 at an error\n"
    "  --help                this text\n"
    "\n"
    "Exit status: 0 when every command of the script ran and the flash image\n"
    "was written back; 1 when a command or check failed (the message names its\n"
    "line), the run was stopped by SIGINT or SIGTERM, or the flash image could\n"
    "not be written back at the end; 2 for unusable input: a wrong command line,\n"
    "a line-up or script file that cannot be read or parsed, a state folder\n"
    "that cannot be made or written, something other than an image file in\n"
    "the flash image's place, or a control socket that cannot be made.\n";

// Inserts the card, lets the viewer initialise it and walks through a few
// things; every screenshot lands in the folder the caller names.
const char kDemo[] =
    "insert\n"
    "wait 6000\n"
    "screenshot 01-first-picture.png\n"
    "key down\n"
    "wait 200\n"
    "key up\n"
    "wait 1600\n"
    "screenshot 02-muted.png\n"
    "key down\n"
    "wait 200\n"
    "key up\n"
    "wait 1600\n"
    "screenshot 03-sound-again.png\n"
    "remove\n"
    "wait 500\n"
    "screenshot 04-card-out.png\n"
    "insert\n"
    "wait 3000\n"
    "screenshot 05-card-back.png\n"
    // Reception: the search (>) stops on UHF 23, then on UHF 26, whose
    // station is 500 kHz above the channel: noisy and pale until six steps
    // of fine tuning (F++) bring it within 250 kHz.
    "tap 134 257\n"
    "wait 9000\n"
    "tap 134 257\n"
    "wait 5000\n"
    "screenshot 06-mistuned.png\n"
    "tap 212 277\nwait 700\ntap 212 277\nwait 700\ntap 212 277\nwait 700\n"
    "tap 212 277\nwait 700\ntap 212 277\nwait 700\ntap 212 277\nwait 700\n"
    "wait 1000\n"
    "screenshot 07-fine-tuned.png\n"
    // A distant transmitter on UHF 28: noisy though tuned exactly.
    "tap 134 257\n"
    "wait 4000\n"
    "screenshot 08-weak-station.png\n"
    // The crowded pair: the strong station on UHF 31 and, beside it on
    // UHF 32, a weak one with the strong one's ghost.
    "tap 134 257\n"
    "wait 5000\n"
    "screenshot 09-strong-station.png\n"
    "tap 134 257\n"
    "wait 3000\n"
    "screenshot 10-weak-beside-strong.png\n"
    // The weak station fades off the air, and the screen turns to snow.
    "station set UHF 32 level=38\n"
    "wait 1000\n"
    "screenshot 11-fading.png\n"
    "station remove UHF 32\n"
    "wait 1000\n"
    "screenshot 12-off-air.png\n";

}  // namespace

int main(int argc, char** argv) {
    emulator::SessionOptions session;
    session.driver_library = CARVEX_DRIVER_PATH;
#ifdef ZELVO_VIEW_LIBRARY
    session.viewer_library = ZELVO_VIEW_LIBRARY;
#endif
#ifdef ZELVO_VIEW_RESOURCES
    session.viewer_resources = ZELVO_VIEW_RESOURCES;
#endif
    bool headless = false;
    bool keep_going = false;
    std::optional<handheld::ClockMode> clock;
    std::string failure_folder, control_path, record_path;
    std::string script_path, demo_folder, stations_path, screenshots, window_shot;
    std::filesystem::path state;
    std::vector<std::string> args(argv + 1, argv + argc);
    auto usage = [](const std::string& message) {
        std::cerr << "zelvo-emulator: " << message << "\nTry zelvo-emulator --help.\n";
        return kUsage;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size() || args[i + 1].empty()) return false;
            *out = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (arg == "--headless") {
            headless = true;
        } else if (arg == "--send") {
            if (i + 2 >= args.size()) return usage("--send needs a socket path and at least one command");
            std::vector<std::string> commands(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
            return emulator::SendCommands(args[i + 1], commands, std::cout, std::cerr);
        } else if (arg == "--record") {
            if (!value(&record_path)) return usage("--record needs a file");
        } else if (arg == "--control") {
            if (!value(&control_path)) return usage("--control needs a socket path");
        } else if (arg == "--keep-going") {
            keep_going = true;
        } else if (arg == "--failure-folder") {
            if (!value(&failure_folder)) return usage("--failure-folder needs a folder");
        } else if (arg == "--realtime") {
            clock = handheld::ClockMode::kRealTime;
        } else if (arg == "--virtual") {
            clock = handheld::ClockMode::kVirtual;
        } else if (arg == "--test-viewer") {
            session.viewer_library.clear();
            session.viewer_resources.clear();
        } else if (arg == "--profile") {
            if (!value(&text)) return usage("--profile needs qvga, vga or qvga-indirect");
            if (text == "qvga") session.profile = handheld::DisplayProfile::kQvga;
            else if (text == "vga") session.profile = handheld::DisplayProfile::kVga;
            else if (text == "qvga-indirect") session.profile = handheld::DisplayProfile::kQvgaIndirect;
            else return usage("unknown profile \"" + text + "\" (qvga, vga or qvga-indirect)");
        } else if (arg == "--state") {
            if (!value(&text)) return usage("--state needs a folder");
            state = text;
        } else if (arg == "--stations") {
            if (!value(&stations_path)) return usage("--stations needs a file");
        } else if (arg == "--script") {
            if (!value(&script_path)) return usage("--script needs a file");
        } else if (arg == "--demo") {
            if (!value(&demo_folder)) return usage("--demo needs a folder");
        } else if (arg == "--screenshots") {
            if (!value(&screenshots)) return usage("--screenshots needs a folder");
        } else if (arg == "--window-shot") {
            if (!value(&window_shot)) return usage("--window-shot needs a file");
        } else if (arg == "--viewer") {
            if (!value(&text)) return usage("--viewer needs a library");
            session.viewer_library = text;
        } else if (arg == "--viewer-resources") {
            if (!value(&text)) return usage("--viewer-resources needs a file");
            session.viewer_resources = text;
        } else {
            return usage("unknown option \"" + arg + "\"");
        }
    }
    if (!script_path.empty() && !demo_folder.empty()) return usage("--script and --demo exclude each other");
    if (!demo_folder.empty()) headless = true;
    if (headless && script_path.empty() && demo_folder.empty() && control_path.empty()) {
        return usage("--headless needs --script, --demo or --control");
    }
    if (!control_path.empty() && !headless && !script_path.empty()) {
        return usage("--control in the window takes no --script");
    }
    if (!record_path.empty() && (headless || !script_path.empty())) {
        return usage("--record records a person's inputs in the window: not with --headless or --script");
    }
    if (!control_path.empty() && !demo_folder.empty()) return usage("--control and --demo exclude each other");

    std::string script_text, script_name = script_path;
    std::string reason;
    if (!script_path.empty() && !emulator::ReadTextFile(script_path, emulator::kLargestInputFile, &script_text, &reason)) {
        return usage(script_path + ": " + reason);
    }
    if (!script_path.empty()) {
        // A script that does not parse is unusable input, refused before the
        // state folder is touched.
        emulator::ScriptParse parsed = emulator::ParseScript(script_text);
        if (!parsed.ok()) {
            std::cerr << script_path << ":" << parsed.error_line << ": " << parsed.error << "\n";
            return kUsage;
        }
    }
    if (!demo_folder.empty()) {
        std::error_code code;
        std::filesystem::create_directories(demo_folder, code);
        if (code) return usage("cannot make " + demo_folder + ": " + code.message());
        // The demonstration's screenshots go into the folder named.
        std::istringstream lines(kDemo);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("screenshot ", 0) == 0) {
                line = "screenshot \"" + (std::filesystem::path(demo_folder) / line.substr(11)).string() + "\"";
            }
            script_text += line + "\n";
        }
        script_name = "demonstration";
    }
    if (!stations_path.empty()) {
        std::vector<card::Station> stations;
        std::string message;
        if (!emulator::LoadLineupFile(stations_path, &stations, &message)) {
            std::cerr << "zelvo-emulator: " << message << "\n";
            return kUsage;
        }
        session.stations = std::move(stations);
    }
    session.state = state.empty() ? emulator::DefaultStateFolder() : state;
    session.clock = clock.value_or(headless ? handheld::ClockMode::kVirtual : handheld::ClockMode::kRealTime);

    emulator::PlayOptions play;
    play.keep_going = keep_going;
    if (!script_path.empty()) play.failure_stem = emulator::FailureStem(script_path);
    if (!script_path.empty() && !failure_folder.empty()) {
        play.failure_stem = (std::filesystem::path(failure_folder) / std::filesystem::path(script_path).stem()).string();
    }

    std::string why;
    if (!headless && !emulator::WindowAvailable(&why)) {
        std::cerr << "zelvo-emulator: no window can be opened (" << why << "); use --headless\n";
        return kUsage;
    }
    if (headless) CatchStopSignals();
    std::unique_ptr<emulator::Session> run;
    try {
        run = std::make_unique<emulator::Session>(session);
    } catch (const std::exception& exception) {
        std::cerr << "zelvo-emulator: " << exception.what() << "\n";
        return kUsage;
    }
    for (const std::string& notice : run->notices()) std::cerr << "zelvo-emulator: " << notice << "\n";
    int status = kFailed;
    try {
        if (headless) {
            handheld::Handheld& hh = run->handheld();
            const bool real_time = session.clock == handheld::ClockMode::kRealTime;
            // A stop signal ends the script at the command that is waiting.
            auto stop_if_asked = [] {
                if (int signal_number = g_stop_signal.load(); signal_number != 0) {
                    throw std::runtime_error(std::string("stopped by ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
                }
            };
            auto advance = [&hh, real_time, stop_if_asked](handheld::Micros duration) {
                stop_if_asked();
                if (!real_time) return hh.RunFor(duration);
                while (duration > 0) {
                    handheld::Micros slice = std::min(duration, kRealTimeSlice);
                    hh.RunFor(slice);
                    duration -= slice;
                    stop_if_asked();
                }
            };
            if (!script_text.empty() || control_path.empty()) {
                status = emulator::PlayScript(*run, script_name, script_text, advance, std::cout, std::cerr, play);
            } else {
                status = 0;
            }
            if (status == 0 && !control_path.empty() && g_stop_signal.load() == 0) {
                status = ServeControl(*run, control_path);
            }
            if (status == 0 && g_stop_signal.load() != 0) {
                std::cerr << "zelvo-emulator: stopped by a signal\n";
                status = kFailed;
            }
            if (status == 0 && !demo_folder.empty()) std::cout << "screenshots written to " << demo_folder << "\n";
        } else {
            emulator::WindowOptions window;
            window.screenshot_folder = screenshots.empty() ? session.state : std::filesystem::path(screenshots);
            window.script_name = script_name;
            window.script = script_text;
            window.window_shot = window_shot;
            window.play = play;
            window.record = record_path;
            window.control = control_path;
            status = emulator::RunWindow(*run, window);
        }
    } catch (const std::exception& exception) {
        std::cerr << "zelvo-emulator: " << exception.what() << "\n";
        status = kFailed;
    }
    std::string write_error;
    if (!run->Close(&write_error)) {
        std::cerr << "zelvo-emulator: cannot write the flash image " << run->FlashPath().string() << ": " << write_error
                  << "\n";
        if (status == 0) status = kFailed;
    }
    return status;
}
