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

#include "emulator/keys.h"

#include "emulator/control.h"
#include "emulator/lineup.h"
#include "emulator/script.h"
#include "emulator/session.h"
#include "emulator/window.h"

namespace {

constexpr int kFailed = 1;  // a command, check or insertion failed, or the flash image could not be written at the end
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

constexpr std::uint32_t kLongestReadingMs = 3600u * 1000;

const char kHelpStart[] =
    "Usage: zelvo-emulator [options]\n"
    "\n"
    "The handheld with the TV tuner card. Without --headless a window shows the\n"
    "handheld's screen beside a status panel; the card is inserted at start.\n"
    "\n"
    "Window: the left mouse button is the pen; typing goes to the focused\n"
    "control. Keys:\n";

const char kHelpOptions[] =
    "\n"
    "Options (each also as --option=VALUE):\n"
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
    "  --list-stations       print the line-up in use (built-in or --stations)\n"
    "                        in the line-up file format, and end\n"
    "  --realtime            the handheld clock follows the host's (window default)\n"
    "  --virtual             the clock jumps to the next deadline (headless default)\n"
    "  --answer A            headless: message boxes are answered A (ok, cancel,\n"
    "                        yes or no; default ok); in the window they wait for\n"
    "                        a tap on their buttons\n"
    "  --reading-time MS     headless: handheld time a box is read before its\n"
    "                        answer (default 1000)\n"
    "  --screenshots DIR     where F12 and F10 write (default: the state folder)\n"
        "  --record FILE         window: write every input with its handheld time\n"
    "                        as a script; F12 also writes expect lines of what\n"
    "                        is observable then\n"
    "  --window-shot FILE    window with --script: the window as PNG at the end\n"
    "  --window-size WxH     the window's size at start (default: twice the\n"
    "                        screen); it can be resized, the screen scaled by\n"
    "                        whole multiples\n"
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
    "Exit status: 0 when every command of the script ran, every check held,\n"
    "every insertion of the card brought TV up and the flash image was written\n"
    "back. 1 when a command or check failed (the message names its line), an\n"
    "insertion failed (a message box followed it, before the next insertion,\n"
    "and no check expected that box: every box reports a failure; in the\n"
    "window the insertions a person makes count too, while a control socket's\n"
    "commands are answered one by one and leave the status alone), the run was\n"
    "stopped by SIGINT or SIGTERM, or the flash image could not be written back\n"
    "at the end. 2 for unusable input: a wrong command line, a line-up or\n"
    "script file that cannot be read or parsed, a viewer that cannot be loaded,\n"
    "a state folder that cannot be made or written, something other than an\n"
    "image file in the flash image's place, or a control socket that cannot be\n"
    "made.\n";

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

// The option's value from "--name=value" or from the next argument.
struct Arguments {
    std::vector<std::string> items;
    std::size_t at = 0;
    std::string name;                   // the option now read, without "=value"
    std::optional<std::string> inline_value;

