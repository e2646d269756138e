// The frame transfer thread: on alternate frame interrupts it lets the card
// capture a frame, then copies that frame from the card's frame memory into
// display memory, answers the card's requests and watches its mute key.
#ifndef CARVEX_TRANSFER_THREAD_H
#define CARVEX_TRANSFER_THREAD_H

#include <windows.h>

#include <atomic>

enum { TRANSFER_THREAD_PRIORITY = 105 };

// The user's mute choice made with the card's key, 0 or 1. Only the transfer
// thread writes it.
extern std::atomic<LONG> MuteState;

void TransferThreadLoad();
void TransferThreadUnload();

// Creates the thread; it raises itself to priority 105 and creates its frame
// event before it waits for the first frame. False, with the platform's
// reason in the last error, when the thread could not be created; a thread
// that cannot create its event shows the driver's message and ends.
bool StartTransferThread();
// Ends the thread, if one runs, and waits until it has: after this the
// thread touches neither the card nor the display surface, and its event is
// gone. Safe to call with no thread.
void StopTransferThread();

// The card interrupt: wakes the thread. Before the thread has created its
// event it does nothing.
void FrameInterruptCallback(ULONG_PTR context);

// Capture as the control path wants it. Once switched off here, no pass of
// the thread switches it on again until the control path does.
void EnableCapture(bool on);

// Keeps the card-memory ports to the caller: no pass runs meanwhile.
void BeginCardMemoryAccess();
void EndCardMemoryAccess();

// The unmute rule of the control path: CTRL_MUTE is cleared only when
// MuteState is 0, as one step with respect to a key release.
void ApplyUnmuteRule();

// One pass, as the thread runs it on a frame event (exposed for tests). A
// copy pass draws into the display memory of the geometry snapshot it takes
// after the frame's first word.
void RunTransferPass();

#endif
