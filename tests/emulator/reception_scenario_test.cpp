// Reception in scenarios: the station commands that change the broadcast
// while the handheld runs, a search meeting stations that appear and vanish,
// fine tuning bringing a mistuned station in, a weak station staying noisy,
// the panel's signal meter, and the same script giving the same screens and
// sound twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/lineup.h"
#include "emulator/reception_reading.h"
#include "emulator/sound.h"
#include "emulator/status.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

using emulator::StationChange;

// ---- Parsing the station commands ---------------------------------------------------

struct GoodStationCommand {
    const char* label;
    const char* text;
    // Selects which expectations apply: an add is checked through the station it carries, while a
    // set or remove is checked through the optional level and offset.
    StationChange::Action action;
    const char* channel;  // UHF channel name
    std::string name = {};           // add
    // Left empty, the meaning depends on the action: an add must then come out with
    // card::kDefaultLevelDbuv, while a set or remove must carry no level at all.
    std::optional<int> level = {};
    // Signed kHz relative to the channel's nominal carrier. An add has it folded into the
    // station's carrier, so -150 on UHF 25 gives 503250 - 150 = 503100; a set hands it on as
    // written.
    std::optional<std::int64_t> offset = {};
};

class StationCommand : public ::testing::TestWithParam<GoodStationCommand> {};

TEST_P(StationCommand, Parses) {
    const GoodStationCommand& good = GetParam();
    emulator::ScriptParse script = emulator::ParseScript(good.text);
    ASSERT_TRUE(script.ok()) << script.error;
    // Fatal on purpose, because the next line indexes the first command. It also shows that a
    // trailing # comment does not become a command of its own.
    ASSERT_EQ(script.commands.size(), 1u);
    const emulator::Command& command = script.commands[0];
    EXPECT_EQ(command.row->word, "station");
    ASSERT_TRUE(std::holds_alternative<StationChange>(command.arguments));
    const StationChange& change = std::get<StationChange>(command.arguments);
    EXPECT_EQ(change.action, good.action);
    EXPECT_EQ(change.channel, card::FindChannel(card::Band::kUhf, good.channel));
    if (good.action == StationChange::Action::kAdd) {
        EXPECT_EQ(change.station.name, good.name);
        EXPECT_EQ(change.station.level_dbuv, good.level.value_or(card::kDefaultLevelDbuv));
        EXPECT_EQ(change.station.carrier_khz,
                  card::FindChannel(card::Band::kUhf, good.channel)->carrier_khz + good.offset.value_or(0));
    } else {
        // These compare optionals, so an omitted field must arrive empty and not as zero:
        // "level=20" alone has to leave the offset unset. A remove passes through here too and
        // must carry neither value.
        EXPECT_EQ(change.level_dbuv, good.level);
        EXPECT_EQ(change.offset_khz, good.offset);
    }
}

// Beyond the plain forms, the cases cover leading blanks, a # comment after the command, a signed
// offset with an explicit plus, and the set fields in either order.
INSTANTIATE_TEST_SUITE_P(
    Forms, StationCommand,
    ::testing::Values(
        GoodStationCommand{"AddALineUpLine", "station add UHF 25 \"NEW ONE\" 50 B/G bars level=40 offset=-150",
                           StationChange::Action::kAdd, "25", "NEW ONE", 40, -150},
        GoodStationCommand{"AddWithDefaults", "  station add UHF S38 PLAIN 60 I motion # on air",
                           StationChange::Action::kAdd, "S38", "PLAIN"},
        GoodStationCommand{"Remove", "station remove UHF 25", StationChange::Action::kRemove, "25"},
        GoodStationCommand{"SetLevel", "station set UHF 25 level=20", StationChange::Action::kSet, "25", "", 20},
        GoodStationCommand{"SetOffsetAndLevel", "station set UHF 60 offset=+700 level=90",
                           StationChange::Action::kSet, "60", "", 90, 700}),
    [](const ::testing::TestParamInfo<GoodStationCommand>& info) { return std::string(info.param.label); });

