#include "attachment.h"

#include "card_bus.h"
#include "colour_table.h"
#include "display_geometry.h"
#include "messages.h"
#include "transfer_thread.h"
#include "tuner.h"

CardContext* CurrentCard = nullptr;

namespace {

// The 23 functions of pcmcia.dll, in binding order; all must be found.
const LPCWSTR CardServicesNames[CARD_SERVICES_FUNCTIONS] = {
    TEXT("CardRegisterClient"),      TEXT("CardDeregisterClient"),     TEXT("CardGetFirstTuple"),
    TEXT("CardGetNextTuple"),        TEXT("CardGetTupleData"),         TEXT("CardGetParsedTuple"),
    TEXT("CardRequestExclusive"),    TEXT("CardReleaseExclusive"),     TEXT("CardRequestSocketMask"),
    TEXT("CardReleaseSocketMask"),   TEXT("CardGetEventMask"),         TEXT("CardSetEventMask"),
    TEXT("CardResetFunction"),       TEXT("CardRequestWindow"),        TEXT("CardReleaseWindow"),
    TEXT("CardModifyWindow"),        TEXT("CardMapWindow"),            TEXT("CardGetStatus"),
    TEXT("CardRequestIRQ"),          TEXT("CardReleaseIRQ"),           TEXT("CardRequestConfiguration"),
    TEXT("CardReleaseConfiguration"), TEXT("CardAccessConfigurationRegister")};

enum {
    CS_REGISTER_CLIENT = 0,
    CS_DEREGISTER_CLIENT = 1,
    CS_GET_PARSED_TUPLE = 5,
    CS_SET_EVENT_MASK = 11,
    CS_REQUEST_WINDOW = 13,
    CS_MAP_WINDOW = 16,
    CS_REQUEST_IRQ = 18,
    CS_RELEASE_IRQ = 19,
    CS_REQUEST_CONFIGURATION = 20
};

struct AttachmentState {
    FARPROC cardServicesTable[CARD_SERVICES_FUNCTIONS] = {};
    HMODULE cardServicesLibrary = nullptr;
    // Set at the end of a successful TVT_Init and cleared by its failure and
    // by TVT_Deinit: a registration-complete event that waited for the lock
    // starts viewing only on a card that is still attached.
    bool cardAttached = false;
};

AttachmentState Attachment;
CRITICAL_SECTION DriverLock;

// A bound Card Services function as the type it is called with. FARPROC is
// the platform's generic procedure type, not the function's: the conversion
// goes through void (*)(void), the one function type that stands for "any
// function" to the compiler, so that it warns of no mismatch that is intended.
template <typename Function>
Function CardServices(int index) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(Attachment.cardServicesTable[index]));
}

// ---- Library entry -------------------------------------------------------------------

HMODULE BindCardServices() {
    HMODULE library = LoadLibraryW(TEXT("pcmcia.dll"));
    if (library == nullptr) return nullptr;
    for (int i = 0; i < CARD_SERVICES_FUNCTIONS; ++i) {
        Attachment.cardServicesTable[i] = GetProcAddressW(library, CardServicesNames[i]);
    }
    for (int i = 0; i < CARD_SERVICES_FUNCTIONS; ++i) {
        if (Attachment.cardServicesTable[i] == nullptr) {
            FreeLibrary(library);
            return nullptr;
        }
    }
    return library;
}

// Every load starts from the documented start values of every module.
void LoadModuleState() {
    Attachment = AttachmentState{};
    CurrentCard = nullptr;
    CardBusLoad();
    TunerLoad();
    ColourTableLoad();
    DisplayGeometryLoad();
    TransferThreadLoad();
}

void UnloadModuleState() {
    TransferThreadUnload();
    DisplayGeometryUnload();
    CardBusUnload();
}

CARD_SOCKET_HANDLE SocketOf(const CardContext* context) {
    CARD_SOCKET_HANDLE socket = {context->socket, context->function};
    return socket;
}

// A client left registered keeps Card Services calling CardEventCallback
// and FrameInterruptCallback after the device manager has unloaded this
// library: the next insertion would call into code that is no longer there.
// A deregistration that fails (Card Services short of resources for a
// moment) is therefore tried again, a few times; a client that still cannot
// be deregistered is silenced, its interrupt released and every event
// masked, so that Card Services calls nothing of this library again.
enum { DEREGISTER_ATTEMPTS = 3 };

