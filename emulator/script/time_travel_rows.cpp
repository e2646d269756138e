/*
 * Defines the `seek` and `checkpoint` commands, which read one argument and pass it to a function
 * held by the runner. A run may have no such function; the command then fails with a reason.
 * Otherwise the function's own result is the command's.
 */
#include "emulator/script/time_travel_rows.h"

#include "emulator/script/host_files.h"
#include "emulator/script/runner.h"

namespace emulator {

namespace {

// A seek may go to any time a run can reach: as far as the longest wait
// from the start, seven times over.
constexpr std::uint64_t kLatestSeekMs = 7 * kLongestWaitMs;

bool ParseSeek(const CommandWords& words, Arguments* arguments) {
    Duration time;
    if (!words.Count(2)) return false;
    // The limit is in milliseconds, while the time stored is in micros.
    if (!ParseMilliseconds(words[1].text, kLatestSeekMs, &time.micros)) {
        return words.Fail("\"" + words[1].text + "\" is not a handheld time in milliseconds up to a week");
    }
    *arguments = time;
    return true;
}

bool RunSeek(Runner& runner, const Command& command, std::string* error) {
    if (!runner.seeker()) {
        *error = "this run cannot seek";
        return false;
    }
    // `std::get` relies on ParseSeek having stored a Duration; another alternative would throw.
    return runner.seeker()(std::get<Duration>(command.arguments).micros, error);
}

bool ParseCheckpoint(const CommandWords& words, Arguments* arguments) {
    if (!words.Count(2)) return false;
    // Count looks only at the number of words, so an empty one gets past it and is refused here.
    if (words[1].text.empty()) return words.Fail("an empty path");
    *arguments = HostPath{words[1].text};
    return true;
}

bool RunCheckpoint(Runner& runner, const Command& command, std::string* error) {
    if (!runner.checkpointer()) {
        *error = "this run cannot write a checkpoint";
        return false;
    }
    const std::string& path = std::get<HostPath>(command.arguments).path;
    // The folders come first, so that FILE may name ones that do not exist yet; if they cannot be
    // made, no checkpoint is attempted.
    if (!MakeParentFolders(path, error)) return false;
    return runner.checkpointer()(path, error);
}

constexpr CommandRow kRows[] = {
    {"seek", "seek MS",
     "the handheld at handheld time MS (milliseconds, as the trace's clock shows it): later by letting the time "
     "pass, earlier by replaying the run's journal from its start; what came after MS is forgotten",
     ParseSeek, RunSeek},
    {"checkpoint", "checkpoint FILE",
     "writes the run's journal up to now to FILE, a run's start from which `--from FILE` goes on", ParseCheckpoint,
     RunCheckpoint},
};

}  // namespace

// The span views a static array, so pointers to its rows stay valid for the whole run.
std::span<const CommandRow> TimeTravelCommands() { return kRows; }

}  // namespace emulator
