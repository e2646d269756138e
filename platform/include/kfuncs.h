// The handheld's own kernel calls, beyond the desktop's Win32 set: events set
// and reset through one call, the priorities of its 256-level scheduler, and
// procedure look-up by a wide name. windows.h includes this at its end, as the
// handheld's does; it stands on the standard Win32 types alone.
#ifndef HANDHELD_KFUNCS_H
#define HANDHELD_KFUNCS_H

#include <windows.h>

#include <handheld_api.h>

// ---- Events ---------------------------------------------------------------
#define EVENT_PULSE 1
#define EVENT_RESET 2
#define EVENT_SET 3

HANDHELD_API BOOL WINAPI EventModify(HANDLE event, DWORD function);

// ---- Thread priorities ----------------------------------------------------
// 0 to 255, lower runs first.
#define CE_THREAD_PRIORITY_NORMAL 251

HANDHELD_API BOOL WINAPI CeSetThreadPriority(HANDLE thread, int priority);
HANDHELD_API int WINAPI CeGetThreadPriority(HANDLE thread);

// ---- Modules --------------------------------------------------------------
// Exported names are UTF-16 on the handheld.
HANDHELD_API FARPROC WINAPI GetProcAddressW(HMODULE module, LPCWSTR procName);

#endif
