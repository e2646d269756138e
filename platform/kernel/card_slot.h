// The handheld's card slot: the card in it, the register windows mapped onto
// the card's memory, the card's interrupt line, who hears of a card going in
// or coming out, and every register access of a handheld thread, each one bus
// cycle of the card. The slot is the SlotBus the card sees: its clock and
// timing are the kernel's, its interrupt line the slot's.
//
// Locking. In concurrent execution `bus_mutex_` makes every register access
// one indivisible bus cycle; in serial execution only one thread runs and the
// driving thread touches the card only while none does, so register accesses
// take no lock. The card's own timed events run holding the bus, so that a
// thread woken by one (in concurrent execution) reaches the card only once it
// is done. The card may move its interrupt line from inside a register access:
// the handler and the slot listeners have a lock of their own.
//
// The kernel creates the slot at its construction, before every component
// that maps windows or listens to the slot, so that it outlives them all.
#ifndef HANDHELD_KERNEL_CARD_SLOT_H
#define HANDHELD_KERNEL_CARD_SLOT_H

#include <ceddk.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "handheld/handheld.h"
#include "handheld/slot.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/subsystem.h"

namespace handheld {

class CardSlot final : public Subsystem, private SlotBus {
public:
    explicit CardSlot(Kernel& kernel);
    ~CardSlot() override;
    CardSlot(const CardSlot&) = delete;
    CardSlot& operator=(const CardSlot&) = delete;

    // ---- The card ------------------------------------------------------------------
    // Called from outside every thread; the listeners hear of it afterwards.
    void InsertCard(SlotDevice& device);
    void RemoveCard();
    bool CardPresent() const;
    SlotDevice* Card() const;
    // Told (from outside every thread) after a card went in or came out.
    void AddSlotListener(std::function<void(bool inserted)> listener);
    // Called whenever the card moves its interrupt line.
    void SetInterruptHandler(std::function<void(bool)> handler);

    // ---- Register windows ----------------------------------------------------------
    volatile USHORT* MapWindow(std::uint32_t card_offset, std::uint32_t size);
    void UnmapWindow(volatile USHORT* base);
    // Register windows mapped now, each holding one of the fixed slots.
    std::size_t MappedWindows() const;
    static constexpr std::size_t kWindowSlots = Handheld::kCardWindowSlots;

    // ---- Register access (on the calling thread) -------------------------------------
    // One bus cycle of the calling thread. A read that the open read burst
    // serves costs two compares and a load. It needs no preemption check: a
    // burst is open only between two platform calls of the one running
    // thread, and only a platform call or the idle driving thread can make a
    // thread ready or end the handheld.
    static bool ServedByBurst(volatile USHORT* address, std::uint16_t* value) {
        ReadBurst& burst = handheld_read_burst;
        if (address != burst.address || burst.next == burst.end) return false;
        *value = *burst.next++;
        return true;
    }
    std::uint16_t ReadRegister(SimThread& self, volatile USHORT* address) {
        std::uint16_t value;
        if (ServedByBurst(address, &value)) return value;
        return ReadCycle(self, address);
    }
    // A read the open burst does not serve: one bus cycle of its own.
    std::uint16_t ReadCycle(SimThread& self, volatile USHORT* address);
    void WriteRegister(SimThread& self, volatile USHORT* address, std::uint16_t value);
    // `count` reads of one register, each its own bus cycle, into `buffer`.
    void ReadRegisterBuffer(SimThread& self, volatile USHORT* address, std::uint16_t* buffer,
                            std::size_t count);
    // Ends the calling thread's open read burst (there is one) and tells the
    // card how many of the words it answered ahead were taken.
    void EndReadBurst();

private:
    struct Window {
        std::uintptr_t base = 0;
        std::uint32_t size = 0;
        std::uint32_t card_offset = 0;
    };

    // ---- SlotBus, as the card sees it ----------------------------------------------
    Micros Now() const override;
    EventId ScheduleAt(Micros when, std::function<void()> action) override;
    void CancelScheduled(EventId id) override;
    void SetInterruptLine(bool asserted) override;

    std::vector<std::function<void(bool)>> SlotListeners();

    // A register access starts here: the end of a read-ahead burst, then the
    // preemption point.
    void EnterBusCycle(SimThread& self) {
        if (handheld_read_burst.next != nullptr) EndReadBurst();
        kernel_.PreemptionPoint(self);
    }
    [[gnu::always_inline]] std::uint16_t ReadCycleOnBus(SimThread& self, std::uintptr_t address);
    void WriteCycleOnBus(SimThread& self, std::uintptr_t address, std::uint16_t value);
    void ReadBufferOnBus(SimThread& self, std::uintptr_t address, std::uint16_t* buffer,
                         std::size_t count);
    // Holding the bus: the window of an aligned 16-bit access, or a bus fault.
    [[gnu::always_inline]] const Window& WindowOf(const SimThread& self, const char* access,
                                                  std::uintptr_t address) {
        const Window* window = last_window_;
        if (window != nullptr && address >= window->base && address + 2 <= window->base + window->size &&
            (address & 1) == 0) {
            return *window;
        }
        return LookUpWindow(self, access, address);
    }
    const Window& LookUpWindow(const SimThread& self, const char* access, std::uintptr_t address);
    const Window* FindWindow(std::uintptr_t address, std::uint32_t bytes) const;
    [[noreturn]] void BusFault(const SimThread& self, const char* access, std::uintptr_t address);
    // The bus's clock for the card calls made while it lives.
    struct CycleScope {
        CycleScope(CardSlot& bus, Micros clock) : slot(bus) {
            slot.cycle_clock_ = clock;
            slot.in_cycle_ = true;
        }
        ~CycleScope() { slot.in_cycle_ = false; }
        CycleScope(const CycleScope&) = delete;
        CycleScope& operator=(const CycleScope&) = delete;
        CardSlot& slot;
    };

    Kernel& kernel_;

    mutable std::mutex bus_mutex_;
    SlotDevice* card_ = nullptr;
    std::vector<Window> windows_;
    const Window* last_window_ = nullptr;  // the window of the last access

    // Reserved and inaccessible: a direct dereference of a register address
    // faults at once instead of reading or corrupting host memory.
    void* window_region_ = nullptr;
    std::size_t window_region_size_ = 0;

    mutable std::mutex interrupt_mutex_;
    std::function<void(bool)> interrupt_handler_;
    std::vector<std::function<void(bool)>> slot_listeners_;
};

}  // namespace handheld

#endif