void DeregisterClient(const CardContext* context) {
    for (int attempt = 0; attempt < DEREGISTER_ATTEMPTS; ++attempt) {
        if (CardServices<DEREGISTERCLIENT>(CS_DEREGISTER_CLIENT)(context->clientHandle) == 0) return;
    }
    CardServices<RELEASEIRQ>(CS_RELEASE_IRQ)(context->clientHandle, SocketOf(context));
    CardServices<SETEVENTMASK>(CS_SET_EVENT_MASK)(context->clientHandle, 0);
}

// A failed attachment gives back what it obtained: the client registration
// (and with it the window, the interrupt and the configuration) and the
// context, so that nothing of the driver stays registered.
void ReleaseFailedAttachment(CardContext* context) {
    if (context != nullptr) {
        if (context->clientHandle != nullptr) DeregisterClient(context);
        LocalFree(context);
    }
    DetachRegisterWindow();
    CurrentCard = nullptr;
}

}  // namespace

BOOL WINAPI DllEntry(HANDLE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(static_cast<HMODULE>(module));
        LoadModuleState();
        InitializeCriticalSection(&DriverLock);
        Attachment.cardServicesLibrary = BindCardServices();
        if (Attachment.cardServicesLibrary == nullptr) {
            ShowDriverMessage(TEXT("Error in loading PCMCIA.DLL!"));
            // No detach follows a failed attach: give back what it made.
            DeleteCriticalSection(&DriverLock);
            UnloadModuleState();
            return FALSE;
        }
        return TRUE;
    }
    if (reason == DLL_PROCESS_DETACH) {
        FreeLibrary(Attachment.cardServicesLibrary);
        DeleteCriticalSection(&DriverLock);
        UnloadModuleState();
    }
    return TRUE;
}

// ---- Attachment ----------------------------------------------------------------------

LONG ReadSocketValue(LPCWSTR activeKey) {
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, activeKey, 0, 0, &key);
    if (result != ERROR_SUCCESS) return result;
    DWORD size = 2;  // socket, function: straight into the first two bytes of the context
    result = RegQueryValueExW(key, TEXT("Sckt"), nullptr, nullptr, reinterpret_cast<LPBYTE>(CurrentCard), &size);
    RegCloseKey(key);
    return result;
}

ULONG_PTR TVT_Init(LPCWSTR activeKey) {
    EnterCriticalSection(&DriverLock);
    LPCWSTR message = nullptr;
    bool withCode = false;
    DWORD code = 0;
    CardContext* context = static_cast<CardContext*>(LocalAlloc(LMEM_ZEROINIT, sizeof(CardContext)));
    CurrentCard = context;
    DetachRegisterWindow();  // the new context has no window mapped yet
    do {
        if (context == nullptr) {
            message = TEXT("Error in allocating memory!");
            break;
        }
        if (ReadSocketValue(activeKey) != 0) {
            message = TEXT("Error in retrieving socket information!");
            break;
        }
        CARD_REGISTER_PARMS registration = {};
        registration.fAttributes = CLIENT_ATTR_IO_DRIVER;
        registration.fEventMask = 0xFFFF;
        registration.uClientData = reinterpret_cast<ULONG_PTR>(context);
        context->clientHandle = CardServices<REGISTERCLIENT>(CS_REGISTER_CLIENT)(CardEventCallback, &registration);
        if (context->clientHandle == nullptr) {
            message = TEXT("Error in registering client! Code: %x");
            withCode = true;
            code = GetLastError();
            break;
        }
        BYTE tuple[PARSED_CFTABLE_SIZE] = {};
        UINT items = 1;
        STATUS status = CardServices<GETPARSEDTUPLE>(CS_GET_PARSED_TUPLE)(SocketOf(context), CISTPL_CFTABLE_ENTRY,
                                                                          tuple, &items);
        if (status != 0) {
            message = TEXT("Error in parsing tuple! Code: %x");
            withCode = true;
            code = status;
            break;
        }
        BYTE configurationIndex = tuple[PARSED_CFTABLE_CONFIG_INDEX];
        BYTE exponent = tuple[PARSED_CFTABLE_WINDOW_EXPONENT];
        // 2 to the power n + 1 must fit 32 bits: n of 31 or more is no entry
        // this driver can use, reported as a parse failure naming n.
        if (exponent >= 31) {
            message = TEXT("Error in parsing tuple! Code: %x");
            withCode = true;
            code = exponent;
            break;
        }
        CARD_WINDOW_PARMS window = {};
        window.hSocket = SocketOf(context);
        window.fAttributes = 9;
        window.uWindowSize = 32;
        window.fAccessSpeed = 0x80;
        context->windowHandle = CardServices<REQUESTWINDOW>(CS_REQUEST_WINDOW)(context->clientHandle, &window);
        if (context->windowHandle == nullptr) {
            message = TEXT("Error in requesting window! Code: %x");
            withCode = true;
            code = GetLastError();
            break;
        }
        context->registerWindow = reinterpret_cast<volatile USHORT*>(CardServices<MAPWINDOW>(CS_MAP_WINDOW)(
            context->windowHandle, 0, static_cast<UINT32>(1) << (exponent + 1), &context->granularity));
        code = GetLastError();
        if (code != 0) {
            context->registerWindow = nullptr;  // not ours to touch
            message = TEXT("Error in mapping window! Code: %x");
            withCode = true;
            break;
        }
        AttachRegisterWindow(context->registerWindow);
        status = CardServices<REQUESTIRQ>(CS_REQUEST_IRQ)(context->clientHandle, SocketOf(context),
                                                         FrameInterruptCallback, reinterpret_cast<ULONG_PTR>(context));
        if (status != 0) {
            message = TEXT("Error in requesting interrupt! Code: %x");
            withCode = true;
            code = status;
            break;
        }
        CARD_CONFIG_INFO configuration = {};
        configuration.hSocket = SocketOf(context);
        configuration.fAttributes = 2;
        configuration.fInterfaceType = 2;  // memory and I/O
        configuration.uVcc = 33;           // 3.3 V in tenths
        configuration.uVpp1 = 0;
        configuration.uVpp2 = 0;
        configuration.fRegisters = 3;      // option register and status register
        configuration.uConfigReg = static_cast<BYTE>(configurationIndex | 0x40);  // level-mode interrupt
        configuration.uStatusReg = 0;
        status = CardServices<REQUESTCONFIGURATION>(CS_REQUEST_CONFIGURATION)(context->clientHandle, &configuration);
        if (status != 0) {
            message = TEXT("Error in requesting configuration! Code: %x!");
            withCode = true;
            code = status;
            break;
        }
    } while (0);

    if (message != nullptr) {
        if (withCode) {
            FormatDriverMessage(message, code);
            ShowDriverMessage(MessageBuffer);
        } else {
            ShowDriverMessage(message);
        }
        ReleaseFailedAttachment(context);
        LeaveCriticalSection(&DriverLock);
        return 0;
    }
    Attachment.cardAttached = true;
    LeaveCriticalSection(&DriverLock);
    return reinterpret_cast<ULONG_PTR>(context);
}

