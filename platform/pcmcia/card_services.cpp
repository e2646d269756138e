/*
 * Implements the PC Card side of a simulated handheld: a subsystem that turns slot changes and
 * card interrupts into calls to registered clients, and the pcmcia.dll functions through which
 * programs reach it. Each exported function opens with a Call, checks its arguments, works on the
 * shared client and window maps under one mutex, then logs the call if recording is on. Callbacks
 * and interrupt handlers run on two threads started by the constructor: Queue feeds the first
 * through a deque, and the slot's interrupt handler wakes the second. The mutex is not recursive,
 * so it is released before Queue, KnownClient or a client's code is called.
 */
#include "platform/pcmcia/card_services.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/card_slot.h"
#include "platform/kernel/modules.h"

namespace handheld {

namespace {

// Turns a record into upper-case hex for the call log, two digits a byte: the bytes 05 and A0
// become "05A0". A null record gives "null", while a size of 0 with a real pointer gives an empty
// text.
std::string Bytes(const void* record, std::size_t size) {
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(record);
    // Two digits and the terminating zero need three characters, so one byte's text fits.
    char hex[4];
    for (std::size_t i = 0; record != nullptr && i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        text += hex;
    }
    return record == nullptr ? "null" : text;
}

// Gives the socket and function numbers as "0/0" for the handheld's one socket.
std::string Socket(CARD_SOCKET_HANDLE socket) {
    return std::to_string(socket.uSocket) + "/" + std::to_string(socket.uFunction);
}

}  // namespace

// The order matters: the slot is fetched first, and both wake-up events exist before the callbacks
// and threads that use them. From the moment the listeners are set, the slot may call in from
// outside the handheld's threads.
CardServices::CardServices(Kernel& owner) : kernel(owner), slot(owner.Get<CardSlot>()) {
    events_ready = kernel.CreateEvent(false, false);
    interrupt_ready = kernel.CreateEvent(false, false);
    card_present = slot.CardPresent();
    // Only the rising side of the interrupt counts. The handler does no more than wake
    // InterruptLoop, so client interrupt routines run on that thread and not in the slot's caller.
    slot.SetInterruptHandler([this](bool asserted) {
        if (asserted) kernel.SetEventState(nullptr, *interrupt_ready, EVENT_SET);
    });
    // The event returned by CardRemoved is dropped here; whoever needs to wait for the delivery
    // finds it in removal_delivered.
    slot.AddSlotListener([this](bool inserted) {
        if (inserted) {
            CardInserted();
        } else {
            CardRemoved();
        }
    });
    // Neither loop returns by itself. The return after each call just gives the lambda the DWORD
    // result of a thread function.
    kernel.CreateThread("Card Services", kEventPriority, [this] { EventLoop(); return DWORD{0}; }, false);
    kernel.CreateThread("Card Services interrupt", kInterruptPriority, [this] { InterruptLoop(); return DWORD{0}; },
                        false);
}

// Appends under the mutex and wakes EventLoop after releasing it, so the caller must not hold the
// mutex. Events come out in the order they went in, across all clients.
void CardServices::Queue(std::uintptr_t client, CARD_EVENT code, std::shared_ptr<EventObject> done) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(Event{client, code, std::move(done)});
    }
    // The slot calls in from outside every simulated thread, and a thread may belong to another
    // kernel. In both cases null is passed as the setter instead of a thread that this kernel does
    // not own.
    SimThread* self = Kernel::CurrentOrNull();
    kernel.SetEventState(self != nullptr && self->kernel == &kernel ? self : nullptr, *events_ready, EVENT_SET);
}

