// Breakpoints: each kind stops the handheld at one exact point (bus cycle,
// handheld time, thread) on every run and on both screen profiles; while it
// stands, queries answer from the handheld as it is; `continue` goes on to
// the same end as a run that never stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emulator/observation.h"
#include "emulator/script.h"
#include "emulator/status.h"
#include "emulator/script/runner.h"
#include "scenario_fixture.h"

namespace {

namespace fs = std::filesystem;

struct BreakCase {
    const char* name;
    handheld::DisplayProfile profile;
    const char* script;  // sets the break, then lets time pass until it holds
    const char* reason;  // as the pause tells it
};

// Where the handheld stood when it paused.
struct Stop {
    handheld::PauseState pause;
    std::uint64_t bus_cycles = 0;
    std::size_t message_boxes = 0;
    std::string out;
    bool operator==(const Stop& other) const {
        return pause.paused == other.pause.paused && pause.reason == other.pause.reason &&
               pause.time == other.pause.time && pause.thread == other.pause.thread &&
               bus_cycles == other.bus_cycles && message_boxes == other.message_boxes && out == other.out;
    }
};

std::ostream& operator<<(std::ostream& os, const Stop& stop) {
    return os << "paused=" << stop.pause.paused << " at " << stop.pause.time << " us: " << stop.pause.reason
              << " on '" << stop.pause.thread << "', cycle " << stop.bus_cycles << ", " << stop.message_boxes
              << " boxes; out: " << stop.out;
}

class Breaks : public Scenario, public ::testing::WithParamInterface<BreakCase> {
protected:
    // The real viewer, and one runner for the session's whole life, so that
    // what one Run leaves paused the next goes on with.
    void Begin(handheld::DisplayProfile profile = handheld::DisplayProfile::kQvga, bool host_threads = false,
               handheld::ClockMode clock = handheld::ClockMode::kVirtual) {
        runner.reset();
        emulator::SessionOptions options;
        options.profile = profile;
        options.clock = clock;
        options.host_threads = host_threads;
        options.viewer_library = ZELVO_VIEW_PATH;
        options.viewer_resources = ZELVO_VIEW_RES_PATH;
        Start(options);
        handheld::Handheld& hh = session->handheld();
        runner = std::make_unique<emulator::Runner>(*session, [&hh](handheld::Micros d) { hh.RunFor(d); });
    }
    void End() {
        runner.reset();
        session.reset();
    }
    // Runs the lines as a script does, printing what a script prints into
    // `out`; false at the first that fails, its error in `errors`.
    bool Run(const std::string& text) {
        out.str("");
        errors.str("");
        emulator::ScriptParse script = emulator::ParseScript(text);
        if (!script.ok()) {
            errors << script.error_line << ": " << script.error;
            return false;
        }
        for (const emulator::Command& command : script.commands) {
            std::string error;
            if (!emulator::RunAndReport(*runner, command, out, &error)) {
                errors << command.line << ": " << error;
                return false;
            }
            if (const emulator::Condition* asked = emulator::QueryOf(command)) {
                out << emulator::QueryName(*asked) << " " << runner->LastValue() << "\n";
            }
            if (!runner->Note().empty()) out << runner->Note() << "\n";
        }
        return true;
    }
    Stop PlayToStop(handheld::DisplayProfile profile, const std::string& script, bool host_threads = false) {
        Begin(profile, host_threads);
        EXPECT_TRUE(Run(script)) << errors.str();
        Stop stop;
        stop.pause = session->handheld().Paused();
        stop.bus_cycles = session->card().BusCycles();
        stop.message_boxes = session->handheld().MessageBoxes().size();
        stop.out = out.str();
        End();
        return stop;
    }

