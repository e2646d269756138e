// The screen as the viewer draws it: background, the twelve picture buttons,
// the status line and the mute mark. Drawing only: nothing here runs an action.
#ifndef ZELVO_PANEL_H
#define ZELVO_PANEL_H

#include <windows.h>

enum {
    BUTTON_COUNT = 12,
    BUTTON_NORMAL = 0,
    BUTTON_PRESSED = 1,  // shown only while the button's action runs
    BUTTON_HIDDEN = 2,   // not drawn, cannot be pressed

    // Pictures.
    PICTURE_BACKGROUND = 101,
    PICTURE_BACKGROUND_MUTED = 102,

    // The status line's box: x 5 to 235 from y 220, one text line high.
    STATUS_LEFT = 5,
    STATUS_TOP = 220,
    STATUS_RIGHT = 235,
    STATUS_TEXT_CAPACITY = 128
};

// Where a button lies and what it shows; its action is in the program's
// button table (buttons.h), row for row.
struct ButtonRow {
    LONG left, top, right, bottom;  // bounds included in the hit test
    WORD normalPicture;
    WORD pressedPicture;
};

extern const ButtonRow buttonTable[BUTTON_COUNT];

struct PanelState {
    LONG buttonState[BUTTON_COUNT] = {};  // BUTTON_NORMAL, _PRESSED or _HIDDEN
    bool muteShown = false;               // background 102 (true) or 101 (false)
    bool initPending = true;              // until the first paint has initialised the card
};

extern PanelState Panel;

void ResetPanel();

// Buttons 0 to 8 hidden while AV-IN is selected, shown otherwise.
void ShowButtonsForInput();

// A null device context: the window's is obtained (and released again).
void DrawPanel(HWND window, HDC dc);
void DrawButton(HDC dc, int button);
void DrawPicture(HDC dc, int x, int y, WORD picture);
// A null device context and a null window: the screen's device context.
void DrawStatusLine(HWND window, HDC dc);
// Composes the status text into `text` (STATUS_TEXT_CAPACITY units).
void ComposeStatusText(WCHAR* text);

// Timer 1: asks the driver for the mute state and redraws the panel when the
// mark must change.
void PollMute(HWND window);

#endif
