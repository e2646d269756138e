/*
 * Reserves a block of inaccessible addresses, hands out pieces of it as register windows, and
 * turns each access of a handheld thread into a call on the inserted card. An access first ends
 * any open read burst and passes the preemption point, then finds its window, sets the bus clock
 * and calls the card. In serial execution register accesses take no lock; otherwise bus_mutex_ is
 * held from the window lookup to the end. Interrupt handler and slot listeners are copied under a
 * second mutex and called with that one released.
 */
#include "platform/kernel/card_slot.h"

#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <utility>

namespace handheld {

namespace {

// Also the largest size MapWindow grants, so neighbouring windows cannot overlap: slot 1 ends at
// region + 8192 at the latest, where slot 2 begins.
constexpr std::size_t kWindowStride = 4096;  // one page per mapped window

}  // namespace

CardSlot::CardSlot(Kernel& kernel) : kernel_(kernel) {
    window_region_size_ = kWindowStride * kWindowSlots;
    window_region_ = mmap(nullptr, window_region_size_, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (window_region_ == MAP_FAILED) Fatal("cannot reserve the card window region");
    const auto start = reinterpret_cast<std::uintptr_t>(window_region_);
    const std::uintptr_t end = start + window_region_size_;
    kernel_.AddMemoryOwner([start, end](std::uintptr_t address) { return address >= start && address < end; });
}

CardSlot::~CardSlot() { munmap(window_region_, window_region_size_); }

// ---- SlotBus ----------------------------------------------------------------------

Micros CardSlot::Now() const { return kernel_.Now(); }

// The card's timing runs holding the bus, so that a thread woken by it (in
// concurrent execution) reaches the card only once it is done.
CardSlot::EventId CardSlot::ScheduleAt(Micros when, std::function<void()> action) {
    return kernel_.ScheduleEvent(when, [this, action = std::move(action)] {
        std::lock_guard<std::mutex> bus(bus_mutex_);
        // Must not call Card, CardPresent or MapWindow: they lock bus_mutex_, already held here,
        // and a std::mutex cannot be locked twice by one thread.
        action();
    });
}

void CardSlot::CancelScheduled(EventId id) { kernel_.CancelScheduled(id); }

// ---- The card ------------------------------------------------------------------------

void CardSlot::InsertCard(SlotDevice& device) {
    {
        // Only the pointer changes under the lock. Inserted and the listeners run after its
        // release, so they may call CardPresent or MapWindow, which lock it again.
        std::lock_guard<std::mutex> guard(bus_mutex_);
        if (card_ != nullptr) Fatal("a card is inserted into an occupied slot");
        card_ = &device;
    }
    device.Inserted(*this);
    for (const auto& listener : SlotListeners()) listener(true);
}

// Returns a copy, so that a listener may add another one while it is being called; the new one
// first hears of the next insertion or removal.
std::vector<std::function<void(bool)>> CardSlot::SlotListeners() {
    std::lock_guard<std::mutex> guard(interrupt_mutex_);
    return slot_listeners_;
}

void CardSlot::AddSlotListener(std::function<void(bool inserted)> listener) {
    std::lock_guard<std::mutex> guard(interrupt_mutex_);
    slot_listeners_.push_back(std::move(listener));
}

void CardSlot::RemoveCard() {
    SlotDevice* removed;
    {
        std::lock_guard<std::mutex> guard(bus_mutex_);
        // Emptied before anyone is told, so the listeners already find no card. A second removal
        // gets null here and tells nobody. Mapped windows stay mapped and keep their slots until
        // UnmapWindow.
        removed = std::exchange(card_, nullptr);
    }
    if (removed != nullptr) {
        removed->Removed();
        for (const auto& listener : SlotListeners()) listener(false);
    }
}

bool CardSlot::CardPresent() const {
    std::lock_guard<std::mutex> guard(bus_mutex_);
    return card_ != nullptr;
}

SlotDevice* CardSlot::Card() const {
    std::lock_guard<std::mutex> guard(bus_mutex_);
    return card_;
}

// Needs no card in the slot. The result serves only as a key for the register access methods,
// since the memory behind it cannot be read. Null means a size of zero, a size above one page, or
// no free slot.
volatile USHORT* CardSlot::MapWindow(std::uint32_t card_offset, std::uint32_t size) {
    if (size == 0 || size > kWindowStride) return nullptr;
    std::lock_guard<std::mutex> guard(bus_mutex_);
    // The lowest slot no mapped window holds: an unmapped window gives its
    // slot back, so mappings never run out however often a card comes and goes.
    auto region = reinterpret_cast<std::uintptr_t>(window_region_);
    for (std::size_t slot = 0; slot < kWindowSlots; ++slot) {
        // With slots 0 and 2 held, slot 1 is chosen and the base is region + 4096.
        std::uintptr_t base = region + kWindowStride * slot;
        bool taken = std::any_of(windows_.begin(), windows_.end(), [&](const Window& w) { return w.base == base; });
        if (taken) continue;
        windows_.push_back(Window{base, size, card_offset});
        last_window_ = nullptr;  // the vector may have moved
        return reinterpret_cast<volatile USHORT*>(base);
    }
    return nullptr;
}

std::size_t CardSlot::MappedWindows() const {
    std::lock_guard<std::mutex> guard(bus_mutex_);
    return windows_.size();
}

// Takes the exact address MapWindow returned; one further inside a window matches nothing and
// leaves everything mapped.
void CardSlot::UnmapWindow(volatile USHORT* base) {
    std::lock_guard<std::mutex> guard(bus_mutex_);
    auto address = reinterpret_cast<std::uintptr_t>(base);
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const Window& w) { return w.base == address; }),
                   windows_.end());
    // Erasing shifts the later windows down, so the remembered pointer could now mean another
    // window or none.
    last_window_ = nullptr;
}

