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

}  // namespace

InputRecorder::InputRecorder(Session& session, const std::filesystem::path& path)
    : session_(session), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot write " + path.string());
    written_ = session_.handheld().Now();
    out_ << "# Recorded in the window on the " << ProfileName(session_.options().profile)
         << " profile; play it with --headless --script.\n";
    // Its start: a replay on another profile, line-up or state folder says so.
    out_ << RecordingStart(session_.journal().start());
    out_.flush();
}

void InputRecorder::CatchUp() {
    handheld::Micros now = session_.handheld().Now();
    if (now <= written_) return;
    handheld::Micros delta = now - written_;
    char text[48];
    if (delta % 1000 == 0) {
        std::snprintf(text, sizeof text, "wait %llu\n", static_cast<unsigned long long>(delta / 1000));
    } else {
        std::snprintf(text, sizeof text, "wait %llu.%03llu\n", static_cast<unsigned long long>(delta / 1000),
                      static_cast<unsigned long long>(delta % 1000));
    }
    out_ << text;
    written_ = now;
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
        out_ << "expect window \"" << (title.empty() ? EncodeUtf8(seen.foreground.class_name) : title) << "\"\n";
    }
    out_.flush();
}

void InputRecorder::Finish() {
    CatchUp();
    out_.flush();
}

}  // namespace emulator
