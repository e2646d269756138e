// The built-in stand-in for the viewer: a window of class and title
// "ZelvoTV" that opens "TVT1:" (and again at each poll while it has not),
// initialises the card at its first paint (or at a later open), polls the
// mute state every 1500 ms and quits on WM_CLOSE, closing the device on its
// way out. Typed keys work the driver's display and capture
// controls, so scenarios can show them before the viewer's own panel exists:
//   l  landscape on or off          h  half columns and rows on or off
//   p  capture paused               r  capture running again
//
// The emulator starts it when no viewer library is named; the driver's tests
// start it to drive the driver as a program does. It is a program of the
// handheld: built against the handheld's interface only (windows.h, tvt.h),
// so that it sees the driver exactly as the viewer does.
#ifndef EMULATOR_TEST_VIEWER_H
#define EMULATOR_TEST_VIEWER_H

#include <windows.h>

#include <vector>

namespace emulator {

// What the stand-in saw and did, for a test that looks.
struct TestViewerLog {
    int runs = 0;                          // starts of the program
    int paints = 0;                        // WM_PAINTs of the last run
    HANDLE device = INVALID_HANDLE_VALUE;  // "TVT1:" as the last run opened it (kept after its close)
    std::vector<BYTE> mute_answers;        // of each GET_MUTE poll, over all runs
    bool closed = false;                   // the last run was told to close (WM_CLOSE)
};

// Where the stand-in notes what it does from its next message on; nullptr
// (the emulator's case) notes nothing. Set while no run is in progress.
void SetTestViewerLog(TestViewerLog* log);

// The program's entry, as the handheld starts it.
int TestViewerMain(HINSTANCE instance);

}  // namespace emulator

#endif
