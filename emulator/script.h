// Scenario scripts: one command a line, `#` at the start of a line (after
// blanks) a comment, blank lines ignored.
//
//   insert | remove                  the card
//   wait MS                          MS milliseconds of handheld time
//   tap X Y | pen down X Y | pen up X Y    the pen, physical screen pixels
//   key down | key up                the card's own key
//   type TEXT                        the rest of the line, as typed text
//   control ID click                 press a control of the foreground dialog
//   control ID select N              select list line N (from 0) and notify
//   screenshot FILE                  the screen as PNG
//   dump-flash FILE                  the card's 65536 flash words, little-endian
//   trace FILE [ioctl|i2c|control|calls|reception ...]   trace lines from now on
//   vcd FILE                         scl, sda and control lines until the end
//   files DIR                        copy the handheld's file system to DIR
//   station add LINE                 a station goes on air; LINE as in a
//                                    line-up file, on a channel that has none
//   station remove BAND CHANNEL      the station on that channel goes off air
//   station set BAND CHANNEL OPTION...  change it: level=DBUV, offset=KHZ
//                                    (from the channel's nominal carrier)
//
// FILE and DIR are one word, or a quoted string to hold spaces; they name a
// host path as written (relative to the working folder), never through a
// shell. A later `trace` or `vcd` closes the file of the one before.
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
// record) is written as @1, @2, ... in the order it first appears.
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

#include "emulator/session.h"

namespace emulator {

enum class CommandKind {
    kInsert, kRemove, kWait, kTap, kPenDown, kPenUp, kKeyDown, kKeyUp, kType,
    kControlClick, kControlSelect, kScreenshot, kDumpFlash, kTrace, kVcd, kFiles,
    kStation,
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
    std::uint64_t number = 0;  // wait: milliseconds; control: the id
    int x = 0, y = 0;          // pen; select: y is the line
    std::string text;          // type: the text; else the path
    TraceKinds kinds;
    StationChange station;  // station
};

struct ScriptParse {
    std::vector<Command> commands;
    int error_line = 0;  // 0: every line parsed
    std::string error;
    bool ok() const { return error_line == 0; }
};

ScriptParse ParseScript(std::string_view text);

// Plays commands on a session. `advance` lets handheld time pass (headless:
// RunFor; the window also draws and takes input meanwhile).
class Runner {
public:
    using Advance = std::function<void(handheld::Micros)>;
    Runner(Session& session, Advance advance);
    ~Runner();  // finishes the traces
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs one command; false with the reason in `error`.
    bool Run(const Command& command, std::string* error);
    // Closes the trace and writes the VCD file; false when a write failed.
    bool Finish(std::string* error);

    // Message boxes shown since the last call, as "CAPTION: TEXT" lines.
    std::vector<std::string> NewMessageBoxes();

private:
    bool Pen(const Command& command, std::string* error);
    bool Control(const Command& command, std::string* error);
    bool ChangeStation(const StationChange& change, std::string* error);
    bool ApplyStationChange(const StationChange& change, std::string* error);
    void TraceReception();
    void StartTrace(std::unique_ptr<std::ofstream> out, TraceKinds kinds);
    void StopTrace();
    void UpdateCardTraceKinds();
    void Write(const std::string& line);
    void Wait(handheld::Micros duration);
    std::string StableAddresses(const std::string& arguments);  // holding trace_mutex_

    Session& session_;
    Advance advance_;
    std::mutex trace_mutex_;  // the listeners run on handheld threads
    std::unique_ptr<std::ofstream> trace_;
    TraceKinds kinds_;
    std::map<std::uint64_t, int> addresses_;
    std::unique_ptr<std::ofstream> vcd_;
    std::string vcd_path_;
    std::size_t message_boxes_seen_ = 0;
    std::string last_reception_;  // the reception line last written
};

// Parses and plays a script; messages go to `errors` ("SCRIPT:LINE: ...").
// Returns 0 when the script ran to its end, 1 otherwise.
int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors);

}  // namespace emulator

#endif