const CardSlot::Window* CardSlot::FindWindow(std::uintptr_t address, std::uint32_t bytes) const {
    for (const Window& window : windows_) {
        // The whole access has to fit: in a window of 6 bytes, 2 bytes at distance 4 pass and at
        // distance 5 do not.
        if (address >= window.base && address + bytes <= window.base + window.size) return &window;
    }
    return nullptr;
}

void CardSlot::BusFault(const SimThread& self, const char* access, std::uintptr_t address) {
    Fatal(std::string("bus fault: thread '") + self.name + "' " + access + " " + Hex(address) +
          ", which lies in no mapped card window");
}

// The slow path of WindowOf, taken when the last window does not serve. BusFault never returns, so
// only a window that passed both checks is remembered.
const CardSlot::Window& CardSlot::LookUpWindow(const SimThread& self, const char* access, std::uintptr_t address) {
    const Window* window = FindWindow(address, 2);
    if (window == nullptr || (address & 1) != 0) BusFault(self, access, address);
    last_window_ = window;
    return *window;
}

void CardSlot::EndReadBurst() {
    // Taken out first, so that even the early return below leaves no old burst for ServedByBurst
    // to answer from.
    ReadBurst burst = std::exchange(handheld_read_burst, ReadBurst{});
    // A handheld going away may have outlived its card; the count no longer matters.
    if (kernel_.Terminating() || card_ == nullptr) return;
    // At the clock of the burst: nothing has moved it since.
    CycleScope cycle(*this, cycle_clock_);
    // `next` is one past the last word handed out. If 8 words were told ahead and the opening read
    // was followed by 3 served ones, the card hears 4.
    card_->ReadsServed(burst.card_offset, static_cast<std::size_t>(burst.next - burst.first));
}

inline std::uint16_t CardSlot::ReadCycleOnBus(SimThread& self, std::uintptr_t address) {
    // Looked up before the card is checked, so an unmapped address faults even when the slot is
    // empty. Writes and buffer reads keep the same order.
    const Window& window = WindowOf(self, "reads", address);
    // A window whose card has gone reads as a floating bus.
    if (card_ == nullptr) return 0xFFFF;
    const std::uint32_t offset = window.card_offset + static_cast<std::uint32_t>(address - window.base);
    CycleScope cycle(*this, kernel_.BusClock(self));
    if (kernel_.Serial()) {
        // Nothing else reaches the card until this thread's next access or
        // platform call, so the words the card can tell ahead are served here.
        SlotDevice::ReadAhead ahead = card_->ReadsAhead(offset);
        if (ahead.count > 0) {
            // The first word is returned here, so the burst starts at the second. It points into
            // the card's own words, which must stay readable until EndReadBurst. With one word
            // ahead it opens exhausted, and the next access just reports that word.
            handheld_read_burst = ReadBurst{.address = reinterpret_cast<volatile USHORT*>(address),
                                          .next = ahead.words + 1,
                                          .end = ahead.words + ahead.count,
                                          .first = ahead.words,
                                          .card_offset = offset};
            return ahead.words[0];
        }
    }
    return card_->ReadRegister(offset);
}

