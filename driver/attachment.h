// The driver's attachment to the card through PC Card Services, the start
// and end of viewing, and the driver's message box.
#ifndef CARVEX_ATTACHMENT_H
#define CARVEX_ATTACHMENT_H

#include <cardserv.h>
#include <windows.h>

// One per attached card, allocated zero-filled from the local heap. Its first
// two bytes are the socket handle as Card Services takes it.
typedef struct CardContext {
    BYTE socket;
    BYTE function;
    CARD_CLIENT_HANDLE clientHandle;
    CARD_WINDOW_HANDLE windowHandle;
    volatile USHORT* registerWindow;  // base of the card's register map
    UINT32 granularity;
} CardContext;

// The card every register access goes to. Null while no card is attached:
// before TVT_Init, after a failed one and after TVT_Deinit.
extern CardContext* CurrentCard;

enum { MESSAGE_BUFFER_LENGTH = 100, CARD_SERVICES_FUNCTIONS = 23 };

// Message boxes of the driver: information icon, caption "Carvex driver".
void ShowDriverMessage(LPCWSTR text);
// `format` with its one "%x" replaced by `code` in lowercase hexadecimal,
// into MessageBuffer; never more than MESSAGE_BUFFER_LENGTH code units with
// the terminator.
void FormatDriverMessage(LPCWSTR format, DWORD code);
extern WCHAR MessageBuffer[MESSAGE_BUFFER_LENGTH];

// The stream driver's entry points.
extern "C" {
BOOL WINAPI DllEntry(HANDLE module, DWORD reason, LPVOID reserved);
ULONG_PTR TVT_Init(LPCWSTR activeKey);
BOOL TVT_Deinit(ULONG_PTR deviceContext);
}

void StartViewing(void);
void EndViewing(void);
LONG ReadSocketValue(LPCWSTR activeKey);
STATUS CardEventCallback(CARD_EVENT eventCode, CARD_SOCKET_HANDLE socket, PCARD_EVENT_PARMS parameters);

#endif
