// The card slot as the platform sees it: a device that answers register reads
// and writes at offsets of its memory window and drives an interrupt line.
// The platform knows a card only through this interface.
#ifndef HANDHELD_SLOT_H
#define HANDHELD_SLOT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "handheld/time.h"

namespace handheld {

// What the handheld offers the device in its slot.
class SlotBus {
public:
    using EventId = std::uint64_t;

    virtual Micros Now() const = 0;
    // The handheld's clock for the bus cycle being served: read once per
    // burst of accesses (in virtual time the clock never moves while a
    // thread runs). Outside a cycle of the bus (a test calling the device
    // itself), the clock now.
    Micros CycleClock() const { return in_cycle_ ? cycle_clock_ : Now(); }
    // Runs `action` from outside every handheld thread once the clock reaches
    // `when` (hardware timing: frame periods and the like).
    virtual EventId ScheduleAt(Micros when, std::function<void()> action) = 0;
    virtual void CancelScheduled(EventId id) = 0;
    virtual void SetInterruptLine(bool asserted) = 0;

protected:
    ~SlotBus() = default;
    // Set by the bus around each call into the device.
    Micros cycle_clock_ = 0;
    bool in_cycle_ = false;
};

// What a card implements. Offsets are byte offsets into card memory; every
// call is one 16-bit bus cycle.
class SlotDevice {
public:
    virtual ~SlotDevice() = default;
    virtual std::uint16_t ReadRegister(std::uint32_t offset) = 0;
    virtual void WriteRegister(std::uint32_t offset, std::uint16_t value) = 0;

    // Reads answered ahead. The words the next `count` reads of `offset`
    // would return, one bus cycle each, provided nothing else reaches the
    // device in between; the bus may then serve some of them itself and
    // report how many with ReadsServed, after which the device stands exactly
    // where those reads, each its own cycle, would have left it (bus time,
    // position, trace). The words stay valid until the device is next called.
    // A device promises this only where the reads change nothing else; by
    // default it never does.
    struct ReadAhead {
        const std::uint16_t* words = nullptr;
        std::size_t count = 0;
    };
    virtual ReadAhead ReadsAhead(std::uint32_t /*offset*/) { return {}; }
    virtual void ReadsServed(std::uint32_t /*offset*/, std::size_t /*count*/) {}
    // The card's configuration-table entry as Card Services parses it.
    virtual std::vector<std::uint8_t> ConfigurationEntry() const { return {}; }
    virtual void Inserted(SlotBus& bus) = 0;
    virtual void Removed() = 0;
};

}  // namespace handheld

#endif
