#include "emulator/script/runner.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string_view>

namespace emulator {

namespace {

// Each slice samples the screen for the picture rate; 10 ms catches every
// picture of a 60 Hz station, whose pictures last two fields.
constexpr handheld::Micros kSlice = handheld::Milliseconds(10);

// The reception is looked at after each 100 ms of a wait and at its end.
constexpr handheld::Micros kReceptionLook = handheld::Milliseconds(100);

// What the journal keeps of a command: the inputs and the outputs that last
// until the end (their files are made again by a replay). Checks, waits
// (the journal has their time as it passes) and outputs of one moment are
// not kept.
enum class JournalUse { kNone, kInput, kOutput };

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

}  // namespace

Runner::Runner(Session& session, Advance advance)
    : session_(session),
      advance_(std::move(advance)),
      trace_(std::make_unique<ScriptTrace>(session)),
      message_boxes_(std::make_unique<MessageBoxLog>(session)) {}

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
    // What acts on the handheld, and the outputs that last, go into the
    // journal at the time they start; what they do meanwhile is theirs.
    Journal& journal = session_.journal();
    switch (JournalKindOf(command)) {
        case JournalUse::kInput: journal.Input(session_.handheld().Now(), command.text); break;
        case JournalUse::kOutput: journal.Output(session_.handheld().Now(), command.text); break;
        case JournalUse::kNone: return command.row->run(*this, command, error);
    }
    Journal::Scope quiet(journal);
    return command.row->run(*this, command, error);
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
    std::string ignored;
    trace_->Finish(&ignored);
    trace_.reset();
    message_boxes_.reset();
    session_.Restart();
    trace_ = std::make_unique<ScriptTrace>(session_);
    message_boxes_ = std::make_unique<MessageBoxLog>(session_);
}

void Runner::Pass(handheld::Micros duration, ReceptionLooks looks) {
    handheld::Micros waited = 0;
    while (waited < duration) {
        handheld::Micros step = std::min(kSlice, duration - waited);
        Slice(step);
        waited += step;
        if (looks == ReceptionLooks::kNone) continue;
        if (waited % kReceptionLook == 0 || (waited == duration && looks == ReceptionLooks::kEvery100MsAndEnd)) {
            trace_->TraceReception();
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
void Runner::Slice(handheld::Micros duration, bool joined) {
    if (joined) {
        idle_advance_(duration);
    } else {
        advance_(duration);
    }
    session_.SamplePictures();
    trace_->AfterSlice();
    if (observer_ != nullptr) observer_->AfterSlice(*this);
}

void Runner::Wait(handheld::Micros duration) {
    handheld::Micros since_look = 0;
    Journal::Passing passing(session_.journal(), session_.handheld().Now(), JournalKind::kWait);
    while (duration > 0) {
        handheld::Micros step = std::min(duration, kSlice);
        if (idle_advance_) {
            // A slice that ends before the next deadline runs nothing; it
            // joins the one after it, within the same reception look.
            const handheld::Micros start = session_.handheld().Now();
            const handheld::Micros next = session_.handheld().NextDeadline();
            while (step + kSlice <= duration && since_look + step + kSlice <= kReceptionLook && next > start + step) {
                step += kSlice;
            }
        }
        Slice(step, static_cast<bool>(idle_advance_));
        passing.Passed(step);
        duration -= step;
        since_look += step;
        if (since_look >= kReceptionLook || duration == 0) {
            trace_->TraceReception();
            since_look = 0;
        }
    }
}

bool Runner::WaitUntil(const Condition& condition, handheld::Micros limit, Reading* reading, std::string* error) {
    handheld::Micros waited = 0;
    Journal::Passing passing(session_.journal(), session_.handheld().Now(), JournalKind::kUntil);
    for (;;) {
        if (!Evaluate(condition, &reading->value, &reading->holds, error)) return false;
        if (reading->holds || waited >= limit) return true;
        handheld::Micros step = std::min(kSlice, limit - waited);
        Slice(step);
        waited += step;
        const bool look = waited % kReceptionLook == 0 || waited == limit;
        passing.Passed(step, waited == limit);
        if (look) trace_->TraceReception();
    }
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
