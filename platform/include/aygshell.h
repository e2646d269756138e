// The handheld shell's helpers the product calls. Written for this project from
// the documented interface.
#ifndef HANDHELD_AYGSHELL_H
#define HANDHELD_AYGSHELL_H

#include <windows.h>

#include <handheld_api.h>

// SHFullScreen
#define SHFS_SHOWTASKBAR 0x0001
// Show and hide are separate bits, so a call can leave an element unmentioned. Hiding the taskbar
// and the SIP button together is 0x0002 | 0x0008 = 0x000A.
#define SHFS_HIDETASKBAR 0x0002
#define SHFS_SHOWSIPBUTTON 0x0004
#define SHFS_HIDESIPBUTTON 0x0008
#define SHFS_SHOWSTARTICON 0x0010
#define SHFS_HIDESTARTICON 0x0020

// SHInitDialog
#define SHIDIM_FLAGS 0x0001
// The SHIDIF_ bits go in dwFlags, while SHIDIM_FLAGS goes in dwMask to mark dwFlags as filled in.
#define SHIDIF_DONEBUTTON 0x0001
#define SHIDIF_SIZEDLG 0x0002
#define SHIDIF_SIZEDLGFULLSCREEN 0x0004
#define SHIDIF_SIPDOWN 0x0008
#define SHIDIF_FULLSCREENNOMENUBAR 0x0010

typedef struct tagSHINITDLGINFO {
    DWORD dwMask;
    HWND hDlg;
    DWORD dwFlags;
} SHINITDLGINFO, *PSHINITDLGINFO;
// Three 4-byte fields on a 32-bit target. Where HWND is 8 bytes wide, dwFlags moves, hence the
// 32-bit form of the check.
HANDHELD_RECORD_32(sizeof(SHINITDLGINFO) == 12);
HANDHELD_RECORD_32(offsetof(SHINITDLGINFO, dwFlags) == 8);

// SHSipPreference
typedef enum tagSIPSTATE {
    // Values run from 0 to 4 in order, so inserting a state in the middle would renumber those
    // after it.
    SIP_UP = 0,
    SIP_DOWN,
    SIP_FORCEDOWN,
    SIP_UNCHANGED,
    SIP_INPUTDIALOG
} SIPSTATE;

// SHCreateMenuBar
#define SHCMBF_EMPTYBAR 0x0001
#define SHCMBF_HIDDEN 0x0002
#define SHCMBF_HIDESIPBUTTON 0x0004

// Nine 4-byte fields make 36 bytes on a 32-bit target. The caller sets cbSize to the size of the
// record, and hwndMB receives the created bar.
typedef struct tagSHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;
    COLORREF clrBk;
} SHMENUBARINFO, *PSHMENUBARINFO;
HANDHELD_RECORD_32(sizeof(SHMENUBARINFO) == 36);
HANDHELD_RECORD_32(offsetof(SHMENUBARINFO, hInstRes) == 16);
HANDHELD_RECORD_32(offsetof(SHMENUBARINFO, hwndMB) == 28);
HANDHELD_RECORD_32(offsetof(SHMENUBARINFO, clrBk) == 32);

HANDHELD_API BOOL WINAPI SHFullScreen(HWND window, DWORD state);
HANDHELD_API BOOL WINAPI SHInitDialog(PSHINITDLGINFO info);
HANDHELD_API BOOL WINAPI SHSipPreference(HWND window, SIPSTATE state);
HANDHELD_API BOOL WINAPI SHCreateMenuBar(SHMENUBARINFO* info);

#endif
