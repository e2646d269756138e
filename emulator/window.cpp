#include "emulator/window.h"

#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "emulator/control.h"
#include "emulator/input_recorder.h"
#include "emulator/observation.h"
#include "emulator/script.h"
#include "emulator/script/host_files.h"
#include "emulator/sound.h"
#include "emulator/window_audio.h"
#include "emulator/window_input.h"
#include "emulator/window_renderer.h"

namespace emulator {

namespace {

constexpr int kFrameMs = 16;  // one pass of the loop: input, handheld time, drawing

extern "C" void CloseOnSignal(int) { RequestWindowClose(); }

// The window's loop: each pass takes the input, serves whatever runs between
// passes (a control socket), draws what changed and lets handheld time pass.
// A script lets its time pass through Advance; a person's session is
// Interact.
class Window : private WindowKeys {
public:
    Window(Session& session, const WindowOptions& options)
        : session_(session),
          options_(options),
          renderer_(session, options.width, options.height),
          input_(session, renderer_, *this),
          last_drawn_(SDL_GetTicks() - kFrameMs) {}

    // Lets exactly `duration` of handheld time pass while taking input and
    // drawing: the passes run to one end time, so in real time the time spent
    // drawing is part of the duration, not added to it.
    void Advance(handheld::Micros duration) {
        handheld::Handheld& hh = session_.handheld();
        const handheld::Micros end = hh.Now() + duration;
        // A breakpoint that holds ends it where it stands: the runner's wait
        // stops there too (Runner::Wait).
        for (handheld::Micros now = hh.Now(); now < end && !hh.Paused().paused; now = hh.Now()) {
            handheld::Micros step = std::min<handheld::Micros>(end - now, handheld::Milliseconds(kFrameMs));
            if (!Pass(step, false)) throw std::runtime_error("the window was closed");
        }
    }
    // Runs until the window is closed.
    void Interact() {
        while (Pass(handheld::Milliseconds(kFrameMs), true)) {
        }
    }

    // The whole window as PNG, as it is now.
    bool SaveWindow(const std::filesystem::path& path, std::string* error) {
        Update();
        renderer_.Render();
        return renderer_.Save(path, error);
    }

    WindowInput& input() { return input_; }
    // Run at every pass, also the passes of a command the hook itself runs.
    void SetBetweenPasses(std::function<void()> hook) { between_passes_ = std::move(hook); }

private:
    // One pass of the loop: input, drawing what changed, handheld time. False
    // once closed. Drawing comes before the step, so a script's next command
    // runs as soon as the step has reached its end.
    bool Pass(handheld::Micros step, bool interactive) {
        Uint32 started = SDL_GetTicks();
        if (!input_.Events(interactive)) return false;
        // A command run here lets time pass through passes of its own, which
        // run it again: the control server serves other clients' queries
        // there and keeps their other lines for after the command.
        if (between_passes_) between_passes_();
        // In real time every pass is a frame. In virtual time handheld time
        // runs as fast as the host allows, and the window is drawn once a
        // frame of host time: more would only show frames nobody sees.
        const bool real_time = session_.options().clock == handheld::ClockMode::kRealTime;
        if (real_time || static_cast<std::int32_t>(started - last_drawn_) >= kFrameMs) {
            last_drawn_ = started;
            if (Update()) {
                renderer_.Render();
                renderer_.Present();
            }
        }
        session_.handheld().RunFor(step);
        // Paused at a breakpoint no time passes: a frame of host time each
        // pass, the window still drawn and answering.
        if (session_.handheld().Paused().paused) SDL_Delay(kFrameMs);
        session_.SamplePictures();
        return true;
    }

    // The sound follows the card, the turn the landscape picture; true when
    // the window must be drawn.
    bool Update() {
        audio_.Follow(session_.CardIn() ? SoundNow(session_.card()) : SoundSettings{},
                      session_.handheld().Now() * card::kSoundRate / handheld::Seconds(1));
        FollowLandscape();
        return renderer_.Update();
    }

    // When the viewer's picture goes across the whole screen, its top along
    // the screen's left edge, the window turns the handheld (--turn-landscape)
    // or offers to; when the picture is upright again, so is the handheld.
    void FollowLandscape() {
        const bool landscape = Observe(session_).landscape;
        if (landscape == landscape_) return;
        landscape_ = landscape;
        if (landscape && options_.turn_landscape) renderer_.SetTurned(true);
        else if (landscape) renderer_.ShowNote({"Landscape picture:", "F9 turns the handheld."});
        else renderer_.SetTurned(false);
    }

    // F9: the handheld a quarter turned, and back.
    void ToggleTurn() override { renderer_.SetTurned(!renderer_.turned()); }

    // F12: the window into the screenshot folder, numbered. The line is
    // out at once, also when the output is a pipe or a file, and the panel
    // names the file for a few seconds.
    void Screenshot() override {
        std::filesystem::path path = FreeName("screenshot-%04d.png");
        std::string error;
        if (SaveWindow(path, &error)) {
            Tell("screenshot " + path.string());
            renderer_.ShowNote({"Screenshot saved:", path.filename().string()});
        } else {
            Complain(error);
        }
    }