    bool Next() {
        if (at >= items.size()) return false;
        const std::string& item = items[at++];
        std::size_t equals = item.find('=');
        if (item.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = item.substr(0, equals);
            inline_value = item.substr(equals + 1);
        } else {
            name = item;
            inline_value.reset();
        }
        return true;
    }
    // Every argument after the option now read.
    std::vector<std::string> Rest() {
        std::vector<std::string> rest(items.begin() + static_cast<std::ptrdiff_t>(at), items.end());
        at = items.size();
        return rest;
    }
    // False when the option has no value (or an empty one).
    bool Value(std::string* out) {
        if (inline_value) {
            *out = *inline_value;
            return !out->empty();
        }
        if (at >= items.size() || items[at].empty()) return false;
        *out = items[at++];
        return true;
    }
};

std::optional<int> AnswerId(const std::string& text) {
    if (text == "ok") return IDOK;
    if (text == "cancel") return IDCANCEL;
    if (text == "yes") return IDYES;
    if (text == "no") return IDNO;
    return std::nullopt;
}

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
    bool headless = false, list_stations = false;
    int window_width = 0, window_height = 0;
    std::optional<handheld::ClockMode> clock;
    std::optional<int> answer;
    std::optional<std::uint32_t> reading_ms;
    bool keep_going = false;
    std::string failure_folder, control_path, record_path;
    std::string script_path, demo_folder, stations_path, screenshots, window_shot;
    std::filesystem::path state;
    Arguments args;
    args.items.assign(argv + 1, argv + argc);
    auto usage = [](const std::string& message) {
        std::cerr << "zelvo-emulator: " << message << "\nTry zelvo-emulator --help.\n";
        return kUsage;
    };
    while (args.Next()) {
        const std::string& arg = args.name;
        std::string text;
        const bool flag = arg == "--help" || arg == "-h" || arg == "--headless" || arg == "--realtime" ||
                          arg == "--virtual" || arg == "--test-viewer" || arg == "--list-stations" ||
                          arg == "--keep-going";
        if (flag && args.inline_value) return usage(arg + " takes no value");
        if (arg == "--help" || arg == "-h") {
            std::cout << kHelpStart << emulator::KeyLegend("  ") << kHelpOptions;
            return 0;
        } else if (arg == "--headless") {
            headless = true;
        } else if (arg == "--list-stations") {
            list_stations = true;
        } else if (arg == "--send") {
            std::vector<std::string> rest = args.Rest();
            if (rest.size() < 2) return usage("--send needs a socket path and at least one command");
            std::vector<std::string> commands(rest.begin() + 1, rest.end());
            return emulator::SendCommands(rest[0], commands, std::cout, std::cerr);
        } else if (arg == "--record") {
            if (!args.Value(&record_path)) return usage("--record needs a file");
        } else if (arg == "--control") {
            if (!args.Value(&control_path)) return usage("--control needs a socket path");
        } else if (arg == "--keep-going") {
            keep_going = true;
        } else if (arg == "--failure-folder") {
            if (!args.Value(&failure_folder)) return usage("--failure-folder needs a folder");
        } else if (arg == "--realtime") {
            clock = handheld::ClockMode::kRealTime;
        } else if (arg == "--virtual") {
            clock = handheld::ClockMode::kVirtual;
        } else if (arg == "--test-viewer") {
            session.viewer_library.clear();
            session.viewer_resources.clear();
        } else if (arg == "--profile") {
            if (!args.Value(&text)) return usage("--profile needs qvga, vga or qvga-indirect");
            if (text == "qvga") session.profile = handheld::DisplayProfile::kQvga;
            else if (text == "vga") session.profile = handheld::DisplayProfile::kVga;
            else if (text == "qvga-indirect") session.profile = handheld::DisplayProfile::kQvgaIndirect;
            else return usage("unknown profile \"" + text + "\" (qvga, vga or qvga-indirect)");
        } else if (arg == "--state") {
            if (!args.Value(&text)) return usage("--state needs a folder");
            state = text;
        } else if (arg == "--stations") {
            if (!args.Value(&stations_path)) return usage("--stations needs a file");
        } else if (arg == "--script") {
            if (!args.Value(&script_path)) return usage("--script needs a file");
        } else if (arg == "--demo") {
            if (!args.Value(&demo_folder)) return usage("--demo needs a folder");
        } else if (arg == "--screenshots") {
            if (!args.Value(&screenshots)) return usage("--screenshots needs a folder");
        } else if (arg == "--window-shot") {
            if (!args.Value(&window_shot)) return usage("--window-shot needs a file");
        } else if (arg == "--answer") {
            if (!args.Value(&text) || !(answer = AnswerId(text))) return usage("--answer needs ok, cancel, yes or no");
        } else if (arg == "--reading-time") {
            unsigned long long value = 0;
            const bool number = args.Value(&text) && text.find_first_not_of("0123456789") == std::string::npos &&
                                text.size() <= 8 && (value = std::stoull(text)) <= kLongestReadingMs;
            if (!number) return usage("--reading-time needs milliseconds, 0 to " + std::to_string(kLongestReadingMs));
            reading_ms = static_cast<std::uint32_t>(value);
        } else if (arg == "--window-size") {
            int width = 0, height = 0;
            char rest = 0;
            if (!args.Value(&text) || std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &rest) != 2 || width < 1 ||
                height < 1 || width > 16384 || height > 16384) {
                return usage("--window-size needs WIDTHxHEIGHT in pixels");
            }
            window_width = width;
            window_height = height;
        } else if (arg == "--viewer") {
            if (!args.Value(&text)) return usage("--viewer needs a library");
            session.viewer_library = text;
        } else if (arg == "--viewer-resources") {
            if (!args.Value(&text)) return usage("--viewer-resources needs a file");
            session.viewer_resources = text;
        } else {
            return usage("unknown option \"" + arg + "\"");
        }
    }
    if (!script_path.empty() && !demo_folder.empty()) return usage("--script and --demo exclude each other");
    if (!demo_folder.empty()) headless = true;
    if (headless && !window_shot.empty()) return usage("--window-shot needs the window; it cannot go with --headless");
    if (!window_shot.empty() && script_path.empty()) return usage("--window-shot needs --script");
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

    if (!stations_path.empty()) {
        std::vector<card::Station> stations;
        std::string message;
        if (!emulator::LoadLineupFile(stations_path, &stations, &message)) {
            std::cerr << "zelvo-emulator: " << message << "\n";
            return kUsage;
        }
        if (stations.empty()) {
            std::cerr << "zelvo-emulator: " << stations_path << " holds no station: every channel shows snow\n";
        }
        session.stations = std::move(stations);
    }
    if (list_stations) {
        std::cout << emulator::FormatLineup(session.stations ? *session.stations
                                                             : card::Broadcast::BuiltIn().stations());
        return 0;
    }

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
    session.state = state.empty() ? emulator::DefaultStateFolder() : state;
    session.clock = clock.value_or(headless ? handheld::ClockMode::kVirtual : handheld::ClockMode::kRealTime);
    // Headless, nobody can tap a box: it is answered after its reading time.
    // In the window a box waits on the handheld's screen for a tap.
    session.message_box_answer = headless ? answer.value_or(IDOK) : 0;
    session.message_box_reading_ms = reading_ms.value_or(1000);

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
            window.width = window_width;
            window.height = window_height;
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
