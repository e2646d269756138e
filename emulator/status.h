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

// The panel's lines: card in, tuned frequency ("nothing" before the tuner is
// programmed), station or none, AFC, sound standard, the audio and mute
// lines; with the card out only "Card: out", as nothing else is known.
std::vector<std::string> StatusLines(const card::TunerCard& card, bool card_in);

}  // namespace emulator

#endif
