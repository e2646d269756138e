#include "emulator/status.h"

#include <cstdio>

namespace emulator {

namespace {

std::string TunedLine(const Observation& seen) {
    if (!seen.tuned) return "Tuned: nothing";
    char text[64];
    std::snprintf(text, sizeof text, "Tuned: %lld.%03lld MHz", static_cast<long long>(seen.tuned_khz / 1000),
                  static_cast<long long>(seen.tuned_khz % 1000));
    return text;
}

}  // namespace

std::string SignalMeter(const Observation& seen) {
    if (!seen.in_range) return "Signal: none";
    std::string bar(10, '.');
    for (int i = 0; i < 10 && i < (seen.quality_percent + 5) / 10; ++i) bar[static_cast<std::size_t>(i)] = '#';
    char text[64];
    std::snprintf(text, sizeof text, "Signal: %d dBuV [%s] %d%%", seen.level_dbuv, bar.c_str(), seen.quality_percent);
    return text;
}

std::string LockText(const Observation& seen) {
    std::string text = "Picture: " + seen.picture;
    if (seen.ghost_percent > 0) text += ", ghost " + std::to_string(seen.ghost_percent) + "%";
    return text;
}

std::vector<std::string> StatusLines(const Observation& seen) {
    // Paused, the panel says so and why before anything else: the handheld's
    // lines below it stand still.
    if (seen.pause.paused) {
        Observation running = seen;
        running.pause = {};
        std::vector<std::string> lines = StatusLines(running);
        lines.insert(lines.begin(), "Paused: " + seen.pause.reason);
        return lines;
    }
    // Out of the slot the card's chips hold whatever they last held: none of
    // it is the handheld's state any more, nor is a picture or a sound.
    if (!seen.card_in) return {"Card: out"};
    if (seen.box_since_insertion) {
        // The card is in but TV did not come up: its chips were never set,
        // so what they hold says nothing. The box on the screen says why.
        if (seen.profile == handheld::DisplayProfile::kQvgaIndirect) {
            return {"Card: in, TV is off:",  "the driver refused this",  "display, whose buffer is",
                    "not display memory.",   "--profile qvga or vga",    "shows TV."};
        }
        return {"Card: in, TV is off:", "a message box on the", "screen says why.", "F3 twice tries again."};
    }
    std::vector<std::string> lines;
    char text[96];
    lines.push_back("Card: in");
    if (seen.external_input) {
        // The decoder shows the external source: the tuner's station and
        // signal are not what is on the screen.
        lines.push_back("Input: AV-IN");
    } else {
        lines.push_back(TunedLine(seen));
        lines.push_back("Station: " + (seen.station.empty() ? std::string("none") : seen.station));
        std::snprintf(text, sizeof text, "AFC: %u", seen.afc);
        lines.push_back(text);
    }
    lines.push_back("Sound standard: " + seen.sound);
    lines.push_back(std::string("Audio line: ") + (seen.audio ? "on" : "off"));
    lines.push_back(std::string("Mute line: ") + (seen.mute ? "on" : "off"));
    if (!seen.external_input) {
        lines.push_back(SignalMeter(seen));
        lines.push_back(LockText(seen));
    }
    lines.push_back("Pictures/s: " + std::to_string(seen.pictures_per_second));
    lines.push_back(seen.audible ? "Sound: audible" : "Sound: silent");
    return lines;
}

}  // namespace emulator