struct BadStationCommand {
    const char* label;
    const char* text;
    // Matched as a substring, so the rest of the message can be reworded without touching the
    // table.
    const char* message;  // a part of the reason
};

class StationCommandError : public ::testing::TestWithParam<BadStationCommand> {};

TEST_P(StationCommandError, NamesTheLineAndRunsNothing) {
    emulator::ScriptParse script = emulator::ParseScript(std::string("insert\n") + GetParam().text);
    EXPECT_EQ(script.error_line, 2);
    EXPECT_NE(script.error.find(GetParam().message), std::string::npos) << script.error;
    EXPECT_TRUE(script.commands.empty());
}

// The range cases sit one step past the limit, 121 against 120 and -4001 against -4000, so a bound
// that is off by one makes them fail.
INSTANTIATE_TEST_SUITE_P(
    Errors, StationCommandError,
    ::testing::Values(
        BadStationCommand{"NoAction", "station", "expected \"station add LINE\""},
        BadStationCommand{"UnknownAction", "station move UHF 25", "expected \"station add LINE\""},
        BadStationCommand{"AddNothing", "station add", "expected a line-up line"},
        BadStationCommand{"AddABadLine", "station add UHF 25 X 55 B/G bars", "rate \"55\""},
        BadStationCommand{"AddAnUnknownChannel", "station add UHF E5 X 50 B/G bars", "no channel \"E5\" in band UHF"},
        BadStationCommand{"RemoveWithoutChannel", "station remove UHF", "expected \"station remove BAND CHANNEL\""},
        BadStationCommand{"RemoveWithMore", "station remove UHF 25 now", "expected \"station remove BAND CHANNEL\""},
        BadStationCommand{"RemoveUnknownBand", "station remove UKW 25", "unknown band"},
        BadStationCommand{"SetNothing", "station set UHF 25", "needs level=DBUV, offset=KHZ or picture=PICTURE"},
        BadStationCommand{"SetLevelTooHigh", "station set UHF 25 level=121", "from 0 to 120"},
        BadStationCommand{"SetOffsetTooFar", "station set UHF 25 offset=-4001", "from -4000 to 4000"},
        BadStationCommand{"SetTwice", "station set UHF 25 level=5 level=6", "\"level\" is given twice"},
        BadStationCommand{"SetSomethingElse", "station set UHF 25 colour=FF0000", "unexpected field"}),
    [](const ::testing::TestParamInfo<BadStationCommand>& info) { return std::string(info.param.label); });

// ---- Running them ----------------------------------------------------------------------

class BroadcastChanges : public Scenario {
protected:
    // The line-up has to parse: ASSERT_TRUE returns from this helper alone, before Start, and the
    // calling test would carry on without a new session. Pass viewer = true for tests that tap the
    // screen or compare what is drawn.
    void StartWith(const std::string& lineup, bool viewer = false) {
        emulator::SessionOptions options;
        if (viewer) {
            options.viewer_library = ZELVO_VIEW_PATH;
            options.viewer_resources = ZELVO_VIEW_RES_PATH;
        }
        emulator::LineupResult parsed = emulator::ParseLineup(lineup);
        ASSERT_TRUE(parsed.ok()) << parsed.error;
        options.stations = parsed.stations;
        Start(options);
    }
    // Reads through the running session, so StartWith must come first and the reference must not
    // be kept across session.reset().
    const card::Broadcast& broadcast() { return session->card().broadcast(); }
};

