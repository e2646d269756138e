#include "emulator/script/runner.h"

#include <algorithm>
#include <exception>

namespace emulator {

namespace {

// Each slice samples the screen for the picture rate; 10 ms catches every
// picture of a 60 Hz station, whose pictures last two fields.
constexpr handheld::Micros kSlice = handheld::Milliseconds(10);

// The reception is looked at after each 100 ms of a wait and at its end.
constexpr handheld::Micros kReceptionLook = handheld::Milliseconds(100);

}  // namespace

Runner::Runner(Session& session, Advance advance)
    : session_(session), advance_(std::move(advance)), trace_(session), message_boxes_(session) {}

Runner::~Runner() {
    std::string ignored;
    Finish(&ignored);
}

bool Runner::Run(const Command& command, std::string* error) {
    // A card put in by this command (`insert`, `keyboard F3`) is this line's.
    struct LineNoted {
        Insertions& insertions;
        ~LineNoted() { insertions.SetLine(0); }
    } noted{session_.insertions()};
    session_.insertions().SetLine(command.line);
    return command.row->run(*this, command, error);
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
    trace_.AfterSlice();
    if (observer_ != nullptr) observer_->AfterSlice(*this);
}

void Runner::Wait(handheld::Micros duration) {
    handheld::Micros since_look = 0;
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
        duration -= step;
        since_look += step;
        if (since_look >= kReceptionLook || duration == 0) {
            trace_.TraceReception();
            since_look = 0;
        }
    }
}

bool Runner::WaitUntil(const Condition& condition, handheld::Micros limit, Reading* reading, std::string* error) {
    handheld::Micros waited = 0;
    for (;;) {
        if (!Evaluate(condition, &reading->value, &reading->holds, error)) return false;
        if (reading->holds || waited >= limit) return true;
        handheld::Micros step = std::min(kSlice, limit - waited);
        Slice(step);
        waited += step;
        if (waited % kReceptionLook == 0 || waited == limit) trace_.TraceReception();
    }
}


bool Runner::Finish(std::string* error) {
    bool ok = trace_.Finish(error);
    // A recording still running at the end is finished with the script.
    if (session_.Recording()) {
        std::string record_error;
        if (!session_.StopRecording(&record_error)) {
            *error = record_error;
            ok = false;
        }
    }
    return trace_.FinishVcd(error) && ok;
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