    // F10: a recording into the screenshot folder, named like the shots;
    // the panel shows a red strip with its length while it runs.
    void ToggleVideoRecording() override {
        std::string error;
        if (session_.Recording()) {
            if (session_.StopRecording(&error)) {
                Tell("recording written to " + recording_path_.string());
                renderer_.ShowNote({"Recording saved:", recording_path_.filename().string()});
            } else {
                Complain(error);
            }
            return;
        }
        recording_path_ = FreeName("recording-%04d.mp4");
        if (session_.StartRecording(recording_path_, &error)) Tell("recording to " + recording_path_.string());
        else Complain(error);
    }

    static void Tell(const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    void Complain(const std::string& error) {
        std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
        renderer_.ShowNote({"Not saved:", error.substr(0, 28)});
    }

    // The first of `pattern`'s names (numbered from 1) not yet in the
    // screenshot folder (empty: the working folder), which is made if
    // missing.
    std::filesystem::path FreeName(const char* pattern) const {
        std::error_code code;
        if (!options_.screenshot_folder.empty()) std::filesystem::create_directories(options_.screenshot_folder, code);
        std::filesystem::path path;
        for (int n = 1; n < 10000; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, pattern, n);
            path = options_.screenshot_folder / name;
            if (!std::filesystem::exists(path, code)) break;
        }
        return path;
    }

    Session& session_;
    const WindowOptions& options_;
    WindowRenderer renderer_;
    WindowAudio audio_;
    WindowInput input_;
    std::filesystem::path recording_path_;
    std::function<void()> between_passes_;
    Uint32 last_drawn_ = 0;  // SDL_GetTicks() at the last look at what to draw
    bool landscape_ = false;  // the viewer's picture was landscape at the last look
};

// A person at the window, with a recording of the inputs and a control
// socket served between passes when asked for; the exit status.
int Interact(Window& window, Session& session, const WindowOptions& options) {
    std::unique_ptr<ControlServer> server;
    std::unique_ptr<Runner> runner;
    if (!options.control.empty()) {
        server = std::make_unique<ControlServer>(options.control);
        runner = std::make_unique<Runner>(session, [&window](handheld::Micros duration) { window.Advance(duration); });
        runner->SetObserver(options.play.observer);
        // A client's `keyboard` keys go through the window's own key handling,
        // as a script's do: F12 shoots the window, F11 turns full screen.
        runner->SetKeyboard([&window](const KeyBinding& key, bool down, std::string* error) {
            return window.input().ScriptKey(key, down, error);
        });
        window.SetBetweenPasses([&server, &runner] {
            server->Poll(0, [&runner](const std::string& line) { return RunControlLine(*runner, line, std::cout); });
            if (runner->QuitRequested()) RequestWindowClose();
        });
        std::cout << "control socket " << options.control.string() << std::endl;
    }
    std::unique_ptr<InputRecorder> recorder;
    if (!options.record.empty()) {
        recorder = std::make_unique<InputRecorder>(session, options.record);
        window.input().RecordTo(recorder.get());
    }
    window.input().InsertCard();
    window.Interact();
    window.SetBetweenPasses(nullptr);  // the socket and its runner end here
    if (recorder) recorder->Finish();
    // The person's insertions (the one at the start, F3, the slot button)
    // that a message box followed did not bring TV up.
    std::vector<Insertions::Failure> failed;
    for (const Insertions::Failure& failure : session.insertions().Failures(session.handheld().MessageBoxes())) {
        if (failure.line == 0) failed.push_back(failure);
    }
    for (const std::string& line : DescribeFailures(failed, "", "zelvo-emulator")) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (!failed.empty() && session.options().profile == handheld::DisplayProfile::kQvgaIndirect) {
        std::fprintf(stderr, "zelvo-emulator: the driver refuses this profile's display, whose buffer is not the "
                             "display memory; --profile qvga or vga shows TV\n");
    }
    return failed.empty() ? 0 : 1;
}

// The script played in the window, which then closes; the exit status.
int PlayInWindow(Window& window, Session& session, const WindowOptions& options) {
    PlayOptions play = options.play;
    play.keys = [&window](const KeyBinding& key, bool down, std::string* error) {
        return window.input().ScriptKey(key, down, error);
    };
    play.mouse = [&window](int x, int y, bool down) { window.input().ScriptMouse(x, y, down); };
    int status = PlayScript(
        session, options.script_name, options.script,
        [&window](handheld::Micros duration) { window.Advance(duration); }, std::cout, std::cerr, play);
    // The window as the script left it, a failed check's moment among them:
    // the picture a failure report wants most.
    std::string error;
    // Like every other file the emulator writes, the window shot makes the
    // folders above it that are missing.
    if (!options.window_shot.empty() &&
        (!MakeParentFolders(options.window_shot.string(), &error) || !window.SaveWindow(options.window_shot, &error))) {
        std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
        status = 1;
    }
    return status;
}

}  // namespace

bool WindowAvailable(std::string* error) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == 0) && (wayland == nullptr || *wayland == 0)) {
        *error = "no DISPLAY or WAYLAND_DISPLAY";
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        *error = SDL_GetError();
        return false;
    }
    SDL_Quit();
    return true;
}

int RunWindow(Session& session, const WindowOptions& options) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "zelvo-emulator: %s\n", SDL_GetError());
        return 2;
    }
    // SIGINT or SIGTERM closes the window as its close button does.
    struct sigaction action {};
    action.sa_handler = CloseOnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    int status = 0;
    try {
        Window window(session, options);
        status = options.script_name.empty() ? Interact(window, session, options)
                                             : PlayInWindow(window, session, options);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "zelvo-emulator: %s\n", exception.what());
        status = 2;
    }
    SDL_Quit();
    return status;
}

}  // namespace emulator
