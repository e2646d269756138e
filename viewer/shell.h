// The program's frame: start-up as a single instance, the full-screen window
// and its procedure, the first-paint initialisation, the drawing that actions
// ask for through the redraw hook, shutdown.
#ifndef ZELVO_SHELL_H
#define ZELVO_SHELL_H

#include <windows.h>

// The handheld's program entry: its command line is UTF-16, the handheld
// having no 8-bit one (a desktop program's wWinMain has this shape).
extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

LRESULT CALLBACK ViewerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Puts every module-level value of the viewer back to its start value, the
// redraw hook included.
void ResetViewer();

#endif
