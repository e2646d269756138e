// The runner: plays commands on a session. It owns the script's handheld
// time (waits in slices, each sampling the pictures on screen; a
// `wait-until` looks after every slice), the trace and VCD files, the
// message boxes seen, and the window's input hooks; each command's own work
// is its row's (emulator/script/table.h), which reaches the handheld
// through the runner.
#ifndef EMULATOR_SCRIPT_RUNNER_H
#define EMULATOR_SCRIPT_RUNNER_H

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/keys.h"
#include "emulator/script/breakpoints.h"
#include "emulator/script/message_boxes.h"
#include "emulator/script/table.h"
#include "emulator/script/trace.h"
#include "emulator/session.h"

namespace emulator {

class Runner;

// What the journal keeps of a command: the inputs and the outputs that last
// until the end (their files are made again by a replay). Checks, waits
// (the journal has their time as it passes) and outputs of one moment are
// not kept.
enum class JournalUse { kNone, kInput, kOutput };
JournalUse JournalKindOf(const Command& command);

// Watches a run for its report (emulator/run_report.h): told after every
// slice of handheld time and after every command. It only reads; a run
// without one is the same run.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void AfterSlice(Runner& runner) = 0;
    // `text` is the command's line as written (empty when not known).
    virtual void CommandRan(Runner& runner, const Command& command, const std::string& text, bool ok,
                            const std::string& error) = 0;
    // A script's: the screen of the failed check just told was written here.
    virtual void FailurePicture(const std::string& /*path*/) {}
    // A script's: the failed check just told was accepted (--accept), its
    // screen now its reference, and counts as held.
    virtual void CheckAccepted() {}
    // A script's, at its end: the insertions that failed, as told.
    virtual void InsertionFailures(const std::vector<std::string>& /*lines*/) {}
};

