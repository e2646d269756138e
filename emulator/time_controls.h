// A person's control of the handheld's time in the window: pause and
// resume, one 50 Hz field forward while paused, the speed of the real-time
// clock (a quarter to eight times the host's), 5 s back or forward and a
// time of the run's timeline. Kept apart from the window's SDL code, so
// that the same controls are tested headless.
//
// The pause and the speed are the handheld's clock rate
// (Handheld::SetClockRate): held while paused, the speed while running. A
// held clock shows one time whatever the host's does, so the panel, a query
// and the handheld's own programs all see it stand still; a run while held
// lets its time pass at once. Only how fast handheld time passes on the
// host's clock changes: what the handheld does in a given span of its own
// time is the same at every speed.
#ifndef EMULATOR_TIME_CONTROLS_H
#define EMULATOR_TIME_CONTROLS_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "emulator/session.h"
#include "handheld/time.h"

namespace emulator {

// One 50 Hz field: what the step forward lets pass.
constexpr handheld::Micros kFieldTime = 20000;
// What back and forward move by.
constexpr handheld::Micros kTimeJump = handheld::Seconds(5);

// The speeds offered, slowest first; 1 (real time) is the start.
std::span<const handheld::ClockRate> Speeds();
// "1/4", "1/2", "1", "2", "4", "8".
std::string SpeedName(handheld::ClockRate rate);
// What the `speed` condition reads: "paused" while the clock is held or the
// handheld stands at a breakpoint, "virtual" with the virtual clock (which
// runs as fast as the host allows), else the speed's name.
std::string ClockSpeed(Session& session);
// Handheld time as the panel shows it: minutes, seconds and `decimals`
// places of a second ("1:05.3", "0:12.340").
std::string PanelTime(handheld::Micros time, int decimals);

class TimeControls {
public:
    // Brings the handheld to a time of the run, before or after the time
    // it shows; false with the reason.
    using Seek = std::function<bool(handheld::Micros time, std::string* error)>;

    // Without `seek` the controls go forwards only, by running.
    explicit TimeControls(Session& session, Seek seek = {});
    void SetSeek(Seek seek) { seek_ = std::move(seek); }

    // Held by the person, or standing at a breakpoint.
    bool paused();
    // Why it stands: empty when running, "Paused", or "Paused: REASON"
    // when a breakpoint holds it.
    std::string PauseText();
    // Pause, or go on at the speed set; at a breakpoint, go on from it.
    void TogglePause();
    // Gives the handheld the rate the controls set where it lost it: a new
    // handheld after a seek back (whoever asked for it) starts at speed 1.
    void Follow();

    // The time one step forward lets pass now, at most `limit`: a field
    // while paused, nothing while running (0).
    handheld::Micros StepTime(handheld::Micros limit = handheld::kForever);
    // The step: StepTime(limit) of handheld time passes at once, the
    // picture meter sampled as the window does; the time passed.
    handheld::Micros Step(handheld::Micros limit = handheld::kForever);

    // The next speed up or down, applied at once while running and on
    // resuming while paused; false, changing nothing, at the end of the
    // range or with the virtual clock.
    bool Faster();
    bool Slower();
    handheld::ClockRate speed() const { return speed_; }
    bool virtual_clock() const;
    // Handheld time per `host` of the host's time at the speed set: how
    // much one pass of the window lets pass.
    handheld::Micros PerHostTime(handheld::Micros host) const;

    // 5 s back (negative; not before 0) or forward, or to a time of the
    // timeline: forwards the handheld runs there at once, backwards the
    // seek replays the run up to it. The pause and the speed stay as they
    // were. False with the reason (at a breakpoint; back without a seek).
    bool Jump(std::int64_t delta, std::string* error);
    bool SeekTo(handheld::Micros time, std::string* error);
    // The furthest handheld time the run has reached: the timeline's end.
    // Noted at each look (the window looks at every pass).
    handheld::Micros Furthest();

    // The panel's time line: "0:12 of 0:20  speed 2" running, the time and
    // the furthest reached in whole seconds (so that the panel changes once
    // a second, as its picture rate does, rather than at every pass);
    // "Paused 0:12.340  speed 2" paused, to the millisecond, so that a
    // step's 20 ms shows.
    // With the virtual clock "virtual" in place of the speed.
    std::string TimeText();

private:
    void ApplyRate();
    bool RunTo(handheld::Micros time);

    Session& session_;
    Seek seek_;
    handheld::ClockRate speed_{1, 1};
    bool held_ = false;  // paused by the person
    handheld::Micros furthest_ = 0;
};

}  // namespace emulator

#endif
