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
    // Out of the slot the card's chips hold whatever they last held: none of
    // it is the handheld's state any more.
    if (!seen.card_in) return {"Card: out"};
    std::vector<std::string> lines;
    char text[96];
    lines.push_back("Card: in");
    lines.push_back(TunedLine(seen));
    lines.push_back("Station: " + (seen.station.empty() ? std::string("none") : seen.station));
    std::snprintf(text, sizeof text, "AFC: %u", seen.afc);
    lines.push_back(text);
    lines.push_back("Sound standard: " + seen.sound);
    lines.push_back(std::string("Audio line: ") + (seen.audio ? "on" : "off"));
    lines.push_back(std::string("Mute line: ") + (seen.mute ? "on" : "off"));
    lines.push_back(SignalMeter(seen));
    lines.push_back(LockText(seen));
    return lines;
}

}  // namespace emulator
