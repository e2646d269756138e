// A script's breakpoints: where the handheld is to stop, numbered in the
// order they were set.
//
// A break on a device request (`ioctl`), an I2C address byte (`i2c`), a
// register access (`register`) or a message box (`message`) stops the
// handheld thread that makes it, inside the call or the access
// (Handheld::Pause from the platform's pause watch or the card's access
// watch): the device request before the driver sees it, the register access
// and the address byte once the card has served them, the message box once
// it is recorded and before it is shown. A `time` break and a condition
// break stop the handheld between two slices of a wait, which the runner
// looks after (it asks NextTime and ConditionBreaks).
//
// The watches are set only while a break of their kind is set: without
// breakpoints the card and the platform see no watch at all.
#ifndef EMULATOR_SCRIPT_BREAKPOINTS_H
#define EMULATOR_SCRIPT_BREAKPOINTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "card/tuner_card.h"
#include "emulator/script/table.h"
#include "emulator/session.h"

namespace emulator {

class Breakpoints {
public:
    struct Entry {
        int number = 0;
        BreakRequest request;
        std::uint64_t held = 0;    // times it has stopped the handheld
        bool held_last = false;    // a condition's: it held at the last look
        bool spent = false;        // a time break's: it has held at its time
    };

    explicit Breakpoints(Session& session);
    ~Breakpoints();  // takes its watches back
    Breakpoints(const Breakpoints&) = delete;
    Breakpoints& operator=(const Breakpoints&) = delete;

    // The break's number (from 1, never given twice in a run); false with the
    // reason when it cannot be set (a time already past).
    bool Add(const BreakRequest& request, int* number, std::string* error);
    bool Remove(int number, std::string* error);
    // One line per break: "1 ioctl 0x80002004 (held 2 times)".
    std::vector<std::string> List() const;
    bool Empty() const { return entries_.empty() || !armed_; }
    // A replay (a seek back, --from) is the past: the breaks stop nothing
    // while disarmed, and the watches are off the card and the handheld (a
    // new session's have none). Armed again at `now`, a time break later
    // than `now` holds again at its time.
    void Disarm();
    void Arm(handheld::Micros now);

    // The earliest `time` break later than `now` (kForever: none).
    handheld::Micros NextTime(handheld::Micros now) const;
    // The `time` break due at `now` that has not held yet, if any (in
    // virtual time it holds exactly at its time; in real time at the first
    // look at or after it).
    Entry* TimeBreakAt(handheld::Micros now);
    std::vector<Entry*> ConditionBreaks();

    // How a break reads in "paused at T: REASON" and in the list.
    static std::string Describe(const BreakRequest& request);

private:
    void Rewatch();
    void OnAccess(const card::TunerCard::Access& access);
    void OnPausePoint(const handheld::PausePoint& point);

    Session& session_;
    std::vector<Entry> entries_;
    int next_number_ = 1;
    bool armed_ = true;
};

}  // namespace emulator

#endif
