#include "emulator/time_travel.h"

#include <exception>

#include "emulator/script/grammar.h"
#include "emulator/script/language.h"
#include "emulator/script/trace.h"

namespace emulator {

TimeTravel::TimeTravel(Session& session, Runner& runner) : session_(session), runner_(runner) {
    // The `seek` command runs inside its own command.
    runner_.SetTimeTravel([this](handheld::Micros time, std::string* error) { return SeekWithin(time, 1, error); },
                          [this](const std::string& path, std::string* error) { return Checkpoint(path, error); });
}

TimeTravel::~TimeTravel() { runner_.SetTimeTravel(nullptr, nullptr); }

handheld::Micros TimeTravel::Now() const { return session_.handheld().Now(); }

bool TimeTravel::Seek(handheld::Micros time, std::string* error) { return SeekWithin(time, 0, error); }

bool TimeTravel::SeekWithin(handheld::Micros time, int commands, std::string* error) {
    // Only the seek's own command may be running; any other would find its
    // handheld gone under it.
    if (runner_.CommandsRunning() > commands) {
        *error = "a seek cannot run while another command lets time pass";
        return false;
    }
    const handheld::Micros now = Now();
    if (time >= now) {
        // Paused at a break: the handheld goes on to `time` as `step` does
        // (the paused command's rest runs on the way, breaks hold) and
        // stands paused there.
        if (runner_.PausedNow()) {
            if (time == now) return true;
            return runner_.Step(time - now, "seek " + Milliseconds(time), error);
        }
        runner_.Wait(time - now);
        return true;
    }
    // Back: the paused handheld (with its thread stopped at the break) is
    // ended with the session, and what the paused command had left to do is
    // forgotten with the rest of the run after `time`.
    Journal& journal = session_.journal();
    journal.Forget(time);
    const std::vector<JournalEntry> entries = journal.entries();
    return Replay(entries, time, error);
}

bool TimeTravel::Resume(const Journal& from, handheld::Micros time, std::string* error) {
    if (const std::string difference = StartDifference(from.start(), session_.journal().start()); !difference.empty()) {
        *error = "the checkpoint was made on another start: " + difference;
        return false;
    }
    session_.journal().SetEntries(from.entries());
    return Replay(from.entries(), time, error);
}

bool TimeTravel::Replay(const std::vector<JournalEntry>& entries, handheld::Micros time, std::string* error) {
    Journal& journal = session_.journal();
    Journal::Scope quiet(journal);
    runner_.Restart();
    // The replay lets time pass on the handheld alone, gives the inputs to
    // it directly (a window's keys and mouse are the window's own input),
    // and nobody watches the slices it replays.
    Runner::Hooks replaying;
    replaying.advance = [this](handheld::Micros duration) { session_.handheld().RunFor(duration); };
    Runner::Hooks kept = runner_.SwapHooks(std::move(replaying));
    struct Restore {
        Runner& runner;
        Runner::Hooks& hooks;
        ~Restore() { runner.SwapHooks(std::move(hooks)); }
    } restore{runner_, kept};
    const Language& language = ScriptLanguage();
    auto gap_to = [this](handheld::Micros when) {
        const handheld::Micros now = Now();
        if (when > now) runner_.Pass(when - now);
    };
    for (const JournalEntry& entry : entries) {
        if (!Journal::Before(entry, time)) continue;
        gap_to(entry.time);
        switch (entry.kind) {
            case JournalKind::kInput:
            case JournalKind::kOutput: {
                ScriptParse parsed = ParseLine(language, entry.text);
                if (!parsed.ok() || parsed.commands.size() != 1) {
                    *error = "the journal's \"" + entry.text + "\" at " + std::to_string(entry.time) +
                             " us cannot be read: " + parsed.error;
                    return false;
                }
                // An input that failed in the run fails the same way again.
                std::string ignored;
                try {
                    runner_.Run(parsed.commands.front(), &ignored);
                } catch (const std::exception&) {
                    // An input that threw did so in the run too.
                }
                break;
            }
            case JournalKind::kWait:
            case JournalKind::kUntil: runner_.ReplayStretch(entry, std::min(entry.duration, time - entry.time)); break;
        }
    }
    gap_to(time);
    // The boxes the replay saw were told in the run, or are forgotten.
    runner_.NewMessageBoxes();
    runner_.ArmBreakpoints();
    session_.ResumeClock();
    return true;
}

bool TimeTravel::Checkpoint(const std::filesystem::path& path, std::string* error) {
    return WriteCheckpoint(path, session_.journal(), Now(), error);
}

}  // namespace emulator
