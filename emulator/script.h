// Scenario scripts: one command a line, `#` at the start of a line (after
// blanks) a comment, blank lines ignored.
//
//   insert | remove                  the card
//   wait MS                          MS milliseconds of handheld time (up to
//                                    three decimals: microseconds)
//   tap [logical] X Y                the pen, physical screen pixels; with
//   pen down [logical] X Y           `logical`, the viewer's 240 x 320 pixels,
//   pen up [logical] X Y             scaled to the profile's screen
//   press LABEL                      tap the panel button of that label (the
//                                    rest of the line: TV/AV-IN, <, >, CH -,
//                                    CH +, Landscape, Bookmark, F --, F ++,
//                                    Quality, VHF/UHF, PAL Sound)
//   key down | key up                the card's own key
//   type TEXT                        the rest of the line, as typed text
//   control ID click                 press a control of the foreground dialog
//   control ID select N              select list line N (from 0) and notify
//   screenshot FILE                  the screen as PNG
//   dump-flash FILE                  the card's 65536 flash words, little-endian
//   trace FILE [ioctl|i2c|control|calls|reception ...]   trace lines from now on
//   vcd FILE                         scl, sda and control lines until the end
//   files DIR                        copy the handheld's file system to DIR
//   record FILE | record stop        record the screen and sound to a video file
//                                    (.mp4, .mkv or .mov), in handheld time; a
//                                    recording still running ends with the script
//   keyboard KEY                     a key of the window's keyboard, held 100 ms
//                                    (SDL's name: Up, PageDown, M, F3, Ctrl+Q, ...);
//                                    Backspace and Return reach the focused control
//                                    at once, unheld
//   station add LINE                 a station goes on air; LINE as in a
//                                    line-up file, on a channel that has none
//   station remove BAND CHANNEL      the station on that channel goes off air
//   station set BAND CHANNEL OPTION...  change it: level=DBUV, offset=KHZ
//                                    (from the channel's nominal carrier)
//   expect CONDITION                 a check; see below
//   wait-until CONDITION MS          let handheld time pass until CONDITION
//                                    holds, failing after MS milliseconds
//   query NAME                       print what `expect NAME ...` would see
//                                    (NAME: a condition without its value)
//   quit                             end here (a control client: the emulator)
//
// Conditions (what a user and a tester can observe), each also as
// `not CONDITION` for expect and wait-until:
//   station "NAME" | station none    the station received
//   tuned KHZ                        the tuned picture carrier
//   afc N                            the IF demodulator's AFC byte
//   sound B/G|I|D/K                  the sound standard set
//   audible yes|no                   the station's sound would be heard
//   audio on|off | mute on|off       the tuner's audio line, the mute line
//   card in|out
//   window "TITLE" | window none     the foreground window's title or class
//   dialog ID | dialog none          the template the foreground dialog came from
//   control ID "TEXT"                the text of a control of the foreground window
//   list ID N "TEXT"                 line N (from 0) of a list box of it
//   message "CAPTION" "TEXT" | message none    the last message box
//   level DBUV | level none          the received station's signal level
//   quality PERCENT                  its reception quality, 0 to 100 (0 without one)
//   picture locked|tearing|rolling|snow   what the received picture does
//   pictures-per-second N            at least N pictures reached the screen in
//                                    the last second of handheld time
//   file HANDHELD-PATH sha256 HEX    a file of the handheld's ("\Windows\x")
//   file HANDHELD-PATH same HOST-FILE
//   screen HOST-PNG [[logical] X Y W H] [tolerance N]   the screen, or a
//                                    region of it in physical pixels, against
//                                    a PNG of the screen's or the region's
//                                    size; each channel (0 to 255) may differ
//                                    by N. With `logical` the region is in the
//                                    viewer's 240 x 320 pixels and the PNG is
//                                    of its logical size: on vga each logical
//                                    pixel is the top left of its four.
// A failed check reads "SCRIPT:LINE: expected CONDITION, got VALUE".
//
// FILE and DIR are one word, or a quoted string to hold spaces; they name a
// host path as written (relative to the working folder), never through a
// shell. Missing folders above a FILE or DIR are made; a failure to make or
// write one names the path and the system's reason. A later `trace` or `vcd`
// closes the file of the one before.
//
// Trace lines, the handheld clock in milliseconds first (three decimals):
//   T ioctl CODE in=HEX out=HEX result=TRUE|FALSE
//   T i2c W AA BB ...        a write: address byte, then the data bytes
//   T i2c R AA -> BB ...     a read
//   T control HHHH           each write of the control register
//   T call NAME ARGS...      each platform call of the call log
//   T reception "NAME" level=DBUV quality=PERCENT picture=locked|tearing|rolling|snow [ghost=PERCENT]
//   T reception none         when the received signal changes, looked at
//                            after each 100 ms of a wait and each station command
// Host addresses differ from run to run, so in call arguments each one (a
// 0x word above 32 bits, or such an 8-byte little-endian group inside a hex
// record) is written as @1, @2, ... in the order it first appears. Each
// insertion of the card starts the addresses afresh (the count goes on): the
// driver and the viewer it loads hold new objects, whether or not the host
// gives them the addresses of the old ones.
#ifndef EMULATOR_SCRIPT_H
#define EMULATOR_SCRIPT_H

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/keys.h"
#include "emulator/observation.h"
#include "emulator/session.h"

