/*
 * Runs card drivers behind the kernel's device opens, closes and control requests. A slot listener
 * only queues each change, and one thread takes the changes in order, so an insertion is finished
 * before the removal that follows it begins. Callers copy the device's entry points under the
 * mutex with BeginCall, run the driver without the mutex and report back with EndCall, which lets
 * a removal wait for them. A handle remembers its device's generation, so it never reaches the
 * driver of a later card.
 */
#include "platform/devmgr/device_manager.h"

#include <cstdio>
#include <vector>

#include "handheld/handheld.h"
#include "platform/kernel/card_slot.h"
#include "platform/pcmcia/card_services.h"

namespace handheld {

// An open handle of a stream device.
struct DeviceFile final : KernelObject {
    DeviceFile(Kernel& owner, DeviceManager& manager_, std::uint64_t generation_, ULONG_PTR open_context)
        : KernelObject(owner, Kind::kOther, "device file"), manager(manager_), generation(generation_),
          context(open_context) {}

    // Closing reaches the driver only while the device it was opened on exists.
    void OnCloseHandle(SimThread&) override {
        DeviceManager::Device device;
        if (!manager.BeginCall(generation, &device)) return;
        device.close(context);
        manager.EndCall();
    }

    DeviceManager& manager;
    // Tells this device from a later one of the same name: a handle opened at generation 1 is
    // refused once the card is back as generation 2.
    const std::uint64_t generation;
    const ULONG_PTR context;
};

namespace {

// Folds ASCII letters only, so "tvt1:" becomes "TVT1:"; other characters pass unchanged, and null
// gives an empty string.
std::u16string Upper(const WCHAR* text) {
    std::u16string result;
    for (; text != nullptr && *text != 0; ++text) {
        char16_t c = *text;
        result += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    }
    return result;
}

// FARPROC is the generic procedure type: the conversion to the entry point's
// own type goes through void (*)(void), which stands for any function.
template <class T>
T Bind(HMODULE module, const std::string& prefix, const char* operation) {
    // Prefix "TVT" and operation "Init" give "TVT_Init". An export that is not found gives null,
    // which Attach checks for before it calls any of them.
    std::string name = prefix + "_" + operation;
    std::u16string wide(name.begin(), name.end());
    return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(GetProcAddressW(module, wide.c_str())));
}

}  // namespace

DeviceManager::DeviceManager(Kernel& owner) : kernel(owner) {
    kernel.Get<CardServices>();  // it hears of the slot first
    work_ready = kernel.CreateEvent(false, false);
    calls_drained = kernel.CreateEvent(true, true);
    kernel.Get<CardSlot>().AddSlotListener([this](bool inserted) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            work.push_back(inserted);
        }
        kernel.SetEventState(nullptr, *work_ready, EVENT_SET);
    });
    kernel.SetDeviceOpener([this](SimThread& self, const WCHAR* name, DWORD access, DWORD share, DWORD* error) {
        return Open(self, name, access, share, error);
    });
    kernel.CreateThread("device manager", kNormalPriority, [this] { Loop(); return DWORD{0}; }, false);
}

void DeviceManager::Loop() {
    SimThread& self = Kernel::Current("device manager");
    for (;;) {
        kernel.Wait(self, work_ready, INFINITE);
        // One wake-up may stand for several changes, so the queue is emptied before the next wait.
        // The mutex is let go before Attach or Detach, which lock it themselves.
        for (;;) {
            bool inserted;
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (work.empty()) break;
                inserted = work.front();
                work.pop_front();
            }
            if (inserted) {
                Attach(self);
            } else {
                Detach(self);
            }
        }
    }
}

