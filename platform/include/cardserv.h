// PC Card Services as a client driver sees them: the records it passes, the
// callbacks it registers and the function types it binds by name from
// pcmcia.dll. Fields that hold addresses are pointer-sized on the host.
#ifndef HANDHELD_CARDSERV_H
#define HANDHELD_CARDSERV_H

#include <stddef.h>

#include <windows.h>

#include <handheld_api.h>

typedef DWORD STATUS;
// One byte wide, so every CE_ code must fit in 0 to 0xFF.
typedef UCHAR CARD_EVENT;

// Only zero means success, and the other codes have no useful order. Compare with a named code,
// not by range.
#define CERR_SUCCESS 0x00
#define CERR_BAD_HANDLE 0x21
#define CERR_BAD_SOCKET 0x0B
#define CERR_BAD_ARGS 0x1C
#define CERR_NO_CARD 0x14
#define CERR_IN_USE 0x1E
#define CERR_OUT_OF_RESOURCE 0x20

// Whole values, not bits: 0x05 has two bits set. Compare for equality.
#define CE_CARD_REMOVAL 0x05
#define CE_CARD_INSERTION 0x40
#define CE_REGISTRATION_COMPLETE 0x82

// The tuple code a client asks for, in uDesiredTuple or as the desiredTuple argument of
// GETPARSEDTUPLE.
#define CISTPL_CFTABLE_ENTRY 0x1B

// A socket and a function on its card; by value it is 16 bits, the socket in
// the low byte.
typedef struct _CARD_SOCKET_HANDLE {
    // Socket 1, function 0 is 0x0001 as a 16-bit value; socket 0, function 1 is 0x0100. Swapping
    // the fields would change every handle passed by value.
    UCHAR uSocket;
    UCHAR uFunction;
} CARD_SOCKET_HANDLE;
// Records without pointer-sized fields use the plain check, because their layout is the same on
// the host as on a 32-bit target.
HANDHELD_RECORD(sizeof(CARD_SOCKET_HANDLE) == 2);

typedef HANDLE CARD_CLIENT_HANDLE;
typedef HANDLE CARD_WINDOW_HANDLE;

// uClientData carries back the value the client gave in CARD_REGISTER_PARMS, usually the address
// of its own state. On a 64-bit host it takes 8 bytes and moves Parm1 from offset 4 to 8.
typedef struct _CARD_EVENT_PARMS {
    ULONG_PTR uClientData;
    DWORD Parm1;
    DWORD Parm2;
} CARD_EVENT_PARMS, *PCARD_EVENT_PARMS;
HANDHELD_RECORD_32(sizeof(CARD_EVENT_PARMS) == 12);
HANDHELD_RECORD_32(offsetof(CARD_EVENT_PARMS, Parm1) == 4);

typedef STATUS (*CLIENT_CALLBACK)(CARD_EVENT eventCode, CARD_SOCKET_HANDLE socket, PCARD_EVENT_PARMS parameters);
typedef VOID (*CARD_ISR)(ULONG_PTR context);

#define CLIENT_ATTR_IO_DRIVER 0x0004

// Two 16-bit fields fill the first 4 bytes, so uClientData follows without padding on a 32-bit
// target. With 8-byte alignment it moves to offset 8, while fEventMask stays at 2, which is why
// that check is unconditional.
typedef struct _CARD_REGISTER_PARMS {
    USHORT fAttributes;
    USHORT fEventMask;
    ULONG_PTR uClientData;
} CARD_REGISTER_PARMS, *PCARD_REGISTER_PARMS;
HANDHELD_RECORD_32(sizeof(CARD_REGISTER_PARMS) == 8);
HANDHELD_RECORD(offsetof(CARD_REGISTER_PARMS, fEventMask) == 2);
HANDHELD_RECORD_32(offsetof(CARD_REGISTER_PARMS, uClientData) == 4);

// The fields end at byte 9, and the alignment of uWindowSize rounds the record up to 12.
typedef struct _CARD_WINDOW_PARMS {
    CARD_SOCKET_HANDLE hSocket;
    USHORT fAttributes;
    UINT32 uWindowSize;
    UCHAR fAccessSpeed;
} CARD_WINDOW_PARMS, *PCARD_WINDOW_PARMS;
HANDHELD_RECORD(sizeof(CARD_WINDOW_PARMS) == 12);
HANDHELD_RECORD(offsetof(CARD_WINDOW_PARMS, uWindowSize) == 4);
HANDHELD_RECORD(offsetof(CARD_WINDOW_PARMS, fAccessSpeed) == 8);

// Two 2-byte fields and ten single bytes: 14 bytes with no padding. Reordering the bytes would
// keep the size, so the offset checks guard the order.
typedef struct _CARD_CONFIG_INFO {
    CARD_SOCKET_HANDLE hSocket;
    USHORT fAttributes;
    UCHAR fInterfaceType;
    UCHAR uVcc;
    UCHAR uVpp1;
    UCHAR uVpp2;
    UCHAR fRegisters;
    UCHAR uConfigReg;
    UCHAR uStatusReg;
    UCHAR uPinReg;
    UCHAR uCopyReg;
    UCHAR uExtendedStatus;
} CARD_CONFIG_INFO, *PCARD_CONFIG_INFO;
HANDHELD_RECORD(sizeof(CARD_CONFIG_INFO) == 14);
HANDHELD_RECORD(offsetof(CARD_CONFIG_INFO, fInterfaceType) == 4);
HANDHELD_RECORD(offsetof(CARD_CONFIG_INFO, fRegisters) == 8);
HANDHELD_RECORD(offsetof(CARD_CONFIG_INFO, uExtendedStatus) == 13);