STATUS CardEventCallback(CARD_EVENT eventCode, CARD_SOCKET_HANDLE, PCARD_EVENT_PARMS) {
    if (eventCode == CE_REGISTRATION_COMPLETE) {
        StartViewing();
    } else if (eventCode == CE_CARD_REMOVAL) {
        EndViewing();
    }
    return 0;
}

void StartViewing() {
    EnterCriticalSection(&DriverLock);
    do {
        if (!Attachment.cardAttached) break;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(TEXT("\\Windows\\ZelvoView"), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            nullptr, &process)) {
            FormatDriverMessage(TEXT("Error in loading application! Code: %x"), GetLastError());
            ShowDriverMessage(MessageBuffer);
            break;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (!AcquireDisplaySurface()) {
            EndViewing();
            break;
        }
        // Without the thread no picture would ever reach the screen: said,
        // and viewing ended as after a failed acquisition.
        if (!StartTransferThread()) {
            FormatDriverMessage(TEXT("Error in creating thread! Code: %x"), GetLastError());
            ShowDriverMessage(MessageBuffer);
            EndViewing();
            break;
        }
    } while (0);
    LeaveCriticalSection(&DriverLock);
}

// The transfer thread ends first, so that it touches neither the card nor
// the surface once viewing has ended.
void EndViewing() {
    StopTransferThread();
    ReleaseDisplaySurface();
    HWND viewer = FindWindowW(TEXT("ZelvoTV"), TEXT("ZelvoTV"));
    if (viewer != nullptr) SendMessageW(viewer, WM_CLOSE, 0, 0);
}

// After this nothing of the driver uses the card: the client is gone, the
// card bus has no window and CurrentCard no longer points at the freed
// context.
BOOL TVT_Deinit(ULONG_PTR deviceContext) {
    CardContext* context = reinterpret_cast<CardContext*>(deviceContext);
    StopTransferThread();
    Attachment.cardAttached = false;
    if (context != nullptr) {
        DeregisterClient(context);
        if (CurrentCard == context) {
            DetachRegisterWindow();
            CurrentCard = nullptr;
        }
        LocalFree(context);
    }
    return TRUE;
}