void DeviceManager::Attach(SimThread& self) {
    Driver wanted;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (device) return;  // one card, one device
        wanted = driver;
        // The number goes up with each insertion that finds no device, also when no driver is
        // installed: the ninth key ends in "09", the tenth in "10".
        ++active_key_number;
        active_key = "Drivers\\Active\\" + std::string(active_key_number < 10 ? "0" : "") +
                     std::to_string(active_key_number);
    }
    if (wanted.module.empty()) return;
    if (kernel.Recording()) kernel.LogCall(&self, "device manager", "card inserted", wanted.module);

    // The active key names the socket: two bytes, socket then function.
    std::u16string key(active_key.begin(), active_key.end());
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, 0, nullptr, &handle, nullptr) ==
        ERROR_SUCCESS) {
        CARD_SOCKET_HANDLE socket = kernel.Get<CardServices>().socket;
        std::vector<BYTE> sckt = {socket.uSocket, socket.uFunction};
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (!socket_value.empty()) sckt = socket_value;
        }
        RegSetValueExW(handle, u"Sckt", 0, REG_BINARY, sckt.data(), static_cast<DWORD>(sckt.size()));
        RegCloseKey(handle);
    }

    std::u16string module_name(wanted.module.begin(), wanted.module.end());
    HMODULE module = LoadLibraryW(module_name.c_str());
    if (module == nullptr) return;
    // Built outside the shared state and published only once Init has succeeded, so no caller can
    // find a half-loaded device, and Init runs without the mutex.
    auto loaded = std::make_unique<Device>();
    loaded->module = module;
    loaded->init = Bind<PFN_STREAM_INIT>(module, wanted.prefix, "Init");
    loaded->deinit = Bind<PFN_STREAM_DEINIT>(module, wanted.prefix, "Deinit");
    loaded->open = Bind<PFN_STREAM_OPEN>(module, wanted.prefix, "Open");
    loaded->close = Bind<PFN_STREAM_CLOSE>(module, wanted.prefix, "Close");
    loaded->iocontrol = Bind<PFN_STREAM_IOCONTROL>(module, wanted.prefix, "IOControl");
    ULONG_PTR context = 0;
    // All five entry points are required; with one absent Init is not called and the context stays
    // 0, the same result as an Init that fails.
    if (loaded->init && loaded->deinit && loaded->open && loaded->close && loaded->iocontrol) {
        context = loaded->init(key.c_str());
    }
    if (context == 0) {
        // No device: the driver goes again.
        FreeLibrary(module);
        return;
    }
    loaded->context = context;
    std::u16string prefix(wanted.prefix.begin(), wanted.prefix.end());
    loaded->name = Upper(prefix.c_str()) + u"1:";
    std::lock_guard<std::mutex> guard(mutex);
    loaded->generation = ++generation;
    device = std::move(loaded);
}

void DeviceManager::Detach(SimThread& self) {
    CardServices& services = kernel.Get<CardServices>();
    std::shared_ptr<EventObject> delivered;
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        delivered = services.removal_delivered;
    }
    // The driver hears of the removal before it is deinitialised.
    if (delivered) kernel.Wait(self, delivered, INFINITE);
    std::unique_ptr<Device> gone;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Taking the device out comes before the wait for the drain: from here on BeginCall fails,
        // so the count can only fall. The other way round, a call could start between the wait and
        // Deinit.
        gone = std::move(device);
    }
    if (!gone) return;
    if (kernel.Recording()) kernel.LogCall(&self, "device manager", "card removed", "");
    // Calls already inside the driver finish before it is deinitialised and
    // unloaded; new ones find no device.
    kernel.Wait(self, calls_drained, INFINITE);
    gone->deinit(gone->context);
    FreeLibrary(gone->module);
    std::string key;
    {
        std::lock_guard<std::mutex> guard(mutex);
        key = active_key;
    }
    std::u16string wide(key.begin(), key.end());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide.c_str());
}

// Each call that returns true must be paired with one EndCall, or Detach waits for ever; after
// false there must be none. The copied entry points stay usable until EndCall, because Detach
// unloads the module only when the count is back at 0.
bool DeviceManager::BeginCall(std::uint64_t wanted, Device* copy) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!device || device->generation != wanted) return false;
    *copy = *device;
    // The event changes only at the edges of the count, under the mutex that guards it: with two
    // calls in flight the first reset it, and only the last to end sets it again.
    if (calls_in_flight++ == 0) kernel.SetEventState(nullptr, *calls_drained, EVENT_RESET);
    return true;
}

void DeviceManager::EndCall() {
    std::lock_guard<std::mutex> guard(mutex);
    if (--calls_in_flight == 0) kernel.SetEventState(nullptr, *calls_drained, EVENT_SET);
}

