// Time travel on the run's journal (emulator/journal.h): a seek to any
// handheld time of the run and a checkpoint of it, for a script's `seek` and
// `checkpoint`, the control socket's and the window's keys.
//
// A seek forwards lets the time pass as `wait` does. A seek back replays the
// run in the same process: the session's handheld and card are ended without
// writing anything back, the state folder is put back as the run found it,
// a new handheld made on it, and the journal's entries before the time
// replayed in virtual time (in the window too, whose clock then goes on from
// there); the later entries are forgotten. The trace and VCD files that
// were open are made again by the replay, so that from then on the screen,
// the flash, the state folder and those files are byte-identical to a run
// that never had the forgotten part; a recording is made again too, showing
// the same, though its encoded bytes can differ. Files written once
// (screenshots, dumps) stay as they were written. A seek cannot run inside
// another command: the window's keys are refused meanwhile, and a control
// client's seek waits, as its other lines do, until the command has ended.
#ifndef EMULATOR_TIME_TRAVEL_H
#define EMULATOR_TIME_TRAVEL_H

#include <filesystem>
#include <string>

#include "emulator/journal.h"
#include "emulator/script/runner.h"
#include "emulator/session.h"

namespace emulator {

class TimeTravel {
public:
    // Hooks itself into the runner: its `seek` and `checkpoint` commands
    // come here while this lives.
    TimeTravel(Session& session, Runner& runner);
    ~TimeTravel();
    TimeTravel(const TimeTravel&) = delete;
    TimeTravel& operator=(const TimeTravel&) = delete;

    // The handheld at `time` (microseconds of handheld time from the run's
    // start), from outside the runner's commands (the window's keys); false
    // with the reason (a command of the runner letting time pass, a replay
    // that failed).
    bool Seek(handheld::Micros time, std::string* error);
    // The journal up to now into `path` (emulator/journal.h's format);
    // false with "cannot write PATH: reason".
    bool Checkpoint(const std::filesystem::path& path, std::string* error);
    // The handheld's time now.
    handheld::Micros Now() const;
    // A run from a checkpoint (--from): the session, started on the
    // checkpoint's start, replays its journal to `time`; false with the
    // reason.
    bool Resume(const Journal& from, handheld::Micros time, std::string* error);

private:
    // A seek with `commands` of the runner's commands running (the `seek`
    // command's own: 1; the window's keys: 0).
    bool SeekWithin(handheld::Micros time, int commands, std::string* error);
    bool Replay(const std::vector<JournalEntry>& entries, handheld::Micros time, std::string* error);

    Session& session_;
    Runner& runner_;
};

}  // namespace emulator

#endif
