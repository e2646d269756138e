#include "emulator/window.h"

#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "emulator/control.h"
#include "emulator/input_recorder.h"
#include "emulator/observation.h"
#include "emulator/script.h"
#include "emulator/script/host_files.h"
#include "emulator/sound.h"
#include "emulator/time_controls.h"
#include "emulator/time_travel.h"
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
          controls_(session),
          last_drawn_(SDL_GetTicks() - kFrameMs) {
        renderer_.ShowTime(&controls_);
    }

    // Whether a command's time waits while the person has paused the
    // handheld: a script's does (its wait goes on a field at a time with
    // the step key, or when the clock runs again); a control client's
    // passes all the same, at once.
    enum class WhenPaused { kWait, kPass };

    // Lets exactly `duration` of handheld time pass while taking input and
    // drawing: the passes run to one end time, so in real time the time spent
    // drawing is part of the duration, not added to it.
    void Advance(handheld::Micros duration, WhenPaused when_paused) {
        // The handheld is looked up at each pass: a seek back (a key taken
        // in a pass) gives the session a new one.
        const handheld::Micros end = session_.handheld().Now() + duration;
        for (handheld::Micros now = session_.handheld().Now(); now < end; now = session_.handheld().Now()) {
            // A breakpoint ends the command's time where it holds: the
            // runner tells where the handheld stands.
            if (session_.handheld().Paused().paused) return;
            handheld::Micros step = 0;
            if (!controls_.paused() || when_paused == WhenPaused::kPass) {
                step = std::min<handheld::Micros>(end - now, PassTime());
            }
            if (!Pass(step, false, end)) throw std::runtime_error("the window was closed");
        }
    }
    // Runs until the window is closed.
    void Interact() {
        while (Pass(controls_.paused() ? 0 : PassTime(), true, handheld::kForever)) {
        }
    }

    // The whole window as PNG, as it is now.
    bool SaveWindow(const std::filesystem::path& path, std::string* error) {
        Update();
        renderer_.Render();
        return renderer_.Save(path, error);
    }

    WindowInput& input() { return input_; }
    // The person's session's time travel (emulator/time_travel.h); null
    // while a script plays, whose own it is.
    void SetTimeTravel(TimeTravel* travel) {
        travel_ = travel;
        // Back, and a click on the timeline behind now, seek on the run's journal.
        if (travel == nullptr) controls_.SetSeek(nullptr);
        // A recording writes the seek, so that its replay forgets what the window did.
        else controls_.SetSeek([this, travel](handheld::Micros time, std::string* error) {
            const handheld::Micros from = session_.handheld().Now();
            if (!travel->Seek(time, error)) return false;
            if (input_.recorder() != nullptr) input_.recorder()->Seek(from, time);
            return true;
        });
    }
    TimeTravel* time_travel() const { return travel_; }
    // Run at every pass, also the passes of a command the hook itself runs.
    void SetBetweenPasses(std::function<void()> hook) { between_passes_ = std::move(hook); }
    // The Pause key and Ctrl+. at a breakpoint: the runner's `continue` and
    // `step field` (null: the Pause key only lets the handheld go on, and
    // Ctrl+. says where a field is stepped).
    enum class BreakKey { kContinue, kStepField };
    void SetAtBreakpoint(std::function<bool(BreakKey key, std::string* error)> act) { at_break_ = std::move(act); }