TEST_F(BroadcastChanges, StationsGoOnAirOffAirAndDrift) {
    StartWith("UHF S37 START 50 B/G bars\n");
    // The lines run in order against one broadcast, so the last one finds the station that the
    // first one added and raises it from 40 to 80.
    ASSERT_EQ(Play("station add UHF 25 NEW 60 I motion level=40\n"
                   "station set UHF S37 offset=300 level=50\n"
                   "station set UHF 25 level=80\n"),
              0)
        << errors.str();
    // The checks below go by position: the station from the line-up comes first and the added one
    // after it. The size is asserted first so that the indexing stays in range.
    ASSERT_EQ(broadcast().stations().size(), 2u);
    const card::Station& start = broadcast().stations()[0];
    // The offset counts from the nominal carrier of the channel: 431250 + 300 = 431550 kHz.
    EXPECT_EQ(start.carrier_khz, 431250 + 300);
    EXPECT_EQ(start.level_dbuv, 50);
    EXPECT_EQ(broadcast().stations()[1].name, "NEW");
    EXPECT_EQ(broadcast().stations()[1].level_dbuv, 80);
    // The drifted station is still found by its channel; removing it leaves the other.
    ASSERT_EQ(Play("station remove UHF S37\n"), 0) << errors.str();
    ASSERT_EQ(broadcast().stations().size(), 1u);
    EXPECT_EQ(broadcast().stations()[0].name, "NEW");
}

// These scripts parse without error and fail only when run, since whether a channel is occupied
// depends on the broadcast at that moment.
struct RunError {
    const char* label;
    const char* script;
    const char* message;
};

// Scenario already brings in the test base class, so the parameter comes from WithParamInterface;
// TestWithParam would add a second testing::Test base.
class BroadcastChangeError : public BroadcastChanges, public ::testing::WithParamInterface<RunError> {};

TEST_P(BroadcastChangeError, StopsTheScriptAtItsLineAndChangesNothing) {
    StartWith("UHF S37 START 50 B/G bars\n");
    EXPECT_EQ(Play(std::string("wait 10\n") + GetParam().script), 1);
    EXPECT_EQ(errors.str(), std::string("s:2: ") + GetParam().message + "\n");
    // A refused command must leave no partial change behind: still one station, on its nominal
    // carrier and at its default level.
    ASSERT_EQ(broadcast().stations().size(), 1u);
    EXPECT_EQ(broadcast().stations()[0].carrier_khz, 431250);
    EXPECT_EQ(broadcast().stations()[0].level_dbuv, card::kDefaultLevelDbuv);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BroadcastChangeError,
    ::testing::Values(RunError{"AddWhereAStationIs", "station add UHF S37 OTHER 50 B/G bars\n",
                               "a station is on UHF S37 already"},
                      RunError{"RemoveWhereNoneIs", "station remove UHF 25\n", "no station on UHF 25"},
                      RunError{"SetWhereNoneIs", "station set VHF-LOW E3 level=10\n", "no station on VHF-LOW E3"}),
    [](const ::testing::TestParamInfo<RunError>& info) { return std::string(info.param.label); });

TEST_F(BroadcastChanges, AReceptionTraceLineFollowsEachChangeOfTheSignal) {
    StartWith("UHF S37 A 50 B/G bars\n");
    std::filesystem::path trace = FreshFolder("out") / "reception.txt";
    // Each change is followed by a wait, so the trace has time to record it before the next one.
    // The offset and level are set by separate commands, which shows that setting one keeps the
    // other.
    ASSERT_EQ(Play("trace " + trace.string() + " reception\ninsert\nwait 2500\n"
                   "station set UHF S37 level=45\nwait 300\n"
                   "station set UHF S37 offset=950\nwait 300\n"
                   "station add UHF S38 LOUD 50 B/G motion level=100\nwait 300\n"
                   "station remove UHF S37\nwait 300\n"),
              0)
        << errors.str();
    std::istringstream lines(ReadBytes(trace));
    std::vector<std::string> seen;
    // Cuts everything up to the first blank, so the comparison covers the reading and not the
    // varying field in front of it.
    for (std::string line; std::getline(lines, line);) seen.push_back(line.substr(line.find(' ') + 1));
    // Quality combines level and mistuning. Level 45 gives 50%, and being 950 kHz off leaves 1 -
    // 700 / 750 of that, about 3%. The loud neighbour on S38 adds a ghost without changing level
    // or quality, and it does not stand in for S37 once that is removed.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "reception none",
                        "reception \"A\" level=70 quality=100 picture=locked",
                        "reception \"A\" level=45 quality=50 picture=locked",
                        "reception \"A\" level=45 quality=3 picture=rolling",
                        "reception \"A\" level=45 quality=3 picture=rolling ghost=35",
                        "reception none",
                    }));
}

