// Windows, messages, timers, hot keys, dialogs, controls and message boxes,
// as the product calls them. Written for this project from the documented
// interface; included by windows.h.
#ifndef HANDHELD_WINUSER_H
#define HANDHELD_WINUSER_H

#include <windows.h>

typedef WORD ATOM;
// wingdi.h uses this type, the handles below and POINT, so this header has to be read before it,
// as the include order in windows.h ensures.
typedef DWORD COLORREF;
// Each such handle points to its own struct type, so the compiler rejects a window where a device
// context is expected. Handles declared as plain HANDLE, such as HGLOBAL, lack that check.
typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HDC__* HDC;
typedef struct HFONT__* HFONT;
typedef struct HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

// Right and bottom lie just outside the area, so the width is right - left with no 1 added.
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
// Unlike a WNDPROC, a dialog procedure returns whether it handled the message. A result for the
// sender is stored under DWL_MSGRESULT first.
typedef BOOL(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    // Either a brush or a system colour index plus one cast to HBRUSH, as in (HBRUSH)(COLOR_WINDOW
    // + 1). The added one keeps index 0 apart from a null brush.
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;
typedef WNDCLASSW WNDCLASS;

// WM_CREATE receives a pointer to this in lParam. lpCreateParams holds the last argument of
// CreateWindowExW, the usual way to hand an object to its window procedure.
typedef struct tagCREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width here, and y before x below, the reverse of CreateWindowExW's
    // parameters. Use the field names, not positions.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;
typedef CREATESTRUCTW CREATESTRUCT;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *PPAINTSTRUCT, *LPPAINTSTRUCT;

// Carries a resource number in the pointer itself: 5 becomes address 0x5, which must never be read
// as text. The WORD cast keeps 16 bits, so 0x10005 also becomes 5.
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEW(i)
// Tells a number from a real string by its bits above the lowest sixteen being zero. A null
// pointer passes the test too.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
// MAKELONG yields a signed LONG. The DWORD cast stops sign extension when the result is widened:
// MAKEWPARAM(0, 0x8000) stays 0x80000000 with 64-bit parameters instead of gaining ones in the
// upper half.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
// The cast to short restores the sign: a low word of 0xFFFB gives -5, not 65531. Such coordinates
// occur when a captured pointer moves left of or above the window.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)

// ---- Error codes of the window manager ---------------------------------------
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_HOTKEY_ALREADY_REGISTERED 1409L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_HOTKEY_NOT_REGISTERED 1419L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

// ---- Messages -------------------------------------------------------------------
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
// Makes GetMessageW return 0, which ends the message loop. It belongs to the thread's queue, so no
// window procedure gets it through dispatch.
#define WM_QUIT 0x0012
// A nonzero answer says that the background has been erased; zero leaves fErase set for
// BeginPaint.
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_GETDLGCODE 0x0087
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
// Posted by TranslateMessage from a key press, so a loop that skips that call yields no
// characters.
#define WM_CHAR 0x0102
// Returning TRUE lets the dialog manager set the initial focus. Return FALSE after calling
// SetFocus yourself.
#define WM_INITDIALOG 0x0110
// From a control, the low word of wParam is its id, the high word the notification code, and
// lParam its window handle.
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_VSCROLL 0x0115
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_CAPTURECHANGED 0x0215
// wParam is the id given to RegisterHotKey; lParam holds the modifiers in its low word and the
// virtual key in its high word.
#define WM_HOTKEY 0x0312
// Private message numbers start here. Dialogs already use the first ones, DM_GETDEFID among them,
// so a private message sent to a dialog needs a higher number.
#define WM_USER 0x0400

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define MK_LBUTTON 0x0001
#define SIZE_RESTORED 0

// ---- Window styles ---------------------------------------------------------------
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
// This is WS_BORDER and WS_DLGFRAME together (0x00800000 | 0x00400000). To test for a caption,
// compare both bits: a plain nonzero test also accepts a window with just a border.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008

#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9

// The built-in slots are negative because indexes from zero up are byte offsets into the window's
// extra bytes, cbWndExtra.
#define GWL_WNDPROC (-4)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
// Dialog window values; pointer-sized on the host.
#define DWL_MSGRESULT 0
// The offsets follow the size of LRESULT: with 8 bytes this is 8 and DWL_USER is 16, with 4 bytes
// they are 4 and 8. Use the names, never the numbers.
#define DWL_DLGPROC ((int)sizeof(LRESULT))
#define DWL_USER ((int)(2 * sizeof(LRESULT)))

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Modifier bits for RegisterHotKey, which can be combined with |.
#define MOD_ALT 0x0001
#define MOD_CONTROL 0x0002
#define MOD_SHIFT 0x0004
#define MOD_WIN 0x0008
#define MOD_KEYUP 0x1000

#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_DELETE 0x2E

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
// SystemParametersInfoW writes a RECT through its value pointer for this action: the part of the
// screen that the taskbar leaves free.
#define SPI_GETWORKAREA 48

#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15

// ---- Dialogs and controls ------------------------------------------------------------
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

#define DS_ABSALIGN 0x01L
// Says that the dialog template carries a font size and face name after its title; without this
// bit those fields are absent.
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_SETFOREGROUND 0x200L
#define DS_CENTER 0x0800L
#define DM_GETDEFID (WM_USER + 0)
// Found in the high word of the answer to DM_GETDEFID when there is a default button, whose id is
// in the low word. An answer of 0 means there is none.
#define DC_HASDEFID 0x534B

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
// The button kinds are numbers, not separate bits: BS_AUTOCHECKBOX (3) contains the bits of both
// BS_DEFPUSHBUTTON and BS_CHECKBOX. Mask the style with this and compare for equality.
#define BS_TYPEMASK 0x0000000FL
#define BS_MULTILINE 0x00002000L
#define BS_NOTIFY 0x00004000L
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define BST_PUSHED 0x0004
#define BST_FOCUS 0x0008
// Being zero, it leaves the high word of WM_COMMAND's wParam empty, so the whole wParam then
// equals the button's id.
#define BN_CLICKED 0

#define ES_LEFT 0x0000L
#define ES_AUTOHSCROLL 0x0080L
#define ES_READONLY 0x0800L
#define EM_GETSEL 0x00B0
// Takes start and end positions; 0 and -1 select all the text.
#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2
// Limits what the user can enter. Text set with WM_SETTEXT may be longer.
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
// Sent after the control shows the new text, EN_UPDATE before. Changing the text from the handler
// raises it again, so guard against recursion.
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_LEFTNOWORDWRAP 0x0000000CL
// Static control kinds are numbers as well: mask first, as SS_LEFTNOWORDWRAP (0x0C) is a value of
// its own.
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L

// Without this style the list box does not report selection changes to its parent.
#define LBS_NOTIFY 0x0001L
// Affects LB_ADDSTRING, which then inserts in order and returns the index used. LB_INSERTSTRING
// puts the item where it is told, even in a sorted list.
#define LBS_SORT 0x0002L
#define LBS_NOINTEGRALHEIGHT 0x0100L
#define LB_OKAY 0
// LB_GETCURSEL also returns this when nothing is selected, so check it before using the result as
// an index.
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)
#define LB_ADDSTRING 0x0180
#define LB_INSERTSTRING 0x0181
// Items after the deleted one move down by one index, so delete several from the end backwards.
#define LB_DELETESTRING 0x0182
#define LB_RESETCONTENT 0x0184
// An index of -1 clears the selection. The message does not raise LBN_SELCHANGE, so the caller
// updates whatever depends on the selection.
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
// Has no parameter for the buffer's size. Ask LB_GETTEXTLEN first and allow one more unit for the
// terminator.
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_GETTOPINDEX 0x018E
#define LB_SETTOPINDEX 0x0197
#define LB_GETITEMDATA 0x0199
#define LB_SETITEMDATA 0x019A
#define LB_GETITEMHEIGHT 0x01A1
#define LBN_SELCHANGE 1
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
// Icons are numbers within this field: MB_ICONEXCLAMATION (0x30) has the bits of both 0x10 and
// 0x20, so mask and compare.
#define MB_ICONMASK 0x000000F0L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L