class Runner {
public:
    // Lets handheld time pass (headless: RunFor; the window also draws and
    // takes input meanwhile).
    using Advance = std::function<void(handheld::Micros)>;
    Runner(Session& session, Advance advance);
    ~Runner();  // finishes the traces
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs one command; false with the reason in `error` (for a failed check
    // "expected CONDITION, got VALUE").
    bool Run(const Command& command, std::string* error);
    // The value the last `query` found, as a script would write it.
    const std::string& LastValue() const { return last_value_; }
    // A `quit` has run.
    bool QuitRequested() const { return quit_; }
    // What the condition now sees, as a script would write it, and whether
    // it holds; false with `error` when it cannot be looked at.
    bool Evaluate(const Condition& condition, std::string* value, bool* holds, std::string* error);
    // Lets handheld time pass in the runner's slices (each sampling the
    // pictures on screen).
    void Wait(handheld::Micros duration);
    // Lets time pass in slices until the condition holds (looked at first
    // and after every slice), at most `limit`; `reading` is what it saw last.
    // The time it returns at is a whole number of slices after the start,
    // the same on every run.
    bool WaitUntil(const Condition& condition, handheld::Micros limit, Reading* reading, std::string* error);

    // ---- Pausing ------------------------------------------------------------------------
    // When the handheld pauses (a breakpoint) while Wait or WaitUntil lets
    // time pass, they stop there: the command ends, its line telling
    // "paused at T: REASON" (Note), and what was left of it waits for
    // `continue` (Continue) or `step` (Step). While the handheld stands
    // paused, they let no time pass: a wait ends at once with the pause line,
    // a wait-until looks once. What they left is kept as "rests", run in
    // order by Continue.
    struct WaitProgress {
        handheld::Micros left = 0;        // of the wait, after the slice in hand
        handheld::Micros since_look = 0;  // since the reception was last looked at
        handheld::Micros slice = 0;       // the slice in hand, whole
        handheld::Micros slice_left = 0;  // what a pause left of it
        // A call paused at the slice's last instant: its time has passed,
        // but the stopped thread's work at that instant, and with it the
        // slice's end (the pictures' sample, the reception look), is to come.
        bool ending = false;
    };
    struct AwaitProgress {
        handheld::Micros waited = 0;
        handheld::Micros slice = 0;
        handheld::Micros slice_left = 0;
        bool ending = false;  // as WaitProgress's
    };
    void WaitFrom(WaitProgress progress);
    // WaitUntil from where a pause left it; true with PauseNote set when it
    // paused again.
    bool WaitUntilFrom(const Condition& condition, handheld::Micros limit, AwaitProgress* progress, Reading* reading,
                       std::string* error);
    using Rest = std::function<bool(std::string* error)>;
    void Defer(Rest rest) { rests_.push_back(std::move(rest)); }
    bool PausedNow() const;
    // "paused at 1234.567: REASON" when the command running paused (or found
    // the handheld paused); empty otherwise.
    bool PausedInCommand() const { return pause_note_.rfind("paused at ", 0) == 0; }
    // A command's note: the pause line, or what `break` and `breaks` tell;
    // a script prints it, a control client is answered it.
    const std::string& Note() const { return pause_note_; }
    void SetNote(std::string note) { pause_note_ = std::move(note); }
    // Sets the note to the pause line of the pause holding now.
    void NotePause();
    bool Continue(std::string* error);
    bool Step(handheld::Micros duration, const std::string& reason, std::string* error);
    Breakpoints& breakpoints() { return *breakpoints_; }
    // Closes the trace, ends a recording still running and writes the VCD
    // file; false when a write failed.
    bool Finish(std::string* error);

    // Message boxes shown since the last call (see MessageBoxLog::NewBoxes).
    std::vector<std::string> NewMessageBoxes() { return message_boxes_->NewBoxes(); }

    // In the window, `keyboard` keys go through the window's own key handling:
    // called with the key going down, then up.
    using Keys = std::function<bool(const KeyBinding& key, bool down, std::string* error)>;
    void SetKeyboard(Keys keys) { keyboard_ = std::move(keys); }
    // In the window, the pen commands go through the window's mouse: called
    // with the pen going down (true) or up at physical screen pixels.
    using Mouse = std::function<void(int x, int y, bool down)>;
    void SetMouse(Mouse mouse) { mouse_ = std::move(mouse); }
    // Null: nobody watches.
    void SetObserver(RunObserver* observer) { observer_ = observer; }
    RunObserver* observer() const { return observer_; }
    // With nothing but the runner acting on the handheld between slices (no
    // input, no control socket), a wait may let the slices before the
    // handheld's next deadline pass as one, through `advance` (which in real
    // time may return once nothing is due before the end: Handheld::RunAhead):
    // nothing can run in them, so their samples would see the screen
    // unchanged. In real time that spares the host a wake-up at each. The
    // reception is still looked at every 100 ms. Empty: every slice alone.
    void SetIdleAdvance(Advance advance) { idle_advance_ = std::move(advance); }

    // The `seek` and `checkpoint` commands' work (emulator/time_travel.h):
    // a seek to a handheld time, a checkpoint into a file. Empty: refused.
    using Seeker = std::function<bool(handheld::Micros time, std::string* error)>;
    using Checkpointer = std::function<bool(const std::string& path, std::string* error)>;
    void SetTimeTravel(Seeker seek, Checkpointer checkpoint) {
        seek_ = std::move(seek);
        checkpoint_ = std::move(checkpoint);
    }
    const Seeker& seeker() const { return seek_; }
    const Checkpointer& checkpointer() const { return checkpoint_; }

    // What lets time pass and what takes the inputs: a replay puts its own
    // in place (time passing alone, the inputs on the handheld itself,
    // nobody watching) and the old ones back.
    struct Hooks {
        Advance advance;
        Advance idle_advance;
        Keys keyboard;
        Mouse mouse;
        RunObserver* observer = nullptr;
    };
    Hooks SwapHooks(Hooks hooks);
    // Starts the session again (Session::Restart): the trace files are
    // closed first (a replay makes them again), the VCD file's changes
    // dropped, and the runner follows the new handheld and card.
    void Restart();
    // Lets a replay's time outside the runner's waits pass in slices, each
    // ended as a wait's is, with no look at the reception (the run looked
    // only in its waits, which ReplayStretch replays).
    void Pass(handheld::Micros duration);
    // A journaled wait or wait-until stretch (a replay's), `duration` of it
    // (less: cut at a seek's time, ending there as a whole wait does).
    void ReplayStretch(const JournalEntry& entry, handheld::Micros duration);
    // The breakpoints watch the handheld again after a replay (Restart
    // disarms them: a replay is the past and stops nowhere).
    void ArmBreakpoints();
    // How many commands are running now (one inside another: a control
    // client's while another's wait lets time pass).
    int CommandsRunning() const { return running_; }
    // Between commands, where time passes without one (the window's own
    // passes): a `time` break reached or a condition break come to hold
    // pauses the handheld, as a command's slices look for them.
    void LookBetweenCommands() {
        if (running_ == 0 && !PausedNow()) LookForStops();
    }

    // ---- For the rows' functions --------------------------------------------------
    Session& session() { return session_; }
    ScriptTrace& trace() { return *trace_; }
    const Keys& keyboard() const { return keyboard_; }
    const Mouse& mouse() const { return mouse_; }
    void SetLastValue(std::string value) { last_value_ = std::move(value); }
    void RequestQuit() { quit_ = true; }
    // A check that held on a message box: the insertion it followed failed
    // as the script expected.
    void NoteCheckHeld(const Condition& condition);

private:
    // Lets `*left` of a slice pass; false, with what is left, when the
    // handheld paused inside it. `joined`: through the idle advance (see
    // SetIdleAdvance).
    bool AdvanceSlice(handheld::Micros* left, bool joined);
    // With `*ending` (a call paused at a slice's last instant): lets the
    // stopped thread go on at that instant; false, still ending, when a call
    // paused again there. True, no longer ending, when the slice may end.
    bool FinishPausedSliceEnd(bool* ending);
    // Continue's and Step's start: the handheld goes on where it stands
    // paused; false, with the pause noted, when a call stopped again at the
    // same instant.
    bool GoOnAtThePause();
    // The rest of a wait a pause left, for `continue`.
    void DeferWait(const WaitProgress& p);
    // A wait's slice has ended: the pictures sampled, the reception looked
    // at after each 100 ms and at the wait's end, the stops by time and by
    // condition looked for; false, the pause noted, when one holds.
    bool EndWaitSlice(WaitProgress& p);
    // A slice has ended: the pictures sampled, the trace and the observer told.
    void EndSlice();
    // The earliest stop by time after now: a `time` break or a step's end.
    handheld::Micros NextStop() const;
    // After a slice: a `time` break or a step ending now, or a condition
    // break that has come to hold, pauses the handheld.
    void LookForStops();
    bool RunRests(std::string* error);

    Session& session_;
    Advance advance_;
    std::unique_ptr<ScriptTrace> trace_;
    std::unique_ptr<MessageBoxLog> message_boxes_;
    Keys keyboard_;
    Mouse mouse_;
    std::string last_value_;
    bool quit_ = false;
    RunObserver* observer_ = nullptr;
    Advance idle_advance_;
    Seeker seek_;
    Checkpointer checkpoint_;
    int running_ = 0;
    std::unique_ptr<Breakpoints> breakpoints_;
    std::deque<Rest> rests_;
    std::string pause_note_;
    handheld::Micros step_stop_ = handheld::kForever;
    std::string step_reason_;
};

// The one way a command is run for a script and for the control socket:
// an exception from it is its error, and the message boxes shown meanwhile
// go to `message_boxes` as "message box ..." lines. False with the error.
bool RunAndReport(Runner& runner, const Command& command, std::ostream& message_boxes, std::string* error);
// The same, with the command's line as written for the runner's observer.
bool RunAndReport(Runner& runner, const Command& command, const std::string& text, std::ostream& message_boxes,
                  std::string* error);

}  // namespace emulator

#endif
