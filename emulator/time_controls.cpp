/*
 * Turns pause, step, speed and seek requests into calls on the session's handheld. What the person
 * wants lives in held_ and speed_, which ApplyRate merges into one clock rate, 0/1 when held.
 * Steps and forward seeks run the handheld in short slices, sampling the picture meter after each,
 * while a seek back goes through the callback. A stop at a breakpoint is the handheld's own state,
 * kept apart from held_ and asked for anew each time.
 */
#include "emulator/time_controls.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace emulator {

namespace {

// Must stay sorted, since Faster and Slower move by one index, and 1/1 must stay at index 2, which
// SpeedIndex falls back to.
constexpr std::array<handheld::ClockRate, 6> kSpeeds = {{{1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}, {8, 1}}};

// A jump forward runs in fields, each followed by a sample of the picture
// meter, as the window's passes are, so that the meter's figure after it
// counts the pictures of its last second.
constexpr handheld::Micros kRunSlice = kFieldTime;

std::size_t SpeedIndex(handheld::ClockRate rate) {
    for (std::size_t index = 0; index < kSpeeds.size(); ++index) {
        if (kSpeeds[index] == rate) return index;
    }
    return 2;
}

}  // namespace

std::span<const handheld::ClockRate> Speeds() { return kSpeeds; }

std::string SpeedName(handheld::ClockRate rate) {
    if (rate.denominator == 1) return std::to_string(rate.numerator);
    return std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
}

// A stop is tested first, so a paused handheld reads "paused" even with the virtual clock.
std::string ClockSpeed(Session& session) {
    handheld::Handheld& hh = session.handheld();
    const handheld::ClockRate rate = hh.clock_rate();
    if (rate.Held() || hh.Paused().paused) return "paused";
    if (session.options().clock == handheld::ClockMode::kVirtual) return "virtual";
    return SpeedName(rate);
}

// Digits are cut off, not rounded: 65390000 us with one decimal gives unit 100000, shown 653 and
// 10 per second, so 65 seconds and 3, "1:05.3". Minutes run on past 59, as there is no hours
// place.
std::string PanelTime(handheld::Micros time, int decimals) {
    decimals = std::clamp(decimals, 0, 6);
    handheld::Micros unit = 1;
    for (int place = decimals; place < 6; ++place) unit *= 10;
    const handheld::Micros shown = time / unit;  // in units of the last place shown
    handheld::Micros per_second = handheld::Seconds(1) / unit;
    const unsigned long long seconds = shown / per_second;
    char text[64];
    if (decimals == 0) {
        std::snprintf(text, sizeof text, "%llu:%02llu", seconds / 60, seconds % 60);
    } else {
        // The fraction is padded to the number of decimals: 12040 ms leaves 40, printed as "040".
        std::snprintf(text, sizeof text, "%llu:%02llu.%0*llu", seconds / 60, seconds % 60, decimals,
                      static_cast<unsigned long long>(shown % per_second));
    }
    return text;
}

TimeControls::TimeControls(Session& session, Seek seek) : session_(session), seek_(std::move(seek)) {
    ApplyRate();
}

bool TimeControls::virtual_clock() const { return session_.options().clock == handheld::ClockMode::kVirtual; }

bool TimeControls::paused() { return held_ || session_.handheld().Paused().paused; }

std::string TimeControls::PauseText() {
    const handheld::PauseState state = session_.handheld().Paused();
    if (state.paused) return state.reason.empty() ? "Paused" : "Paused: " + state.reason;
    return held_ ? "Paused" : "";
}

// The handheld's rate follows the controls; made again after a seek, which
// may have given the session a handheld of its own.
void TimeControls::ApplyRate() { session_.handheld().SetClockRate(held_ ? handheld::ClockRate{0, 1} : speed_); }

// Compares first, so a rate that already fits is not set again.
void TimeControls::Follow() {
    const handheld::ClockRate wanted = held_ ? handheld::ClockRate{0, 1} : speed_;
    if (session_.handheld().clock_rate() != wanted) ApplyRate();
}

