// A device for the card slot that records every bus cycle ("R4", "W0=5") and
// answers a read of offset N with N + 0x100 + phase; it keeps the bus it was
// given while it is in the slot.
#ifndef TESTS_PLATFORM_RECORDING_DEVICE_H
#define TESTS_PLATFORM_RECORDING_DEVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "handheld/slot.h"

namespace platform_test {

class RecordingDevice : public handheld::SlotDevice {
public:
    std::uint16_t ReadRegister(std::uint32_t offset) override {
        cycles.push_back("R" + std::to_string(offset));
        return static_cast<std::uint16_t>(offset + 0x100 + phase);
    }
    void WriteRegister(std::uint32_t offset, std::uint16_t value) override {
        cycles.push_back("W" + std::to_string(offset) + "=" + std::to_string(value));
    }
    void Inserted(handheld::SlotBus& slot_bus) override { bus = &slot_bus; }
    void Removed() override { bus = nullptr; }

    std::vector<std::string> cycles;
    handheld::SlotBus* bus = nullptr;
    int phase = 0;  // a test's card may change it from its own timed events
};

}  // namespace platform_test

#endif
