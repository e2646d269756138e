// The message boxes a script has seen: which boxes of the handheld's list
// are new since the last look, and which of those that waited for an answer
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

    // Boxes shown since the last call, as "CAPTION: TEXT" lines (with
    // "(answered OK automatically after 1000 ms)" for a box the handheld
    // answered itself since); and "CAPTION answered ANSWER" for each box a
    // tap or a key answered since, or the handheld itself after a box was
    // told while it waited.
    std::vector<std::string> NewBoxes();

private:
    std::string Answered(const handheld::MessageBoxRecord& box) const;

    Session& session_;
    std::size_t seen_ = 0;
    std::vector<bool> answer_told_;  // per box seen: its answer printed or given at once
};

}  // namespace emulator

#endif