// ---- Window classes and windows --------------------------------------------------------
HANDHELD_API ATOM WINAPI RegisterClassW(const WNDCLASSW* windowClass);
HANDHELD_API BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// WM_CREATE arrives before this returns, so the window procedure runs while the caller's handle
// variable is still unset. For a child window, the menu argument carries the control id.
HANDHELD_API HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName,
                                         DWORD style, int x, int y, int width, int height,
                                         HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HANDHELD_API BOOL WINAPI DestroyWindow(HWND window);
HANDHELD_API BOOL WINAPI ShowWindow(HWND window, int command);
HANDHELD_API BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// Sends WM_PAINT straight to the window procedure if an area is waiting to be painted, ahead of
// queued messages.
HANDHELD_API BOOL WINAPI UpdateWindow(HWND window);
// In screen coordinates, whereas GetClientRect measures from the client area's own corner, so its
// left and top are 0.
HANDHELD_API BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
HANDHELD_API BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
HANDHELD_API HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName);
HANDHELD_API BOOL WINAPI SetForegroundWindow(HWND window);
HANDHELD_API HWND WINAPI GetForegroundWindow(void);
HANDHELD_API HWND WINAPI SetFocus(HWND window);
HANDHELD_API HWND WINAPI GetFocus(void);
HANDHELD_API HWND WINAPI SetCapture(HWND window);
HANDHELD_API BOOL WINAPI ReleaseCapture(void);
HANDHELD_API HWND WINAPI GetCapture(void);
HANDHELD_API BOOL WINAPI EnableWindow(HWND window, BOOL enable);
HANDHELD_API BOOL WINAPI IsWindowEnabled(HWND window);
HANDHELD_API BOOL WINAPI IsWindow(HWND window);
HANDHELD_API BOOL WINAPI IsWindowVisible(HWND window);
HANDHELD_API HWND WINAPI GetParent(HWND window);
// LONG is 32 bits, so a pointer stored in a window needs the LongPtr pair below; this pair would
// cut it on a 64-bit host.
HANDHELD_API LONG WINAPI GetWindowLongW(HWND window, int index);
HANDHELD_API LONG WINAPI SetWindowLongW(HWND window, int index, LONG value);
HANDHELD_API LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
HANDHELD_API LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
HANDHELD_API BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text);
HANDHELD_API int WINAPI GetWindowTextW(HWND window, LPWSTR buffer, int maxCount);
HANDHELD_API int WINAPI GetWindowTextLengthW(HWND window);
// A null rectangle marks the whole client area. Painting follows later, through WM_PAINT.
HANDHELD_API BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
HANDHELD_API BOOL WINAPI ValidateRect(HWND window, const RECT* rect);
HANDHELD_API BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
HANDHELD_API BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
HANDHELD_API int WINAPI GetSystemMetrics(int index);
HANDHELD_API BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, PVOID value, UINT winIni);
HANDHELD_API LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the earlier procedure of a subclassed window, the value that SetWindowLongPtrW returned
// for GWL_WNDPROC.
HANDHELD_API LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message,
                                            WPARAM wParam, LPARAM lParam);

