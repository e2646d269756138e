// The handheld's core types and services, as the product calls them. Written
// for this project from the documented interface: only what the product uses.
#ifndef HANDHELD_WINDOWS_H
#define HANDHELD_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

// The handheld's processor has one calling convention: these say nothing
// there, and nothing here. A Windows toolchain's headers give them their x86
// meanings (the header check compiles the product for i686, where WINAPI is
// __stdcall), so a function pointer that leaves WINAPI out is found there.
#define WINAPI
#define CALLBACK
#define APIENTRY
#define IN
#define OUT
#define OPTIONAL

#include <handheld_api.h>

// Integer types keep the handheld's widths; handles and message parameters
// are pointer-sized.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef char16_t WCHAR;
typedef void VOID;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

typedef uint32_t UINT32;
typedef UINT* PUINT;
typedef UINT32* PUINT32;
typedef UCHAR* PUCHAR;
typedef BOOL* LPBOOL;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef WORD* PWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef USHORT* PUSHORT;
typedef ULONG* PULONG;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE HLOCAL;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

#define TEXT(quote) u##quote
#define _T(quote) u##quote

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

#define LOBYTE(w) ((BYTE)(((uintptr_t)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((uintptr_t)(w)) >> 8) & 0xff))
#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xffff))
#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Error codes (GetLastError).
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_FILE_EXISTS 80L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INVALID_NAME 123L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_DEVICE_NOT_AVAILABLE 4319L

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// ---- Waiting --------------------------------------------------------------
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu



HANDHELD_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
HANDHELD_API void WINAPI Sleep(DWORD milliseconds);
HANDHELD_API DWORD WINAPI GetTickCount(void);
HANDHELD_API BOOL WINAPI CloseHandle(HANDLE handle);

// ---- Events ---------------------------------------------------------------
// SetEvent, ResetEvent and PulseEvent are EventModify (kfuncs.h), below.
HANDHELD_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                        BOOL initialState, LPCWSTR name);

// ---- Critical sections ----------------------------------------------------
// The platform's record; the stand-in keeps its state behind the first field.
typedef struct CRITICAL_SECTION {
    void* implementation;
    DWORD reserved[4];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

HANDHELD_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
HANDHELD_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
HANDHELD_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
HANDHELD_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);

// ---- Threads --------------------------------------------------------------
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u
#define THREAD_PRIORITY_NORMAL 3
#define STILL_ACTIVE 0x00000103u

HANDHELD_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, DWORD stackSize,
                                        LPTHREAD_START_ROUTINE start, LPVOID parameter,
                                        DWORD creationFlags, LPDWORD threadId);
HANDHELD_API HANDLE WINAPI GetCurrentThread(void);
HANDHELD_API DWORD WINAPI GetCurrentThreadId(void);
HANDHELD_API DWORD WINAPI ResumeThread(HANDLE thread);
HANDHELD_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);

// ---- Last error -----------------------------------------------------------
HANDHELD_API DWORD WINAPI GetLastError(void);
HANDHELD_API void WINAPI SetLastError(DWORD error);

// ---- Local heap -----------------------------------------------------------
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

HANDHELD_API HLOCAL WINAPI LocalAlloc(UINT flags, UINT bytes);
HANDHELD_API HLOCAL WINAPI LocalFree(HLOCAL memory);

// ---- Files ------------------------------------------------------------------
// Paths name the device's one file system: "\" is its root, "\" and "/" both
// separate folders, and a path without a leading separator (".\Windows\x")
// is taken from the root as well, the device having no current folder. A name
// of three letters, a digit and a colon ("TVT1:") opens a stream device.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define MAX_PATH 260

// The platform's record for asynchronous transfers; the handheld has none, so
// only a null pointer is accepted where one is asked for.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

HANDHELD_API HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                       LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                                       DWORD flagsAndAttributes, HANDLE templateFile);
HANDHELD_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                  LPOVERLAPPED overlapped);
HANDHELD_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite,
                                   LPDWORD bytesWritten, LPOVERLAPPED overlapped);
HANDHELD_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh,
                                         DWORD moveMethod);
HANDHELD_API DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
HANDHELD_API BOOL WINAPI FlushFileBuffers(HANDLE file);
HANDHELD_API BOOL WINAPI DeleteFileW(LPCWSTR fileName);
HANDHELD_API BOOL WINAPI MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName);
HANDHELD_API BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES attributes);
HANDHELD_API DWORD WINAPI GetFileAttributesW(LPCWSTR fileName);

#include <winuser.h>
#include <wingdi.h>
#include <winbase.h>
#include <winreg.h>
#include <kfuncs.h>

#ifdef __cplusplus
inline BOOL SetEvent(HANDLE event) { return EventModify(event, EVENT_SET); }
inline BOOL ResetEvent(HANDLE event) { return EventModify(event, EVENT_RESET); }
inline BOOL PulseEvent(HANDLE event) { return EventModify(event, EVENT_PULSE); }
#endif

#endif
