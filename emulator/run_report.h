// The report of one run (--report DIR, --junit FILE): what a person reads at
// a glance after a script, a window run or a control session.
//
// A RunReport watches the runner (it is its RunObserver) and only reads:
// after each slice of handheld time it samples the card's lines and the
// reception every 100 ms of handheld time, and after each command it notes
// the command, its verdict and, for a check, the screen at that moment. A
// run with a report plays exactly as one without.
//
// DIR/index.html is one page that needs nothing outside DIR: the pictures
// are PNG files under DIR/screens (copies of the failure picture, the
// check's reference and the difference picture beside the failure picture
// when they exist), the timeline is drawn by a short script in the page
// from JSON data in it. Links to the files the run wrote (traces, VCD,
// dumps, recordings, screenshots) are relative to DIR.
//
// The JUnit file has one testsuite for the run, named PROFILE/SCRIPT, with a
// testcase per check (a failure with its message and the screen's file), one
// per failed insertion (a failure) and one for a command that failed (an
// error).
#ifndef EMULATOR_RUN_REPORT_H
#define EMULATOR_RUN_REPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/script/runner.h"
#include "emulator/session.h"

namespace emulator {

// What ran, as the report's head tells it.
struct RunFacts {
    std::string script;   // the script's path as given; empty: none
    std::string mode;     // "headless", "window" or "control session"
    std::string profile;  // qvga, vga or qvga-indirect
    std::string lineup;   // the line-up file, or "built-in"
    std::string state;    // the state folder
};

// Text for HTML and XML, in element content and in quoted attributes; a
// control character XML cannot hold becomes '?'.
std::string EscapeMarkup(std::string_view text);

// The emulator's build, as the report names it: compiler and build kind.
std::string EmulatorBuild();

class RunReport : public RunObserver {
public:
    // `folder` receives the check screens as they are taken; empty: none
    // (a JUnit file alone).
    RunReport(Session& session, RunFacts facts, std::filesystem::path folder);

    void AfterSlice(Runner& runner) override;
    void CommandRan(Runner& runner, const Command& command, const std::string& text, bool ok,
                    const std::string& error) override;
    void FailurePicture(const std::string& path) override;
    void CheckAccepted() override;
    void InsertionFailures(const std::vector<std::string>& lines) override;

    // Takes what the end of the run shows (its message boxes, its time),
    // while the session still runs: after it closes, only this is told.
    void Conclude();
    // FOLDER/index.html with its pictures; false with the reason.
    bool WriteHtml(int exit_status, std::string* error);
    // The JUnit XML file; false with the reason.
    bool WriteJunit(const std::filesystem::path& file, int exit_status, std::string* error) const;

    int ChecksHeld() const;
    int ChecksFailed() const;

private:
    struct Entry {
        handheld::Micros time = 0;      // handheld time when it had run
        handheld::Micros duration = 0;  // handheld time it took
        int line = 0;
        std::string text;
        bool check = false;
        bool ok = false;
        bool accepted = false;  // failed, and --accept took its screen as the reference: held
        std::string error;
        std::string screen;           // under the folder; empty: none taken
        std::string failure_picture;  // as written
        std::string reference;        // a screen check's picture, as written
        std::string video;            // "FILE#t=SECONDS", relative to the folder
    };
    struct Sample {
        handheld::Micros time = 0;
        bool tuned = false;
        std::int64_t tuned_khz = 0;
        std::string station;
        int level_dbuv = 0;
        int quality_percent = 0;
        int pictures_per_second = 0;
        bool mute = false, audio = false, card_in = false;
    };
    struct Written {
        std::string kind;  // the command's word
        std::string path;  // as written
        std::string link;  // relative to the folder
    };

    void TakeSample();
    std::string TakeScreen();
    std::string Link(const std::string& path) const;

    Session& session_;
    RunFacts facts_;
    std::filesystem::path folder_;
    std::vector<Entry> entries_;
    std::vector<Sample> samples_;
    std::vector<Written> written_;
    std::vector<std::string> insertion_failures_;
    std::vector<handheld::MessageBoxRecord> boxes_;  // as Conclude() found them
    handheld::Micros end_ = 0;
    handheld::Micros next_sample_ = 0;
    handheld::Micros last_command_end_ = 0;
    // The last screen taken, so that a screen unchanged since is one file.
    std::vector<std::uint8_t> last_rgb_;
    std::string last_screen_;
    int screens_taken_ = 0;
    // A `record FILE` running: its link and its start.
    std::string recording_link_;
    handheld::Micros recording_start_ = 0;
};

}  // namespace emulator

#endif
