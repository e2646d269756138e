// The tuning actions behind the picture buttons, the automatic channel search
// and the recall of a bookmark. Each action changes the tuning state and sends
// its control requests; redrawing the status line afterwards is the caller's.
#ifndef ZELVO_TUNING_H
#define ZELVO_TUNING_H

#include <windows.h>

enum {
    TIMER_MUTE_POLL = 1,
    TIMER_SCAN_UP = 2,
    TIMER_SCAN_DOWN = 3,
    MUTE_POLL_PERIOD = 1500,  // ms
    SCAN_PERIOD = 500         // ms
};

enum ScanDirection { SCAN_UP, SCAN_DOWN };

void ToggleInput(HWND window);
void CycleBand(HWND window);
void ChannelUp(HWND window);
void ChannelDown(HWND window);
void FineTuneUp(HWND window);
void FineTuneDown(HWND window);
void CycleSound(HWND window);  // a null window draws the status line on the screen
void CycleQuality(HWND window);
void ToggleLandscape(HWND window);
void NextChannel(HWND window);
void PreviousChannel(HWND window);

void StepChannelUp(void);
void StepChannelDown(void);
void SendDisplayMode(void);
void ScanTick(HWND window, ScanDirection direction);
void RecallBookmark(void);

#endif
