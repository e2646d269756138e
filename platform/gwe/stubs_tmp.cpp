/*
 * Hands the messages of the button, edit, list box, static, dialog and menu bar procedures
 * unchanged to DefWindowProcW, keeping no state of its own.
 */
#include "platform/gwe/gwe.h"
namespace handheld::gwe {
LRESULT CALLBACK ButtonProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT CALLBACK EditProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT CALLBACK ListBoxProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT CALLBACK StaticProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT CALLBACK DialogProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
LRESULT CALLBACK MenuBarProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
}
// FALSE tells a message loop that nothing was consumed, so it translates and dispatches the
// message itself.
HANDHELD_API BOOL WINAPI IsDialogMessageW(HWND, LPMSG) { return FALSE; }
