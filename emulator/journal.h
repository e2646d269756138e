// The run's journal: everything that decides a run of the handheld from its
// start, written as it runs. A run is deterministic (serial execution on the
// virtual clock), so its start and its inputs, each at its handheld time in
// microseconds, are the whole run: replayed on the same start they make the
// same handheld, byte for byte.
//
// The start: the display profile, the line-up's content (in the line-up
// file's format, not its path), the options that change the handheld (the
// viewer library's and resources' paths with their SHA-256, the external
// input, the message boxes' answer and reading time) and the state folder as
// the run found it (the flash image's bytes, absent for a new card, and every
// file of the handheld's file system).
//
// The entries, in handheld time order:
//   - an input: a script command line that acts on the handheld (`insert`,
//     `press >`, `pen down 10 20`, `station ...`), whoever gave it (a script,
//     the window's person, the control socket), a `fault` among them;
//     inputs made while another input runs (the window's mouse under a
//     script's `press`) are that input's own and not journaled again;
//   - a wait: the runner let this much handheld time pass in its slices,
//     looking at the reception every 100 ms of it (a replay reproduces the
//     trace's reception lines at the same times);
//   - an output that lasts (`trace`, `vcd`, `record`, `stop-record`): its
//     file is made again by the replay, so that after a seek back it holds
//     exactly what a run without the forgotten part wrote.
//
// The checkpoint file is this journal as text (see WriteCheckpoint).
#ifndef EMULATOR_JOURNAL_H
#define EMULATOR_JOURNAL_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handheld/handheld.h"

namespace emulator {

struct JournalFile {
    std::string path;   // in the handheld's file system folder, '/'-separated
    std::string bytes;
    bool operator==(const JournalFile&) const = default;
};

struct JournalStart {
    std::string profile;  // the --profile name
    std::string lineup;   // the line-up in the line-up file's format
    std::string viewer;   // "built-in", or "PATH sha256 HEX" of the library
    std::string resources;  // "none", or "PATH sha256 HEX"
    std::string av_in;      // "test pattern", or the --av-in name
    int answer = 1;
    std::uint32_t reading_ms = 1000;
    std::optional<std::string> flash;  // flash.bin's bytes; none: a new card
    std::vector<JournalFile> files;    // sorted by path
    bool operator==(const JournalStart&) const = default;
};

// kWait: a runner's `wait` (a look at the reception after each 100 ms and at
// its end); kUntil: a `wait-until`'s time (a look after each 100 ms, and at
// its end only when it reached its limit: look_at_end).
enum class JournalKind { kInput, kWait, kUntil, kOutput };

struct JournalEntry {
    handheld::Micros time = 0;
    JournalKind kind = JournalKind::kInput;
    handheld::Micros duration = 0;  // a wait's
    bool look_at_end = false;       // a kUntil's
    std::string text;               // an input's or output's command line
    // A stretch of a wait between pauses (all 0 and false for a whole one):
    // where its reception looks stood at its start (a wait's time since the
    // last look, a wait-until's time waited), the slice it began inside
    // (whole, and what a pause had left of it), what of its last slice a
    // pause left to the next stretch, and for a wait whether a pause ended it
    // before the wait's end (then it does not look at its end).
    handheld::Micros phase = 0;
    handheld::Micros slice = 0;
    handheld::Micros slice_left = 0;
    handheld::Micros rest = 0;
    bool open = false;
    bool operator==(const JournalEntry&) const = default;
};

class Journal {
public:
    const JournalStart& start() const { return start_; }
    void SetStart(JournalStart start) { start_ = std::move(start); }
    const std::vector<JournalEntry>& entries() const { return entries_; }

    // Noted unless an input is running (see Scope).
    void Input(handheld::Micros time, const std::string& text);
    void Output(handheld::Micros time, const std::string& text);
    // A wait's time, noted as it passes (a checkpoint in the middle of one
    // has the part that passed).
    class Passing {
    public:
        Passing(Journal& journal, handheld::Micros start, JournalKind kind);
        void Passed(handheld::Micros step, bool look_at_end = false);
        // The entry being passed (nullptr: not journaled), for a stretch's
        // shape; only until the next entry is noted.
        JournalEntry* entry();
        Passing(const Passing&) = delete;
        Passing& operator=(const Passing&) = delete;

