#include "emulator/script/recording.h"

#include "emulator/script/host_files.h"
#include "emulator/script/runner.h"

namespace emulator {

namespace {

bool ParseRecord(const CommandWords& words, Arguments* arguments) {
    if (!words.Count(2, "record FILE\" or \"record stop")) return false;
    if (words[1].text.empty()) return words.Fail("an empty path");
    RecordRequest request;
    if (words[1].text != "stop") request.path = words[1].text;
    *arguments = request;
    return true;
}

bool RunRecord(Runner& runner, const Command& command, std::string* error) {
    const RecordRequest& request = std::get<RecordRequest>(command.arguments);
    if (!request.path) return runner.session().StopRecording(error);
    if (!MakeParentFolders(*request.path, error)) return false;
    return runner.session().StartRecording(*request.path, error);
}

constexpr CommandRow kRows[] = {
    {"record", "record FILE\nrecord stop",
     "records the screen and sound to a video file (.mp4, .mkv or .mov), in handheld time; a recording still running "
     "ends with the script",
     ParseRecord, RunRecord},
};

}  // namespace

std::span<const CommandRow> RecordingCommands() { return kRows; }

}  // namespace emulator
