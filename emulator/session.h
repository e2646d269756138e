// One emulated handheld with the tuner card: the driver installed for the
// card, the viewer program at "\Windows\ZelvoView", message boxes (answered
// after a second of reading, or shown until tapped), and the state folder.
//
// The state folder holds `flash.bin` (the card's 65536 flash words,
// little-endian) and `files/` (the handheld's file system). A folder without
// `flash.bin` is a new, erased card; an image of the wrong size is a damaged
// card (reported, kept aside, the card starts erased). The image is written
// back, atomically (see state_folder.h), whenever the card is removed and when
// the session ends, so the colour table survives like on a real card. A folder
// that cannot be written is found at the start. The folder is locked while the
// session uses it (emulator/state_lock.h): a second session on it is refused.
//
// The viewer: the built-in test program (emulator/test_viewer.h: a "ZelvoTV"
// window that opens "TVT1:", initialises the card at its first paint and polls
// the mute state),
// or a program library exporting WinMain, with its compiled .res file
// attached to the program's instance before WinMain runs.
#ifndef EMULATOR_SESSION_H
#define EMULATOR_SESSION_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/tuner_card.h"
#include "emulator/insertions.h"
#include "emulator/journal.h"
#include "emulator/pictures.h"
#include "emulator/state_lock.h"
#include "handheld/handheld.h"

namespace emulator {

struct SessionOptions {
    handheld::DisplayProfile profile = handheld::DisplayProfile::kQvga;
    handheld::ClockMode clock = handheld::ClockMode::kVirtual;
    std::filesystem::path state;  // the state folder, created when missing
    std::optional<std::vector<card::Station>> stations;  // none: the built-in line-up
    std::shared_ptr<card::MediaSource> av_in;  // at the external input; null: the test pattern
    std::filesystem::path driver_library;
    std::filesystem::path viewer_library;    // empty: the built-in test program
    std::filesystem::path viewer_resources;  // the viewer's .res, may be empty
    // Message boxes: answered with this id after the reading time (headless),
    // or with 0 shown on the handheld's screen until a tap answers them.
    int message_box_answer = IDOK;
    std::uint32_t message_box_reading_ms = 1000;
    std::string av_in_name;  // what --av-in named, for the journal's start (empty: the test pattern)
    // --from: this start (a checkpoint's flash image and files) is written
    // into the state folder once the session holds it, before it is read.
    std::optional<JournalStart> from;
    bool host_threads = false;  // --host-threads (handheld::Options::host_threads)
};

class VideoRecorder;

class Session {
public:
    // Throws std::runtime_error with a message when the state folder cannot
    // be made or written, or something other than an image file stands in the
    // image's place, or when the viewer's library or resources cannot be
    // loaded (the loader's own reason).
    explicit Session(const SessionOptions& options);
    // Closes the session if Close was not called (a failure is printed).
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    handheld::Handheld& handheld() { return *handheld_; }
    card::TunerCard& card() { return *card_; }
    const SessionOptions& options() const { return options_; }
    // The pictures reaching the screen, sampled by whoever lets time pass.
    PictureMeter& pictures() { return pictures_; }
    // One sample of the meter at the handheld's time: a compare of display
    // memory when anything that could write it ran since the last sample
    // (Handheld::DisplayActivity), none otherwise.
    void SamplePictures();

    bool CardIn() const { return card_in_; }
    // Every insertion, whoever makes it (a script, a key, the window's start),
    // is noted in insertions().
    void InsertCard();
    // Takes the card out and writes its flash image back; false with the
    // reason when the image could not be written.
    bool RemoveCard(std::string* reason = nullptr);
    // The card leaves the slot at a bus cycle, as a person's hand would take
    // it: `cycles` more register accesses are answered, from inside the next
    // one the card is gone, and the slot's removal follows at that handheld
    // time from the driving thread (a hardware event), the flash image written
    // back as at every removal (a failure printed). False when the card is out.
    bool PullCardOutAfterCycles(std::uint64_t cycles);
    // Writes the card's flash image into the state folder; false with the
    // reason on failure (the image there is then as it was).
    bool SaveFlash(std::string* reason = nullptr);
    // Removes the card if it is in, ends the handheld and writes the flash
    // image back; false with the reason when the image could not be written.
    // Once closed, only options() and FlashPath() may be used.
    bool Close(std::string* reason);
    // What the start found worth telling (a damaged image kept aside).
    const std::vector<std::string>& notices() const { return notices_; }
    // The insertions and whether each brought TV up (emulator/insertions.h).
    Insertions& insertions() { return insertions_; }

    std::filesystem::path FlashPath() const { return options_.state / "flash.bin"; }

    // The run's journal (emulator/journal.h), its start taken when the
    // session started: whoever gives the handheld an input notes it here.
    Journal& journal() { return journal_; }
    // Starts the run again from its start: the handheld and the card are
    // ended without writing anything back (a recording running is ended),
    // the state folder is put back as the journal's start has it, and a new
    // handheld and card start on it, in virtual time until ResumeClock.
    // Throws std::runtime_error when the folder cannot be put back.
    void Restart();
    // The clock of the session's options from the handheld's time now on.
    void ResumeClock();

    // Recording the screen and sound (emulator/video_recorder.h): a frame is taken
    // at every frame period of handheld time from the start on, as a hardware
    // event, so the file keeps the handheld's timing in either clock mode.
    bool StartRecording(const std::filesystem::path& path, std::string* error);
    // Ends the file; false with the reason when it, or a frame before, failed.
    bool StopRecording(std::string* error);
    bool Recording() const { return video_ != nullptr; }
    // The handheld time the running recording started at.
    handheld::Micros RecordingStart() const { return recording_start_; }

private:
    // The card and the handheld on the journal's start (its flash image),
    // with the given clock.
    void Build(handheld::ClockMode clock);
    void TakeStart(const std::optional<std::vector<std::uint16_t>>& flash);
    void PutBackStart(const JournalStart& start);

    SessionOptions options_;
    Journal journal_;
    StateLock lock_;  // held from the start until the image is written back at Close
    std::unique_ptr<handheld::Handheld> handheld_;
    std::unique_ptr<card::TunerCard> card_;
    bool card_in_ = false;
    PictureMeter pictures_;
    std::uint64_t sampled_activity_ = 0;  // the handheld's display activity at the last compare
    bool closed_ = false;
    std::vector<std::string> notices_;
    Insertions insertions_;
    void ScheduleFrame();
    void RecordFrame();
    std::unique_ptr<VideoRecorder> video_;
    handheld::Micros recording_start_ = 0;
    handheld::Handheld::EventId next_frame_ = 0;
    std::string recording_error_;  // the first failure of a frame
    std::uint64_t recorded_samples_ = 0;
};

// The user's data folder for the emulator's state: $XDG_DATA_HOME/zelvo-emulator,
// else ~/.local/share/zelvo-emulator, else ./zelvo-emulator-state.
std::filesystem::path DefaultStateFolder();
// The parts of a run's start its options decide alone: the profile, the
// line-up, the viewer's and resources' identities, the external input, the
// message boxes' answer and reading time (no flash image, no files). A
// checkpoint's start is checked against them before anything of it is
// written into the state folder.
JournalStart OptionsStart(const SessionOptions& options);

}  // namespace emulator

#endif
