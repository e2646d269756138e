/*
 * Writes a scenario script as things happen at the window, keeping in `written_` the handheld time
 * the script has reached. Input, Checks and Finish call CatchUp first, which writes the wait from
 * `written_` to the present, so an input has to be recorded before the handheld moves on from its
 * moment. A seek is the one step that sets `written_` outright.
 */
#include "emulator/input_recorder.h"

#include <cstdio>
#include <stdexcept>

#include "emulator/observation.h"
#include "emulator/utf8.h"

namespace emulator {

namespace {

const char* ProfileName(handheld::DisplayProfile profile) {
    switch (profile) {
        case handheld::DisplayProfile::kQvga: return "qvga";
        case handheld::DisplayProfile::kVga: return "vga";
        case handheld::DisplayProfile::kQvgaIndirect: return "qvga-indirect";
    }
    return "?";
}

// A time as the script's words take it: milliseconds, and the microseconds
// as three decimals when there are any (67 us is "0.067").
std::string ScriptMilliseconds(handheld::Micros time) {
    char text[48];
    if (time % 1000 == 0) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(time / 1000));
    } else {
        // Without the padding 5007 us would read as 5.7 ms instead of 5.007.
        std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(time / 1000),
                      static_cast<unsigned long long>(time % 1000));
    }
    return text;
}

}  // namespace

InputRecorder::InputRecorder(Session& session, const std::filesystem::path& path, handheld::Micros start)
    : session_(session), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot write " + path.string());
    written_ = start;
    out_ << "# Recorded in the window on the " << ProfileName(session_.options().profile)
         << " profile; play it with --headless --script.\n";
    // Its start: a replay on another profile, line-up or state folder says so.
    out_ << RecordingStart(session_.journal().start());
    out_.flush();
}

void InputRecorder::CatchUp() { CatchUp(session_.handheld().Now()); }

void InputRecorder::CatchUp(handheld::Micros now) {
    // No wait is written when no time has passed: with `written_` at 0, two inputs both at 1500 us
    // give a single wait of 1.500 before the first.
    if (now <= written_) return;
    out_ << "wait " << ScriptMilliseconds(now - written_) << "\n";
    written_ = now;
}

void InputRecorder::Seek(handheld::Micros from, handheld::Micros to) {
    // `from` is passed in because the handheld's clock may already stand at `to` by now.
    CatchUp(from);
    out_ << "seek " << ScriptMilliseconds(to) << "\n";
    // `written_` may go back here; left at `from`, CatchUp would write no wait until the handheld
    // had passed `from` again.
    written_ = to;
    out_.flush();
}

void InputRecorder::Input(const std::string& command) {
    CatchUp();
    out_ << command << "\n";
    out_.flush();
}

void InputRecorder::Checks() {
    CatchUp();
    Observation seen = Observe(session_);
    out_ << "expect tuned " << seen.tuned_khz << "\n";
    // A name holding a quote cannot be written as a script word.
    if (seen.station.find('"') == std::string::npos) {
        out_ << "expect station " << (seen.station.empty() ? "none" : "\"" + seen.station + "\"") << "\n";
    }
    if (seen.sound != "-") out_ << "expect sound " << seen.sound << "\n";
    out_ << "expect mute " << (seen.mute ? "on" : "off") << "\n";
    if (!seen.foreground.present) {
        out_ << "expect window none\n";
    } else {
        std::string title = EncodeUtf8(seen.foreground.title);
        // A window without a title is checked by its class name instead.
        out_ << "expect window \"" << (title.empty() ? EncodeUtf8(seen.foreground.class_name) : title) << "\"\n";
    }
    out_.flush();
}

void InputRecorder::Finish() {
    CatchUp();
    out_.flush();
}

}  // namespace emulator
