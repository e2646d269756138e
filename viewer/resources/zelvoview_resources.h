/* Ids of ZelvoView's resources; read by windres and by the program. */
#ifndef ZELVO_RESOURCES_H
#define ZELVO_RESOURCES_H

#define IDS_WINDOW_TITLE 1
#define IDS_WINDOW_CLASS 2

#define IDB_BACKGROUND 101
#define IDB_BACKGROUND_MUTED 102

#define IDD_BOOKMARK_LIST 127
#define IDD_BOOKMARK_NAME 128

#define IDC_GOTO 3
#define IDC_UP 4
#define IDC_DOWN 5
#define IDC_RENAME 6
#define IDC_DELETE 7
#define IDC_ADD 8
#define IDC_EXIT 9
#define IDC_BOOKMARK_LIST 1000
#define IDC_AUTOSCAN 1001
#define IDC_NAME 1002

/* Window, dialog and control styles as numbers: windres reads no C. */
#define ZV_WS_POPUP 0x80000000L
#define ZV_WS_VISIBLE 0x10000000L
#define ZV_WS_BORDER 0x00800000L
#define ZV_WS_VSCROLL 0x00200000L
#define ZV_WS_TABSTOP 0x00010000L
#define ZV_DS_MODALFRAME 0x80L
#define ZV_DS_SETFOREGROUND 0x200L
#define ZV_LBS_NOINTEGRALHEIGHT 0x0100L
#define ZV_ES_AUTOHSCROLL 0x0080L
#define ZV_BS_MULTILINE 0x2000L

#endif