TEST_F(BroadcastChanges, ChecksReadTheLevelQualityAndPicture) {
    StartWith("UHF S37 A 50 B/G bars\n");
    // The expects follow the station commands with no wait between, so a reading must reflect the
    // broadcast at once. Offsets replace each other and do not add up: after -850, a set of 950
    // means 950 kHz off; a sum would be 100 kHz, which is still a locked picture.
    ASSERT_EQ(Play("insert\nwait 2500\n"
                   "expect level 70\nexpect quality 100\nexpect picture locked\n"
                   "station set UHF S37 level=45\nexpect level 45\nexpect quality 50\nexpect not picture tearing\n"
                   "station set UHF S37 offset=-850 level=70\nexpect picture tearing\n"
                   "station set UHF S37 offset=950\nexpect picture rolling\nquery quality\n"
                   "station remove UHF S37\nexpect level none\nexpect quality 0\nexpect picture snow\n"),
              0)
        << errors.str();
    EXPECT_EQ(out.str(), "quality 7\n");  // 950 kHz off: (1 - 700 / 750) of the signal
    // A failing check names what it saw.
    ASSERT_EQ(Play("station add UHF S37 B 50 B/G bars level=40\nexpect quality 100\n"), 1);
    // The figures here fit (level - 30) / 30, capped at 100%: level 40 gives 10 / 30, shown as 33.
    // The new station is read without retuning, because the card is still on S37.
    EXPECT_EQ(errors.str(), "s:2: expected quality 100, got 33\n");
    // An unknown picture word is rejected while parsing, so such a script never gets as far as
    // running.
    emulator::ScriptParse bad = emulator::ParseScript("expect picture sharp\n");
    EXPECT_EQ(bad.error, "expected \"picture locked|tearing|rolling|snow\"");
}

// ---- A search meeting a changing broadcast ---------------------------------------------

constexpr const char* kNextButton = "tap 134 257\n";
// A screen position in the viewer, tied to its layout. In the tests below one tap moves the tuning
// up by 50 kHz.
constexpr const char* kFineUpButton = "tap 212 277\n";
constexpr std::int64_t kUhf25 = 503250;
// Nominal carriers, five channels of 8 MHz above UHF 25: 503250 + 40000 = 543250 kHz.
constexpr std::int64_t kUhf30 = 543250;

TEST_F(BroadcastChanges, ASearchDoesNotStopOnAStationRemovedAheadOfIt) {
    StartWith("UHF S37 START 50 B/G bars\nUHF 25 DOOMED 50 B/G bars\nUHF 30 LATER 50 B/G motion\n", true);
    ASSERT_EQ(Play(std::string("insert\nwait 3000\n") + kNextButton + "wait 3000\n"), 0) << errors.str();
    // Guards the premise: if the search had already reached UHF 25, removing the station would
    // prove nothing. Should the search speed change, adjust the wait before this line.
    ASSERT_LT(session->card().TunedKilohertz(), kUhf25);  // still on its way
    ASSERT_EQ(Play("station remove UHF 25\nwait 15000\n"), 0) << errors.str();
    EXPECT_EQ(session->card().TunedKilohertz(), kUhf30);
    // A single reading could catch a search just passing through, so the frequency is read again
    // after more time has gone by.
    ASSERT_EQ(Play("wait 3000\n"), 0) << errors.str();
    EXPECT_EQ(session->card().TunedKilohertz(), kUhf30);  // it stopped there
}

