/*
 * Keeps a record of the card's register accesses, I2C transactions and line changes, and turns it
 * into text or a waveform. Accesses and transactions pass a filter by kind before they are stored
 * and handed to a callback. Text merges these two by bus time, while WriteVcd works from the line
 * changes alone. Both exports leave the record as it is, so they can be repeated until Clear
 * empties it.
 */
#include "card/trace.h"

#include "card/registers.h"

#include <algorithm>
#include <cstdio>

namespace card {

namespace {

// The fraction is zero-padded to three digits, so 20005 microseconds becomes "20.005" and not
// "20.5".
std::string Milliseconds(Micros time) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(time / 1000),
                  static_cast<unsigned long long>(time % 1000));
    return text;
}

std::string HexByte(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

}  // namespace

void Trace::Clear() {
    cycles_.clear();
    transactions_.clear();
    lines_.clear();
}

void Trace::AddCycle(const BusCycle& cycle, bool data_port) {
    // Each access answers to one switch only: data port accesses to kinds_.data_port, the others
    // to kinds_.cycles. A rejected one reaches neither the record nor the callback.
    if (data_port ? !kinds_.data_port : !kinds_.cycles) return;
    cycles_.push_back(cycle);
    if (on_cycle) on_cycle(cycle);
}

void Trace::AddTransaction(const I2cTransaction& transaction) {
    if (!kinds_.transactions) return;
    transactions_.push_back(transaction);
    if (on_transaction) on_transaction(transaction);
}

std::string Trace::Describe(const I2cTransaction& transaction) {
    std::string text = transaction.read() ? "R " : "W ";
    text += HexByte(transaction.address);
    if (transaction.read()) text += " ->";
    for (std::uint8_t byte : transaction.data) text += " " + HexByte(byte);
    if (!transaction.acknowledged) text += " (no answer)";
    return text;
}

std::string Trace::Text() const {
    struct Line {
        std::uint64_t bus_ns;
        std::string text;
    };
    std::vector<Line> lines;
    for (const BusCycle& cycle : cycles_) {
        char value[8];
        std::snprintf(value, sizeof value, "%04X", cycle.value);
        lines.push_back({cycle.bus_ns, Milliseconds(cycle.time) + (cycle.write ? " W " : " R ") +
                                           RegisterName(cycle.offset) + " " + value});
    }
    for (const I2cTransaction& transaction : transactions_) {
        lines.push_back({transaction.bus_ns, Milliseconds(transaction.time) + " i2c " + Describe(transaction)});
    }
    // Cycles were added first and the sort is stable, so at equal bus_ns a cycle stands before a
    // transaction, and each kind keeps its recorded order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.bus_ns < b.bus_ns; });
    std::string text;
    for (const Line& line : lines) text += line.text + "\n";
    return text;
}

void Trace::WriteVcd(std::ostream& out) const {
    // Indexed by bit number in the control byte; the digit of that bit is also the signal's VCD
    // identifier.
    static const char* const kControlNames[8] = {"line0", "line1", "line2", "tuner_audio",
                                                 "mute", "host_read", "flash_select", "capture"};
    out << "$timescale 1 ns $end\n$scope module card $end\n";
    out << "$var wire 1 s scl $end\n$var wire 1 d sda $end\n";
    for (int bit = 0; bit < 8; ++bit) {
        out << "$var wire 1 " << static_cast<char>('0' + bit) << " " << kControlNames[bit] << " $end\n";
    }
    out << "$upscope $end\n$enddefinitions $end\n";
    LineChange state;  // a card at power-on: both bus lines pulled up, control low
    out << "#0\n$dumpvars\n" << state.scl << "s\n" << state.sda << "d\n";
    // These literal zeros must agree with the control value of a default LineChange, since later
    // changes are written only as differences from it.
    for (int bit = 0; bit < 8; ++bit) out << "0" << static_cast<char>('0' + bit) << "\n";
    out << "$end\n";
    std::uint64_t last_time = 0;  // "#0" is written above
    for (const LineChange& change : lines_) {
        // VCD time may not run backwards, so a change stamped earlier than the last one written is
        // moved up to that time.
        std::uint64_t time = std::max(change.bus_ns, last_time);
        std::string values;
        if (change.scl != state.scl) values += std::string(1, change.scl ? '1' : '0') + "s\n";
        if (change.sda != state.sda) values += std::string(1, change.sda ? '1' : '0') + "d\n";
        for (int bit = 0; bit < 8; ++bit) {
            bool now = (change.control >> bit) & 1;
            if (now != (((state.control >> bit) & 1) != 0)) {
                // Value first, then identifier: bit 3 going high is written as "13".
                values += std::string(1, now ? '1' : '0') + static_cast<char>('0' + bit) + "\n";
            }
        }
        if (values.empty()) continue;
        // Changes at the same time share one time mark.
        if (time != last_time) out << "#" << time << "\n";
        out << values;
        state = change;
        last_time = time;
    }
    // A closing mark one cycle later gives the last values a visible width.
    out << "#" << last_time + kCycleNanoseconds << "\n";
}

}  // namespace card
