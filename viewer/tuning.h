// The tuning state and the tuning actions behind the picture buttons, the
// automatic channel search and the recall of a bookmark. Each action changes
// the tuning state and sends its control requests. An action draws nothing
// itself: where the screen must change while it runs, it asks through the
// redraw hook (Redraw); the status line after a button's action is the
// caller's.
#ifndef ZELVO_TUNING_H
#define ZELVO_TUNING_H

#include <windows.h>

#include "channels.h"

enum {
    TIMER_MUTE_POLL = 1,
    TIMER_SCAN_UP = 2,
    TIMER_SCAN_DOWN = 3,
    MUTE_POLL_PERIOD = 1500,  // ms
    SCAN_PERIOD = 500,        // ms
    INPUT_TOGGLED_BUTTONS = 9  // buttons 0 to 8 hide while AV-IN is selected
};

enum ScanDirection { SCAN_UP, SCAN_DOWN };

// The tuning state, alive for the life of the program and never stored.
struct TuningState {
    LONG bandIndex = BAND_INDEX_UHF;
    BYTE channelIndex[BAND_INDEX_COUNT] = {0, 0, 0};  // remembered channel of each band
    LONG soundIndex = 0;                              // SoundStandard, 0 B/G
    LONG fineTuneCount = 0;      // steps since the last channel step: +1 up, -1 down, unbounded
    bool avInput = false;        // the external input (AV-IN) is selected
    LONG quality = 0;            // 0, 2 or 3
    bool landscape = false;
    BYTE displayMode = 0;        // the last DisplayMode byte sent
    BYTE lockByte = 0;           // answer of the last TVT_IOCTL_TUNE; non-zero: a signal
    bool scanning = false;
    LONG scanStepsUp = 0;
    LONG scanStepsDown = 0;
    LONG currentBookmark = 0;    // counted from 1; 0 before the first recall
    bool bookmarkShown = false;  // the status line names the current bookmark
};

extern TuningState Tuning;

// Puts every tuning value back to its start value (program start).
void ResetTuning();

// The button actions. ToggleInput asks for the whole panel (its buttons
// follow the input) before the input is switched; CycleSound asks for the
// status line after the sound request, for a null window on the screen.
void ToggleInput(HWND window);
void CycleBand(HWND window);
void ChannelUp(HWND window);
void ChannelDown(HWND window);
void FineTuneUp(HWND window);
void FineTuneDown(HWND window);
void CycleSound(HWND window);
void CycleQuality(HWND window);
void ToggleLandscape(HWND window);
void NextChannel(HWND window);
void PreviousChannel(HWND window);

void StepChannelUp();
void StepChannelDown();
void SendDisplayMode();
// One step of the search; asks for the status line after the step.
void ScanTick(HWND window, ScanDirection direction);
void RecallBookmark();

#endif