// ---- Messages ----------------------------------------------------------------------------
HANDHELD_API BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
HANDHELD_API BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                                      UINT removeMessage);
HANDHELD_API BOOL WINAPI TranslateMessage(const MSG* message);
HANDHELD_API LRESULT WINAPI DispatchMessageW(const MSG* message);
// Queues the message and returns at once, so pointers in it must outlive the caller's frame.
// SendMessageW returns after the message has been handled.
HANDHELD_API BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HANDHELD_API LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HANDHELD_API void WINAPI PostQuitMessage(int exitCode);

// ---- Timers and hot keys ----------------------------------------------------------------
HANDHELD_API UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
HANDHELD_API BOOL WINAPI KillTimer(HWND window, UINT_PTR id);
HANDHELD_API BOOL WINAPI RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey);
HANDHELD_API BOOL WINAPI UnregisterHotKey(HWND window, int id);

// ---- Resources -------------------------------------------------------------------------------
HANDHELD_API int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

// ---- Dialogs --------------------------------------------------------------------------------------
HANDHELD_API INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner,
                                            DLGPROC procedure, LPARAM initParam);
HANDHELD_API HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner,
                                            DLGPROC procedure, LPARAM initParam);
// Closes a dialog run by DialogBoxParamW, which then returns the result. A dialog from
// CreateDialogParamW is closed with DestroyWindow.
HANDHELD_API BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
HANDHELD_API LRESULT WINAPI DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// A nonzero result means that the message has been processed and must not go on to
// TranslateMessage and DispatchMessageW.
HANDHELD_API BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG message);
HANDHELD_API HWND WINAPI GetDlgItem(HWND dialog, int id);
HANDHELD_API int WINAPI GetDlgCtrlID(HWND window);
HANDHELD_API LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam,
                                                LPARAM lParam);
HANDHELD_API BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
HANDHELD_API UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int maxCount);
HANDHELD_API BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check);
HANDHELD_API UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
HANDHELD_API int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);


#define CreateWindowW(c, n, s, x, y, w, h, p, m, i, a) CreateWindowExW(0, c, n, s, x, y, w, h, p, m, i, a)
#define DialogBoxW(i, t, o, p) DialogBoxParamW(i, t, o, p, 0)

#endif