std::uint16_t CardSlot::ReadCycle(SimThread& self, volatile USHORT* address) {
    // Comes before the window lookup, because other threads may run at the preemption point and
    // change windows or card.
    EnterBusCycle(self);
    auto value = reinterpret_cast<std::uintptr_t>(address);
    if (kernel_.Serial()) return ReadCycleOnBus(self, value);
    std::lock_guard<std::mutex> guard(bus_mutex_);
    return ReadCycleOnBus(self, value);
}

void CardSlot::WriteRegister(SimThread& self, volatile USHORT* address, std::uint16_t data) {
    // Ends a burst even on the same register, so the card learns how many words were read before
    // it sees the write.
    EnterBusCycle(self);
    auto value = reinterpret_cast<std::uintptr_t>(address);
    if (kernel_.Serial()) return WriteCycleOnBus(self, value, data);
    std::lock_guard<std::mutex> guard(bus_mutex_);
    WriteCycleOnBus(self, value, data);
}

void CardSlot::WriteCycleOnBus(SimThread& self, std::uintptr_t address, std::uint16_t data) {
    const Window& window = WindowOf(self, "writes", address);
    if (card_ == nullptr) return;
    CycleScope cycle(*this, kernel_.BusClock(self));
    card_->WriteRegister(window.card_offset + static_cast<std::uint32_t>(address - window.base), data);
}

void CardSlot::ReadRegisterBuffer(SimThread& self, volatile USHORT* address, std::uint16_t* buffer,
                                std::size_t count) {
    // No bus cycle at all: an open burst stays open and no preemption point is passed.
    if (count == 0) return;
    EnterBusCycle(self);
    auto value = reinterpret_cast<std::uintptr_t>(address);
    if (kernel_.Serial()) return ReadBufferOnBus(self, value, buffer, count);
    std::lock_guard<std::mutex> guard(bus_mutex_);
    ReadBufferOnBus(self, value, buffer, count);
}

void CardSlot::ReadBufferOnBus(SimThread& self, std::uintptr_t address, std::uint16_t* buffer,
                             std::size_t count) {
    const Window& window = WindowOf(self, "reads", address);
    if (card_ == nullptr) {
        std::fill(buffer, buffer + count, static_cast<std::uint16_t>(0xFFFF));
        return;
    }
    // Worked out once and kept by value: a thread that runs during the loop may map or unmap
    // windows, after which `window` must not be used.
    const std::uint32_t offset = window.card_offset + static_cast<std::uint32_t>(address - window.base);
    CycleScope cycle(*this, kernel_.BusClock(self));
    std::size_t done = 0;
    while (done < count) {
        SlotDevice::ReadAhead ahead = card_->ReadsAhead(offset);
        if (ahead.count > 0) {
            const std::size_t taken = std::min(ahead.count, count - done);
            std::copy(ahead.words, ahead.words + taken, buffer + done);
            // Reported at once instead of leaving a burst open, so the card can move on before it
            // is asked again. For 10 words with 8 ahead, this round takes 8 and the next at most
            // 2.
            card_->ReadsServed(offset, taken);
            done += taken;
            continue;
        }
        buffer[done++] = card_->ReadRegister(offset);
        // Each word is its own bus cycle: a card that woke a thread of higher
        // priority with it gives way before the next word, as word by word.
        if (done < count && kernel_.Serial() && kernel_.PreemptionDue()) {
            kernel_.Attend(self);
            // The card may have been removed while other threads ran; words already read are kept
            // and the rest read as a floating bus.
            if (card_ == nullptr) {
                std::fill(buffer + done, buffer + count, static_cast<std::uint16_t>(0xFFFF));
                return;
            }
            cycle_clock_ = kernel_.BusClock(self);
            in_cycle_ = true;  // the thread that ran meanwhile ended its own cycles
        }
    }
}

void CardSlot::SetInterruptHandler(std::function<void(bool)> handler) {
    std::lock_guard<std::mutex> guard(interrupt_mutex_);
    interrupt_handler_ = std::move(handler);
}

void CardSlot::SetInterruptLine(bool asserted) {
    std::function<void(bool)> handler;
    {
        std::lock_guard<std::mutex> guard(interrupt_mutex_);
        // Copied so the handler runs without interrupt_mutex_ and may replace itself. The card can
        // get here from inside a register access, so in concurrent execution the handler may run
        // with bus_mutex_ held.
        handler = interrupt_handler_;
    }
    if (handler) handler(asserted);
}

}  // namespace handheld