TEST_F(BroadcastChanges, ASearchStopsOnAStationAddedAheadOfIt) {
    StartWith("UHF S37 START 50 B/G bars\nUHF 30 LATER 50 B/G motion\n", true);
    ASSERT_EQ(Play(std::string("insert\nwait 3000\n") + kNextButton + "wait 3000\n"), 0) << errors.str();
    ASSERT_LT(session->card().TunedKilohertz(), kUhf25);
    // Level 45 means 50% quality, so this also shows that the search accepts a station well below
    // a clean picture.
    ASSERT_EQ(Play("station add UHF 25 ARRIVED 50 B/G bars level=45\nwait 15000\n"), 0) << errors.str();
    EXPECT_EQ(session->card().TunedKilohertz(), kUhf25);
    EXPECT_EQ(session->card().TunerReception().station->name, "ARRIVED");
}

// ---- What the user sees -----------------------------------------------------------------

std::vector<std::uint16_t> Screen(emulator::Session& session) {
    // Pixels are stored row by row, so pixel (x, y) ends up at y * width + x. PictureDifferences
    // depends on this order.
    handheld::DisplayMemory display = session.handheld().Display();
    std::vector<std::uint16_t> pixels;
    for (int y = 0; y < display.height; ++y) {
        for (int x = 0; x < display.width; ++x) pixels.push_back(session.handheld().PixelAt(x, y));
    }
    return pixels;
}

// Pixels of the picture area (the top 240 x 180 of the portrait screen) that differ.
int PictureDifferences(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
    int differences = 0;
    // With rows of 240 pixels, the first 43200 entries are the top 180 rows. The loop ends with
    // the shorter vector, so pixels missing from one screen are not counted as differences.
    for (std::size_t i = 0; i < 240u * 180u && i < a.size() && i < b.size(); ++i) differences += a[i] != b[i];
    return differences;
}

TEST_F(BroadcastChanges, FineTuningBringsAMistunedStationIn) {
    // Six steps of 50 kHz up: the station 500 kHz above comes within 200 kHz;
    // one placed 300 kHz above is then tuned exactly; one on the channel is
    // the clean picture before any tuning.
    std::string taps;
    // The wait after each tap is part of the script, so the three runs below spend the same time
    // and their screens can be compared at matching moments.
    for (int step = 0; step < 6; ++step) taps += std::string(kFineUpButton) + "wait 700\n";
    struct Run {
        std::vector<std::uint16_t> before, after;
        int quality_before = 0, quality_after = 0;
    };
    // Plays one identical script against a station at the given offset, in a session of its own,
    // and reads screen and quality before and after the taps. It uses EXPECT because gtest's fatal
    // assertions need a function returning void. The reset ends the session so that the next run
    // starts afresh.
    auto run = [&](const char* offset) {
        Run result;
        StartWith(std::string("UHF S37 DRIFTER 50 B/G bars ") + offset + "\n", true);
        EXPECT_EQ(Play("insert\nwait 4000\n"), 0) << errors.str();
        result.before = Screen(*session);
        result.quality_before = emulator::ReadReception(session->card()).quality_percent;
        EXPECT_EQ(Play(taps + "wait 1000\n"), 0) << errors.str();
        result.after = Screen(*session);
        result.quality_after = emulator::ReadReception(session->card()).quality_percent;
        session.reset();
        return result;
    };
    Run mistuned = run("offset=500");
    Run exact_after_tuning = run("offset=300");
    Run on_channel = run("offset=0");

    // Mistuning costs nothing up to 250 kHz and then falls off over 750 kHz: 1 - (500 - 250) / 750
    // is 67%. Six steps leave 200 kHz, inside the free range, hence 100% below.
    EXPECT_EQ(mistuned.quality_before, 67);  // 500 kHz off
    EXPECT_EQ(mistuned.quality_after, 100);
    // Before: snow over much of the picture against the clean one at that moment.
    EXPECT_GT(PictureDifferences(mistuned.before, on_channel.before), 240 * 180 / 4);
    // After: the same screen, pixel for pixel, as a station tuned exactly.
    EXPECT_EQ(PictureDifferences(mistuned.after, exact_after_tuning.after), 0);
    // Compares the whole screen, including the part below the picture that PictureDifferences
    // leaves out, and the sizes too.
    EXPECT_EQ(mistuned.after, exact_after_tuning.after);
}

