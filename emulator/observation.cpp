/*
 * Gathers one Observation by value from the card and the session. Observe lets ObserveCard fill
 * the card's part, then adds what needs a session: picture rate, foreground window, pause, viewer
 * state, profile and message boxes. Fields that get no value keep the struct's defaults, so a card
 * without a session reports viewer "none" and 0 pictures.
 */
#include "emulator/observation.h"

#include <algorithm>

#include "emulator/buttons.h"
#include "emulator/reception_reading.h"
#include "emulator/sound.h"
#include "emulator/utf8.h"

namespace emulator {

const char* SoundStandardName(int value) {
    switch (value) {
        case card::kSoundBG: return "B/G";
        case card::kSoundI: return "I";
        case card::kSoundDK: return "D/K";
        default: return "-";
    }
}

Observation ObserveCard(const card::TunerCard& card, bool card_in) {
    Observation seen;
    seen.card_in = card_in;
    seen.tuned_khz = card.TunedKilohertz();
    // The PLL's divider 0 (its state after reset, before the driver programs
    // it) or any divider below the IF gives no carrier at all.
    seen.tuned = card.pll().divider() != 0 && seen.tuned_khz > 0;
    card::Reception reception = card.TunerReception();
    if (reception.station != nullptr) seen.station = reception.station->name;
    seen.afc = card.Afc();
    ReceptionReading reading = ReadReception(card);
    seen.in_range = reading.station;
    // With no station in range, level, quality and ghost share stay 0, while the picture text
    // below is still made from the reading.
    if (reading.station) {
        seen.level_dbuv = reading.level_dbuv;
        seen.quality_percent = reading.quality_percent;
        seen.ghost_percent = reading.bleed_percent;
    }
    seen.picture = PictureText(reading);
    seen.sound = SoundStandardName(card.demodulator().SoundValue());
    // With the card in, either a tone other than 0 Hz or media sound on the selected external
    // input is enough.
    seen.audible = seen.card_in && (ToneHertz(card) != 0 || (card.ExternalInputSelected() && SoundNow(card).media));
    seen.audio = (card.control() & card::kTunerAudio) != 0;
    seen.mute = (card.control() & card::kMute) != 0;
    seen.external_input = card.ExternalInputSelected();
    // Upright pictures are 180 or 90 rows high, landscape ones 240 or 120.
    seen.landscape = card_in && (card.FrameRows() == 240 || card.FrameRows() == 120);
    return seen;
}

Observation Observe(Session& session) {
    Observation seen = ObserveCard(session.card(), session.CardIn());
    handheld::Handheld& hh = session.handheld();
    // A change counts while less than one second old: one at 4.0 s is counted at 4.9 s and no
    // longer at 5.0 s.
    seen.pictures_per_second = session.pictures().LastSecond(hh.Now());
    seen.foreground = hh.Foreground();
    seen.pause = hh.Paused();
    const handheld::WindowThreadView viewer = hh.WindowThread(kViewerWindowClass);
    const auto timer = [&viewer](std::uintptr_t id) {
        return std::find(viewer.timers.begin(), viewer.timers.end(), id) != viewer.timers.end();
    };
    // The search timers are tested before the wait, because a searching viewer may also be waiting
    // for input between two timer messages and would then pass for "settled".
    if (!viewer.present) seen.viewer = "none";
    else if (timer(kSearchUpTimer) || timer(kSearchDownTimer)) seen.viewer = "searching";
    else seen.viewer = viewer.waiting_for_input ? "settled" : "busy";
    seen.profile = session.options().profile;
    std::vector<handheld::MessageBoxRecord> boxes = hh.MessageBoxes();
    seen.box_since_insertion = session.CardIn() && session.insertions().BoxSinceLast(boxes.size());
    if (!boxes.empty()) {
        seen.message_shown = true;
        seen.message_caption = EncodeUtf8(boxes.back().caption);
        seen.message_text = EncodeUtf8(boxes.back().text);
    }
    return seen;
}

}  // namespace emulator
