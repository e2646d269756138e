#include "emulator/script/reception_conditions.h"

#include "emulator/observation.h"
#include "emulator/script/condition_shapes.h"
#include "emulator/script/runner.h"

namespace emulator {

namespace {

// Each condition compares one thing of the observation (emulator/observation.h)
// with the value written; a query has none, and only reads.
Observation Seen(Runner& runner) { return Observe(runner.session()); }

// A number seen against the number written.
bool SeenInteger(std::int64_t seen, const Condition& condition, Reading* reading) {
    const Integer* expected = std::get_if<Integer>(&condition.value);
    reading->value = std::to_string(seen);
    reading->holds = expected != nullptr && seen == expected->value;
    return true;
}

// One of the row's words seen against the word written.
bool SeenWord(std::string seen, const Condition& condition, Reading* reading) {
    const Choice* expected = std::get_if<Choice>(&condition.value);
    reading->holds = expected != nullptr && seen == expected->word;
    reading->value = std::move(seen);
    return true;
}

bool EvaluateStation(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    Observation seen = Seen(runner);
    const NameOrNone* expected = std::get_if<NameOrNone>(&condition.value);
    reading->value = seen.station.empty() ? "none" : Quoted(seen.station);
    reading->holds = expected != nullptr && (expected->name ? !seen.station.empty() && seen.station == *expected->name
                                                            : seen.station.empty());
    return true;
}

bool EvaluateTuned(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    // An unprogrammed PLL tunes to nothing (the panel shows "nothing"): its
    // divider of 0 would give a carrier below zero, the IF's offset.
    const Observation seen = Seen(runner);
    return SeenInteger(seen.tuned ? seen.tuned_khz : 0, condition, reading);
}

bool EvaluateAfc(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    return SeenInteger(static_cast<std::int64_t>(Seen(runner).afc), condition, reading);
}

bool EvaluateSound(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    return SeenWord(Seen(runner).sound, condition, reading);
}

bool EvaluateAudible(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    return SeenWord(Seen(runner).audible ? "yes" : "no", condition, reading);
}

bool EvaluateAudio(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    return SeenWord(Seen(runner).audio ? "on" : "off", condition, reading);
}

bool EvaluateMute(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    return SeenWord(Seen(runner).mute ? "on" : "off", condition, reading);
}

bool EvaluateCard(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    return SeenWord(Seen(runner).card_in ? "in" : "out", condition, reading);
}

bool EvaluateLevel(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    Observation seen = Seen(runner);
    const IntegerOrNone* expected = std::get_if<IntegerOrNone>(&condition.value);
    reading->value = seen.level_dbuv == 0 && seen.station.empty() ? "none" : std::to_string(seen.level_dbuv);
    const bool received = !seen.station.empty();
    reading->holds =
        expected != nullptr && (expected->value ? received && seen.level_dbuv == *expected->value : !received);
    return true;
}

bool EvaluateQuality(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    return SeenInteger(Seen(runner).quality_percent, condition, reading);
}

bool EvaluatePicture(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    return SeenWord(Seen(runner).picture, condition, reading);
}

// At least the number written.
bool EvaluatePicturesPerSecond(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    const Integer* expected = std::get_if<Integer>(&condition.value);
    const int rate = Seen(runner).pictures_per_second;
    reading->value = std::to_string(rate);
    reading->holds = expected != nullptr && rate >= expected->value;
    return true;
}

constexpr ConditionRow kRows[] = {
    {"station", "station \"NAME\"|none", "the station received", ParseQuotedNameOrNone, EvaluateStation,
     DescribeNameOrNone},
    {"tuned", "tuned KHZ", "the tuned picture carrier, in kHz (0 while the PLL is not programmed)", ParseInteger<10000000>, EvaluateTuned,
     DescribeInteger},
    {"afc", "afc N", "the IF demodulator's AFC byte", ParseInteger<255>, EvaluateAfc, DescribeInteger},
    {"sound", "sound B/G|I|D/K", "the sound standard set", ParseWordOf, EvaluateSound, DescribeChoice},
    {"audible", "audible yes|no", "whether the sound would be heard (the station's, or on AV-IN the input's)", ParseSwitch,
     EvaluateAudible, DescribeChoice},
    {"audio", "audio on|off", "the tuner's audio line", ParseSwitch, EvaluateAudio, DescribeChoice},
    {"mute", "mute on|off", "the mute line", ParseSwitch, EvaluateMute, DescribeChoice},
    {"card", "card in|out", "the card's slot", ParseSwitch, EvaluateCard, DescribeChoice},
    {"level", "level DBUV|none", "the received station's signal level", ParseIntegerOrNone<120>, EvaluateLevel,
     DescribeIntegerOrNone},
    {"quality", "quality PERCENT",
     "the received station's reception quality, exactly PERCENT: 0 to 100 (0 without one)",
     ParseInteger<100>, EvaluateQuality, DescribeInteger},
    {"picture", "picture locked|tearing|rolling|snow", "what the received picture does", ParseWordOf,
     EvaluatePicture, DescribeChoice},
    {"pictures-per-second", "pictures-per-second N",
     "at least N pictures reached the screen in the last second of handheld time, since the card last went in "
     "(every other number is matched exactly)",
     ParseInteger<1000>,
     EvaluatePicturesPerSecond, DescribeInteger},
};

}  // namespace

std::span<const ConditionRow> ReceptionConditions() { return kRows; }

}  // namespace emulator
