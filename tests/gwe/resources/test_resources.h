/* Ids and styles of the test resources; read by windres and by the tests. */
#ifndef TESTS_GWE_RESOURCES_TEST_RESOURCES_H
#define TESTS_GWE_RESOURCES_TEST_RESOURCES_H

#define IDB_TRUE_COLOUR 101
#define IDB_PALETTE 102
#define IDB_SIXTEEN 103
#define IDD_ALL_CONTROLS 127
#define IDD_NAME 128
#define IDD_FONT_PROBE 129
#define IDS_TITLE 1
#define IDS_CLASS 2
#define IDS_LONG 17

#define IDC_EXIT 9
#define IDC_UP 4
#define IDC_GOTO 3
#define IDC_LIST 1000
#define IDC_CHECK 1001
#define IDC_EDIT 1002
#define IDC_LABEL 1003
#define IDC_PROBE 1004

/* Window, dialog and control styles, as numbers: windres reads no C. */
#define TEST_WS_POPUP 0x80000000L
#define TEST_WS_VISIBLE 0x10000000L
#define TEST_WS_BORDER 0x00800000L
#define TEST_WS_VSCROLL 0x00200000L
#define TEST_WS_TABSTOP 0x00010000L
#define TEST_DS_MODALFRAME 0x80L
#define TEST_DS_SETFOREGROUND 0x200L
#define TEST_LBS_NOINTEGRALHEIGHT 0x0100L
#define TEST_LBS_NOTIFY 0x0001L
#define TEST_ES_AUTOHSCROLL 0x0080L
#define TEST_BS_MULTILINE 0x2000L

#endif
