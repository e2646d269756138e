// Read first by every file of the Windows header check: a Windows toolchain's
// own windows.h, then the handheld's kernel calls, which the handheld's
// windows.h includes itself. The rest says where the handheld's interface
// differs from the desktop's by its own design, so that those differences
// are not taken for faults of the product.
#ifndef HANDHELD_ON_WINDOWS_H
#define HANDHELD_ON_WINDOWS_H

#include <windows.h>

#include <kfuncs.h>

// A program's entry takes its command line in UTF-16 on the handheld, which
// has no 8-bit one: the desktop's wWinMain.
#define WinMain wWinMain

#ifdef __cplusplus
// A dialog procedure returns BOOL on the handheld, where the desktop's returns
// INT_PTR: the dialog calls take the handheld's kind as well. (Where INT_PTR
// is int, on i686, these declare the toolchain's own functions again.)
typedef BOOL(CALLBACK* HANDHELD_DLGPROC)(HWND, UINT, WPARAM, LPARAM);
WINUSERAPI INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner,
                                          HANDHELD_DLGPROC procedure, LPARAM initParam);
WINUSERAPI HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner,
                                          HANDHELD_DLGPROC procedure, LPARAM initParam);
#endif

#endif
