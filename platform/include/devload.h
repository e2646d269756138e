// The stream-interface entry points a device driver exports under its prefix
// ("TVT_Init", "TVT_IOControl", ...). Contexts are pointer-sized on the host.
#ifndef HANDHELD_DEVLOAD_H
#define HANDHELD_DEVLOAD_H

#include <windows.h>

#include <handheld_api.h>

typedef ULONG_PTR (*PFN_STREAM_INIT)(LPCWSTR activeKey);
typedef BOOL (*PFN_STREAM_DEINIT)(ULONG_PTR deviceContext);
typedef ULONG_PTR (*PFN_STREAM_OPEN)(ULONG_PTR deviceContext, DWORD access, DWORD shareMode);
typedef BOOL (*PFN_STREAM_CLOSE)(ULONG_PTR openContext);
typedef DWORD (*PFN_STREAM_READ)(ULONG_PTR openContext, LPVOID buffer, DWORD count);
typedef DWORD (*PFN_STREAM_WRITE)(ULONG_PTR openContext, LPCVOID buffer, DWORD count);
typedef DWORD (*PFN_STREAM_SEEK)(ULONG_PTR openContext, LONG amount, WORD method);
typedef void (*PFN_STREAM_POWER)(ULONG_PTR deviceContext);
typedef BOOL (*PFN_STREAM_IOCONTROL)(ULONG_PTR openContext, DWORD code, PBYTE inBuffer, DWORD inLength,
                                     PBYTE outBuffer, DWORD outLength, PDWORD actualOut);

#endif