private:
    // The handheld time of one pass: a frame of host time at the speed set.
    handheld::Micros PassTime() const { return controls_.PerHostTime(handheld::Milliseconds(kFrameMs)); }

    // One pass of the loop: input, drawing what changed, handheld time
    // (`step` of it; 0 while paused, when the pass waits out a frame of
    // host time instead). False once closed. Drawing comes before the step,
    // so a script's next command runs as soon as the step has reached its
    // end. The step key's field, taken with the input, goes no further than
    // `limit`, the end of the command running.
    bool Pass(handheld::Micros step, bool interactive, handheld::Micros limit) {
        // Passes inside a command's (or a break key's) time are nested.
        ++pass_depth_;
        struct Depth {
            int& depth;
            ~Depth() { --depth; }
        } depth{pass_depth_};
        Uint32 started = SDL_GetTicks();
        controls_.Follow();
        if (!input_.Events(interactive)) return false;
        if (std::exchange(step_asked_, false)) {
            const handheld::Micros now = session_.handheld().Now();
            controls_.Step(limit > now ? limit - now : 0);
        }
        if (pass_depth_ == 1) RunAskedBreakKey();
        // A command run here lets time pass through passes of its own, which
        // run it again: the control server serves other clients' queries
        // there and keeps their other lines for after the command.
        if (between_passes_) between_passes_();
        // In real time every pass is a frame. In virtual time handheld time
        // runs as fast as the host allows, and the window is drawn once a
        // frame of host time: more would only show frames nobody sees.
        // A held clock (paused, or a control client's command while paused)
        // does not pace the passes either.
        const bool paced = session_.options().clock == handheld::ClockMode::kRealTime &&
                           !session_.handheld().clock_rate().Held();
        if (paced || static_cast<std::int32_t>(started - last_drawn_) >= kFrameMs) {
            last_drawn_ = started;
            if (Update()) {
                renderer_.Render();
                renderer_.Present();
            }
        }
        if (step == 0) {
            // Nothing of the handheld runs: the pass takes a frame of host
            // time, drawing and answering all the same.
            const Uint32 spent = SDL_GetTicks() - started;
            if (spent < static_cast<Uint32>(kFrameMs)) SDL_Delay(static_cast<Uint32>(kFrameMs) - spent);
            return true;
        }
        session_.handheld().RunFor(step);
        // Paused at a breakpoint no time passes: a frame of host time each
        // pass, the window still drawn and answering.
        if (session_.handheld().Paused().paused) SDL_Delay(kFrameMs);
        session_.SamplePictures();
        return true;
    }

    // The break key asked for (see TimeKey): the runner's `continue` or
    // `step field`, its failure told on stderr and the panel. Run at the
    // outermost pass only, so that no `continue` or `step` runs inside
    // another.
    void RunAskedBreakKey() {
        if (!break_key_asked_) return;
        const BreakKey key = *std::exchange(break_key_asked_, std::nullopt);
        if (!at_break_) return;
        std::string error;
        bool ok = false;
        try {
            ok = at_break_(key, &error);
        } catch (const std::exception& exception) {
            // Closed while the rest ran: closed it stays.
            error = exception.what();
            RequestWindowClose();
        }
        if (ok) return;
        // Whose the rest was: the paused command's, a client's.
        std::fprintf(stderr, "zelvo-emulator: the paused command, gone on by the %s key: %s\n",
                     key == BreakKey::kContinue ? "Pause" : "Ctrl+.", error.c_str());
        renderer_.ShowNote({"Went on:", error});
    }

    // The sound follows the card, the turn the landscape picture; true when
    // the window must be drawn.
    bool Update() {
        // Heard at the host's pace only: silent while paused and at any
        // other speed (the sound device plays at its own rate).
        const bool heard = session_.CardIn() && !controls_.paused() &&
                           (controls_.virtual_clock() || controls_.speed() == handheld::ClockRate{1, 1});
        audio_.Follow(heard ? SoundNow(session_.card()) : SoundSettings{},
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

    void TimeKey(KeyAction action) override {
        std::string error;
        switch (action) {
            case KeyAction::kPause:
                // At a breakpoint of a runner's, the key goes on as its
                // `continue` does, the rest of the command that paused with
                // it; run by the pass, outside the input's handling.
                if (at_break_ && session_.handheld().Paused().paused) {
                    break_key_asked_ = BreakKey::kContinue;
                    return;
                }
                controls_.TogglePause();
                return;
            case KeyAction::kStepField:
                // At a breakpoint as the runner's `step field`; else taken
                // by the pass, which knows how far the command running may go.
                if (session_.handheld().Paused().paused) {
                    if (at_break_) break_key_asked_ = BreakKey::kStepField;
                    else renderer_.ShowNote({"A field at a time:", "at a breakpoint, the script's step"});
                } else if (controls_.StepTime() > 0) {
                    step_asked_ = true;
                } else {
                    renderer_.ShowNote({"A field at a time:", "pause first (Pause)"});
                }
                return;
            case KeyAction::kSlower:
            case KeyAction::kFaster: {
                const bool changed = action == KeyAction::kFaster ? controls_.Faster() : controls_.Slower();
                if (controls_.virtual_clock()) renderer_.ShowNote({"Virtual clock:", "as fast as it runs"});
                else if (!changed) renderer_.ShowNote({"Speed:", action == KeyAction::kFaster ? "8 at most" : "1/4 at least"});
                return;
            }
            case KeyAction::kBack:
            case KeyAction::kForward:
                if (!controls_.Jump(action == KeyAction::kBack ? -static_cast<std::int64_t>(kTimeJump)
                                                               : static_cast<std::int64_t>(kTimeJump),
                                    &error)) {
                    NoteTimeRefusal(error);
                }
                return;
            default:
                return;
        }
    }

    void SeekTimeline(handheld::Micros time) override {
        std::string error;
        if (!controls_.SeekTo(time, &error)) NoteTimeRefusal(error);
    }

    void NoteTimeRefusal(const std::string& error) {
        std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
        renderer_.ShowNote({"Not there:", error});
    }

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

    // Ctrl+S: the run's journal up to now as a checkpoint, in the
    // screenshot folder, numbered like the shots.
    void Checkpoint() override {
        std::filesystem::path path = FreeName("checkpoint-%04d.txt");
        std::string error;
        if (WriteCheckpoint(path, session_.journal(), session_.handheld().Now(), &error)) {
            Tell("checkpoint " + path.string());
            renderer_.ShowNote({"Checkpoint saved:", path.filename().string()});
        } else {
            Complain(error);
        }
    }

    static void Tell(const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    void Complain(const std::string& error) {
        std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
        renderer_.ShowNote({"Not saved:", error});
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
    std::function<bool(BreakKey key, std::string* error)> at_break_;
    std::optional<BreakKey> break_key_asked_;  // at a breakpoint, for the next outermost pass
    int pass_depth_ = 0;
    TimeControls controls_;
    bool step_asked_ = false;  // the step key, for the next pass
    TimeTravel* travel_ = nullptr;
    Uint32 last_drawn_ = 0;  // SDL_GetTicks() at the last look at what to draw
    bool landscape_ = false;  // the viewer's picture was landscape at the last look
};

// A person at the window, with a recording of the inputs and a control
// socket served between passes when asked for; the exit status.
int Interact(Window& window, Session& session, const WindowOptions& options) {
    std::unique_ptr<ControlServer> server;
    // The runner of a control client's commands, and of the seeks.
    auto runner = std::make_unique<Runner>(
        session, [&window](handheld::Micros duration) { window.Advance(duration, Window::WhenPaused::kPass); });
    TimeTravel travel(session, *runner);
    window.SetTimeTravel(&travel);
    // Only this runner's commands can have paused: the person sets no
    // breakpoint but through it. What the paused command left runs as a
    // client's command would: other clients' commands wait for its end.
    window.SetAtBreakpoint([&runner, &server](Window::BreakKey key, std::string* error) {
        bool ok = false;
        auto go_on = [&] {
            ok = key == Window::BreakKey::kContinue ? runner->Continue(error)
                                                    : runner->Step(kFieldTime, "step field", error);
        };
        if (server) server->Busy(go_on);
        else go_on();
        return ok;
    });
    if (!options.control.empty()) {
        server = std::make_unique<ControlServer>(options.control);
        runner->SetObserver(options.play.observer);
        // A client's `keyboard` keys go through the window's own key handling,
        // as a script's do: F12 shoots the window, F11 turns full screen.
        runner->SetKeyboard([&window](const KeyBinding& key, bool down, std::string* error) {
            return window.input().ScriptKey(key, down, error);
        });
        window.SetBetweenPasses([&server, &runner] {
            // The window's time passes between the client's commands too:
            // their time and condition breaks hold there, at a pass's end.
            runner->LookBetweenCommands();
            server->Poll(0, [&runner](const std::string& line) { return RunControlLine(*runner, line, std::cout); });
            if (runner->QuitRequested()) RequestWindowClose();
        });
        std::cout << "control socket " << options.control.string() << std::endl;
    }
    std::unique_ptr<InputRecorder> recorder;
    if (!options.record.empty()) {
        // A replay begins where this session did: at 0, or at the checkpoint's time.
        const handheld::Micros start = options.play.from != nullptr ? options.play.from_time : 0;
        recorder = std::make_unique<InputRecorder>(session, options.record, start);
        window.input().RecordTo(recorder.get());
    }
    if (options.play.from != nullptr) {
        // The checkpoint's run had its card put in at its start already.
        std::string error;
        if (!travel.Resume(*options.play.from, options.play.from_time, &error)) {
            std::fprintf(stderr, "zelvo-emulator: %s\n", error.c_str());
            return 1;
        }
    } else {
        window.input().InsertCard();
    }
    window.Interact();
    window.SetBetweenPasses(nullptr);  // the socket and its runner end here
    window.SetAtBreakpoint(nullptr);
    window.SetTimeTravel(nullptr);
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
        [&window](handheld::Micros duration) { window.Advance(duration, Window::WhenPaused::kWait); }, std::cout,
        std::cerr, play);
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
