// What every part of the viewer shares: the program's instance, its window
// and the open device "TVT1:", the one way a control request is sent, the
// redraw hook through which an action asks for drawing, and the text helpers.
#ifndef ZELVO_VIEWER_H
#define ZELVO_VIEWER_H

#include <windows.h>

// The parts of the screen an action can ask to have drawn again.
enum RedrawPart {
    REDRAW_STATUS_LINE,  // the status line; a null window draws it on the screen
    REDRAW_PANEL         // the whole panel, its buttons shown as the selected input allows
};

// Set by the program's frame, which alone knows how to draw; null draws nothing.
using RedrawHook = void (*)(HWND window, RedrawPart part);

struct ViewerState {
    HINSTANCE instance = nullptr;  // pictures, dialogs and strings come from it
    HANDLE device = nullptr;       // "TVT1:"; null when it could not be opened
    HWND window = nullptr;
    RedrawHook redraw = nullptr;
};

extern ViewerState Viewer;

// One DeviceIoControl on the device with `inCount` input bytes and, when `out`
// is given, a one-byte output buffer. The result is not examined: without a
// device the request simply fails and `out` keeps what it held.
void SendCode(DWORD code, const BYTE* in, DWORD inCount, BYTE* out);

// Asks the frame to draw `part` now, through Viewer.redraw.
void Redraw(HWND window, RedrawPart part);

// Formats `pattern` into `out` (at most `capacity` units, terminator included;
// longer results are cut). Every directive takes the next text of `args`:
// %s as it is, %d likewise (numbers are turned into text by the caller), and
// %-Ns / %-Nd padded on the right with spaces to N characters.
void FormatText(WCHAR* out, int capacity, const WCHAR* pattern, const WCHAR* const* args, int argCount);

// The decimal text of `value` in `out` (at least 12 units).
void NumberText(WCHAR* out, LONG value);

// Length of a terminated UTF-16 text.
int TextLength(const WCHAR* text);

#endif
