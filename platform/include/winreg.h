// The registry; included by windows.h.
#ifndef HANDHELD_WINREG_H
#define HANDHELD_WINREG_H

#include <windows.h>

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

// The detour through ULONG_PTR widens the 32-bit constant without sign extension: with 64-bit
// pointers the handle is 0x0000000080000000.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0
// Sizes of string data are in bytes and include the terminator, so u"ab" is stored with size 6.
#define REG_SZ 1
#define REG_BINARY 3
#define REG_DWORD 4

#define KEY_QUERY_VALUE 0x0001
#define KEY_ALL_ACCESS 0xF003F

// The registry calls return their error code directly, so compare the result with ERROR_SUCCESS
// instead of asking GetLastError.
HANDHELD_API LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access,
                                       PHKEY result);
// dataSize goes both ways: the buffer's capacity in bytes on entry, the value's size on return.
HANDHELD_API LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                          LPBYTE data, LPDWORD dataSize);
HANDHELD_API LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                                        const BYTE* data, DWORD dataSize);
HANDHELD_API LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                         DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES attributes,
                                         PHKEY result, LPDWORD disposition);
HANDHELD_API LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey);
HANDHELD_API LONG WINAPI RegCloseKey(HKEY key);

#endif
