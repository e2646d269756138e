// The attached card: what the driver knows of the card it serves.
#ifndef CARVEX_ATTACHMENT_H
#define CARVEX_ATTACHMENT_H

#include <windows.h>

// One per attached card, allocated zero-filled from the local heap. Its first
// two bytes are the socket handle as Card Services takes it.
typedef struct CardContext {
    BYTE socket;
    BYTE function;
    HANDLE clientHandle;
    HANDLE windowHandle;
    volatile USHORT* registerWindow;  // base of the card's register map
    DWORD granularity;
} CardContext;

// The card every register access goes to. Null, or with no register window,
// while no card is attached.
extern CardContext* CurrentCard;

#endif