    std::unique_ptr<emulator::Runner> runner;
};

TEST_P(Breaks, StopAtOneExactPointOnEveryRun) {
    const BreakCase& c = GetParam();
    const Stop first = PlayToStop(c.profile, c.script);
    const Stop second = PlayToStop(c.profile, c.script);
    ASSERT_TRUE(first.pause.paused) << first;
    EXPECT_EQ(first.pause.reason, c.reason);
    EXPECT_NE(first.out.find("paused at "), std::string::npos) << first.out;
    EXPECT_EQ(first, second);
}

const BreakCase kCases[] = {
    {"IoctlQvga", handheld::DisplayProfile::kQvga,
     "insert\nwait-until pictures-per-second 20 5000\nbreak ioctl 4\npress >\nwait 5000\n", "ioctl 0x00000004"},
    {"IoctlVga", handheld::DisplayProfile::kVga,
     "insert\nwait-until pictures-per-second 20 5000\nbreak ioctl 4\npress >\nwait 5000\n", "ioctl 0x00000004"},
    {"I2cAddressQvga", handheld::DisplayProfile::kQvga,
     "insert\nwait-until pictures-per-second 20 5000\nbreak i2c 0xC0 write\npress >\nwait 5000\n", "i2c 0xC0 write"},
    {"I2cAddressVga", handheld::DisplayProfile::kVga,
     "insert\nwait-until pictures-per-second 20 5000\nbreak i2c 0xC0 write\npress >\nwait 5000\n", "i2c 0xC0 write"},
    {"I2cReadOfTheDemodulator", handheld::DisplayProfile::kQvga,
     "break i2c 0x85 read\ninsert\nwait-until pictures-per-second 20 5000\npress >\nwait 5000\n", "i2c 0x84 read"},
    {"RegisterValueQvga", handheld::DisplayProfile::kQvga, "break register I2C write 0x0003\ninsert\nwait 5000\n",
     "register I2C write 0x0003"},
    {"RegisterValueVga", handheld::DisplayProfile::kVga, "break register 4 write 0x0003\ninsert\nwait 5000\n",
     "register I2C write 0x0003"},
    {"RegisterReadQvga", handheld::DisplayProfile::kQvga,
     "insert\nwait 3000\nbreak register status read\nwait 1000\n", "register STATUS read 0x0020"},
    {"RegisterReadVga", handheld::DisplayProfile::kVga, "insert\nwait 3000\nbreak register status read\nwait 1000\n",
     "register STATUS read 0x0020"},
    {"TimeQvga", handheld::DisplayProfile::kQvga, "break time 2345.5\ninsert\nwait 5000\n", "time 2345.500"},
    {"TimeVga", handheld::DisplayProfile::kVga, "break time 2345.5\ninsert\nwait 5000\n", "time 2345.500"},
    {"ConditionQvga", handheld::DisplayProfile::kQvga,
     "insert\nwait-until pictures-per-second 20 5000\nbreak tuned 487250\npress >\nwait 10000\n",
     "condition tuned 487250"},
    {"ConditionVga", handheld::DisplayProfile::kVga,
     "insert\nwait-until pictures-per-second 20 5000\nbreak tuned 487250\npress >\nwait-until station none 10000\nwait 10000\n",
     "condition tuned 487250"},
    // The indirect display is refused with a message box: the profile that
    // shows one without a fault.
    {"MessageBox", handheld::DisplayProfile::kQvgaIndirect, "break message\ninsert\nwait 5000\n",
     "message \"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not available!\""},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Breaks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

// The two profiles stop at the same handheld time and, but for what the
// display's own geometry changes, the same bus cycle.
TEST_F(Breaks, TheProfilesStopAtTheSameTime) {
    for (const char* script : {"insert\nwait-until pictures-per-second 20 5000\nbreak ioctl 4\npress >\nwait 5000\n",
                               "insert\nwait-until pictures-per-second 20 5000\nbreak i2c 0xC0 write\npress >\nwait 5000\n",
                               "break time 2345.5\ninsert\nwait 5000\n"}) {
        const Stop qvga = PlayToStop(handheld::DisplayProfile::kQvga, script);
        const Stop vga = PlayToStop(handheld::DisplayProfile::kVga, script);
        ASSERT_TRUE(qvga.pause.paused) << script;
        EXPECT_EQ(qvga.pause.reason, vga.pause.reason) << script;
        EXPECT_EQ(qvga.pause.time, vga.pause.time) << script;
        EXPECT_EQ(qvga.pause.thread, vga.pause.thread) << script;
    }
}

// With a host thread for each handheld thread (for a native debugger) the
// run is the same and stops at the same point, on a thread of the name.
TEST_F(Breaks, HostThreadsStopAtTheSamePointAsFibers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under ThreadSanitizer there are no fibers: every run has a host thread per handheld thread";
#endif
    for (const BreakCase& c : kCases) {
        const Stop fibers = PlayToStop(c.profile, c.script);
        const Stop threads = PlayToStop(c.profile, c.script, true);
        EXPECT_EQ(fibers, threads) << c.name;
    }
}

// Paused inside a register access of the driver's I2C master in the middle
// of a tuning: every query answers from the handheld as it stands, the clock
// does not move, and `continue` ends where a run without the break ends.
TEST_F(Breaks, AStopInsideATuningIsLookedAtAndGoesOnToTheSameEnd) {
    const std::string before = "insert\nwait-until pictures-per-second 20 5000\n";
    const fs::path folder = FreshFolder("out");
    const std::string after = "screenshot " + (folder / "SHOT.png").string() + "\ndump-flash " +
                              (folder / "SHOT.flash").string() + "\n";
    auto with = [&](const std::string& name) {
        std::string text = after;
        for (std::size_t at; (at = text.find("SHOT")) != std::string::npos;) text.replace(at, 4, name);
        return text;
    };
    Begin();
    ASSERT_TRUE(Run(before + "trace " + (folder / "plain.trace").string() + " ioctl i2c control calls reception\npress >\nwait 3000\n" +
                    with("plain")))
        << errors.str();
    End();

    Begin();
    ASSERT_TRUE(Run(before + "trace " + (folder / "broken.trace").string() +
                    " ioctl i2c control calls reception\nbreak register I2C write\npress >\nwait 3000\n"))
        << errors.str();
    handheld::Handheld& hh = session->handheld();
    ASSERT_TRUE(hh.Paused().paused);
    EXPECT_EQ(hh.Paused().reason, "register I2C write 0x0007");
    const handheld::Micros at = hh.Now();
    const std::uint64_t cycles = session->card().BusCycles();
    // The panel (the window's, from the same observation) says so first.
    const std::vector<std::string> panel = emulator::StatusLines(emulator::Observe(*session));
    ASSERT_GE(panel.size(), 2u);
    EXPECT_EQ(panel[0], "Paused: register I2C write 0x0007");
    EXPECT_EQ(panel[1], "Card: in");
    // Looked at through the script's queries and checks, the screen among
    // them, while the driver's thread stands inside the access.
    ASSERT_TRUE(Run("query tuned\nquery station\nquery window\nexpect card in\nexpect message none\nscreenshot " +
                    (folder / "paused.png").string() + "\nbreaks\nwait 1000\n"))
        << errors.str();
    EXPECT_EQ(out.str(),
              "tuned 431250\nstation \"ZELVO ONE\"\nwindow \"ZelvoTV\"\n1 register I2C write (held 1 time)\n"
              "paused at " +
                  emulator::Milliseconds(at) + ": register I2C write 0x0007\n");
    EXPECT_EQ(hh.Now(), at);
    EXPECT_EQ(session->card().BusCycles(), cycles);
    // One field on: the next I2C write of the same tuning holds first.
    ASSERT_TRUE(Run("step field\n")) << errors.str();
    EXPECT_EQ(out.str(), "paused at " + emulator::Milliseconds(at) + ": register I2C write 0x0003\n");
    EXPECT_GT(session->card().BusCycles(), cycles);
    EXPECT_EQ(hh.Now(), at);
    ASSERT_TRUE(Run("unbreak 1\ncontinue\n" + with("broken"))) << errors.str();
    EXPECT_FALSE(hh.Paused().paused);
    End();

    EXPECT_EQ(ReadBytes(folder / "plain.png"), ReadBytes(folder / "broken.png"));
    EXPECT_EQ(ReadBytes(folder / "plain.flash"), ReadBytes(folder / "broken.flash"));
    const std::string plain_trace = ReadBytes(folder / "plain.trace");
    EXPECT_GT(plain_trace.size(), 1000u);
    EXPECT_EQ(plain_trace, ReadBytes(folder / "broken.trace"));
}

// A break inside a call that no time-passing command made (the click of a
// `press` stops in the driver's tuning): the press says so, and `continue`
// and `step` let the
// stopped thread go on at once, at the instant it stopped, though no
// command left a rest to run it.
TEST_F(Breaks, ContinueAndStepRunAThreadStoppedOutsideAnyWait) {
    for (const char* go_on : {"continue", "step 1"}) {
        Begin();
        ASSERT_TRUE(Run("insert\nwait 2000\nbreak i2c 0xC0 write\npress CH +\n")) << errors.str();
        handheld::Handheld& hh = session->handheld();
        ASSERT_TRUE(hh.Paused().paused) << go_on;
        const handheld::Micros at = hh.Now();
        // The press tells the pause as a wait does.
        EXPECT_EQ(out.str(), "breakpoint 1: i2c 0xC0 write\npaused at " + emulator::Milliseconds(at) +
                                 ": i2c 0xC0 write\n");
        ASSERT_TRUE(Run("query tuned\nunbreak 1\n" + std::string(go_on) + "\nquery tuned\n")) << errors.str();
        const std::string step_line = go_on[0] == 's' ? "paused at " + emulator::Milliseconds(at + 1000) + ": step 1.000\n" : "";
        EXPECT_EQ(out.str(), "tuned 431250\n" + step_line + "tuned 439250\n") << go_on;
        End();
    }
}

// Stepped as the window's Ctrl+. steps, without a command's start: a rest
// reads the pause note to know whether it paused again, and a note left
// from the pause before had it put itself back for ever (the window hung).
// The wait-until's check fails in the step, which still stands at its end.
TEST_F(Breaks, AStepWhoseRestFailsTellsTheFailureAndStandsAtTheStepsEnd) {
    Begin();
    ASSERT_TRUE(Run("break time 1000\nwait-until tuned 999999 1010\n")) << errors.str();
    handheld::Handheld& hh = session->handheld();
    ASSERT_TRUE(hh.Paused().paused);
    ASSERT_EQ(hh.Now(), handheld::Milliseconds(1000));
    std::string error;
    EXPECT_FALSE(runner->Step(handheld::Milliseconds(20), "step field", &error));
    EXPECT_EQ(error.rfind("expected tuned 999999 within 1010 ms, got ", 0), 0u) << error;
    EXPECT_TRUE(hh.Paused().paused);
    EXPECT_EQ(hh.Paused().reason, "step field");
    EXPECT_EQ(hh.Now(), handheld::Milliseconds(1020));
    End();
}

// Time the window lets pass between a client's commands (its own passes,
// not a command's slices): the look after a pass holds a time break reached
// and a condition break come to hold.
TEST_F(Breaks, BetweenCommandsTheWindowsPassesHoldTimeAndConditionBreaks) {
    Begin();
    handheld::Handheld& hh = session->handheld();
    ASSERT_TRUE(Run("break time 500\n")) << errors.str();
    hh.RunFor(handheld::Milliseconds(400));
    runner->LookBetweenCommands();
    EXPECT_FALSE(hh.Paused().paused);
    hh.RunFor(handheld::Milliseconds(116));
    runner->LookBetweenCommands();
    ASSERT_TRUE(hh.Paused().paused);
    EXPECT_EQ(hh.Paused().reason, "time 500");
    ASSERT_TRUE(Run("unbreak 1\ncontinue\nbreak card in\n")) << errors.str();
    runner->LookBetweenCommands();
    EXPECT_FALSE(hh.Paused().paused);
    session->InsertCard();
    hh.RunFor(handheld::Milliseconds(20));
    runner->LookBetweenCommands();
    ASSERT_TRUE(hh.Paused().paused);
    EXPECT_EQ(hh.Paused().reason, "condition card in");
    End();
}

// With the clock in real time a slice may end past the break's time: the
// break holds at the first look at or past it, and the clock then stands.
TEST_F(Breaks, ATimeBreakHoldsInRealTimeToo) {
    Begin(handheld::DisplayProfile::kQvga, false, handheld::ClockMode::kRealTime);
    ASSERT_TRUE(Run("break time 50\nwait 2000\n")) << errors.str();
    handheld::Handheld& hh = session->handheld();
    ASSERT_TRUE(hh.Paused().paused) << out.str();
    EXPECT_EQ(hh.Paused().reason, "time 50");
    const handheld::Micros at = hh.Now();
    EXPECT_GE(at, handheld::Milliseconds(50));
    EXPECT_EQ(out.str(), "breakpoint 1: time 50\npaused at " + emulator::Milliseconds(at) + ": time 50\n");
    EXPECT_EQ(hh.Now(), at);  // the real-time clock stands while paused
    End();
}

// What the pausing commands refuse, and what a wait does while paused.
TEST_F(Breaks, BadUseIsRefusedClearly) {
    Begin();
    struct Refusal {
        const char* line;
        const char* error;  // how it begins
    };
    const Refusal refusals[] = {
        {"continue", "1: the handheld is not paused"},
        {"step field", "1: the handheld is not paused"},
        {"unbreak 7", "1: no breakpoint 7 (see `breaks`)"},
        {"break register 5", "1: \"5\" is not a register (CONTROL, STATUS, I2C, STROBE, DATA, ADDRESS or an even "
                             "offset up to 30)"},
        {"break i2c 0x100", "1: \"0x100\" is not an I2C address byte (0 to 0xFF)"},
        {"break ioctl", "1: expected \"break ioctl CODE\""},
        {"break frobnicate 3", "1: unknown condition \"frobnicate\""},
        {"step sometime", "1: \"sometime\" is not a number of milliseconds up to a day, nor field"},
        // A step of nothing would still let a slice pass.
        {"step 0", "1: step needs a time above 0"},
        {"step 0.000", "1: step needs a time above 0"},
        {"step -5", "1: step needs a time above 0"},
    };
    for (const Refusal& refusal : refusals) {
        EXPECT_FALSE(Run(refusal.line)) << refusal.line;
        EXPECT_EQ(errors.str().rfind(refusal.error, 0), 0u) << refusal.line << ": " << errors.str();
    }
    ASSERT_TRUE(Run("wait 100\n"));
    EXPECT_FALSE(Run("break time 50\n"));
    EXPECT_EQ(errors.str(), "1: time 50 has passed (the handheld is at 100.000)");
    // Paused at a time: a wait given meanwhile lets no time pass.
    ASSERT_TRUE(Run("break time 300\nwait 1000\nwait 1000\nwait-until tuned 1 1000\nbreaks\n")) << errors.str();
    EXPECT_EQ(out.str(),
              "breakpoint 1: time 300\npaused at 300.000: time 300\npaused at 300.000: time 300\n"
              "paused at 300.000: time 300\n1 time 300 (held 1 time)\n");
    EXPECT_EQ(session->handheld().Now(), handheld::Milliseconds(300));
    // A dialog's control is worked by a thread of its own, which cannot run.
    EXPECT_FALSE(Run("control 1 click\n"));
    EXPECT_EQ(errors.str(), "1: the handheld is paused: `continue` first");
    // The first wait's rest, then on.
    ASSERT_TRUE(Run("continue\nunbreak 1\nbreaks\n")) << errors.str();
    EXPECT_EQ(session->handheld().Now(), handheld::Milliseconds(1100));
    EXPECT_EQ(out.str(), "no breakpoints\n");
    End();
}

}  // namespace
