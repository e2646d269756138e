// A script's trace file and VCD file.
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
//   T fault WHAT             where a fault set on purpose acted, in every
//                            trace whatever its kinds: "LocalAlloc call 3
//                            failed with 14", "i2c 0xC0 not acknowledged";
//                            "cleared" at `fault clear`
// The card's bus and the platform's calls are heard through listeners that
// run on handheld threads; the lines they write are serialised by one mutex.
//
// Host addresses differ from run to run, so in call arguments each one is
// written as @1, @2, ... in the order it first appears: a 0x word above 32
// bits, or an 8-byte little-endian group inside a hex record (written
// <@N>), whose value lies in memory the handheld handed out (its local
// heap, the register windows, display memory, a handheld thread's stack,
// the image of a library it loaded, of the emulator or of the platform;
// Handheld::HandedOut). Any other value is written as it is: a record's
// bytes stay bytes (CardRequestWindow 0x5000, 000009002000000080), however
// their groups read. Each insertion of the card starts the addresses afresh
// (the count goes on): the driver and the viewer it loads hold new objects,
// whether or not the host gives them the addresses of the old ones.
//
// Each `trace` keeps its own file and kinds until the script ends, beside the
// traces before it: a line goes to every trace whose kinds name it, and each
// trace labels host addresses and follows the reception on its own, as if it
// were the only one. One file is never the file of two traces, nor of a trace
// and the VCD file: the second would truncate what the first is writing.
//
// The VCD file holds the card's scl, sda and control lines from its `vcd`
// command to the end; the card keeps the line changes only while one is open.
#ifndef EMULATOR_SCRIPT_TRACE_H
#define EMULATOR_SCRIPT_TRACE_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/output_file.h"
#include "emulator/script/table.h"
#include "emulator/session.h"

namespace emulator {

// The handheld clock as trace lines write it: milliseconds, three decimals.
std::string Milliseconds(handheld::Micros time);

class ScriptTrace {
public:
    explicit ScriptTrace(Session& session);  // listens to the card and the call log
    ~ScriptTrace();                          // and stops listening
    ScriptTrace(const ScriptTrace&) = delete;
    ScriptTrace& operator=(const ScriptTrace&) = delete;

    // Trace lines of `kinds` go to `out` from now on, beside every trace
    // started before.
    void Start(std::unique_ptr<OutputFile> out, TraceKinds kinds);
    // Flushes and closes every trace; false with "cannot write PATH: reason"
    // (one for each, joined by "; ") when any of their lines could not be
    // written (a full disk).
    bool Finish(std::string* error);
    // False with "PATH is already the file of a trace" (or "of the VCD file")
    // when `path` names a file a trace or the VCD file is writing: the same
    // file by any path, a link or "./" included.
    bool CheckNotWriting(const std::string& path, std::string* error) const;

    bool VcdOpen() const { return vcd_ != nullptr; }
    // The card's line changes are kept from now on, for `out`.
    void StartVcd(std::unique_ptr<OutputFile> out);
    // Writes the VCD file, if one is open, and forgets the line changes;
    // false with "cannot write PATH: reason" when the file could not be written.
    bool FinishVcd(std::string* error);

    // A reception line when the received signal changed since the last one.
    void TraceReception();
    // After each slice of handheld time: the card's stored records are
    // dropped (the trace file has them already, and a long wait must not pile
    // them up), unless a VCD file still needs the line changes.
    void AfterSlice();

private:
    // One trace file; its fields are guarded by mutex_.
    struct TraceFile {
        std::unique_ptr<OutputFile> out;
        TraceKinds kinds;
        dev_t device = 0;  // the file's identity, for CheckNotWriting
        ino_t inode = 0;
        std::map<std::uint64_t, int> addresses;  // since the card last went in
        int next_address_label = 1;
        std::string last_reception;  // the reception line last written
    };
    // The card's trace kinds and the call listener follow what the files want.
    void UpdateCardTraceKinds();
    void ListenToCalls(bool listen);
    std::string StableAddresses(TraceFile& trace, const std::string& arguments);  // holding mutex_
    void TraceFault(handheld::Micros time, const std::string& what);

    Session& session_;
    mutable std::mutex mutex_;  // the listeners run on handheld threads
    std::vector<TraceFile> traces_;
    std::unique_ptr<OutputFile> vcd_;
    dev_t vcd_device_ = 0;
    ino_t vcd_inode_ = 0;
    bool listening_ = false;  // the call listener is set
    bool fault_listening_ = false;  // the fault listeners are set (from the first trace on)
};

}  // namespace emulator

#endif
