// The card's trace: every bus cycle of the register window, every decoded I2C
// transaction and every change of the bus and control lines, each with the
// handheld's clock time and the card's own bus time.
//
// Bus time counts nanoseconds of card activity: each bus cycle takes
// kCycleNanoseconds, and it never runs behind the handheld's clock. Virtual
// time does not move while a thread works, so bus time is what spaces out
// the line changes of one I2C transaction in a waveform.
#ifndef CARD_TRACE_H
#define CARD_TRACE_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "handheld/time.h"

namespace card {

using handheld::Micros;

constexpr std::uint64_t kCycleNanoseconds = 250;

struct BusCycle {
    Micros time = 0;
    std::uint64_t bus_ns = 0;
    bool write = false;
    std::uint8_t offset = 0;
    std::uint16_t value = 0;
    bool operator==(const BusCycle&) const = default;
};

struct I2cTransaction {
    enum class End : std::uint8_t { kStop, kRepeatedStart };
    Micros time = 0;  // at its start condition
    std::uint64_t bus_ns = 0;
    std::uint8_t address = 0;       // the address byte, direction in bit 0
    bool acknowledged = false;      // a device answered the address
    std::vector<std::uint8_t> data; // written by the host, or read from the device
    End end = End::kStop;
    bool read() const { return (address & 1) != 0; }
    bool operator==(const I2cTransaction&) const = default;
};

struct LineChange {
    std::uint64_t bus_ns = 0;
    bool scl = true;
    bool sda = true;
    std::uint8_t control = 0;
    bool operator==(const LineChange&) const = default;
};

class Trace {
public:
    // What the trace keeps, each kind set by its name
    // (`SetKinds({.transactions = true, .lines = true})`); a kind not named is
    // not kept.
    struct Kinds {
        bool cycles = false;        // register accesses except the data port
        bool data_port = false;     // REG_DATA accesses (frame and flash words)
        bool transactions = false;  // decoded I2C transactions
        bool lines = false;         // changes of the bus and control lines
        // Nothing kept: a bus cycle then costs the trace one test.
        static constexpr Kinds None() { return {}; }
    };

    void SetKinds(Kinds kinds) { kinds_ = kinds; }
    // Whether a bus cycle of this kind is kept: callers build no record when not.
    bool Wants(bool data_port) const { return data_port ? kinds_.data_port : kinds_.cycles; }
    const Kinds& kinds() const { return kinds_; }
    void Clear();

    const std::vector<BusCycle>& cycles() const { return cycles_; }
    const std::vector<I2cTransaction>& transactions() const { return transactions_; }
    const std::vector<LineChange>& lines() const { return lines_; }

    // Called as records arrive, for traces written while a scenario runs.
    std::function<void(const I2cTransaction&)> on_transaction;
    std::function<void(const BusCycle&)> on_cycle;
    // Told, at the handheld's time, where an injected fault acted: "i2c 0xC0
    // not acknowledged", "frame interrupt not raised". Only a fault set on
    // the card calls it.
    std::function<void(Micros time, const std::string& what)> on_fault;
    void Fault(Micros time, const std::string& what) const {
        if (on_fault) on_fault(time, what);
    }

    void AddCycle(const BusCycle& cycle, bool data_port);
    void AddTransaction(const I2cTransaction& transaction);
    void AddLines(const LineChange& change) {
        if (kinds_.lines) lines_.push_back(change);
    }

    // One line per record, in order: "<ms> <kind> ...".
    std::string Text() const;
    // Waveform of scl, sda and the eight control lines, timescale 1 ns.
    void WriteVcd(std::ostream& out) const;

    static std::string Describe(const I2cTransaction& transaction);

private:
    // A new card's trace keeps all but the data port's words, of which a
    // frame alone brings tens of thousands.
    Kinds kinds_{.cycles = true, .transactions = true, .lines = true};
    std::vector<BusCycle> cycles_;
    std::vector<I2cTransaction> transactions_;
    std::vector<LineChange> lines_;
};

}  // namespace card

#endif
