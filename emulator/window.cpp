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
#include "emulator/script.h"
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
          input_(session, renderer_, *this) {}

    // Lets exactly `duration` of handheld time pass while taking input and
    // drawing: the passes run to one end time, so in real time the time spent
    // drawing is part of the duration, not added to it.
    void Advance(handheld::Micros duration) {
        handheld::Handheld& hh = session_.handheld();
        const handheld::Micros end = hh.Now() + duration;
        for (handheld::Micros now = hh.Now(); now < end; now = hh.Now()) {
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
        if (Update()) {
            renderer_.Render();
            renderer_.Present();
        }
        session_.handheld().RunFor(step);
        session_.pictures().Sample(session_.handheld().Now(), session_.handheld().Display());
        // Virtual time moves at once; the window still paces at its frame rate.
        Uint32 spent = SDL_GetTicks() - started;
        if (session_.options().clock == handheld::ClockMode::kVirtual && spent < kFrameMs) SDL_Delay(kFrameMs - spent);
        return true;
    }

    // The sound follows the card; true when the window must be drawn.
    bool Update() {
        audio_.Follow(session_.CardIn() ? SoundNow(session_.card()) : SoundSettings{});
        return renderer_.Update(audio_.Audible());
    }

    // F12: the window into the screenshot folder, numbered.
    void Screenshot() override {
        std::filesystem::path path = FreeName("screenshot-%04d.png");
        std::string error;
        if (SaveWindow(path, &error)) std::printf("screenshot %s\n", path.c_str());
        else std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
    }

    // F10: a recording into the screenshot folder, named like the shots.
    void ToggleVideoRecording() override {
        std::string error;
        if (session_.Recording()) {
            if (session_.StopRecording(&error)) std::printf("recording written to %s\n", recording_path_.c_str());
            else std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
            return;
        }
        recording_path_ = FreeName("recording-%04d.mp4");
        if (session_.StartRecording(recording_path_, &error)) std::printf("recording to %s\n", recording_path_.c_str());
        else std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
    }

    // The first of `pattern`'s names (numbered from 1) not yet in the
    // screenshot folder, which is made if missing.
    std::filesystem::path FreeName(const char* pattern) const {
        std::error_code code;
        std::filesystem::create_directories(options_.screenshot_folder, code);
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
};

// A person at the window, with a recording of the inputs and a control
// socket served between passes when asked for; the exit status.
int Interact(Window& window, Session& session, const WindowOptions& options) {
    std::unique_ptr<ControlServer> server;
    std::unique_ptr<Runner> runner;
    if (!options.control.empty()) {
        server = std::make_unique<ControlServer>(options.control);
        runner = std::make_unique<Runner>(session, [&window](handheld::Micros duration) { window.Advance(duration); });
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
    std::string error;
    if (status == 0 && !options.window_shot.empty() && !window.SaveWindow(options.window_shot, &error)) {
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