HANDLE DeviceManager::Open(SimThread& self, const WCHAR* name, DWORD access, DWORD share, DWORD* error) {
    Device copy;
    std::uint64_t wanted;
    {
        // The mutex is released before BeginCall, which locks it again and would otherwise block
        // on itself. Should the card go in between, the generation no longer matches and the open
        // fails as for an unknown name.
        std::lock_guard<std::mutex> guard(mutex);
        if (!device || device->name != Upper(name)) {
            *error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        wanted = device->generation;
    }
    if (!BeginCall(wanted, &copy)) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // The driver answers 0 for failure; any other value is its own context for this open, which
    // the handle passes back on control requests and on close.
    ULONG_PTR open = copy.open(copy.context, access, share);
    EndCall();
    if (open == 0) {
        *error = ERROR_GEN_FAILURE;
        return nullptr;
    }
    (void)self;
    // The open call has ended by now, so the device may already be gone; the handle is made all
    // the same, and its later calls are refused by generation.
    return kernel.AddHandle(std::make_shared<DeviceFile>(kernel, *this, wanted, open));
}

void Handheld::InstallCardDriver(const std::string& module, const std::string& prefix) {
    DeviceManager& manager = kernel().Get<DeviceManager>();
    std::lock_guard<std::mutex> guard(manager.mutex);
    manager.driver = DeviceManager::Driver{module, prefix};
}

void Handheld::SetActiveKeySocketValue(const std::vector<BYTE>& value) {
    DeviceManager& manager = kernel().Get<DeviceManager>();
    std::lock_guard<std::mutex> guard(manager.mutex);
    manager.socket_value = value;
}

bool Handheld::DevicePresent(const std::string& name) {
    DeviceManager& manager = kernel().Get<DeviceManager>();
    std::lock_guard<std::mutex> guard(manager.mutex);
    return manager.device && manager.device->name == std::u16string(name.begin(), name.end());
}

}  // namespace handheld

using handheld::DeviceManager;
using handheld::SimThread;

// The caller's buffers and its pointer for the output length go to the
// driver as they are, as the handheld's device manager passes them: a byte
// the driver does not write, and the length it does not set, stay as the
// caller left them, also when the request fails.
HANDHELD_API BOOL WINAPI DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize,
                                         LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                                         LPOVERLAPPED) {
    SimThread& self = handheld::Kernel::Current("DeviceIoControl");
    self.kernel->Enter(self);
    if (self.kernel->PauseWatched()) {
        // Before the driver sees the request, holding no lock.
        handheld::PausePoint point;
        point.kind = handheld::PausePoint::Kind::kDeviceIoControl;
        point.control_code = controlCode;
        self.kernel->ReachPausePoint(point);
    }
    // Looked up after the pause, so what is found is the state as the pause left it. The reference
    // keeps the file object alive through the driver's call.
    auto object = self.kernel->Lookup(device);
    auto* file = dynamic_cast<handheld::DeviceFile*>(object.get());
    BOOL result = FALSE;
    std::string in_text = "-", out_text = "-";
    // The log shows the buffers' bytes: the input as the driver got it, the
    // output as the caller finds it.
    auto hex = [](const void* buffer, DWORD size) {
        std::string text;
        char byte[4];
        for (DWORD i = 0; buffer != nullptr && i < size; ++i) {
            std::snprintf(byte, sizeof byte, "%02X", static_cast<const BYTE*>(buffer)[i]);
            text += byte;
        }
        return text.empty() ? std::string("-") : text;
    };
    DeviceManager::Device entry;
    if (file == nullptr) {
        self.last_error = ERROR_INVALID_HANDLE;
    } else if (!file->manager.BeginCall(file->generation, &entry)) {
        self.last_error = ERROR_DEVICE_NOT_AVAILABLE;
    } else {
        // Taken before the call, as the driver may write over the input, for instance where both
        // buffers are the same memory.
        in_text = hex(inBuffer, inBufferSize);
        result = entry.iocontrol(file->context, controlCode, static_cast<PBYTE>(inBuffer), inBufferSize,
                                 static_cast<PBYTE>(outBuffer), outBufferSize, bytesReturned);
        file->manager.EndCall();
        // Covers the whole output buffer, not just the length the driver reports, so bytes it left
        // alone show as well.
        if (self.kernel->Recording()) out_text = hex(outBuffer, outBufferSize);
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "DeviceIoControl",
                             std::to_string(controlCode) + " in=" + in_text + " out=" + out_text,
                             result ? "TRUE" : "FALSE");
    }
    return result;
}
