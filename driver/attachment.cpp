#include "attachment.h"

#include "card_bus.h"
#include "colour_table.h"
#include "display_geometry.h"
#include "transfer_thread.h"
#include "tuner.h"

CardContext* CurrentCard = NULL;
WCHAR MessageBuffer[MESSAGE_BUFFER_LENGTH];

// The 23 functions of pcmcia.dll, in binding order; all must be found.
static const LPCWSTR CardServicesNames[CARD_SERVICES_FUNCTIONS] = {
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
    CS_REQUEST_WINDOW = 13,
    CS_MAP_WINDOW = 16,
    CS_REQUEST_IRQ = 18,
    CS_REQUEST_CONFIGURATION = 20
};

typedef struct AttachmentState {
    FARPROC cardServicesTable[CARD_SERVICES_FUNCTIONS] = {};
    HMODULE cardServicesLibrary = NULL;
    // Set at the end of a successful TVT_Init and cleared by its failure and
    // by TVT_Deinit: a registration-complete event that waited for the lock
    // starts viewing only on a card that is still attached.
    BOOL cardAttached = FALSE;
} AttachmentState;

static AttachmentState Attachment;
static CRITICAL_SECTION DriverLock;

#define CS(index, type) ((type)Attachment.cardServicesTable[index])

// ---- Messages ------------------------------------------------------------------------

void ShowDriverMessage(LPCWSTR text) { MessageBoxW(NULL, text, TEXT("Carvex driver"), MB_ICONINFORMATION); }

void FormatDriverMessage(LPCWSTR format, DWORD code) {
    static const WCHAR Digits[] = TEXT("0123456789abcdef");
    UINT length = 0;
    const UINT last = MESSAGE_BUFFER_LENGTH - 1;  // room for the terminator
    for (const WCHAR* p = format; *p != 0 && length < last; ++p) {
        if (p[0] == '%' && p[1] == 'x') {
            WCHAR digits[8];
            int count = 0;
            DWORD value = code;
            do {
                digits[count++] = Digits[value & 0xF];
                value >>= 4;
            } while (value != 0);
            while (count > 0 && length < last) MessageBuffer[length++] = digits[--count];
            ++p;
        } else {
            MessageBuffer[length++] = *p;
        }
    }
    MessageBuffer[length] = 0;
}

// ---- Library entry -------------------------------------------------------------------

static HMODULE BindCardServices(void) {
    HMODULE library = LoadLibraryW(TEXT("pcmcia.dll"));
    if (library == NULL) return NULL;
    for (int i = 0; i < CARD_SERVICES_FUNCTIONS; ++i) {
        Attachment.cardServicesTable[i] = GetProcAddressW(library, CardServicesNames[i]);
    }
    for (int i = 0; i < CARD_SERVICES_FUNCTIONS; ++i) {
        if (Attachment.cardServicesTable[i] == NULL) {
            FreeLibrary(library);
            return NULL;
        }
    }
    return library;
}

// Every load starts from the documented start values of every module.
static void LoadModuleState(void) {
    Attachment = AttachmentState{};
    CurrentCard = NULL;
    CardBusLoad();
    TunerLoad();
    ColourTableLoad();
    DisplayGeometryLoad();
    TransferThreadLoad();
}

static void UnloadModuleState(void) {
    TransferThreadUnload();
    DisplayGeometryUnload();
    CardBusUnload();
}