// Delivers the queued events one at a time. The inner loop runs until the deque is empty, so
// several events queued before the thread gets to run need only one wake-up.
void CardServices::EventLoop() {
    SimThread& self = Kernel::Current("Card Services");
    for (;;) {
        kernel.Wait(self, events_ready, INFINITE);
        for (;;) {
            Event event;
            Client client;
            bool deliver = false;
            {
                std::lock_guard<std::mutex> guard(mutex);
                // The break leaves the inner loop and drops the guard with it, so the thread never
                // waits for the next wake-up while holding the mutex.
                if (events.empty()) break;
                event = events.front();
                events.pop_front();
                // The client is looked up at delivery, not when the event was queued. One that has
                // deregistered in between is not found, and its event is passed over.
                auto it = clients.find(event.client);
                if (it != clients.end()) {
                    client = it->second;
                    // A zero event mask mutes the client; with any other mask the event is
                    // delivered. The copy taken above lets the callback run without the mutex, so
                    // it may call back into functions such as CardSetEventMask or
                    // CardDeregisterClient without deadlock.
                    deliver = client.callback != nullptr && (client.parameters.fEventMask != 0);
                }
            }
            if (deliver) {
                // The client gets back the uClientData it registered with, which lets one callback
                // serve several registrations.
                CARD_EVENT_PARMS parameters{client.parameters.uClientData, 0, 0};
                if (kernel.Recording()) kernel.LogCall(&self, "client event", Hex(event.code), "");
                client.callback(event.code, socket, &parameters);
            }
            // Set even when nothing was delivered, because the client was gone or muted; otherwise
            // a waiter on CardRemoved's event would hang.
            if (event.done) kernel.SetEventState(&self, *event.done, EVENT_SET);
        }
    }
}

// Calls each registered interrupt routine once per wake-up, in order of client handle, since the
// map is sorted by it.
void CardServices::InterruptLoop() {
    SimThread& self = Kernel::Current("Card Services interrupt");
    for (;;) {
        kernel.Wait(self, interrupt_ready, INFINITE);
        std::vector<std::pair<CARD_ISR, ULONG_PTR>> handlers;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // A wake-up that arrives once the card is marked absent is discarded, so no routine is
            // started for a card that has gone.
            if (!card_present) continue;
            for (const auto& [handle, client] : clients) {
                if (client.isr != nullptr) handlers.emplace_back(client.isr, client.isr_context);
            }
        }
        // Runs on the copied list with the mutex free, so a routine may call Card Services, even
        // to release its own interrupt.
        for (auto [isr, context] : handlers) isr(context);
    }
}

// The flag is set and the client list is read under one lock. When a card goes in, a client
// registered earlier is in the list, and a later one sees card_present in CardRegisterClient and
// queues its own insertion event, so neither misses it nor hears of it twice.
void CardServices::CardInserted() {
    // The handles are copied out because Queue takes the mutex itself.
    std::vector<std::uintptr_t> targets;
    {
        std::lock_guard<std::mutex> guard(mutex);
        card_present = true;
        for (const auto& [handle, client] : clients) targets.push_back(handle);
    }
    for (std::uintptr_t client : targets) Queue(client, CE_CARD_INSERTION, nullptr);
}

// Marks the card absent at once, then tells the clients on the event thread. The caller can wait
// on the returned event until the last of them has been dealt with.
std::shared_ptr<EventObject> CardServices::CardRemoved() {
    std::vector<std::uintptr_t> targets;
    {
        std::lock_guard<std::mutex> guard(mutex);
        card_present = false;
        for (const auto& [handle, client] : clients) targets.push_back(handle);
    }
    auto done = kernel.CreateEvent(true, false);
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Stored before the first removal event is queued, so a client hearing of the removal
        // already finds this event here and not that of an earlier one.
        removal_delivered = done;
    }
    // With no clients there is no last event to carry the signal, so it is set here; a waiter
    // would otherwise never wake.
    if (targets.empty()) {
        kernel.SetEventState(nullptr, *done, EVENT_SET);
        return done;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Only the last event carries done. As one thread delivers in queue order, its completion
        // means the others are finished too: with clients 0x5000, 0x5004 and 0x5008, just the
        // event for 0x5008 carries it.
        Queue(targets[i], CE_CARD_REMOVAL, i + 1 == targets.size() ? done : nullptr);
    }
    return done;
}

