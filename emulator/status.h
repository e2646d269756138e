// What the card is doing, as the window's status panel shows it and as its
// sound follows it.
#ifndef EMULATOR_STATUS_H
#define EMULATOR_STATUS_H

#include <cstdint>
#include <string>
#include <vector>

#include "card/tuner_card.h"

namespace emulator {

// The pitch at which the station now received is heard, or 0 for silence.
// A station is audible while the tuner's audio line is set, the mute line is
// clear, the tuner input is selected and the IF demodulator is set for the
// station's sound standard; each station of the line-up has its own pitch.
int ToneHertz(const card::TunerCard& card);

// What the handheld's sound is now: the station's tone (at ToneHertz, 0 for
// none) with its gain, and the hiss of the received carrier, heard on the
// same lines as the tone and not without it.
struct SoundSettings {
    int hertz = 0;
    double tone = 0;
    double hiss = 0;
    std::uint32_t seed = 0;  // the station's hiss
};
SoundSettings SoundNow(const card::TunerCard& card);
// `count` samples at card::kSoundRate from position `first_sample` of the
// stream; the same settings and position give the same samples.
void SoundSamples(const SoundSettings& settings, std::uint64_t first_sample, std::int16_t* out, std::size_t count);

// Reception as the panel shows it.
struct ReceptionReading {
    bool station = false;  // a station in the capture range
    int level_dbuv = 0;
    int quality_percent = 0;
    card::Lock lock = card::Lock::kFieldLost;
    int bleed_percent = 0;  // a stronger neighbour's share of the picture
};
ReceptionReading ReadReception(const card::TunerCard& card);
// "Signal: 70 dBuV  [##########] 100%", "Signal: none" without a station;
// the bar has a mark per tenth of the quality.
std::string SignalMeter(const ReceptionReading& reading);
// "locked", "tearing", "rolling"; with a neighbour, ", ghost 35%".
std::string LockText(const ReceptionReading& reading);

// The panel's lines: card in or out, tuned frequency, station or none, AFC,
// sound standard, the audio and mute lines, the signal meter and the lock.
std::vector<std::string> StatusLines(const card::TunerCard& card, bool card_in);

}  // namespace emulator

#endif
