// The message boxes a script has seen: which boxes of the handheld's list
// are new since the last look, and which of those that waited for a tap
// have had one since.
#ifndef EMULATOR_SCRIPT_MESSAGE_BOXES_H
#define EMULATOR_SCRIPT_MESSAGE_BOXES_H

#include <cstddef>
#include <string>
#include <vector>

#include "emulator/session.h"

namespace emulator {

class MessageBoxLog {
public:
    // Boxes shown before are not told again; one still waiting has its
    // answer told when a tap gives it.
    explicit MessageBoxLog(Session& session);

    // Boxes shown since the last call, as "CAPTION: TEXT" lines, with the
    // answer given when nobody taps (headless); and "CAPTION answered ANSWER"
    // for each box a tap has answered since.
    std::vector<std::string> NewBoxes();

private:
    Session& session_;
    std::size_t seen_ = 0;
    std::vector<bool> answer_told_;  // per box seen: its answer printed or given at once
};

}  // namespace emulator

#endif