void TimeControls::TogglePause() {
    handheld::Handheld& hh = session_.handheld();
    // Going on from a breakpoint leaves held_ alone: a person's pause set earlier still holds the
    // clock afterwards, and a second toggle releases it.
    if (hh.Paused().paused) {
        hh.Continue();
        return;
    }
    held_ = !held_;
    ApplyRate();
}

handheld::Micros TimeControls::StepTime(handheld::Micros limit) {
    // Only a person's pause can be stepped; at a breakpoint the answer is 0, even if held_ is set
    // too.
    if (!paused() || session_.handheld().Paused().paused) return 0;
    return std::min(kFieldTime, limit);
}

handheld::Micros TimeControls::Step(handheld::Micros limit) {
    const handheld::Micros time = StepTime(limit);
    if (time == 0) return 0;
    session_.handheld().RunFor(time);
    session_.SamplePictures();
    return time;
}

bool TimeControls::Faster() {
    const std::size_t index = SpeedIndex(speed_);
    if (virtual_clock() || index + 1 >= kSpeeds.size()) return false;
    speed_ = kSpeeds[index + 1];
    ApplyRate();
    return true;
}

bool TimeControls::Slower() {
    const std::size_t index = SpeedIndex(speed_);
    if (virtual_clock() || index == 0) return false;
    speed_ = kSpeeds[index - 1];
    ApplyRate();
    return true;
}

// Multiplies before dividing, as 1/4 alone would be 0 in whole numbers: 20000 us of host time
// gives 5000 at 1/4 and 160000 at 8. A pause is not considered here.
handheld::Micros TimeControls::PerHostTime(handheld::Micros host) const {
    if (virtual_clock()) return host;
    return host * speed_.numerator / speed_.denominator;
}

// The mark only rises, so after a seek back the timeline still ends at the furthest time noted.
handheld::Micros TimeControls::Furthest() {
    furthest_ = std::max(furthest_, session_.handheld().Now());
    return furthest_;
}

bool TimeControls::Jump(std::int64_t delta, std::string* error) {
    const handheld::Micros now = session_.handheld().Now();
    handheld::Micros target = 0;
    // Compared before subtracting, so the target cannot fall below 0: 5 s back from 12 s is 7 s,
    // from 3 s it is 0.
    if (delta < 0) target = now > static_cast<handheld::Micros>(-delta) ? now + delta : 0;
    else target = now + static_cast<handheld::Micros>(delta);
    return SeekTo(target, error);
}

// Held, the handheld's run lets its time pass at once.
bool TimeControls::RunTo(handheld::Micros time) {
    handheld::Handheld& hh = session_.handheld();
    hh.SetClockRate({0, 1});
    // The time is read again each turn, and the last slice is cut to fit: 50 ms runs as 20, 20 and
    // 10. A breakpoint on the way ends the loop early.
    for (handheld::Micros now = hh.Now(); now < time && !hh.Paused().paused; now = hh.Now()) {
        hh.RunFor(std::min(kRunSlice, time - now));
        session_.SamplePictures();
    }
    // Replaces the temporary hold with the rate the controls ask for.
    ApplyRate();
    return true;
}

bool TimeControls::SeekTo(handheld::Micros time, std::string* error) {
    const handheld::Micros now = session_.handheld().Now();
    // Comes before the breakpoint test, so seeking to the present time succeeds even there.
    if (time == now) return true;
    if (session_.handheld().Paused().paused) {
        *error = "the handheld stands at a breakpoint: resume it first";
        return false;
    }
    // Forwards the handheld runs there; going back, only the run's journal
    // can bring it to a time it has passed.
    if (time > now) return RunTo(time);
    if (!seek_) {
        *error = "no going back here: a script played in the window goes back by its own seek";
        return false;
    }
    const bool sought = seek_(time, error);
    // Done whether or not the seek succeeded.
    ApplyRate();
    return sought;
}

std::string TimeControls::TimeText() {
    const handheld::Micros now = session_.handheld().Now();
    const std::string speed = virtual_clock() ? "virtual" : "speed " + SpeedName(speed_);
    if (paused()) return "Paused " + PanelTime(now, 3) + "  " + speed;
    return PanelTime(now, 0) + " of " + PanelTime(Furthest(), 0) + "  " + speed;
}

}  // namespace emulator
