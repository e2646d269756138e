// PC Card Services of a handheld with one socket: clients and their event
// callbacks (delivered on Card Services' own thread), windows onto the card's
// memory, the card interrupt (delivered on an interrupt thread), and the
// card's configuration.
#ifndef HANDHELD_PCMCIA_CARD_SERVICES_H
#define HANDHELD_PCMCIA_CARD_SERVICES_H

#include <cardserv.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/kernel.h"

namespace handheld {

class CardSlot;
struct Modules;

struct CardServices final : Subsystem {
    explicit CardServices(Kernel& kernel);

    // Thread priorities: events above ordinary threads, the interrupt above
    // every thread of the product.
    static constexpr int kEventPriority = 200;
    static constexpr int kInterruptPriority = 100;

    struct Client {
        CLIENT_CALLBACK callback = nullptr;
        CARD_REGISTER_PARMS parameters{};
        CARD_ISR isr = nullptr;
        ULONG_PTR isr_context = 0;
        bool configured = false;
    };
    struct Window {
        std::uintptr_t client = 0;
        UINT32 size = 0;
        volatile USHORT* mapped = nullptr;
    };
    struct Event {
        std::uintptr_t client = 0;
        CARD_EVENT code = 0;
        std::shared_ptr<EventObject> done;  // set once delivered, when given
    };

    // The slot: called from outside every thread when the card goes in or out.
    void CardInserted();
    // Queues a removal event to every client; the returned event is set when
    // all have been delivered.
    std::shared_ptr<EventObject> CardRemoved();
    // Frees a client and everything it holds. Returns false for no such client.
    bool Deregister(std::uintptr_t client);
    std::size_t ClientCount();

    Kernel& kernel;
    CardSlot& slot;  // the one socket
    std::mutex mutex;  // guards what follows
    bool card_present = false;
    CARD_SOCKET_HANDLE socket{0, 0};
    std::map<std::uintptr_t, Client> clients;
    std::map<std::uintptr_t, Window> windows;
    std::deque<Event> events;
    std::uintptr_t next_handle = 0x5000;
    std::shared_ptr<EventObject> removal_delivered;  // of the last removal
    std::shared_ptr<EventObject> events_ready;
    std::shared_ptr<EventObject> interrupt_ready;

    // Queues an event for one client, delivered on Card Services' thread.
    void Queue(std::uintptr_t client, CARD_EVENT code, std::shared_ptr<EventObject> done);

private:
    void EventLoop();
    void InterruptLoop();
};

// Makes pcmcia.dll's 23 functions known to the loader.
void RegisterCardServicesModule(Modules& modules);

}  // namespace handheld

#endif