// The first configuration-table entry of the card's CIS as Card Services
// parses it: 92 bytes, of which a client reads the configuration index and
// the window size exponent n (the window is 2 to the power n + 1 bytes).
enum { PARSED_CFTABLE_SIZE = 92, PARSED_CFTABLE_CONFIG_INDEX = 81, PARSED_CFTABLE_WINDOW_EXPONENT = 90 };

typedef struct _CARD_STATUS {
    CARD_SOCKET_HANDLE hSocket;
    USHORT fCardState;
    USHORT fSocketState;
} CARD_STATUS, *PCARD_STATUS;
HANDHELD_RECORD(sizeof(CARD_STATUS) == 6);

// Seven bytes of fields, rounded up to 8 by the 16-bit alignment of fAttributes. The same record
// serves the first, next and data calls, so a client keeps one and passes it along.
typedef struct _CARD_TUPLE_PARMS {
    CARD_SOCKET_HANDLE hSocket;
    USHORT fAttributes;
    UCHAR uDesiredTuple;
    UCHAR uTupleCode;
    UCHAR uTupleLink;
} CARD_TUPLE_PARMS, *PCARD_TUPLE_PARMS;
HANDHELD_RECORD(sizeof(CARD_TUPLE_PARMS) == 8);
HANDHELD_RECORD(offsetof(CARD_TUPLE_PARMS, uDesiredTuple) == 4);
HANDHELD_RECORD(offsetof(CARD_TUPLE_PARMS, uTupleLink) == 6);

// The functions of pcmcia.dll, bound with GetProcAddressW.
typedef CARD_CLIENT_HANDLE (*REGISTERCLIENT)(CLIENT_CALLBACK callback, PCARD_REGISTER_PARMS parameters);
// These types are applied by a cast to an address looked up by name, so the compiler cannot
// compare them with the real exports. A changed parameter list here must be matched in the
// library.
typedef STATUS (*DEREGISTERCLIENT)(CARD_CLIENT_HANDLE client);
typedef STATUS (*GETFIRSTTUPLE)(PCARD_TUPLE_PARMS parameters);
typedef STATUS (*GETNEXTTUPLE)(PCARD_TUPLE_PARMS parameters);
typedef STATUS (*GETTUPLEDATA)(PCARD_TUPLE_PARMS parameters);
// The buffer is untyped and must have room for 92 bytes per entry requested. An entry with window
// exponent 11 describes a window of 2 to the power 12, or 4096, bytes.
typedef STATUS (*GETPARSEDTUPLE)(CARD_SOCKET_HANDLE socket, UCHAR desiredTuple, PVOID buffer, PUINT itemCount);
typedef STATUS (*REQUESTEXCLUSIVE)(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket);
typedef STATUS (*RELEASEEXCLUSIVE)(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket);
typedef STATUS (*REQUESTSOCKETMASK)(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket, USHORT mask);
typedef STATUS (*RELEASESOCKETMASK)(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket);
typedef STATUS (*GETEVENTMASK)(CARD_CLIENT_HANDLE client, PUSHORT mask);
typedef STATUS (*SETEVENTMASK)(CARD_CLIENT_HANDLE client, USHORT mask);
typedef STATUS (*RESETFUNCTION)(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket);
// Yields a handle rather than a STATUS, so failure shows as null. The handle goes to MAPWINDOW for
// an address and finally to RELEASEWINDOW.
typedef CARD_WINDOW_HANDLE (*REQUESTWINDOW)(CARD_CLIENT_HANDLE client, PCARD_WINDOW_PARMS parameters);
typedef STATUS (*RELEASEWINDOW)(CARD_WINDOW_HANDLE window);
typedef STATUS (*MODIFYWINDOW)(CARD_WINDOW_HANDLE window, USHORT attributes, UCHAR accessSpeed);
typedef PVOID (*MAPWINDOW)(CARD_WINDOW_HANDLE window, UINT32 cardAddress, UINT32 size, PUINT32 granularity);
typedef STATUS (*GETSTATUS)(PCARD_STATUS status);
// The context is handed back to the isr on each interrupt, so what it points to must live until
// RELEASEIRQ.
typedef STATUS (*REQUESTIRQ)(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket, CARD_ISR isr, ULONG_PTR context);
typedef STATUS (*RELEASEIRQ)(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket);
typedef STATUS (*REQUESTCONFIGURATION)(CARD_CLIENT_HANDLE client, PCARD_CONFIG_INFO configuration);
typedef STATUS (*RELEASECONFIGURATION)(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket);
typedef STATUS (*ACCESSCONFIGURATIONREGISTER)(CARD_CLIENT_HANDLE client, CARD_SOCKET_HANDLE socket, UCHAR readWrite,
                                              UCHAR offset, PUCHAR value);

#endif
