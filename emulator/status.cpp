#include "emulator/status.h"

#include <cstdio>

namespace emulator {

namespace {

const char* SoundName(int value) {
    switch (value) {
        case card::kSoundBG: return "B/G";
        case card::kSoundI: return "I";
        case card::kSoundDK: return "D/K";
        default: return "-";
    }
}

// The PLL's divider 0 (its state after reset, before the driver programs it)
// or any divider below the IF gives no carrier at all: nothing is tuned.
std::string TunedLine(const card::TunerCard& card) {
    std::int64_t khz = card.TunedKilohertz();
    if (card.pll().divider() == 0 || khz <= 0) return "Tuned: nothing";
    char text[64];
    std::snprintf(text, sizeof text, "Tuned: %lld.%03lld MHz", static_cast<long long>(khz / 1000),
                  static_cast<long long>(khz % 1000));
    return text;
}

}  // namespace

int ToneHertz(const card::TunerCard& card) {
    card::Reception reception = card.TunerReception();
    std::uint8_t control = card.control();
    if (reception.station == nullptr || (control & card::kTunerAudio) == 0 || (control & card::kMute) != 0 ||
        card.ExternalInputSelected() || card.demodulator().SoundValue() != reception.station->sound) {
        return 0;
    }
    const auto& stations = card.broadcast().stations();
    auto index = static_cast<int>(reception.station - stations.data());
    return 330 + 55 * (index % 16);  // a rising scale, from E4 on
}

std::vector<std::string> StatusLines(const card::TunerCard& card, bool card_in) {
    // Out of the slot the card's chips hold whatever they last held: none of
    // it is the handheld's state any more.
    if (!card_in) return {"Card: out"};
    std::vector<std::string> lines;
    char text[96];
    lines.push_back("Card: in");
    lines.push_back(TunedLine(card));
    card::Reception reception = card.TunerReception();
    lines.push_back(std::string("Station: ") + (reception.station ? reception.station->name : "none"));
    std::snprintf(text, sizeof text, "AFC: %u", card.Afc());
    lines.push_back(text);
    lines.push_back(std::string("Sound standard: ") + SoundName(card.demodulator().SoundValue()));
    lines.push_back(std::string("Audio line: ") + ((card.control() & card::kTunerAudio) ? "on" : "off"));
    lines.push_back(std::string("Mute line: ") + ((card.control() & card::kMute) ? "on" : "off"));
    return lines;
}

}  // namespace emulator