BOOL WINAPI DllEntry(HANDLE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls((HMODULE)module);
        LoadModuleState();
        InitializeCriticalSection(&DriverLock);
        Attachment.cardServicesLibrary = BindCardServices();
        if (Attachment.cardServicesLibrary == NULL) {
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

static CARD_SOCKET_HANDLE SocketOf(const CardContext* context) {
    CARD_SOCKET_HANDLE socket = {context->socket, context->function};
    return socket;
}

LONG ReadSocketValue(LPCWSTR activeKey) {
    HKEY key = NULL;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, activeKey, 0, 0, &key);
    if (result != ERROR_SUCCESS) return result;
    DWORD size = 2;  // socket, function: straight into the first two bytes of the context
    result = RegQueryValueExW(key, TEXT("Sckt"), NULL, NULL, (LPBYTE)CurrentCard, &size);
    RegCloseKey(key);
    return result;
}

// A failed attachment gives back what it obtained: the client registration
// (and with it the window, the interrupt and the configuration) and the
// context, so that nothing of the driver stays registered.
static void ReleaseFailedAttachment(CardContext* context) {
    if (context != NULL) {
        if (context->clientHandle != NULL) CS(CS_DEREGISTER_CLIENT, DEREGISTERCLIENT)(context->clientHandle);
        LocalFree(context);
    }
    CurrentCard = NULL;
}

ULONG_PTR TVT_Init(LPCWSTR activeKey) {
    EnterCriticalSection(&DriverLock);
    LPCWSTR message = NULL;
    BOOL withCode = FALSE;
    DWORD code = 0;
    CardContext* context = (CardContext*)LocalAlloc(LMEM_ZEROINIT, sizeof(CardContext));
    CurrentCard = context;
    do {
        if (context == NULL) {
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
        registration.uClientData = (ULONG_PTR)context;
        context->clientHandle = CS(CS_REGISTER_CLIENT, REGISTERCLIENT)(CardEventCallback, &registration);
        if (context->clientHandle == NULL) {
            message = TEXT("Error in registering client! Code: %x");
            withCode = TRUE;
            code = GetLastError();
            break;
        }
        BYTE tuple[PARSED_CFTABLE_SIZE] = {};
        UINT items = 1;
        STATUS status = CS(CS_GET_PARSED_TUPLE, GETPARSEDTUPLE)(SocketOf(context), CISTPL_CFTABLE_ENTRY, tuple, &items);
        if (status != 0) {
            message = TEXT("Error in parsing tuple! Code: %x");
            withCode = TRUE;
            code = status;
            break;
        }
        BYTE configurationIndex = tuple[PARSED_CFTABLE_CONFIG_INDEX];
        BYTE exponent = tuple[PARSED_CFTABLE_WINDOW_EXPONENT];
        // 2 to the power n + 1 must fit 32 bits: n of 31 or more is no entry
        // this driver can use, reported as a parse failure naming n.
        if (exponent >= 31) {
            message = TEXT("Error in parsing tuple! Code: %x");
            withCode = TRUE;
            code = exponent;
            break;
        }
        CARD_WINDOW_PARMS window = {};
        window.hSocket = SocketOf(context);
        window.fAttributes = 9;
        window.uWindowSize = 32;
        window.fAccessSpeed = 0x80;
        context->windowHandle = CS(CS_REQUEST_WINDOW, REQUESTWINDOW)(context->clientHandle, &window);
        if (context->windowHandle == NULL) {
            message = TEXT("Error in requesting window! Code: %x");
            withCode = TRUE;
            code = GetLastError();
            break;
        }
        context->registerWindow = (volatile USHORT*)CS(CS_MAP_WINDOW, MAPWINDOW)(
            context->windowHandle, 0, (UINT32)1 << (exponent + 1), &context->granularity);
        code = GetLastError();
        if (code != 0) {
            context->registerWindow = NULL;  // not ours to touch
            message = TEXT("Error in mapping window! Code: %x");
            withCode = TRUE;
            break;
        }
        status = CS(CS_REQUEST_IRQ, REQUESTIRQ)(context->clientHandle, SocketOf(context), FrameInterruptCallback,
                                                 (ULONG_PTR)context);
        if (status != 0) {
            message = TEXT("Error in requesting interrupt! Code: %x");
            withCode = TRUE;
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
        configuration.uConfigReg = (BYTE)(configurationIndex | 0x40);  // level-mode interrupt
        configuration.uStatusReg = 0;
        status = CS(CS_REQUEST_CONFIGURATION, REQUESTCONFIGURATION)(context->clientHandle, &configuration);
        if (status != 0) {
            message = TEXT("Error in requesting configuration! Code: %x!");
            withCode = TRUE;
            code = status;
            break;
        }
    } while (0);

    if (message != NULL) {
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
    Attachment.cardAttached = TRUE;
    LeaveCriticalSection(&DriverLock);
    return (ULONG_PTR)context;
}

STATUS CardEventCallback(CARD_EVENT eventCode, CARD_SOCKET_HANDLE, PCARD_EVENT_PARMS) {
    if (eventCode == CE_REGISTRATION_COMPLETE) {
        StartViewing();
    } else if (eventCode == CE_CARD_REMOVAL) {
        EndViewing();
    }
    return 0;
}

void StartViewing(void) {
    EnterCriticalSection(&DriverLock);
    do {
        if (!Attachment.cardAttached) break;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(TEXT("\\Windows\\ZelvoView"), NULL, NULL, NULL, FALSE, 0, NULL, NULL, NULL, &process)) {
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
        StartTransferThread();
    } while (0);
    LeaveCriticalSection(&DriverLock);
}

// The transfer thread ends first, so that it touches neither the card nor
// the surface once viewing has ended.
void EndViewing(void) {
    StopTransferThread();
    ReleaseDisplaySurface();
    HWND viewer = FindWindowW(TEXT("ZelvoTV"), TEXT("ZelvoTV"));
    if (viewer != NULL) SendMessageW(viewer, WM_CLOSE, 0, 0);
}

// After this nothing of the driver uses the card: the client is gone and
// CurrentCard no longer points at the freed context.
BOOL TVT_Deinit(ULONG_PTR deviceContext) {
    CardContext* context = (CardContext*)deviceContext;
    StopTransferThread();
    Attachment.cardAttached = FALSE;
    if (context != NULL) {
        CS(CS_DEREGISTER_CLIENT, DEREGISTERCLIENT)(context->clientHandle);
        if (CurrentCard == context) CurrentCard = NULL;
        LocalFree(context);
    }
    return TRUE;
}
