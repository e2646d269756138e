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
// The VCD file holds the card's scl, sda and control lines from its `vcd`
// command to the end; the card keeps the line changes only while one is open.
#ifndef EMULATOR_SCRIPT_TRACE_H
#define EMULATOR_SCRIPT_TRACE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

    // Trace lines of `kinds` go to `out` from now on; a trace before is
    // closed, its errors lost (Finish it first to hear them).
    void Start(std::unique_ptr<OutputFile> out, TraceKinds kinds);
    // Flushes and closes the trace; false with "cannot write PATH: reason"
    // when any of its lines could not be written (a full disk).
    bool Finish(std::string* error);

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
    void Write(const std::string& line);
    void Stop();
    void UpdateCardTraceKinds();
    std::string StableAddresses(const std::string& arguments);  // holding mutex_

    Session& session_;
    std::mutex mutex_;  // the listeners run on handheld threads
    std::unique_ptr<OutputFile> trace_;
    TraceKinds kinds_;
    std::map<std::uint64_t, int> addresses_;  // since the card last went in
    int next_address_label_ = 1;
    std::unique_ptr<OutputFile> vcd_;
    std::string last_reception_;  // the reception line last written
};

}  // namespace emulator

#endif
