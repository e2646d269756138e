// The real-time clock's rate against the host's: held, slowed and hurried.
// Only lower bounds of host time are asserted: the kernel waits for the
// host's clock to reach an instant, so at least that much host time has
// passed when a run returns; how much more depends on the machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "handheld/handheld.h"

namespace {

using handheld::ClockRate;
using handheld::Handheld;
using handheld::Micros;
using handheld::Milliseconds;
using Host = std::chrono::steady_clock;

Handheld RealTime() { return Handheld(handheld::Options{.clock = handheld::ClockMode::kRealTime}); }

Micros HostMicrosSince(Host::time_point start) {
    return static_cast<Micros>(std::chrono::duration_cast<std::chrono::microseconds>(Host::now() - start).count());
}

// Until the host's clock has moved on by `span` (a bounded spin on the
// condition, not a sleep that hopes).
void LetHostTimePass(Micros span) {
    const Host::time_point start = Host::now();
    while (HostMicrosSince(start) < span) {
    }
}

TEST(ClockRate, HeldTheClockStandsStillWhileTheHostsMovesOn) {
    Handheld hh = RealTime();
    hh.RunFor(Milliseconds(5));
    hh.SetClockRate({0, 1});
    const Micros held = hh.Now();
    LetHostTimePass(Milliseconds(20));
    EXPECT_EQ(hh.Now(), held);
    EXPECT_TRUE(hh.clock_rate().Held());
}

TEST(ClockRate, HeldARunLetsExactlyItsTimePassAndWakesSleepersOnTime) {
    Handheld hh = RealTime();
    hh.SetClockRate({0, 1});
    const Micros start = hh.Now();
    std::vector<Micros> woke;
    hh.StartThread("sleeper", handheld::kNormalPriority, [&woke] {
        Sleep(7);
        woke.push_back(GetTickCount());
        Sleep(7);
        woke.push_back(GetTickCount());
    });
    hh.RunFor(Milliseconds(20));
    EXPECT_EQ(hh.Now(), start + Milliseconds(20));
    ASSERT_EQ(woke.size(), 2u);
    EXPECT_EQ(woke[1] - woke[0], 7u);
    // Still held after the run: the host's time does not count.
    LetHostTimePass(Milliseconds(10));
    EXPECT_EQ(hh.Now(), start + Milliseconds(20));
}

TEST(ClockRate, TheClockGoesOnFromTheTimeItShowedWhenTheRateChanges) {
    Handheld hh = RealTime();
    hh.SetClockRate({0, 1});
    const Micros held = hh.Now();
    hh.RunFor(Milliseconds(300));  // at once, held
    const Micros before = hh.Now();
    ASSERT_EQ(before, held + Milliseconds(300));
    hh.SetClockRate({1, 1});
    // Not back to the host's time since the start, which is far less.
    EXPECT_GE(hh.Now(), before);
    hh.SetClockRate({8, 1});
    EXPECT_GE(hh.Now(), before);
}

TEST(ClockRate, VirtualTimeKeepsTheRateButNeverWaits) {
    Handheld hh;
    hh.SetClockRate({1, 4});
    EXPECT_EQ(hh.clock_rate(), (ClockRate{1, 4}));
    hh.RunFor(Milliseconds(1000));
    EXPECT_EQ(hh.Now(), Milliseconds(1000));
}

struct RateCase {
    const char* name;
    ClockRate rate;
};

class RunningRate : public ::testing::TestWithParam<RateCase> {};

// The handheld's clock shows at least the host's time times the rate...
TEST_P(RunningRate, TheClockRunsAtLeastTheRateTimesTheHostsTime) {
    const ClockRate rate = GetParam().rate;
    Handheld hh = RealTime();
    hh.SetClockRate(rate);
    const Micros start = hh.Now();
    const Micros host = Milliseconds(16);
    LetHostTimePass(host);
    EXPECT_GE(hh.Now() - start, host * rate.numerator / rate.denominator);
}

// ...and a run of the handheld's takes at least its time over the rate.
TEST_P(RunningRate, ARunTakesAtLeastItsTimeOverTheRateOfHostTime) {
    const ClockRate rate = GetParam().rate;
    Handheld hh = RealTime();
    hh.SetClockRate(rate);
    const Micros handheld_time = Milliseconds(8) * rate.numerator / rate.denominator;
    const Micros start = hh.Now();
    const Host::time_point host_start = Host::now();
    hh.RunFor(handheld_time);
    EXPECT_GE(HostMicrosSince(host_start), handheld_time * rate.denominator / rate.numerator);
    EXPECT_GE(hh.Now() - start, handheld_time);
}

INSTANTIATE_TEST_SUITE_P(Rates, RunningRate,
                         ::testing::Values(RateCase{"Quarter", {1, 4}}, RateCase{"Half", {1, 2}},
                                           RateCase{"Real", {1, 1}}, RateCase{"Double", {2, 1}},
                                           RateCase{"Fourfold", {4, 1}}, RateCase{"Eightfold", {8, 1}}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

}  // namespace
