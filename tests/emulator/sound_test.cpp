// When the window's sound is heard: a station on the tuned channel, the audio
// line set, the mute line clear and the station's sound standard selected;
// and each station at its own pitch. The status panel's lines follow the card.
#include <gtest/gtest.h>

#include "emulator/lineup.h"
#include "emulator/sound.h"
#include "emulator/status.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

struct Hearing {
    const char* label;
    const char* lineup;  // nullptr: the built-in line-up
    bool mute_key;       // the card's key pressed once after start-up
    bool audio_line_off;  // the tuner's audio line cleared on the card
    bool audible;
};

void PrintTo(const Hearing& hearing, std::ostream* out) { *out << hearing.label; }

class SoundHeard : public Scenario, public ::testing::WithParamInterface<Hearing> {};

TEST_P(SoundHeard, FollowsTheCardsLinesAndTheSoundStandard) {
    const Hearing& hearing = GetParam();
    emulator::SessionOptions options;
    if (hearing.lineup != nullptr) {
        emulator::LineupResult lineup = emulator::ParseLineup(hearing.lineup);
        ASSERT_TRUE(lineup.ok()) << lineup.error;
        options.stations = lineup.stations;
    }
    Start(options);
    ASSERT_EQ(Play("insert\nwait 2500\n"), 0) << errors.str();
    if (hearing.mute_key) {
        ASSERT_EQ(Play("key down\nwait 100\nkey up\nwait 200\n"), 0) << errors.str();
    }
    card::TunerCard& card = session->card();
    if (hearing.audio_line_off) card.WriteRegister(card::kRegControl, card.control() & ~card::kTunerAudio);
    int hertz = emulator::ToneHertz(card);
    EXPECT_EQ(hertz != 0, hearing.audible) << hertz;
    std::vector<std::string> lines = emulator::StatusLines(emulator::Observe(*session));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[5], hearing.audio_line_off ? "Audio line: off" : "Audio line: on");
    EXPECT_EQ(lines[6], hearing.mute_key ? "Mute line: on" : "Mute line: off");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundHeard,
    ::testing::Values(Hearing{"StationOnTheStartChannel", nullptr, false, false, true},
                      Hearing{"MutedByTheKey", nullptr, true, false, false},
                      Hearing{"AudioLineOff", nullptr, false, true, false},
                      Hearing{"NoStationThere", "UHF 60 ELSEWHERE 50 B/G bars\n", false, false, false},
                      Hearing{"OtherSoundStandard", "UHF S37 \"ONLY I\" 50 I bars\n", false, false, false}),
    [](const ::testing::TestParamInfo<Hearing>& info) { return std::string(info.param.label); });

TEST_F(Scenario, EachStationHasItsOwnPitchAndThePanelNamesIt) {
    int pitches[2] = {};
    for (int order = 0; order < 2; ++order) {
        // The same station on the start channel, first or second in the line-up.
        std::string lineup = order == 0 ? "UHF S37 HERE 50 B/G bars\nUHF 60 THERE 50 B/G bars\n"
                                        : "UHF 60 THERE 50 B/G bars\nUHF S37 HERE 50 B/G bars\n";
        emulator::SessionOptions options;
        options.stations = emulator::ParseLineup(lineup).stations;
        Start(options);
        ASSERT_EQ(Play("insert\nwait 2500\n"), 0) << errors.str();
        pitches[order] = emulator::ToneHertz(session->card());
        std::vector<std::string> lines = emulator::StatusLines(emulator::Observe(*session));
        EXPECT_EQ(lines[1], "Tuned: 431.250 MHz");
        EXPECT_EQ(lines[2], "Station: HERE");
        EXPECT_EQ(lines[4], "Sound standard: B/G");
        session.reset();
    }
    EXPECT_NE(pitches[0], 0);
    EXPECT_NE(pitches[1], 0);
    EXPECT_NE(pitches[0], pitches[1]);
}

}  // namespace

namespace {

// The panel says only what is known: no frequency before the tuner is
// programmed, and nothing of the card's chips while it is out.
TEST_F(Scenario, ThePanelShowsNoFrequencyBeforeTuningAndOnlyTheSlotWhileOut) {
    Start();
    std::vector<std::string> lines = emulator::StatusLines(emulator::ObserveCard(session->card(), true));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Tuned: nothing");
    ASSERT_EQ(Play("insert\nwait 2500\n"), 0) << errors.str();
    lines = emulator::StatusLines(emulator::Observe(*session));
    EXPECT_EQ(lines[1], "Tuned: 431.250 MHz");
    EXPECT_EQ(lines[5], "Audio line: on");
    ASSERT_EQ(Play("remove\n"), 0) << errors.str();
    // The chips still hold the audio line set, but the card is not in the slot.
    EXPECT_NE(session->card().control() & card::kTunerAudio, 0);
    EXPECT_EQ(emulator::StatusLines(emulator::Observe(*session)), std::vector<std::string>{"Card: out"});
}

}  // namespace