TEST_F(BroadcastChanges, AWeakStationStaysNoisyTunedExactly) {
    std::vector<std::uint16_t> screens[2];
    int qualities[2] = {};
    const char* levels[2] = {"level=45", "level=70"};
    for (int i = 0; i < 2; ++i) {
        StartWith(std::string("UHF S37 FAR 50 B/G bars ") + levels[i] + "\n", true);
        ASSERT_EQ(Play("insert\nwait 4000\n"), 0) << errors.str();
        // An offset of zero rules out mistuning, so the lower quality and the noise come from the
        // level alone.
        EXPECT_EQ(session->card().TunerReception().offset_khz, 0);
        screens[i] = Screen(*session);
        qualities[i] = emulator::ReadReception(session->card()).quality_percent;
        session.reset();
    }
    EXPECT_EQ(qualities[0], 50);
    EXPECT_EQ(qualities[1], 100);
    // More than a quarter of the picture must differ, that is over 10800 of 43200 pixels.
    EXPECT_GT(PictureDifferences(screens[0], screens[1]), 240 * 180 / 4);
}

// ---- The panel's meter ------------------------------------------------------------------

struct MeterCase {
    const char* label;
    const char* lineup;
    const char* meter;
    const char* picture;
};

class SignalMeter : public Scenario, public ::testing::WithParamInterface<MeterCase> {};

TEST_P(SignalMeter, ShowsLevelQualityAndLock) {
    emulator::SessionOptions options;
    options.stations = emulator::ParseLineup(GetParam().lineup).stations;
    Start(options);
    ASSERT_EQ(Play("insert\nwait 2500\n"), 0) << errors.str();  // the test viewer tunes UHF S37
    std::vector<std::string> lines = emulator::StatusLines(emulator::Observe(*session));
    // The meter and picture lines are found by position, so a line added to or removed from the
    // panel shifts them. This check fails first and keeps the indexing in range.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[7], GetParam().meter);
    EXPECT_EQ(lines[8], GetParam().picture);
}

// The bar has ten cells: 50% fills five, 20% two, 7% still one and 0% none. At -850 kHz the
// quality is 1 - 600 / 750 = 20%. The louder neighbour costs no quality but appears as a ghost,
// and a station on UHF 60 does not count for a card tuned to S37.
INSTANTIATE_TEST_SUITE_P(
    Stations, SignalMeter,
    ::testing::Values(
        MeterCase{"Clean", "UHF S37 A 50 B/G bars\n", "Signal: 70 dBuV [##########] 100%", "Picture: locked"},
        MeterCase{"Weak", "UHF S37 A 50 B/G bars level=45\n", "Signal: 45 dBuV [#####.....] 50%", "Picture: locked"},
        MeterCase{"NearTheEdge", "UHF S37 A 50 B/G bars offset=-850\n", "Signal: 70 dBuV [##........] 20%",
                  "Picture: tearing"},
        MeterCase{"AtTheEdge", "UHF S37 A 50 B/G bars offset=950 level=65\n", "Signal: 65 dBuV [#.........] 7%",
                  "Picture: rolling"},
        MeterCase{"TooWeak", "UHF S37 A 50 B/G bars level=25\n", "Signal: 25 dBuV [..........] 0%", "Picture: snow"},
        MeterCase{"CrowdedByANeighbour", "UHF S37 A 50 B/G bars level=60\nUHF S38 B 50 B/G bars level=80\n",
                  "Signal: 60 dBuV [##########] 100%", "Picture: locked, ghost 25%"},
        MeterCase{"NoStation", "UHF 60 ELSEWHERE 50 B/G bars\n", "Signal: none", "Picture: snow"}),
    [](const ::testing::TestParamInfo<MeterCase>& info) { return std::string(info.param.label); });

