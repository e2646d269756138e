// What a user and a tester can observe of the handheld, gathered in one
// place: the scenario checks, the control socket's queries, the recorder's
// checks and the window's status panel all read it, so they never disagree.
//
// Everything is read from outside the handheld without a platform call (no
// call log entry, no thread of its own), while the handheld is idle between
// slices of handheld time. It is made from the card, the session and the
// modules below it (sound, reception_reading); what shows it (the panel's
// lines in status.h, the checks) sits above it.
#ifndef EMULATOR_OBSERVATION_H
#define EMULATOR_OBSERVATION_H

#include <cstdint>
#include <string>

#include "emulator/session.h"
#include "handheld/handheld.h"

namespace emulator {

struct Observation {
    bool card_in = false;
    bool tuned = false;             // the PLL is programmed for a carrier (after reset it is not)
    std::int64_t tuned_khz = 0;     // the PLL's picture carrier
    std::string station;            // the station received; empty: none
    unsigned afc = 0;               // the IF demodulator's AFC byte
    bool in_range = false;          // a station in the tuner's capture range, as the meter reads it
    int level_dbuv = 0;             // the received station's signal level (0: none)
    int quality_percent = 0;        // its reception quality
    std::string picture = "snow";   // "locked", "tearing", "rolling" or "snow" (PictureText)
    int ghost_percent = 0;          // a stronger neighbour's share of the picture
    std::string sound = "-";        // "B/G", "I", "D/K", or "-" for none set
    bool audible = false;           // the station's sound would be heard
    bool audio = false;             // the tuner's audio line
    bool mute = false;              // the mute line
    bool external_input = false;    // the decoder shows the AV-IN source, not the tuner
    // The viewer shows its picture across the whole screen, turned: the
    // driver has the decoder make 320 x 240 pictures (or half of either).
    bool landscape = false;
    // Pictures that reached the screen in the last second of handheld time,
    // as the session's PictureMeter counts them (0 from the card alone).
    int pictures_per_second = 0;
    // Whether the viewer has handled what it was given: "settled" (its
    // window's thread waits for a message with none there, and no search
    // runs), "searching" (a search steps through the band), "busy" (it
    // handles a message or waits for the driver), or "none" (no viewer
    // window).
    std::string viewer = "none";
    handheld::DisplayProfile profile = handheld::DisplayProfile::kQvga;
    // A message box has been shown since the card last went in: that
    // insertion did not bring TV up (every box reports a failure).
    bool box_since_insertion = false;
    handheld::ForegroundView foreground;
    bool message_shown = false;     // a message box has been shown
    std::string message_caption;    // the last one's, UTF-8
    std::string message_text;
    // Paused at a breakpoint (or from outside), and why; the clock stands.
    handheld::PauseState pause;
};

Observation Observe(Session& session);
// The card's part of it alone (foreground window, message box and picture
// rate left empty), for those who hold a card without a session.
Observation ObserveCard(const card::TunerCard& card, bool card_in);

// "B/G", "I" or "D/K" for the IF demodulator's sound values 1 to 3, else "-".
const char* SoundStandardName(int value);

}  // namespace emulator

#endif
