#include "emulator/sound.h"

namespace emulator {

int ToneHertz(const card::TunerCard& card) {
    card::Reception reception = card.TunerReception();
    std::uint8_t control = card.control();
    if (reception.station == nullptr || (control & card::kTunerAudio) == 0 || (control & card::kMute) != 0 ||
        card.ExternalInputSelected() || card.demodulator().SoundValue() != reception.station->sound) {
        return 0;
    }
    // At no reception quality nothing of the station's carrier arrives: its
    // tone has no gain, and the hiss is heard only with the tone.
    if (card.TunerSignal().tone <= 0) return 0;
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

}  // namespace emulator