// ---- Sound --------------------------------------------------------------------------------

TEST_F(BroadcastChanges, TheToneGainsHissAsTheStationFadesAndFallsSilentOffAir) {
    StartWith("UHF S37 A 50 B/G bars\n");
    ASSERT_EQ(Play("insert\nwait 2500\n"), 0) << errors.str();
    // Reads the card anew at each call, so the checks after a station command see its effect and
    // not an earlier snapshot.
    auto settings = [&] { return emulator::SoundNow(session->card()); };
    EXPECT_NE(settings().hertz, 0);
    EXPECT_EQ(settings().tone, 1.0);
    EXPECT_EQ(settings().hiss, 0.0);
    ASSERT_EQ(Play("station set UHF S37 level=40\n"), 0) << errors.str();
    // Tone and hiss share the signal between them and add up to one: level 40 gives (40 - 30) / 30
    // = 1/3 tone and 2/3 hiss. The tight tolerance rules out the rounded 33% that the meter shows.
    EXPECT_NEAR(settings().tone, 1.0 / 3, 1e-9);
    EXPECT_NEAR(settings().hiss, 2.0 / 3, 1e-9);
    ASSERT_EQ(Play("station remove UHF S37\n"), 0) << errors.str();
    EXPECT_EQ(settings().hertz, 0);
    // Filled with ones so that the zeros expected below must have been written by SoundSamples; a
    // buffer left untouched would fail.
    std::vector<std::int16_t> samples(1000, 1);
    emulator::SoundSamples(settings(), 0, samples.data(), samples.size());
    EXPECT_EQ(samples, std::vector<std::int16_t>(1000, 0));
}

// ---- The same script twice ------------------------------------------------------------------

TEST_F(BroadcastChanges, TheSameScriptGivesTheSameScreensAndSoundTwice) {
    // Split into steps so that screen and sound are captured after each one, which places a
    // difference between the runs at the step that caused it. The station starts 400 kHz high and
    // the two taps bring it to 300 kHz off; the later offset=900 counts from the channel again,
    // not from 400.
    const std::vector<std::string> steps = {
        "insert\nwait 4000\n",
        std::string(kFineUpButton) + "wait 700\n" + kFineUpButton + "wait 700\n",
        "station set UHF S37 level=42\nwait 500\n",
        "station add UHF S38 LOUD 50 B/G motion level=100\nwait 500\n",
        "station set UHF S37 offset=900\nwait 500\n",
    };
    struct Observation {
        std::vector<std::uint16_t> screen;
        std::vector<std::int16_t> sound;
    };
    std::vector<Observation> runs[2];
    for (auto& run : runs) {
        StartWith("UHF S37 MOVING 50 B/G motion offset=400\n", true);
        // Sample position at which the next block starts: 0, 2048, 4096 and so on. It restarts
        // with each run, so matching steps ask for the same stretch of sound.
        std::uint64_t position = 0;
        for (const std::string& step : steps) {
            ASSERT_EQ(Play(step), 0) << errors.str();
            Observation observation{Screen(*session), std::vector<std::int16_t>(2048)};
            emulator::SoundSamples(emulator::SoundNow(session->card()), position, observation.sound.data(),
                                   observation.sound.size());
            position += observation.sound.size();
            run.push_back(std::move(observation));
        }
        // Ends this run's session so that nothing it built up carries over into the second one.
        session.reset();
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(runs[0][i].screen, runs[1][i].screen) << "after step " << i;
        EXPECT_EQ(runs[0][i].sound, runs[1][i].sound) << "after step " << i;
    }
    // And the steps did change what is seen and heard.
    EXPECT_NE(runs[0][2].screen, runs[0][3].screen);
    // Between these two steps the level drops from the default 70 to 42. Without such checks,
    // output that never changed would also pass the comparison above.
    EXPECT_NE(runs[0][1].sound, runs[0][2].sound);
}

}  // namespace
