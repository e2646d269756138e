#include "buttons.h"

#include <tvt.h>

#include "bookmark_dialogs.h"
#include "panel.h"
#include "tuning.h"

const ButtonAction buttonActions[BUTTON_COUNT] = {
    CycleSound,       // PAL Sound
    CycleBand,        // VHF/UHF
    ChannelUp,        // CH +
    ChannelDown,      // CH -
    FineTuneUp,       // F ++
    FineTuneDown,     // F --
    NextChannel,      // >
    PreviousChannel,  // <
    OpenBookmarks,    // Bookmark
    ToggleInput,      // TV/AV-IN
    ToggleLandscape,  // Landscape
    CycleQuality,     // Quality
};

void HandlePen(HWND window, DWORD x, DWORD y, PenAction pen) {
    if (pen != PEN_DOWN) return;  // the press, the action and the release all happen at pen-down
    if (Tuning.scanning) {
        Tuning.scanning = false;  // the search stops after its next step
        return;
    }
    if (Tuning.displayMode >= DM_LANDSCAPE) {
        ToggleLandscape(window);
        DrawPanel(window, nullptr);
        return;
    }
    LONG px = static_cast<LONG>(x);
    LONG py = static_cast<LONG>(y);
    for (int i = 0; i < BUTTON_COUNT; ++i) {
        const ButtonRow& row = buttonTable[i];
        if (px < row.left || px > row.right || py < row.top || py > row.bottom) continue;
        if (Panel.buttonState[i] == BUTTON_HIDDEN) continue;
        HDC dc = GetDC(window);
        Panel.buttonState[i] = BUTTON_PRESSED;
        DrawButton(dc, i);
        buttonActions[i](window);
        DrawStatusLine(window, nullptr);
        // The action may have hidden or shown buttons (the input toggle): only
        // a button still pressed returns to normal.
        if (Panel.buttonState[i] == BUTTON_PRESSED) Panel.buttonState[i] = BUTTON_NORMAL;
        DrawButton(dc, i);
        ReleaseDC(window, dc);
    }
}
