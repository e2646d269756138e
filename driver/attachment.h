// The driver's attachment to the card through PC Card Services, and the start
// and end of viewing.
#ifndef CARVEX_ATTACHMENT_H
#define CARVEX_ATTACHMENT_H

#include <cardserv.h>
#include <windows.h>

// One per attached card, allocated zero-filled from the local heap. Its first
// two bytes are the socket handle as Card Services takes it.
struct CardContext {
    BYTE socket;
    BYTE function;
    CARD_CLIENT_HANDLE clientHandle;
    CARD_WINDOW_HANDLE windowHandle;
    volatile USHORT* registerWindow;  // base of the card's register map, as mapped
    UINT32 granularity;
};

// The card attached last. Null while no card is attached: before TVT_Init,
// after a failed one and after TVT_Deinit. The card bus holds the register
// window itself (AttachRegisterWindow).
extern CardContext* CurrentCard;

enum { CARD_SERVICES_FUNCTIONS = 23 };

// The stream driver's entry points.
extern "C" {
BOOL WINAPI DllEntry(HANDLE module, DWORD reason, LPVOID reserved);
ULONG_PTR TVT_Init(LPCWSTR activeKey);
BOOL TVT_Deinit(ULONG_PTR deviceContext);
}

void StartViewing();
void EndViewing();
LONG ReadSocketValue(LPCWSTR activeKey);
STATUS CardEventCallback(CARD_EVENT eventCode, CARD_SOCKET_HANDLE socket, PCARD_EVENT_PARMS parameters);

#endif
