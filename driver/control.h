// The driver's face towards the viewer: the stream entry points of "TVT1:"
// and its ten control codes.
#ifndef CARVEX_CONTROL_H
#define CARVEX_CONTROL_H

#include <windows.h>

extern "C" {
ULONG_PTR TVT_Open(ULONG_PTR deviceContext, DWORD access, DWORD shareMode);
BOOL TVT_Close(ULONG_PTR openContext);
DWORD TVT_Read(ULONG_PTR openContext, LPVOID buffer, DWORD count);
DWORD TVT_Write(ULONG_PTR openContext, LPCVOID buffer, DWORD count);
DWORD TVT_Seek(ULONG_PTR openContext, LONG amount, WORD method);
void TVT_PowerDown(ULONG_PTR deviceContext);
void TVT_PowerUp(ULONG_PTR deviceContext);
BOOL TVT_IOControl(ULONG_PTR openContext, DWORD code, PBYTE inBuffer, DWORD inLength, PBYTE outBuffer,
                   DWORD outLength, PDWORD actualOut);
}

#endif