    private:
        Journal& journal_;
        std::size_t index_;  // the entry's; npos: not journaled
    };
    // Whether the handheld at `time` has had the entry: an input or wait
    // before it, or a lasting output at or before it (the handheld at a
    // time is as it was before that time's inputs, and with the files
    // that were open then).
    static bool Before(const JournalEntry& entry, handheld::Micros time);
    // The entries the handheld at `time` has not had forgotten (a seek back
    // to `time`); a wait that reaches past `time` is cut there (a wait-until
    // cut so does not look at its end).
    void Forget(handheld::Micros time);
    // While one lives, nothing is journaled: an input's own inputs and
    // waits, and a replay's.
    class Scope {
    public:
        explicit Scope(Journal& journal) : journal_(journal) { ++journal_.quiet_; }
        ~Scope() { --journal_.quiet_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Journal& journal_;
    };
    bool Quiet() const { return quiet_ > 0; }
    // The host heap the entries hold (the vector's storage and each text too
    // long to live inside its string): the journal grows by each input and
    // wait by design, and a soak tells that growth from a leak by it.
    std::size_t EntryHeapBytes() const;
    void SetEntries(std::vector<JournalEntry> entries) { entries_ = std::move(entries); }

private:
    JournalStart start_;
    std::vector<JournalEntry> entries_;
    int quiet_ = 0;
};

// What differs between the start a run was made on (`made`) and this run's
// (`here`): "the viewer (made with X, here Y)", parts joined by "; "; empty
// when they are the same.
std::string StartDifference(const JournalStart& made, const JournalStart& here);
// The SHA-256 of the start's state folder (its flash image and files), in
// hex; and of the line-up's text.
std::string StateDigest(const JournalStart& start);
std::string LineupDigest(const JournalStart& start);

// A recording's (--record) comment lines naming its start, so that a replay
// on another one is told: "# start profile qvga", "# start line-up sha256
// HEX", "# start viewer ...", "# start resources ...", "# start av-in ...",
// "# start state sha256 HEX" (the message boxes' answer and reading time
// belong to the run mode, not the recording).
std::string RecordingStart(const JournalStart& start);
// What differs between the start a script's "# start" lines name and
// `here`, as StartDifference says it; empty when the same or the script
// names none.
std::string RecordingStartDifference(std::string_view script, const JournalStart& here);

// The flash image's bytes as its little-endian words.
std::vector<std::uint16_t> LittleEndianWords(const std::string& bytes);

// The checkpoint file: the journal up to `time` as text.
//   zelvo-checkpoint 1
//   time US
//   profile NAME / viewer ... / resources ... / av-in ... / answer N / reading MS
//   lineup BYTES, then the line-up's text in base64 lines
//   flash none | flash BYTES, then base64 lines
//   file BYTES PATH, then base64 lines (for each file)
//   input US TEXT | output US TEXT | wait US DURATION | until US DURATION [look]
//   end
// Base64 lines hold at most 76 characters; a byte count says how many bytes
// the lines that follow decode to.
bool WriteCheckpoint(const std::filesystem::path& path, const Journal& journal, handheld::Micros time,
                     std::string* error);
// What an `input` or `output` line's command must be: empty when `text` is
// a command the journal keeps as `kind`, else why it is not. The journal
// does not know the script language; JournalCommandProblem
// (emulator/script/journal_commands.h) does. Without one the commands are
// read only when replayed.
using CommandCheck = std::function<std::string(JournalKind kind, const std::string& text)>;
// False with "PATH:LINE: reason" for a file that is not a checkpoint (another
// file, another version), is cut short or damaged (a command that `check`
// refuses among them).
bool ReadCheckpoint(const std::filesystem::path& path, Journal* journal, handheld::Micros* time, std::string* error,
                    const CommandCheck& check = {});
// The same on text already read; `name` is the PATH of its messages.
bool ParseCheckpoint(const std::string& name, const std::string& text, Journal* journal, handheld::Micros* time,
                     std::string* error, const CommandCheck& check = {});
std::string FormatCheckpoint(const Journal& journal, handheld::Micros time);

}  // namespace emulator

#endif
