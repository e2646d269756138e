// Modules, processes and stream devices of the handheld's core services;
// included by windows.h.
#ifndef HANDHELD_WINBASE_H
#define HANDHELD_WINBASE_H

#include <windows.h>

// ---- Modules ------------------------------------------------------------------
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define ERROR_DLL_INIT_FAILED 1114L

// The platform's type of a procedure found by name; a caller converts it to the
// procedure's own type. GetProcAddressW, which finds one by its wide name, is
// the handheld's own (kfuncs.h).
typedef INT_PTR(WINAPI* FARPROC)();

HANDHELD_API HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
HANDHELD_API BOOL WINAPI FreeLibrary(HMODULE module);
HANDHELD_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);

// The library entry of a loadable module.
typedef BOOL(WINAPI* DLLENTRY)(HANDLE module, DWORD reason, LPVOID reserved);

// ---- Processes -----------------------------------------------------------------
typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef struct _STARTUPINFOW {
    DWORD cb;
} STARTUPINFOW, *LPSTARTUPINFOW;

HANDHELD_API BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                                        LPSECURITY_ATTRIBUTES processAttributes,
                                        LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                        DWORD creationFlags, LPVOID environment,
                                        LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                        LPPROCESS_INFORMATION processInformation);
HANDHELD_API BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// The entry of a program module.
typedef int(WINAPI* PROGRAMENTRY)(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

// ---- Stream devices -----------------------------------------------------------------
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

HANDHELD_API BOOL WINAPI DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer,
                                         DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                                         LPDWORD bytesReturned, LPOVERLAPPED overlapped);

#endif
