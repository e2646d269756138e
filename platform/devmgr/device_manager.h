// The device manager: loads the stream driver of an inserted card, names its
// device, routes opens, control requests and closes to the driver's entry
// points, and unloads the driver when the card is removed.
#ifndef HANDHELD_DEVMGR_DEVICE_MANAGER_H
#define HANDHELD_DEVMGR_DEVICE_MANAGER_H

#include <devload.h>
#include <windows.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace handheld {

struct DeviceManager final : Subsystem {
    explicit DeviceManager(Kernel& kernel);

    struct Driver {
        std::string module;  // "CarvexDrv.dll"
        std::string prefix;  // "TVT"
    };
    struct Device {
        std::u16string name;      // "TVT1:"
        std::uint64_t generation = 0;
        HMODULE module = nullptr;
        ULONG_PTR context = 0;
        PFN_STREAM_INIT init = nullptr;
        PFN_STREAM_DEINIT deinit = nullptr;
        PFN_STREAM_OPEN open = nullptr;
        PFN_STREAM_CLOSE close = nullptr;
        PFN_STREAM_IOCONTROL iocontrol = nullptr;
    };

    Kernel& kernel;
    std::mutex mutex;  // guards what follows
    Driver driver;
    std::deque<bool> work;  // card inserted (true) or removed (false)
    std::shared_ptr<EventObject> work_ready;
    std::unique_ptr<Device> device;  // while the driver's device exists
    std::uint64_t generation = 0;
    int calls_in_flight = 0;
    std::shared_ptr<EventObject> calls_drained;  // set while no call is in flight
    std::vector<BYTE> socket_value;  // written as "Sckt" instead of the socket, when set
    int active_key_number = 0;
    std::string active_key;

    // Entry points of the device for a call; counts the call in flight.
    bool BeginCall(std::uint64_t generation, Device* copy);
    void EndCall();

private:
    void Loop();
    void Attach(SimThread& self);
    void Detach(SimThread& self);
    HANDLE Open(SimThread& self, const WCHAR* name, DWORD access, DWORD share, DWORD* error);
};

}  // namespace handheld

#endif
