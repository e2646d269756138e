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

const char kHelp[] =
    "Usage: zelvo-emulator [options]\n"
    "\n"
    "The handheld with the TV tuner card. Without --headless a window shows the\n"
    "screen (mouse: the pen; keys: typing; K or the key button: the card's key;\n"
    "the slot button: card out and in; F12: screenshot). The card is inserted\n"
    "at start.\n"
    "\n"
    "  --headless            no window; needs --script or --demo\n"
    "  --script FILE         play a scenario script (in the window too, which\n"
    "                        then closes at its end)\n"
    "  --demo DIR            headless: play the built-in demonstration, writing\n"
    "                        its screenshots to DIR\n"
    "  --profile P           qvga (default), vga or qvga-indirect\n"
    "  --state DIR           the card's flash image and the handheld's files,\n"
    "                        kept between runs (default: the user's data folder)\n"
    "  --stations FILE       a broadcast line-up instead of the built-in one\n"
    "  --realtime            the handheld clock follows the host's (window default)\n"
    "  --virtual             the clock jumps to the next deadline (headless default)\n"
    "  --screenshots DIR     where F12 writes (default: the state folder)\n"
    "  --window-shot FILE    window with --script: the window as PNG at the end\n"
    "  --viewer LIB          the viewer program library (exports WinMain)\n"
    "  --viewer-resources F  the viewer's compiled .res file\n"
    "  --test-viewer         the built-in test program in the viewer's place\n"
    "  --help                this text\n"
    "\n"
    "Exit status: 0 when every command of the script ran and the flash image\n"
    "was written back; 1 when a command failed (the message names its line),\n"
    "the run was stopped by SIGINT or SIGTERM, or the flash image could not be\n"
    "written back at the end; 2 for unusable input: a wrong command line, a\n"
    "line-up or script file that cannot be read or parsed, a state folder\n"
    "that cannot be made or written, or something other than an image file\n"
    "in the flash image's place.\n";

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
    std::optional<handheld::ClockMode> clock;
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
    if (headless && script_path.empty() && demo_folder.empty()) return usage("--headless needs --script or --demo");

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
            status = emulator::PlayScript(*run, script_name, script_text, advance, std::cout, std::cerr);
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
