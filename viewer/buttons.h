// The program's button table: the action each button of the panel runs, and
// the pen's hit test that presses a button and runs its action.
#ifndef ZELVO_BUTTONS_H
#define ZELVO_BUTTONS_H

#include <windows.h>

#include "panel.h"

enum PenAction { PEN_DOWN, PEN_UP };

using ButtonAction = void (*)(HWND window);

// Row for row with the panel's buttonTable.
extern const ButtonAction buttonActions[BUTTON_COUNT];

void HandlePen(HWND window, DWORD x, DWORD y, PenAction pen);

#endif
