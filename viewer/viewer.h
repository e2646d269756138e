// What the viewer's parts share: the program's instance, its window and the
// open device "TVT1:", and the one way a control request is sent.
#ifndef ZELVO_VIEWER_H
#define ZELVO_VIEWER_H

#include <windows.h>

struct ViewerState {
    HINSTANCE instance = nullptr;  // pictures, dialogs and strings come from it
    HANDLE device = nullptr;       // "TVT1:"; null when it could not be opened
    HWND window = nullptr;
};

extern ViewerState Viewer;

// One DeviceIoControl on the device with `inCount` input bytes and, when `out`
// is given, a one-byte output buffer. The result is not examined: without a
// device the request simply fails and `out` keeps what it held.
void SendCode(DWORD code, const BYTE* in, DWORD inCount, BYTE* out);

// Puts every module-level value of the viewer back to its start value.
void ResetViewer(void);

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