// Removes the client and the windows it owns under one lock. Its interrupt routine and configured
// flag go with the client record; events still queued for it stay and are passed over by
// EventLoop.
bool CardServices::Deregister(std::uintptr_t client) {
    // Mapped addresses are gathered here and unmapped after the lock ends, so the mutex is not
    // held across a call into the slot. Windows that were requested but not mapped have nothing to
    // undo.
    std::vector<volatile USHORT*> unmap;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (clients.erase(client) == 0) return false;
        for (auto it = windows.begin(); it != windows.end();) {
            if (it->second.client == client) {
                if (it->second.mapped != nullptr) unmap.push_back(it->second.mapped);
                // erase returns the next entry, so the iterator moves on either here or in the
                // other branch, never both.
                it = windows.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (volatile USHORT* base : unmap) slot.UnmapWindow(base);
    return true;
}

std::size_t CardServices::ClientCount() {
    std::lock_guard<std::mutex> guard(mutex);
    return clients.size();
}

// Get creates Card Services if nothing has used it yet, so even this query can start its two
// threads.
std::size_t Handheld::CardServicesClients() { return kernel().Get<CardServices>().ClientCount(); }

}  // namespace handheld

// ---- pcmcia.dll -------------------------------------------------------------------------

namespace {

using handheld::CardServices;
using handheld::Kernel;
using handheld::SimThread;

// The common opening of the exported functions: finds the calling thread and its kernel's Card
// Services. The member order is binding, because services is initialised through self.
struct Call {
    SimThread& self;
    CardServices& services;
    explicit Call(const char* function)
        : self(handheld::Begin(function)), services(self.kernel->Get<CardServices>()) {}
    // Asks the kernel whether this call is to fail by injection, and if so with which error.
    // Functions that do not ask cannot be made to fail this way.
    bool Fails(const char* function, DWORD* error) { return self.kernel->TakeFailure(function, error); }
    void Log(const char* function, const std::string& arguments, const std::string& result) {
        self.kernel->LogCall(&self, function, arguments, result);
    }
    // Tested before Log so that the argument texts are built only when they are wanted.
    bool Recording() const { return self.kernel->Recording(); }
};

std::string HandleText(HANDLE handle) { return handheld::Hex(reinterpret_cast<uintptr_t>(handle)); }
std::string StatusText(STATUS status) { return handheld::Hex(status); }

// Reports through the handle and the thread's last error: a null handle with an error code, or a
// new handle with 0. The register parameters are copied, so the caller's record is not needed
// afterwards.
CARD_CLIENT_HANDLE CardRegisterClient(CLIENT_CALLBACK callback, PCARD_REGISTER_PARMS parameters) {
    Call call("CardRegisterClient");
    DWORD error = 0;
    CARD_CLIENT_HANDLE handle = nullptr;
    if (call.Fails("CardRegisterClient", &error)) {
        call.self.last_error = error;
    } else if (callback == nullptr || parameters == nullptr) {
        call.self.last_error = CERR_BAD_ARGS;
    } else {
        std::uintptr_t value;
        bool present;
        {
            std::lock_guard<std::mutex> guard(call.services.mutex);
            // Clients and windows draw from the same counter, starting at 0x5000 and rising by 4.
            // If the first client gets 0x5000 and then asks for a window, the window is 0x5004, so
            // the two kinds of handle do not collide.
            value = call.services.next_handle;
            call.services.next_handle += 4;
            call.services.clients[value] = CardServices::Client{callback, *parameters};
            // Read under the lock that adds the client; CardInserted relies on this to give each
            // client one insertion event.
            present = call.services.card_present;
        }
        handle = reinterpret_cast<CARD_CLIENT_HANDLE>(value);
        call.self.last_error = 0;
        // Logged before the events are queued, so the registration is recorded ahead of the
        // callbacks it causes.
        if (call.Recording()) {
            call.Log("CardRegisterClient", handheld::Bytes(parameters, sizeof *parameters), HandleText(handle));
        }
        // The client hears of the card already in its socket, then that its
        // registration is complete, on Card Services' thread.
        if (present) call.services.Queue(value, CE_CARD_INSERTION, nullptr);
        call.services.Queue(value, CE_REGISTRATION_COMPLETE, nullptr);
        return handle;
    }
    if (call.Recording()) {
        call.Log("CardRegisterClient", handheld::Bytes(parameters, parameters ? sizeof *parameters : 0),
                 HandleText(handle));
    }
    return handle;
}

STATUS CardDeregisterClient(CARD_CLIENT_HANDLE client) {
    Call call("CardDeregisterClient");
    DWORD error = 0;
    STATUS status = CERR_SUCCESS;
    // An injected failure skips Deregister, so the client stays registered and keeps its windows.
    if (call.Fails("CardDeregisterClient", &error)) {
        status = error;
    } else if (!call.services.Deregister(reinterpret_cast<std::uintptr_t>(client))) {
        status = CERR_BAD_HANDLE;
    }
    if (call.Recording()) call.Log("CardDeregisterClient", HandleText(client), StatusText(status));
    return status;
}

// Takes the mutex itself, so call it before locking. A null handle is unknown, as handles start at
// 0x5000.
bool KnownClient(CardServices& services, CARD_CLIENT_HANDLE client) {
    std::lock_guard<std::mutex> guard(services.mutex);
    return services.clients.count(reinterpret_cast<std::uintptr_t>(client)) != 0;
}

// The raw tuple walk: this socket's CIS is known only as its parsed entry.
STATUS CardGetFirstTuple(PCARD_TUPLE_PARMS parameters) {
    Call call("CardGetFirstTuple");
    if (call.Recording()) {
        call.Log("CardGetFirstTuple", handheld::Bytes(parameters, parameters ? sizeof *parameters : 0), "0x23");
    }
    return 0x23;  // no more items
}

// Gives the same answer as CardGetFirstTuple whatever the parameters hold, so a walk ends at its
// first step. The record is only logged.
STATUS CardGetNextTuple(PCARD_TUPLE_PARMS parameters) {
    Call call("CardGetNextTuple");
    if (call.Recording()) {
        call.Log("CardGetNextTuple", handheld::Bytes(parameters, parameters ? sizeof *parameters : 0), "0x23");
    }
    return 0x23;
}

STATUS CardGetTupleData(PCARD_TUPLE_PARMS parameters) {
    Call call("CardGetTupleData");
    if (call.Recording()) {
        call.Log("CardGetTupleData", handheld::Bytes(parameters, parameters ? sizeof *parameters : 0), "0x23");
    }
    return 0x23;
}

// Copies the card's parsed configuration entry into the caller's buffer, which must hold
// PARSED_CFTABLE_SIZE bytes. On entry itemCount tells how many items fit, and on success it
// becomes 1; on failure it is left alone.
STATUS CardGetParsedTuple(CARD_SOCKET_HANDLE socket, UCHAR desiredTuple, PVOID buffer, PUINT itemCount) {
    Call call("CardGetParsedTuple");
    DWORD error = 0;
    STATUS status = CERR_SUCCESS;
    if (call.Fails("CardGetParsedTuple", &error)) {
        status = error;
    } else if (buffer == nullptr || itemCount == nullptr || *itemCount < 1) {
        status = CERR_BAD_ARGS;
    } else if (desiredTuple != CISTPL_CFTABLE_ENTRY) {
        status = 0x23;
    } else {
        handheld::SlotDevice* card = call.services.slot.Card();
        std::vector<std::uint8_t> entry = card != nullptr ? card->ConfigurationEntry() : std::vector<std::uint8_t>{};
        if (card == nullptr) {
            status = CERR_NO_CARD;
        } else {
            // Pads a short entry with zeros and cuts a long one, so the copy reads exactly the
            // bytes that exist.
            entry.resize(PARSED_CFTABLE_SIZE, 0);
            std::memcpy(buffer, entry.data(), PARSED_CFTABLE_SIZE);
            *itemCount = 1;
        }
    }
    if (call.Recording()) {
        call.Log("CardGetParsedTuple", handheld::Socket(socket) + ", " + handheld::Hex(desiredTuple), StatusText(status));
    }
    return status;
}

// The answer rests on the client handle alone: a registered client succeeds. No state changes, and
// the socket is only logged.
STATUS CardRequestExclusive(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket) {
    Call call("CardRequestExclusive");
    STATUS status = KnownClient(call.services, client) ? CERR_SUCCESS : CERR_BAD_HANDLE;
    if (call.Recording()) {
        call.Log("CardRequestExclusive", HandleText(client) + ", " + handheld::Socket(socket), StatusText(status));
    }
    return status;
}

STATUS CardReleaseExclusive(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket) {
    Call call("CardReleaseExclusive");
    STATUS status = KnownClient(call.services, client) ? CERR_SUCCESS : CERR_BAD_HANDLE;
    if (call.Recording()) {
        call.Log("CardReleaseExclusive", HandleText(client) + ", " + handheld::Socket(socket), StatusText(status));
    }
    return status;
}

// The mask goes to the log only; what decides delivery is the event mask in the client's record,
// changed by CardSetEventMask.
STATUS CardRequestSocketMask(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket, USHORT mask) {
    Call call("CardRequestSocketMask");
    STATUS status = KnownClient(call.services, client) ? CERR_SUCCESS : CERR_BAD_HANDLE;
    if (call.Recording()) {
        call.Log("CardRequestSocketMask", HandleText(client) + ", " + handheld::Socket(socket) + ", " + handheld::Hex(mask),
                 StatusText(status));
    }
    return status;
}

STATUS CardReleaseSocketMask(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket) {
    Call call("CardReleaseSocketMask");
    STATUS status = KnownClient(call.services, client) ? CERR_SUCCESS : CERR_BAD_HANDLE;
    if (call.Recording()) {
        call.Log("CardReleaseSocketMask", HandleText(client) + ", " + handheld::Socket(socket), StatusText(status));
    }
    return status;
}

STATUS CardGetEventMask(CARD_CLIENT_HANDLE client, PUSHORT mask) {
    Call call("CardGetEventMask");
    STATUS status = CERR_BAD_HANDLE;
    {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        auto it = call.services.clients.find(reinterpret_cast<std::uintptr_t>(client));
        // A null mask pointer is answered with the same code as an unknown client, and nothing is
        // written.
        if (it != call.services.clients.end() && mask != nullptr) {
            *mask = it->second.parameters.fEventMask;
            status = CERR_SUCCESS;
        }
    }
    if (call.Recording()) call.Log("CardGetEventMask", HandleText(client), StatusText(status));
    return status;
}

// Applies to events already queued as well, because EventLoop reads the mask at delivery. Setting
// 0 mutes the client until a nonzero mask is set.
STATUS CardSetEventMask(CARD_CLIENT_HANDLE client, USHORT mask) {
    Call call("CardSetEventMask");
    STATUS status = CERR_BAD_HANDLE;
    {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        auto it = call.services.clients.find(reinterpret_cast<std::uintptr_t>(client));
        if (it != call.services.clients.end()) {
            it->second.parameters.fEventMask = mask;
            status = CERR_SUCCESS;
        }
    }
    if (call.Recording()) {
        call.Log("CardSetEventMask", HandleText(client) + ", " + handheld::Hex(mask), StatusText(status));
    }
    return status;
}

STATUS CardResetFunction(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket) {
    Call call("CardResetFunction");
    STATUS status = KnownClient(call.services, client) ? CERR_SUCCESS : CERR_BAD_HANDLE;
    if (call.Recording()) {
        call.Log("CardResetFunction", HandleText(client) + ", " + handheld::Socket(socket), StatusText(status));
    }
    return status;
}

// Reserves a window handle for a client without touching card memory; CardMapWindow does that.
// Failure is a null handle plus a last error.
CARD_WINDOW_HANDLE CardRequestWindow(CARD_CLIENT_HANDLE client, PCARD_WINDOW_PARMS parameters) {
    Call call("CardRequestWindow");
    DWORD error = 0;
    CARD_WINDOW_HANDLE handle = nullptr;
    if (call.Fails("CardRequestWindow", &error)) {
        call.self.last_error = error;
    } else if (parameters == nullptr || !KnownClient(call.services, client)) {
        call.self.last_error = CERR_BAD_HANDLE;
    } else if (parameters->uWindowSize == 0 || parameters->uWindowSize > 4096) {
        call.self.last_error = CERR_BAD_ARGS;
    } else {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        std::uintptr_t value = call.services.next_handle;
        call.services.next_handle += 4;
        // The owner is recorded so that Deregister can find the window, and the null address marks
        // it as not mapped yet.
        call.services.windows[value] =
            CardServices::Window{reinterpret_cast<std::uintptr_t>(client), parameters->uWindowSize, nullptr};
        handle = reinterpret_cast<CARD_WINDOW_HANDLE>(value);
        call.self.last_error = 0;
    }
    if (call.Recording()) {
        call.Log("CardRequestWindow", HandleText(client) + ", " + handheld::Bytes(parameters, parameters ? 9 : 0),
                 HandleText(handle));
    }
    return handle;
}

STATUS CardReleaseWindow(CARD_WINDOW_HANDLE window) {
    Call call("CardReleaseWindow");
    STATUS status = CERR_BAD_HANDLE;
    volatile USHORT* mapped = nullptr;
    {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        auto it = call.services.windows.find(reinterpret_cast<std::uintptr_t>(window));
        if (it != call.services.windows.end()) {
            mapped = it->second.mapped;
            // The entry goes before the slot is called, so a second release of the same handle
            // finds nothing and the address is unmapped only once.
            call.services.windows.erase(it);
            status = CERR_SUCCESS;
        }
    }
    if (mapped != nullptr) call.services.slot.UnmapWindow(mapped);
    if (call.Recording()) call.Log("CardReleaseWindow", HandleText(window), StatusText(status));
    return status;
}

// Checks that the window exists; the attributes and access speed are only logged.
STATUS CardModifyWindow(CARD_WINDOW_HANDLE window, USHORT attributes, UCHAR accessSpeed) {
    Call call("CardModifyWindow");
    STATUS status;
    {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        status = call.services.windows.count(reinterpret_cast<std::uintptr_t>(window)) ? CERR_SUCCESS : CERR_BAD_HANDLE;
    }
    if (call.Recording()) {
        call.Log("CardModifyWindow", HandleText(window) + ", " + handheld::Hex(attributes) + ", " + handheld::Hex(accessSpeed),
                 StatusText(status));
    }
    return status;
}

// Success is told by the last error, which is set to 0; an injected failure
// sets it and still hands back an address.
PVOID CardMapWindow(CARD_WINDOW_HANDLE window, UINT32 cardAddress, UINT32 size, PUINT32 granularity) {
    Call call("CardMapWindow");
    DWORD error = 0;
    volatile USHORT* address = nullptr;
    bool known;
    {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        known = call.services.windows.count(reinterpret_cast<std::uintptr_t>(window)) != 0;
    }
    if (!known) {
        call.self.last_error = CERR_BAD_HANDLE;
    } else if (size == 0 || size > 4096) {
        call.self.last_error = CERR_BAD_ARGS;
    } else {
        // The slot is called between two short locks, not inside one. The address is then stored
        // in the window so that CardReleaseWindow and Deregister can unmap it.
        address = call.services.slot.MapWindow(cardAddress, size);
        {
            std::lock_guard<std::mutex> guard(call.services.mutex);
            call.services.windows[reinterpret_cast<std::uintptr_t>(window)].mapped = address;
        }
        if (granularity != nullptr) *granularity = size;
        call.self.last_error = address != nullptr ? 0 : CERR_OUT_OF_RESOURCE;
        // Asked after the mapping, unlike in the other functions, so an injected failure replaces
        // only the last error; the address stays recorded and is returned.
        if (call.Fails("CardMapWindow", &error)) call.self.last_error = error;
    }
    if (call.Recording()) {
        call.Log("CardMapWindow",
                 HandleText(window) + ", " + handheld::Hex(cardAddress) + ", " + std::to_string(size),
                 address ? "window" : "null");
    }
    // The address is kept as volatile because it refers to card memory; the function's return type
    // has no such qualifier, so it is cast away here.
    return const_cast<USHORT*>(address);
}

STATUS CardGetStatus(PCARD_STATUS status) {
    Call call("CardGetStatus");
    STATUS result = status != nullptr ? CERR_SUCCESS : CERR_BAD_ARGS;
    if (status != nullptr) {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        // Both words come from the one presence flag: 1 with a card in the socket, 0 without.
        status->fCardState = call.services.card_present ? 0x0001 : 0;
        status->fSocketState = call.services.card_present ? 0x0001 : 0;
    }
    if (call.Recording()) call.Log("CardGetStatus", "", StatusText(result));
    return result;
}

STATUS CardRequestIRQ(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket, CARD_ISR isr, ULONG_PTR context) {
    Call call("CardRequestIRQ");
    DWORD error = 0;
    STATUS status = CERR_SUCCESS;
    if (call.Fails("CardRequestIRQ", &error)) {
        status = error;
    } else {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        auto it = call.services.clients.find(reinterpret_cast<std::uintptr_t>(client));
        // A null routine is refused because null in the record means that no routine is set, which
        // InterruptLoop relies on.
        if (it == call.services.clients.end() || isr == nullptr) {
            status = CERR_BAD_HANDLE;
        } else {
            // A second request by the same client replaces its earlier routine and context.
            it->second.isr = isr;
            it->second.isr_context = context;
        }
    }
    if (call.Recording()) {
        call.Log("CardRequestIRQ", HandleText(client) + ", " + handheld::Socket(socket), StatusText(status));
    }
    return status;
}

STATUS CardReleaseIRQ(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket) {
    Call call("CardReleaseIRQ");
    STATUS status = CERR_BAD_HANDLE;
    {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        auto it = call.services.clients.find(reinterpret_cast<std::uintptr_t>(client));
        if (it != call.services.clients.end()) {
            // Clearing the routine is enough: InterruptLoop reads the context only for a client
            // whose routine is set. Releasing when none is set also succeeds.
            it->second.isr = nullptr;
            status = CERR_SUCCESS;
        }
    }
    if (call.Recording()) {
        call.Log("CardReleaseIRQ", HandleText(client) + ", " + handheld::Socket(socket), StatusText(status));
    }
    return status;
}

STATUS CardRequestConfiguration(CARD_CLIENT_HANDLE client, PCARD_CONFIG_INFO configuration) {
    Call call("CardRequestConfiguration");
    DWORD error = 0;
    STATUS status = CERR_SUCCESS;
    if (call.Fails("CardRequestConfiguration", &error)) {
        status = error;
    } else {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        auto it = call.services.clients.find(reinterpret_cast<std::uintptr_t>(client));
        if (it == call.services.clients.end() || configuration == nullptr) {
            status = CERR_BAD_HANDLE;
        } else {
            // Only the fact of being configured is kept; the contents of the record go to the log.
            it->second.configured = true;
        }
    }
    if (call.Recording()) {
        call.Log("CardRequestConfiguration",
                 HandleText(client) + ", " + handheld::Bytes(configuration, configuration ? 11 : 0), StatusText(status));
    }
    return status;
}

// Succeeds for any registered client, configured or not.
STATUS CardReleaseConfiguration(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket) {
    Call call("CardReleaseConfiguration");
    STATUS status = CERR_BAD_HANDLE;
    {
        std::lock_guard<std::mutex> guard(call.services.mutex);
        auto it = call.services.clients.find(reinterpret_cast<std::uintptr_t>(client));
        if (it != call.services.clients.end()) {
            it->second.configured = false;
            status = CERR_SUCCESS;
        }
    }
    if (call.Recording()) {
        call.Log("CardReleaseConfiguration", HandleText(client) + ", " + handheld::Socket(socket), StatusText(status));
    }
    return status;
}

STATUS CardAccessConfigurationRegister(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket, UCHAR readWrite,
                                       UCHAR offset, PUCHAR value) {
    Call call("CardAccessConfigurationRegister");
    STATUS status = KnownClient(call.services, client) && value != nullptr ? CERR_SUCCESS : CERR_BAD_HANDLE;
    // A readWrite of 0 is a read, and it gives 0 for whichever offset is named. With other values
    // the caller's byte is left unchanged.
    if (status == CERR_SUCCESS && readWrite == 0) *value = 0;
    if (call.Recording()) {
        call.Log("CardAccessConfigurationRegister",
                 HandleText(client) + ", " + handheld::Socket(socket) + ", " + std::to_string(readWrite) + ", " +
                     handheld::Hex(offset),
                 StatusText(status));
    }
    return status;
}

}  // namespace

namespace handheld {

// Fills the table by which programs find these functions. They sit in an unnamed namespace, so a
// new one can be reached only after it gets a row here. The cast to void* drops the signature, so
// the compiler cannot check it against what callers expect.
void RegisterCardServicesModule(Modules& modules) {
    auto& exports = modules.builtins["pcmcia.dll"].exports;
    exports = {
        {"CardRegisterClient", reinterpret_cast<void*>(&CardRegisterClient)},
        {"CardDeregisterClient", reinterpret_cast<void*>(&CardDeregisterClient)},
        {"CardGetFirstTuple", reinterpret_cast<void*>(&CardGetFirstTuple)},
        {"CardGetNextTuple", reinterpret_cast<void*>(&CardGetNextTuple)},
        {"CardGetTupleData", reinterpret_cast<void*>(&CardGetTupleData)},
        {"CardGetParsedTuple", reinterpret_cast<void*>(&CardGetParsedTuple)},
        {"CardRequestExclusive", reinterpret_cast<void*>(&CardRequestExclusive)},
        {"CardReleaseExclusive", reinterpret_cast<void*>(&CardReleaseExclusive)},
        {"CardRequestSocketMask", reinterpret_cast<void*>(&CardRequestSocketMask)},
        {"CardReleaseSocketMask", reinterpret_cast<void*>(&CardReleaseSocketMask)},
        {"CardGetEventMask", reinterpret_cast<void*>(&CardGetEventMask)},
        {"CardSetEventMask", reinterpret_cast<void*>(&CardSetEventMask)},
        {"CardResetFunction", reinterpret_cast<void*>(&CardResetFunction)},
        {"CardRequestWindow", reinterpret_cast<void*>(&CardRequestWindow)},
        {"CardReleaseWindow", reinterpret_cast<void*>(&CardReleaseWindow)},
        {"CardModifyWindow", reinterpret_cast<void*>(&CardModifyWindow)},
        {"CardMapWindow", reinterpret_cast<void*>(&CardMapWindow)},
        {"CardGetStatus", reinterpret_cast<void*>(&CardGetStatus)},
        {"CardRequestIRQ", reinterpret_cast<void*>(&CardRequestIRQ)},
        {"CardReleaseIRQ", reinterpret_cast<void*>(&CardReleaseIRQ)},
        {"CardRequestConfiguration", reinterpret_cast<void*>(&CardRequestConfiguration)},
        {"CardReleaseConfiguration", reinterpret_cast<void*>(&CardReleaseConfiguration)},
        {"CardAccessConfigurationRegister", reinterpret_cast<void*>(&CardAccessConfigurationRegister)},
    };
}

}  // namespace handheld
