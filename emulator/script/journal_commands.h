// The commands a checkpoint's journal may hold, read with the script
// language when the checkpoint is read, so that a damaged one is refused
// before anything of it is used.
#ifndef EMULATOR_SCRIPT_JOURNAL_COMMANDS_H
#define EMULATOR_SCRIPT_JOURNAL_COMMANDS_H

#include <string>

#include "emulator/journal.h"

namespace emulator {

// Empty when `text` is one script command that the runner journals as
// `kind` (an input or an output that lasts); else why not: "\"TEXT\" is
// not a command: reason", "\"TEXT\" is not journaled as an input".
std::string JournalCommandProblem(JournalKind kind, const std::string& text);

}  // namespace emulator

#endif
