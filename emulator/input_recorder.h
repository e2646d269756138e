// Recording what a person does in the window as a scenario script: every
// input at its handheld time, as `wait` (milliseconds, and the microseconds
// as three decimals: 67 us is `wait 0.067`) and the input command; on
// request also `expect` lines of what can be observed at that moment, so
// that the recording checks itself when it is played back.
// Played back headless in virtual time, the script performs the same inputs
// at the same handheld times. A seek back in the window is written as the
// script's `seek`, so that the replay forgets what the window forgot. Each
// line is flushed as it is written.
#ifndef EMULATOR_INPUT_RECORDER_H
#define EMULATOR_INPUT_RECORDER_H

#include <filesystem>
#include <fstream>
#include <string>

#include "emulator/session.h"

namespace emulator {

class InputRecorder {
public:
    // `start`: the handheld time a replay of the recording begins at (0, or
    // a --from checkpoint's time); its first wait counts from there, also
    // where the real-time clock ran on before the recorder was made.
    // Throws std::runtime_error when the file cannot be written.
    InputRecorder(Session& session, const std::filesystem::path& path, handheld::Micros start);

    // An input about to be given now ("pen down 12 40", "insert", ...).
    void Input(const std::string& command);
    // The tuned frequency, station, sound standard, mute line and foreground
    // window as they are now.
    void Checks();
    // The window has brought the handheld from time `from` to time `to` by
    // the run's journal (a seek back): the wait up to `from`, then
    // `seek TO`; later waits count from `to`.
    void Seek(handheld::Micros from, handheld::Micros to);
    // The time since the last line, so that a replay ends where the window did.
    void Finish();

private:
    void CatchUp();
    void CatchUp(handheld::Micros now);

    Session& session_;
    std::ofstream out_;
    handheld::Micros written_ = 0;  // the handheld time the script has reached
};

}  // namespace emulator

#endif
