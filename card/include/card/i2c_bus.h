// A two-wire bus seen at line level. The host drives the clock and either
// drives the data line or releases it; devices pull the data line low to
// acknowledge and to send bits. The bus watches each change of the lines and
// recognises start and stop conditions, bits and acknowledge clocks.
#ifndef CARD_I2C_BUS_H
#define CARD_I2C_BUS_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "card/trace.h"

namespace card {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // Whether the device answers this address byte (direction in bit 0).
    virtual bool Answers(std::uint8_t address_byte) const = 0;
    // A transaction addressed to the device has begun.
    virtual void Begin(bool read) = 0;
    // A byte from the host; returns whether the device acknowledges it.
    virtual bool Receive(std::uint8_t byte) = 0;
    // The next byte the device sends.
    virtual std::uint8_t Send() = 0;
    // Whether the device sends another byte after the host acknowledged one.
    virtual bool SendsMore() const { return false; }
    // The transaction has ended (stop or repeated start).
    virtual void End() {}
};

class I2cBus {
public:
    void Attach(I2cDevice& device) { devices_.push_back(&device); }

    // The host's lines after a write of the line register: clock level and
    // data level, the data line released when `sda_released`.
    void SetHostLines(bool scl, bool sda_high, bool sda_released, Micros time, std::uint64_t bus_ns);

    bool scl() const { return host_scl_ && !held_scl_; }
    // The level of the data line: low when anyone pulls it low.
    bool sda() const { return host_sda_ && device_sda_ && !held_sda_; }

    // Completed transactions go here.
    std::function<void(const I2cTransaction&)> on_transaction;
    // Each address byte goes here as it completes (the read bit in bit 0),
    // once the device that answers it, if any, has been chosen.
    std::function<void(std::uint8_t address)> on_address;

    // Returns to the idle state of a bus whose pull-ups hold both lines high.
    void Reset();

    // ---- Faults a test or a scenario injects ---------------------------------------
    // Each costs nothing while unset: the bus looks at them only when one is.
    // The device at this address byte (either direction: bit 0 is ignored)
    // does not acknowledge its address the next `count` times (every time
    // when negative): nobody answers, as if it were not on the bus.
    void NakAddress(std::uint8_t address_byte, int count);
    // A line held low by a fault on the card (a shorted pull-up, a device
    // stuck mid-bit): whatever the host drives, the bus sees it low.
    enum class Line { kScl, kSda };
    void HoldLow(Line line);
    void ClearFaults();
    // What is set, one line each ("nak 0xC0 (2 more)", "hold sda low").
    std::vector<std::string> DescribeFaults() const;
    // Told where a fault acted: "0xC0 not acknowledged", "start not seen: sda
    // held low".
    std::function<void(const std::string&)> on_fault;

private:
    enum class Phase {
        kIdle,          // no transaction
        kReceiveBits,   // host sends a byte, MSB first
        kDeviceAck,     // the ninth clock after a byte from the host
        kSendBits,      // the device sends a byte
        kHostAck,       // the ninth clock after a byte from the device
        kIgnore         // nobody answered, or the device has nothing more
    };

    void StartCondition(Micros time, std::uint64_t bus_ns);
    void StopCondition();
    void ClockRose();
    void ClockFell();
    void FinishTransaction(I2cTransaction::End end);
    void DriveNextBit();

    // Whether a fault refuses this address byte now (and counts it).
    bool Refused(std::uint8_t address_byte);
    void Fault(const std::string& what) {
        if (on_fault) on_fault(what);
    }

    std::vector<I2cDevice*> devices_;
    std::map<std::uint8_t, int> refused_;  // address byte & 0xFE: acknowledges still refused (-1: all)
    bool held_scl_ = false;
    bool held_sda_ = false;
    bool host_scl_ = true;
    bool host_sda_ = true;   // high when driven high or released
    bool device_sda_ = true; // false while a device pulls the line low

    Phase phase_ = Phase::kIdle;
    int bits_ = 0;
    std::uint8_t shift_ = 0;
    bool addressing_ = false;
    bool acknowledge_ = false;
    bool ack_clock_seen_ = false;
    bool host_acknowledged_ = false;
    I2cDevice* device_ = nullptr;
    bool open_ = false;
    I2cTransaction current_;
};

}  // namespace card

#endif
