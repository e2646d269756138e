// The card slot as the platform sees it: a device that answers register reads
// and writes at offsets of its memory window and drives an interrupt line.
// The platform knows a card only through this interface.
#ifndef HANDHELD_SLOT_H
#define HANDHELD_SLOT_H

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
    // Runs `action` from outside every handheld thread once the clock reaches
    // `when` (hardware timing: frame periods and the like).
    virtual EventId ScheduleAt(Micros when, std::function<void()> action) = 0;
    virtual void CancelScheduled(EventId id) = 0;
    virtual void SetInterruptLine(bool asserted) = 0;

protected:
    ~SlotBus() = default;
};

// What a card implements. Offsets are byte offsets into card memory; every
// call is one 16-bit bus cycle.
class SlotDevice {
public:
    virtual ~SlotDevice() = default;
    virtual std::uint16_t ReadRegister(std::uint32_t offset) = 0;
    virtual void WriteRegister(std::uint32_t offset, std::uint16_t value) = 0;
    // The card's configuration-table entry as Card Services parses it.
    virtual std::vector<std::uint8_t> ConfigurationEntry() const { return {}; }
    virtual void Inserted(SlotBus& bus) = 0;
    virtual void Removed() = 0;
};

}  // namespace handheld

#endif
