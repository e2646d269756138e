// The window's time controls, headless: pause, a field forward, the speed
// of the real-time clock, back and forward, and the panel's time line; the
// `time` and `speed` conditions that read them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "emulator/time_controls.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

using emulator::ClockSpeed;
using emulator::TimeControls;
using handheld::Micros;
using handheld::Milliseconds;
using handheld::Seconds;

// Until the host's clock has moved on by `span`: a bounded spin on the
// condition, not a sleep that hopes.
void LetHostTimePass(std::chrono::microseconds span) {
    // The steady clock never steps back when the host's time of day is set, so the wait lasts at
    // least `span`. It may last longer on a busy machine, so callers can rely only on the lower
    // bound.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < span) {
    }
}

// StartClock must come first in each test: both hh() and the TimeControls built on `*session` need
// the session that Start makes.
class TimeControlsTest : public Scenario {
protected:
    void StartClock(handheld::ClockMode clock) {
        emulator::SessionOptions options;
        options.clock = clock;
        Start(options);
    }
    // The handheld is looked up again on every call instead of being kept in a reference, because
    // a seek may leave the session with a different one.
    handheld::Handheld& hh() { return session->handheld(); }
};

TEST_F(TimeControlsTest, PausedTheRealTimeClockStandsStillWhileTheHostsRuns) {
    StartClock(handheld::ClockMode::kRealTime);
    TimeControls controls(*session);
    EXPECT_FALSE(controls.paused());
    EXPECT_EQ(ClockSpeed(*session), "1");
    controls.TogglePause();
    ASSERT_TRUE(controls.paused());
    EXPECT_EQ(ClockSpeed(*session), "paused");
    EXPECT_EQ(controls.PauseText(), "Paused");
    // Read after the pause has taken hold. At speed 1 the clock would move on by about 20 ms
    // during the wait below, so an equal reading shows that it no longer follows the host.
    const Micros held = hh().Now();
    LetHostTimePass(std::chrono::milliseconds(20));
    EXPECT_EQ(hh().Now(), held);
    controls.TogglePause();
    EXPECT_FALSE(controls.paused());
    EXPECT_EQ(ClockSpeed(*session), "1");
    EXPECT_EQ(controls.PauseText(), "");
    // Going on from where it stood, not from the host's time since.
    EXPECT_GE(hh().Now(), held);
}

TEST_F(TimeControlsTest, AStepLetsExactlyOneFieldPassAndOnlyWhilePaused) {
    StartClock(handheld::ClockMode::kRealTime);
    TimeControls controls(*session);
    // A running clock offers no step, which shows as a step time of 0; the pause has to come
    // first.
    EXPECT_EQ(controls.StepTime(), 0u);
    controls.TogglePause();
    const Micros before = hh().Now();
    EXPECT_EQ(controls.Step(), emulator::kFieldTime);
    // Exact equality is possible on a real-time clock only because the pause holds it: nothing but
    // the step moves it. One field is 20 ms.
    EXPECT_EQ(hh().Now(), before + Milliseconds(20));
    // No further than the command running may go.
    EXPECT_EQ(controls.Step(Milliseconds(5)), Milliseconds(5));
    // The limit of 5 ms is shorter than the 20 ms field, so the step is cut to it and the total is
    // 20 + 5 = 25 ms.
    EXPECT_EQ(hh().Now(), before + Milliseconds(25));
    EXPECT_TRUE(controls.paused());
}

TEST_F(TimeControlsTest, TheSpeedStepsThroughItsRangeAndStopsAtBothEnds) {
    StartClock(handheld::ClockMode::kRealTime);
    TimeControls controls(*session);
    std::vector<std::string> seen;
    while (controls.Faster()) seen.push_back(ClockSpeed(*session));
    // Faster and Slower return false once there is no further speed, and that is what ends these
    // loops. The starting speed 1 is missing from the list because each entry is read after a
    // change.
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "4", "8"}));
    seen.clear();
    while (controls.Slower()) seen.push_back(ClockSpeed(*session));
    EXPECT_EQ(seen, (std::vector<std::string>{"4", "2", "1", "1/2", "1/4"}));
    EXPECT_EQ(hh().clock_rate(), (handheld::ClockRate{1, 4}));
    // At speed 1/4, 16 ms of the host's time are worth 16 / 4 = 4 ms on the handheld.
    EXPECT_EQ(controls.PerHostTime(Milliseconds(16)), Milliseconds(4));
}