namespace emulator {

enum class CommandKind {
    kInsert, kRemove, kWait, kTap, kPenDown, kPenUp, kKeyDown, kKeyUp, kType,
    kControlClick, kControlSelect, kScreenshot, kDumpFlash, kTrace, kVcd, kFiles,
    kPress, kKeyboard, kRecord, kRecordStop, kExpect, kWaitUntil, kQuery, kQuit, kStation,
};

enum class CheckKind {
    kStation, kTuned, kAfc, kSound, kAudible, kAudio, kMute, kCard, kWindow, kDialog, kControl, kList,
    kMessage, kPicturesPerSecond, kFileSha256, kFileSame, kScreen, kLevel, kQuality, kPicture,
};

// What `expect`, `wait-until` and `query` look at.
struct Condition {
    CheckKind kind = CheckKind::kTuned;
    bool negated = false;     // `not CONDITION`: holds when the condition does not
    bool none = false;        // station none, window none, dialog none, message none
    bool flag = false;        // yes, on, in
    std::int64_t number = 0;  // kHz, AFC, dialog id, control id, pictures per second
    int line = 0;             // list line
    std::string text;         // name, sound, title, text, caption, handheld path, PNG
    std::string text2;        // message text, SHA-256 hex, host file
    bool region = false;      // screen: x, y, width, height
    bool logical = false;     // screen: the region in the viewer's 240 x 320 pixels
    int x = 0, y = 0, width = 0, height = 0;
    int tolerance = 0;
};

// A change of the broadcast while the handheld runs.
struct StationChange {
    enum class Action { kAdd, kRemove, kSet };
    Action action = Action::kAdd;
    card::Station station;                   // add: the line's station
    const card::Channel* channel = nullptr;  // remove and set; add: the line's channel
    std::optional<int> level_dbuv;           // set
    std::optional<std::int64_t> offset_khz;  // set
};

struct TraceKinds {
    bool ioctl = false;
    bool i2c = false;
    bool control = false;
    bool calls = false;
    bool reception = false;
};

struct Command {
    int line = 0;
    CommandKind kind = CommandKind::kWait;
    std::uint64_t number = 0;  // wait: whole milliseconds; control: the id; wait-until: milliseconds;
                               // keyboard: 1 with Ctrl
    std::uint64_t micros = 0;  // wait: the whole time
    int x = 0, y = 0;          // pen; select: y is the line
    bool logical = false;      // pen: x and y in the viewer's 240 x 320 pixels
    std::string text;          // type: the text; press: the label; keyboard: the key; else the path
    TraceKinds kinds;
    Condition condition;       // expect, wait-until, query
    StationChange station;  // station
};

// The condition as a script writes it ("tuned 431250", "not mute on"), and
// without its `not`.
std::string Describe(const Condition& condition);
std::string DescribeValue(const Condition& condition);
// What `query` names of it ("tuned", "control 1002").
std::string QueryName(const Condition& condition);

struct ScriptParse {
    std::vector<Command> commands;
    int error_line = 0;  // 0: every line parsed
    std::string error;
    bool ok() const { return error_line == 0; }
};

ScriptParse ParseScript(std::string_view text);
// One line alone (the control socket's); its number is 1.
ScriptParse ParseLine(std::string_view line);

// Plays commands on a session. `advance` lets handheld time pass (headless:
// RunFor; the window also draws and takes input meanwhile).
class Runner {
public:
    using Advance = std::function<void(handheld::Micros)>;
    Runner(Session& session, Advance advance);
    ~Runner();  // finishes the traces
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs one command; false with the reason in `error` (for a failed check
    // "expected CONDITION, got VALUE").
    bool Run(const Command& command, std::string* error);
    // The value the last `query` found, as a script would write it.
    const std::string& LastValue() const { return last_value_; }
    // A `quit` has run.
    bool QuitRequested() const { return quit_; }
    // What the condition now sees, as a script would write it, and whether
    // it holds; false with `error` when it cannot be looked at.
    bool Evaluate(const Condition& condition, std::string* value, bool* holds, std::string* error);
    // Lets handheld time pass in the runner's slices (each sampling the
    // pictures on screen).
    void Wait(handheld::Micros duration);
    // Closes the trace and writes the VCD file; false when a write failed.
    bool Finish(std::string* error);

    // Message boxes shown since the last call, as "CAPTION: TEXT" lines, with
    // the answer given when nobody taps (headless); and "CAPTION answered
    // ANSWER" for each box a tap has answered since.
    std::vector<std::string> NewMessageBoxes();

    // In the window, `keyboard` keys go through the window's own key handling:
    // called with the key going down, then up.
    using Keys = std::function<bool(const KeyBinding& key, bool down, std::string* error)>;
    void SetKeyboard(Keys keys) { keyboard_ = std::move(keys); }
    // In the window, the pen commands go through the window's mouse: called
    // with the pen going down (true) or up at physical screen pixels.
    using Mouse = std::function<void(int x, int y, bool down)>;
    void SetMouse(Mouse mouse) { mouse_ = std::move(mouse); }

private:
    bool RunCommand(const Command& command, std::string* error);
    // A check that held on a message box: the insertion it followed failed
    // as the script expected.
    void NoteCheckHeld(const Condition& condition);
    bool Pen(const Command& command, std::string* error);
    bool WaitUntil(const Command& command, std::string* error);
    bool EvaluateValue(const Condition& condition, std::string* value, bool* holds, std::string* error);
    bool ScreenMatches(const Condition& condition, std::string* value, bool* holds, std::string* error);
    bool Control(const Command& command, std::string* error);
    bool Keyboard(const Command& command, std::string* error);
    bool ChangeStation(const StationChange& change, std::string* error);
    bool ApplyStationChange(const StationChange& change, std::string* error);
    void TraceReception();
    void StartTrace(std::unique_ptr<std::ofstream> out, TraceKinds kinds);
    void StopTrace();
    void UpdateCardTraceKinds();
    void Write(const std::string& line);
    void Slice(handheld::Micros duration);
    std::string StableAddresses(const std::string& arguments);  // holding trace_mutex_

    Session& session_;
    Advance advance_;
    std::mutex trace_mutex_;  // the listeners run on handheld threads
    std::unique_ptr<std::ofstream> trace_;
    TraceKinds kinds_;
    std::map<std::uint64_t, int> addresses_;  // since the card last went in
    int next_address_label_ = 1;
    std::unique_ptr<std::ofstream> vcd_;
    std::string vcd_path_;
    std::size_t message_boxes_seen_ = 0;
    std::vector<bool> answer_told_;  // per box seen: its answer printed or given at once
    Keys keyboard_;
    Mouse mouse_;
    std::string last_value_;
    bool quit_ = false;
    std::string last_reception_;  // the reception line last written
};

struct PlayOptions {
    bool keep_going = false;  // run on after a failed check; status 1 at the end
    // In the window: `keyboard` keys and the pen commands through the
    // window's own input (see Runner::SetKeyboard and SetMouse).
    Runner::Keys keys;
    Runner::Mouse mouse;
    // Where the screen is written when a check fails: STEM.failure.png for
    // the first, STEM.LINE.failure.png for later ones; empty: nowhere.
    std::string failure_stem;
};

// The stem of the failure pictures beside a script: its path less the extension.
std::string FailureStem(const std::string& script_path);

// Parses and plays a script; messages go to `errors` ("SCRIPT:LINE: ...").
// Returns 0 when the script ran to its end, every check held and every
// insertion brought TV up, 1 otherwise. An insertion after which a message
// box was shown (every box the driver or the viewer shows reports a failure)
// failed, unless an `expect message` or `wait-until message` held on one of
// its boxes; each such insertion is told when the script has ended
// ("SCRIPT:LINE: the insertion failed: "CAPTION" "TEXT" was shown at T s and
// no check expected it").
int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors);
int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors, const PlayOptions& options);

}  // namespace emulator

#endif
