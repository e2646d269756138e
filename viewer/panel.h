// The screen: background, the twelve picture buttons, the status line, the
// pen's hit test and the mute mark.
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

enum PenAction { PEN_DOWN, PEN_UP };

typedef void (*ButtonAction)(HWND window);

struct ButtonRow {
    LONG left, top, right, bottom;  // bounds included in the hit test
    WORD normalPicture;
    WORD pressedPicture;
    ButtonAction action;
};

extern const ButtonRow buttonTable[BUTTON_COUNT];

struct PanelState {
    LONG buttonState[BUTTON_COUNT] = {};  // BUTTON_NORMAL, _PRESSED or _HIDDEN
    BOOL muteShown = 0;                   // background 102 (1) or 101 (0)
    BOOL initPending = 1;                 // until the first paint has initialised the card
};

extern PanelState Panel;

void ResetPanel(void);

// A null device context: the window's is obtained (and released again).
void DrawPanel(HWND window, HDC dc);
void DrawButton(HDC dc, int button);
void DrawPicture(HDC dc, int x, int y, WORD picture);
// A null device context and a null window: the screen's device context.
void DrawStatusLine(HWND window, HDC dc);
// Composes the status text into `text` (STATUS_TEXT_CAPACITY units).
void ComposeStatusText(WCHAR* text);

void HandlePen(HWND window, DWORD x, DWORD y, PenAction pen);
void PollMute(HWND window);

#endif