TEST_F(TimeControlsTest, ASpeedSetWhilePausedTakesHoldOnResuming) {
    StartClock(handheld::ClockMode::kRealTime);
    TimeControls controls(*session);
    controls.TogglePause();
    ASSERT_TRUE(controls.Faster());
    // The controls remember the new speed, but the handheld's rate stays held; passing the speed
    // on at once would end the pause.
    EXPECT_TRUE(hh().clock_rate().Held());
    EXPECT_EQ(ClockSpeed(*session), "paused");
    controls.TogglePause();
    EXPECT_EQ(hh().clock_rate(), (handheld::ClockRate{2, 1}));
    EXPECT_EQ(ClockSpeed(*session), "2");
}

TEST_F(TimeControlsTest, TheVirtualClockHasNoSpeedButPausesAndSteps) {
    StartClock(handheld::ClockMode::kVirtual);
    TimeControls controls(*session);
    EXPECT_EQ(ClockSpeed(*session), "virtual");
    EXPECT_FALSE(controls.Faster());
    EXPECT_FALSE(controls.Slower());
    // With no speed to scale by, the host's span comes back unchanged.
    EXPECT_EQ(controls.PerHostTime(Milliseconds(16)), Milliseconds(16));
    hh().RunFor(Milliseconds(65'999));
    // 65,999 ms is 1:05.999. While running, the line shows whole seconds, cut and not rounded up
    // to 1:06.
    EXPECT_EQ(controls.TimeText(), "1:05 of 1:05  virtual");
    controls.TogglePause();
    EXPECT_EQ(ClockSpeed(*session), "paused");
    EXPECT_EQ(controls.Step(), emulator::kFieldTime);
    // 65,999 + 20 = 66,019 ms. Paused, the line goes down to milliseconds, so that a single
    // field's step can be seen in it.
    EXPECT_EQ(hh().Now(), Milliseconds(66'019));
    EXPECT_EQ(controls.TimeText(), "Paused 1:06.019  virtual");
}

TEST_F(TimeControlsTest, ForwardRunsFiveSecondsAtOnceAndKeepsThePauseAndTheSpeed) {
    StartClock(handheld::ClockMode::kRealTime);
    TimeControls controls(*session);
    ASSERT_TRUE(controls.Faster());
    controls.TogglePause();
    const Micros before = hh().Now();
    std::string error;
    ASSERT_TRUE(controls.Jump(static_cast<std::int64_t>(emulator::kTimeJump), &error)) << error;
    EXPECT_EQ(hh().Now(), before + Seconds(5));
    EXPECT_TRUE(hh().clock_rate().Held());
    controls.TogglePause();
    // Running, forward lets its 5 s pass too, and the speed is as it was.
    const Micros running = hh().Now();
    ASSERT_TRUE(controls.Jump(static_cast<std::int64_t>(emulator::kTimeJump), &error)) << error;
    // The clock also follows the host during the call, so only a lower bound holds here, unlike
    // the exact figure checked while paused.
    EXPECT_GE(hh().Now(), running + Seconds(5));
    EXPECT_EQ(hh().clock_rate(), (handheld::ClockRate{2, 1}));
    EXPECT_GE(controls.Furthest(), running + Seconds(5));  // the clock runs on meanwhile
}

TEST_F(TimeControlsTest, BackWithoutASeekIsRefusedAndChangesNothing) {
    StartClock(handheld::ClockMode::kVirtual);
    TimeControls controls(*session);
    hh().RunFor(Seconds(8));
    std::string error;
    // The cast comes before the minus sign so that the distance is negated as a signed number.
    // Without a seek handed to the constructor, neither a negative jump nor a SeekTo behind now
    // has a way to go back.
    EXPECT_FALSE(controls.Jump(-static_cast<std::int64_t>(emulator::kTimeJump), &error));
    EXPECT_NE(error.find("no going back"), std::string::npos) << error;
    EXPECT_EQ(hh().Now(), Seconds(8));
    EXPECT_FALSE(controls.SeekTo(Seconds(1), &error));
    EXPECT_EQ(hh().Now(), Seconds(8));
}

// Back goes through the seek given, never before 0, and the pause stays
// held on whatever handheld the seek leaves the session with.
TEST_F(TimeControlsTest, BackAndATimelineClickBehindNowGoThroughTheSeek) {
    StartClock(handheld::ClockMode::kRealTime);
    std::vector<Micros> sought;
    TimeControls controls(*session, [&](Micros time, std::string*) {
        sought.push_back(time);
        hh().SetClockRate({1, 1});  // as a new handheld would start
        return true;
    });
    controls.TogglePause();
    controls.Step();
    std::string error;
    // The clock stands little more than one field past 0, so five seconds back would fall before
    // the start, and the seek is asked for 0 instead.
    ASSERT_TRUE(controls.Jump(-static_cast<std::int64_t>(emulator::kTimeJump), &error)) << error;
    const Micros now = hh().Now();
    ASSERT_TRUE(controls.Jump(static_cast<std::int64_t>(emulator::kTimeJump), &error)) << error;
    EXPECT_EQ(hh().Now(), now + Seconds(5));  // forward runs, without the seek
    ASSERT_TRUE(controls.SeekTo(Seconds(2), &error)) << error;
    // Two entries for three moves: the jump back, cut to 0, and the click at 2 s, which lies
    // behind a clock already past 5 s. The forward jump between them left none.
    EXPECT_EQ(sought, (std::vector<Micros>{0, Seconds(2)}));
    EXPECT_TRUE(hh().clock_rate().Held());
    EXPECT_TRUE(controls.paused());
}

// A seek back that someone else asked for (a control client's `seek`)
// leaves the session a new handheld at speed 1: the controls give it their
// pause and speed again at their next look.
TEST_F(TimeControlsTest, AHandheldThatLostTheRateIsGivenItAgain) {
    StartClock(handheld::ClockMode::kRealTime);
    TimeControls controls(*session);
    ASSERT_TRUE(controls.Faster());
    controls.TogglePause();
    // The rate is changed directly on the handheld, without the controls knowing. Follow has to
    // put back the hold here, and the chosen speed 2 in the second round below.
    hh().SetClockRate({1, 1});
    controls.Follow();
    EXPECT_TRUE(hh().clock_rate().Held());
    controls.TogglePause();
    hh().SetClockRate({1, 1});
    controls.Follow();
    EXPECT_EQ(hh().clock_rate(), (handheld::ClockRate{2, 1}));
}

TEST_F(TimeControlsTest, AtABreakpointTheResumeKeyGoesOnAndNothingElseMovesTime) {
    StartClock(handheld::ClockMode::kVirtual);
    TimeControls controls(*session, [](Micros, std::string*) { return true; });
    hh().RunFor(Seconds(1));
    // This pause is the handheld's own, not one made by TogglePause. The controls still report it
    // as paused, with the reason after the colon, but refuse steps and jumps until it is resumed.
    hh().Pause("i2c 0x86 write");
    EXPECT_TRUE(controls.paused());
    EXPECT_EQ(controls.PauseText(), "Paused: i2c 0x86 write");
    EXPECT_EQ(ClockSpeed(*session), "paused");
    EXPECT_EQ(controls.StepTime(), 0u);
    std::string error;
    EXPECT_FALSE(controls.Jump(static_cast<std::int64_t>(emulator::kTimeJump), &error));
    EXPECT_NE(error.find("breakpoint"), std::string::npos) << error;
    // One toggle is enough: it clears the handheld's pause and does not leave one of the controls'
    // own in its place.
    controls.TogglePause();
    EXPECT_FALSE(hh().Paused().paused);
    EXPECT_FALSE(controls.paused());
}

struct PanelTimeCase {
    const char* name;
    Micros time;
    int decimals;
    const char* shown;
};

class PanelTimeTest : public ::testing::TestWithParam<PanelTimeCase> {};

TEST_P(PanelTimeTest, ShowsMinutesSecondsAndTheDecimalsAsked) {
    EXPECT_EQ(emulator::PanelTime(GetParam().time, GetParam().decimals), GetParam().shown);
}

// Digits beyond those asked for are cut, never rounded: 65,349,999 us gives 1:05.3, and 59,999,999
// us stays at 0:59. Minutes do not roll over into hours, so 3,600 s shows as 60:00.0. With 0
// decimals the point goes too.
INSTANTIATE_TEST_SUITE_P(
    Times, PanelTimeTest,
    ::testing::Values(PanelTimeCase{"Start", 0, 1, "0:00.0"}, PanelTimeCase{"Tenths", 65'349'999, 1, "1:05.3"},
                      PanelTimeCase{"Milliseconds", 12'340'999, 3, "0:12.340"},
                      PanelTimeCase{"WholeSeconds", 59'999'999, 0, "0:59"},
                      PanelTimeCase{"AnHour", 3'600'000'000, 1, "60:00.0"},
                      PanelTimeCase{"Microseconds", 1'000'001, 6, "0:01.000001"}),
    [](const ::testing::TestParamInfo<PanelTimeCase>& info) { return std::string(info.param.name); });

// ---- The conditions ------------------------------------------------------------

struct ConditionCase {
    const char* name;
    handheld::ClockMode clock;
    const char* script;
    int status;
    const char* output;  // the run's standard output, or its first error line
};

class TimeConditions : public Scenario, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(TimeConditions, ReadTheHandheldsClock) {
    emulator::SessionOptions options;
    options.clock = GetParam().clock;
    Start(options);
    const int status = Play(GetParam().script);
    EXPECT_EQ(status, GetParam().status) << errors.str();
    // The expected status, not the actual one, picks the stream. The + 1 keeps the newline in the
    // line; if there is none, npos + 1 wraps to 0 and the text is empty, which cannot match an
    // expected error line.
    const std::string seen = GetParam().status == 0 ? out.str() : errors.str().substr(0, errors.str().find('\n') + 1);
    EXPECT_EQ(seen, GetParam().output);
}

// A `time` condition holds once the clock has reached its value: at 1500 ms both 1500 and 1000
// hold, while 1500.001, one microsecond ahead, does not. Script times are in milliseconds, printed
// with three decimals, so 1000.25 reads back as 1000.250. The number after `s:` is the script line
// that failed.
INSTANTIATE_TEST_SUITE_P(
    Scripts, TimeConditions,
    ::testing::Values(
        ConditionCase{"TimeToTheMicrosecond", handheld::ClockMode::kVirtual, "wait 1000.25\nquery time\n", 0,
                      "time 1000.250\n"},
        ConditionCase{"TimeHoldsFromItsValueOn", handheld::ClockMode::kVirtual,
                      "wait 1500\nexpect time 1500\nexpect time 1000\nexpect not time 1500.001\n", 0, ""},
        ConditionCase{"TimeNotYetReached", handheld::ClockMode::kVirtual, "wait 10\nexpect time 20\n", 1,
                      "s:2: expected time 20.000, got 10.000\n"},
        ConditionCase{"WaitUntilATime", handheld::ClockMode::kVirtual, "wait-until time 250 1000\nquery time\n", 0,
                      "time 250.000\n"},
        ConditionCase{"SpeedVirtual", handheld::ClockMode::kVirtual, "query speed\nexpect speed virtual\n", 0,
                      "speed virtual\n"},
        ConditionCase{"SpeedRealTime", handheld::ClockMode::kRealTime, "expect speed 1\n", 0, ""},
        ConditionCase{"SpeedNotAWord", handheld::ClockMode::kVirtual, "expect speed 3\n", 1,
                      "s:1: expected \"speed paused|virtual|1/4|1/2|1|2|4|8\"\n"}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) { return std::string(info.param.name); });

}  // namespace
