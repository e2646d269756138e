#include "emulator/status.h"

#include <cmath>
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

SoundSettings SoundNow(const card::TunerCard& card) {
    SoundSettings settings;
    settings.hertz = ToneHertz(card);
    if (settings.hertz == 0) return settings;
    card::Signal signal = card.TunerSignal();
    settings.tone = signal.tone;
    settings.hiss = signal.hiss;
    settings.seed = card::NoiseSeed(*signal.station, 0);
    return settings;
}

void SoundSamples(const SoundSettings& settings, std::uint64_t first_sample, std::int16_t* out, std::size_t count) {
    card::Signal signal;
    signal.tone = settings.tone;
    signal.hiss = settings.hiss;
    card::MixSound(settings.hertz, signal, settings.seed, first_sample, out, count);
}

ReceptionReading ReadReception(const card::TunerCard& card) {
    card::Signal signal = card.TunerSignal();
    ReceptionReading reading;
    if (signal.station == nullptr) return reading;
    reading.station = true;
    reading.level_dbuv = signal.level_dbuv;
    reading.quality_percent = static_cast<int>(std::lround(signal.quality * 100));
    reading.lock = signal.lock;
    reading.bleed_percent = static_cast<int>(std::lround(signal.bleed * 100));
    return reading;
}

std::string SignalMeter(const ReceptionReading& reading) {
    if (!reading.station) return "Signal: none";
    std::string bar(10, '.');
    for (int i = 0; i < 10 && i < (reading.quality_percent + 5) / 10; ++i) bar[static_cast<std::size_t>(i)] = '#';
    char text[64];
    std::snprintf(text, sizeof text, "Signal: %d dBuV [%s] %d%%", reading.level_dbuv, bar.c_str(),
                  reading.quality_percent);
    return text;
}

std::string LockText(const ReceptionReading& reading) {
    if (!reading.station) return "Picture: snow";
    std::string text = reading.quality_percent == 0           ? "Picture: snow"
                       : reading.lock == card::Lock::kLocked   ? "Picture: locked"
                       : reading.lock == card::Lock::kLineLost ? "Picture: tearing"
                                                               : "Picture: rolling";
    if (reading.bleed_percent > 0) text += ", ghost " + std::to_string(reading.bleed_percent) + "%";
    return text;
}

std::vector<std::string> StatusLines(const card::TunerCard& card, bool card_in) {
    std::vector<std::string> lines;
    char text[96];
    lines.push_back(card_in ? "Card: in" : "Card: out");
    std::snprintf(text, sizeof text, "Tuned: %lld.%03lld MHz", static_cast<long long>(card.TunedKilohertz() / 1000),
                  static_cast<long long>(card.TunedKilohertz() % 1000));
    lines.push_back(text);
    card::Reception reception = card.TunerReception();
    lines.push_back(std::string("Station: ") + (reception.station ? reception.station->name : "none"));
    std::snprintf(text, sizeof text, "AFC: %u", card.Afc());
    lines.push_back(text);
    lines.push_back(std::string("Sound standard: ") + SoundName(card.demodulator().SoundValue()));
    lines.push_back(std::string("Audio line: ") + ((card.control() & card::kTunerAudio) ? "on" : "off"));
    lines.push_back(std::string("Mute line: ") + ((card.control() & card::kMute) ? "on" : "off"));
    ReceptionReading reading = ReadReception(card);
    lines.push_back(SignalMeter(reading));
    lines.push_back(LockText(reading));
    return lines;
}

}  // namespace emulator
