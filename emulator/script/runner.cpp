#include "emulator/script/runner.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string_view>

#include "emulator/script/trace.h"

namespace emulator {

namespace {

// Each slice samples the screen for the picture rate; 10 ms catches every
// picture of a 60 Hz station, whose pictures last two fields.
constexpr handheld::Micros kSlice = handheld::Milliseconds(10);

// The reception is looked at after each 100 ms of a wait and at its end.
constexpr handheld::Micros kReceptionLook = handheld::Milliseconds(100);

}  // namespace

JournalUse JournalKindOf(const Command& command) {
    // A fault on purpose acts on the card or the platform as an input does.
    static constexpr std::string_view kInputs[] = {"insert", "remove",   "tap",     "pen",     "press", "key",
                                                   "type",   "keyboard", "control", "station", "fault"};
    static constexpr std::string_view kOutputs[] = {"trace", "vcd", "record"};
    const std::string_view word = command.row->word;
    // The window's own keys (a screenshot, a checkpoint, full screen, ...)
    // give the handheld nothing: only the time they are held is its.
    if (const KeyboardKey* key = std::get_if<KeyboardKey>(&command.arguments)) {
        const KeyBinding* binding = FindKey(key->key, key->control);
        switch (binding != nullptr ? binding->action : KeyAction::kScreenshot) {
            case KeyAction::kScreenshot:
            case KeyAction::kFullScreen:
            case KeyAction::kTurn:
            case KeyAction::kRecord:
            case KeyAction::kCheckpoint: return JournalUse::kNone;
            default: break;
        }
    }
    if (std::find(std::begin(kInputs), std::end(kInputs), word) != std::end(kInputs)) return JournalUse::kInput;
    if (std::find(std::begin(kOutputs), std::end(kOutputs), word) != std::end(kOutputs)) return JournalUse::kOutput;
    return JournalUse::kNone;
}

Runner::Runner(Session& session, Advance advance)
    : session_(session),
      advance_(std::move(advance)),
      trace_(std::make_unique<ScriptTrace>(session)),
      message_boxes_(std::make_unique<MessageBoxLog>(session)),
      breakpoints_(std::make_unique<Breakpoints>(session)) {}

Runner::~Runner() {
    std::string ignored;
    Finish(&ignored);
}

bool Runner::Run(const Command& command, std::string* error) {
    struct Running {
        int& count;
        explicit Running(int& running) : count(running) { ++count; }
        ~Running() { --count; }
    } running{running_};
    // A card put in by this command (`insert`, `keyboard F3`) is this line's.
    struct LineNoted {
        Insertions& insertions;
        ~LineNoted() { insertions.SetLine(0); }
    } noted{session_.insertions()};
    session_.insertions().SetLine(command.line);
    pause_note_.clear();
    // What acts on the handheld, and the outputs that last, go into the
    // journal at the time they start; what they do meanwhile is theirs.
    Journal& journal = session_.journal();
    const bool paused_before = PausedNow();
    bool ok = false;
    switch (JournalKindOf(command)) {
        case JournalUse::kInput: journal.Input(session_.handheld().Now(), command.text); break;
        case JournalUse::kOutput: journal.Output(session_.handheld().Now(), command.text); break;
        case JournalUse::kNone: ok = command.row->run(*this, command, error); break;
    }
    if (JournalKindOf(command) != JournalUse::kNone) {
        Journal::Scope quiet(journal);
        ok = command.row->run(*this, command, error);
    }
    // A break that held inside a command letting no time pass (a `press`
    // whose click stopped in the driver) is told as a wait's is.
    if (ok && !paused_before && PausedNow() && !PausedInCommand()) NotePause();
    return ok;
}

Runner::Hooks Runner::SwapHooks(Hooks hooks) {
    Hooks old{advance_, idle_advance_, keyboard_, mouse_, observer_};
    advance_ = std::move(hooks.advance);
    idle_advance_ = std::move(hooks.idle_advance);
    keyboard_ = std::move(hooks.keyboard);
    mouse_ = std::move(hooks.mouse);
    observer_ = hooks.observer;
    return old;
}

void Runner::Restart() {
    // The paused command's rest and a step's end belong to the handheld
    // that is ended here; the breakpoints watch the new one once armed.
    rests_.clear();
    step_stop_ = handheld::kForever;
    pause_note_.clear();
    breakpoints_->Disarm();
    std::string ignored;
    trace_->Finish(&ignored);
    trace_.reset();
    message_boxes_.reset();
    session_.Restart();
    trace_ = std::make_unique<ScriptTrace>(session_);
    message_boxes_ = std::make_unique<MessageBoxLog>(session_);
}

void Runner::Pass(handheld::Micros duration) {
    for (handheld::Micros waited = 0; waited < duration;) {
        handheld::Micros left = std::min(kSlice, duration - waited);
        waited += left;
        AdvanceSlice(&left, false);
        EndSlice();
    }
}

void Runner::ReplayStretch(const JournalEntry& entry, handheld::Micros duration) {
    // As WaitFrom and WaitUntilFrom passed it: the same slices, and the
    // reception looked at after the same ones.
    const bool cut = duration < entry.duration;
    const bool until = entry.kind == JournalKind::kUntil;
    handheld::Micros left = duration;
    handheld::Micros count = entry.phase;
    handheld::Micros slice_left = std::min(entry.slice_left, left);
    while (left > 0) {
        handheld::Micros step = std::min(left, kSlice);
        handheld::Micros credit = step;
        if (slice_left > 0) {
            step = slice_left;
            credit = entry.slice;
            slice_left = 0;
        }
        handheld::Micros piece = step;
        AdvanceSlice(&piece, false);
        left -= step;
        // A slice a pause cut ends in the next stretch.
        if (left == 0 && entry.rest > 0 && !cut) return;
        EndSlice();
        count += credit;
        if (until) {
            if (count % kReceptionLook == 0 || (left == 0 && entry.look_at_end && !cut)) trace_->TraceReception();
        } else if (count >= kReceptionLook || (left == 0 && (cut || !entry.open))) {
            trace_->TraceReception();
            count = 0;
        }
    }
}

void Runner::ArmBreakpoints() {
    breakpoints_->Arm(session_.handheld().Now());
    // A condition break holds where its condition comes to hold from here
    // on, not where it held already.
    for (Breakpoints::Entry* entry : breakpoints_->ConditionBreaks()) {
        std::string value, ignored;
        bool holds = false;
        if (!entry->request.condition.empty() && Evaluate(entry->request.condition[0], &value, &holds, &ignored)) {
            entry->held_last = holds;
        }
    }
}

bool Runner::Evaluate(const Condition& condition, std::string* value, bool* holds, std::string* error) {
    Reading reading;
    if (!condition.row->evaluate(*this, condition, &reading, error)) return false;
    *value = std::move(reading.value);
    *holds = condition.negated ? !reading.holds : reading.holds;
    return true;
}

void Runner::NoteCheckHeld(const Condition& condition) {
    const MessageOrNone* message = std::get_if<MessageOrNone>(&condition.value);
    if (message != nullptr && message->message && !condition.negated) {
        session_.insertions().Checked(session_.handheld().MessageBoxes().size());
    }
}

// Lets time pass in slices; between them the card's stored records are
// dropped (see ScriptTrace::AfterSlice).
bool Runner::AdvanceSlice(handheld::Micros* left, bool joined) {
    handheld::Handheld& hh = session_.handheld();
    const handheld::Micros end = hh.Now() + *left;
    if (joined) {
        idle_advance_(*left);
    } else {
        advance_(*left);
    }
    const handheld::Micros now = hh.Now();
    if (now < end && PausedNow()) {
        *left = end - now;
        NotePause();
        return false;
    }
    *left = 0;
    return true;
}

void Runner::EndSlice() {
    session_.SamplePictures();
    trace_->AfterSlice();
    if (observer_ != nullptr) observer_->AfterSlice(*this);
}

bool Runner::PausedNow() const { return session_.handheld().Paused().paused; }

void Runner::NotePause() {
    const handheld::PauseState state = session_.handheld().Paused();
    pause_note_ = "paused at " + Milliseconds(state.time) + ": " + state.reason;
    step_stop_ = handheld::kForever;
}

handheld::Micros Runner::NextStop() const {
    const handheld::Micros now = session_.handheld().Now();
    handheld::Micros next = breakpoints_->NextTime(now);
    if (step_stop_ > now) next = std::min(next, step_stop_);
    return next;
}

void Runner::LookForStops() {
    if (breakpoints_->Empty() && step_stop_ == handheld::kForever) return;
    handheld::Handheld& hh = session_.handheld();
    if (PausedNow()) return;
    const handheld::Micros now = hh.Now();
    if (step_stop_ <= now) {
        hh.Pause(step_reason_);
        return;
    }
    if (Breakpoints::Entry* entry = breakpoints_->TimeBreakAt(now)) {
        ++entry->held;
        entry->spent = true;
        hh.Pause(Breakpoints::Describe(entry->request));
        return;
    }
    for (Breakpoints::Entry* entry : breakpoints_->ConditionBreaks()) {
        Reading reading;
        std::string ignored;
        bool holds = false;
        if (!entry->request.condition.empty() &&
            Evaluate(entry->request.condition[0], &reading.value, &holds, &ignored)) {
            const bool came = holds && !entry->held_last;
            entry->held_last = holds;
            if (came) {
                ++entry->held;
                hh.Pause(Breakpoints::Describe(entry->request));
                return;
            }
        }
    }
}

void Runner::Wait(handheld::Micros duration) {
    if (PausedNow()) {
        NotePause();
        return;
    }
    WaitProgress progress;
    progress.left = duration;
    WaitFrom(progress);
}

bool Runner::FinishPausedSliceEnd(bool* ending) {
    if (!*ending) return true;
    // Nothing of the slice's time is left: the stopped thread goes on at the
    // instant it stopped, with whatever else that instant holds.
    handheld::Micros none = 0;
    AdvanceSlice(&none, false);
    if (PausedNow()) {
        NotePause();  // stopped again at the same instant
        return false;
    }
    *ending = false;
    return true;
}

void Runner::DeferWait(const WaitProgress& p) {
    Defer([this, p](std::string*) {
        WaitFrom(p);
        return true;
    });
}

bool Runner::EndWaitSlice(WaitProgress& p) {
    EndSlice();
    p.since_look += p.slice;
    if (p.since_look >= kReceptionLook || p.left == 0) {
        trace_->TraceReception();
        p.since_look = 0;
    }
    LookForStops();
    if (!PausedNow()) return true;
    NotePause();
    return false;
}

void Runner::WaitFrom(WaitProgress p) {
    handheld::Handheld& hh = session_.handheld();
    if (p.ending) {
        // The end of the slice a call paused at its last instant, as the
        // run without the pause has it: after that instant's work. The
        // journal has it in the stretch before (a whole slice there: the
        // replay stops inside no call).
        if (!FinishPausedSliceEnd(&p.ending)) {
            DeferWait(p);
            return;
        }
        if (!EndWaitSlice(p)) {
            if (p.left > 0) DeferWait(p);
            return;
        }
        if (p.left == 0) return;
    }
    // Each stretch of the wait that runs is journaled as it passes: a pause
    // ends it, so that what is given to the handheld while it stands comes
    // after it in the journal, and the wait's rest is a stretch of its own.
    Journal::Passing passing(session_.journal(), hh.Now(), JournalKind::kWait);
    if (JournalEntry* entry = passing.entry()) {
        entry->phase = p.since_look;
        entry->slice = p.slice_left > 0 ? p.slice : 0;
        entry->slice_left = p.slice_left;
    }
    handheld::Micros noted = hh.Now();
    const auto note = [&] {
        const handheld::Micros now = session_.handheld().Now();
        passing.Passed(now - noted);
        noted = now;
    };
    // Ended by a pause before the wait's end: `rest` of its slice to come.
    const auto opened = [&](handheld::Micros rest) {
        if (JournalEntry* entry = passing.entry()) {
            entry->open = true;
            entry->rest = rest;
        }
    };
    while (p.left > 0 || p.slice_left > 0) {
        bool joined = false;
        if (p.slice_left == 0) {
            handheld::Micros step = std::min(p.left, kSlice);
            const handheld::Micros stop = NextStop();
            const handheld::Micros start = session_.handheld().Now();
            if (stop != handheld::kForever) step = std::min(step, stop - start);
            if (idle_advance_) {
                // A slice that ends before the next deadline runs nothing; it
                // joins the one after it, within the same reception look.
                const handheld::Micros next = session_.handheld().NextDeadline();
                while (step + kSlice <= p.left && p.since_look + step + kSlice <= kReceptionLook &&
                       next > start + step && (stop == handheld::kForever || start + step + kSlice <= stop)) {
                    step += kSlice;
                }
                joined = true;
            }
            p.slice = step;
            p.slice_left = step;
            p.left -= step;
        }
        const bool whole = AdvanceSlice(&p.slice_left, joined);
        note();
        if (!whole) {
            opened(p.slice_left);
            DeferWait(p);
            return;
        }
        if (PausedNow()) {
            // A call paused at the slice's last instant: its end comes once
            // the stopped thread has gone on.
            NotePause();
            if (p.left > 0) opened(0);
            p.ending = true;
            DeferWait(p);
            return;
        }
        if (!EndWaitSlice(p)) {
            if (p.left > 0) {
                opened(0);
                DeferWait(p);
            }
            return;
        }
    }
}

bool Runner::WaitUntil(const Condition& condition, handheld::Micros limit, Reading* reading, std::string* error) {
    AwaitProgress progress;
    return WaitUntilFrom(condition, limit, &progress, reading, error);
}

bool Runner::WaitUntilFrom(const Condition& condition, handheld::Micros limit, AwaitProgress* p, Reading* reading,
                           std::string* error) {
    if (p->ending) {
        // As WaitFrom: the end of the slice a call paused at its last instant.
        if (!FinishPausedSliceEnd(&p->ending)) return true;
        EndSlice();
        p->waited += p->slice;
        if (p->waited % kReceptionLook == 0 || p->waited == limit) trace_->TraceReception();
        LookForStops();
    }
    // Journaled as Wait is: each stretch that runs between pauses.
    Journal::Passing passing(session_.journal(), session_.handheld().Now(), JournalKind::kUntil);
    if (JournalEntry* entry = passing.entry()) {
        entry->phase = p->waited;
        entry->slice = p->slice_left > 0 ? p->slice : 0;
        entry->slice_left = p->slice_left;
    }
    handheld::Micros noted = session_.handheld().Now();
    for (;;) {
        if (p->slice_left == 0) {
            if (!Evaluate(condition, &reading->value, &reading->holds, error)) return false;
            if (reading->holds || p->waited >= limit) return true;
            if (PausedNow()) {
                NotePause();
                return true;
            }
            handheld::Micros step = std::min(kSlice, limit - p->waited);
            const handheld::Micros stop = NextStop();
            if (stop != handheld::kForever) step = std::min(step, stop - session_.handheld().Now());
            p->slice = step;
            p->slice_left = step;
        }
        const bool whole = AdvanceSlice(&p->slice_left, false);
        const handheld::Micros now = session_.handheld().Now();
        if (!whole) {
            passing.Passed(now - noted);
            if (JournalEntry* entry = passing.entry()) entry->rest = p->slice_left;
            return true;
        }
        if (PausedNow()) {
            // A call paused at the slice's last instant: journaled as the
            // whole slice it is in time, its end to come (see WaitFrom).
            passing.Passed(now - noted, p->waited + p->slice == limit);
            NotePause();
            p->ending = true;
            return true;
        }
        EndSlice();
        p->waited += p->slice;
        passing.Passed(now - noted, p->waited == limit);
        noted = now;
        if (p->waited % kReceptionLook == 0 || p->waited == limit) trace_->TraceReception();
        LookForStops();
    }
}

bool Runner::RunRests(std::string* error) {
    while (!rests_.empty()) {
        Rest rest = std::move(rests_.front());
        rests_.pop_front();
        // What the rest leaves when it pauses again comes before what
        // followed it.
        std::deque<Rest> after = std::move(rests_);
        rests_.clear();
        const bool ok = rest(error);
        for (Rest& later : after) rests_.push_back(std::move(later));
        if (!ok) {
            rests_.clear();
            return false;
        }
        if (PausedNow()) return true;
    }
    return true;
}

bool Runner::GoOnAtThePause() {
    handheld::Handheld& hh = session_.handheld();
    // The pause that stood is over: a rest that pauses again notes its own
    // (a rest reads the note to know whether it paused; the window's keys
    // come here without a command's start, which clears it).
    pause_note_.clear();
    hh.Continue();
    // A thread stopped inside a call goes on first, at the instant it
    // stopped, with what else that instant holds: also when no command was
    // letting time pass (a `press` whose click stopped in the driver), which
    // leaves no rest to run it.
    hh.RunUntilIdle();
    if (!PausedNow()) return true;
    NotePause();  // stopped again at the same instant
    return false;
}

bool Runner::Continue(std::string* error) {
    if (!PausedNow()) {
        *error = "the handheld is not paused";
        return false;
    }
    if (!GoOnAtThePause()) return true;
    return RunRests(error);
}

bool Runner::Step(handheld::Micros duration, const std::string& reason, std::string* error) {
    if (!PausedNow()) {
        *error = "the handheld is not paused";
        return false;
    }
    handheld::Handheld& hh = session_.handheld();
    const handheld::Micros stop = hh.Now() + duration;
    step_stop_ = stop;
    step_reason_ = reason;
    if (!GoOnAtThePause()) {
        step_stop_ = handheld::kForever;
        return true;
    }
    const bool ok = RunRests(error);
    // What the paused command left ended before the step did (its check
    // failing among the ways): the rest of the step is a wait of its own,
    // and the handheld stands again at the step's end.
    if (!PausedNow() && hh.Now() < stop) Wait(stop - hh.Now());
    if (!PausedNow()) {
        step_stop_ = stop;
        LookForStops();
        if (PausedNow()) NotePause();
    }
    step_stop_ = handheld::kForever;
    return ok;
}

bool Runner::Finish(std::string* error) {
    bool ok = trace_->Finish(error);
    // A recording still running at the end is finished with the script.
    if (session_.Recording()) {
        std::string record_error;
        if (!session_.StopRecording(&record_error)) {
            *error = record_error;
            ok = false;
        }
    }
    return trace_->FinishVcd(error) && ok;
}

bool RunAndReport(Runner& runner, const Command& command, std::ostream& message_boxes, std::string* error) {
    return RunAndReport(runner, command, std::string(), message_boxes, error);
}

bool RunAndReport(Runner& runner, const Command& command, const std::string& text, std::ostream& message_boxes,
                  std::string* error) {
    bool ok = false;
    try {
        ok = runner.Run(command, error);
    } catch (const std::exception& exception) {
        *error = exception.what();
    }
    for (const std::string& box : runner.NewMessageBoxes()) message_boxes << "message box " << box << "\n";
    if (runner.observer() != nullptr) runner.observer()->CommandRan(runner, command, text, ok, *error);
    return ok;
}

}  // namespace emulator
