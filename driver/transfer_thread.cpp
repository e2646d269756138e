#include "transfer_thread.h"

#include "card_bus.h"
#include "display_geometry.h"

std::atomic<LONG> MuteState{0};

typedef struct TransferState {
    HANDLE thread = NULL;
    BOOL phaseCopy = FALSE;  // clear: the next pass arms a capture; set: it copies
    BOOL keyDown = FALSE;    // the key was seen held and its release not yet
    BOOL captureWanted = FALSE;
} TransferState;

static TransferState Transfer;
// Published for the interrupt callback, which runs on another thread.
static std::atomic<HANDLE> FrameEvent{NULL};
static std::atomic<BOOL> StopRequested{FALSE};

// CaptureLock keeps the control path's capture switch and the end of a pass
// apart; PassLock keeps a pass and other users of the card-memory ports
// apart; MuteLock keeps a key release and the unmute rule apart.
static CRITICAL_SECTION CaptureLock;
static CRITICAL_SECTION PassLock;
static CRITICAL_SECTION MuteLock;
static BOOL LocksReady = FALSE;

void TransferThreadLoad(void) {
    Transfer = TransferState{};
    FrameEvent.store(NULL);
    MuteState.store(0);
    InitializeCriticalSection(&CaptureLock);
    InitializeCriticalSection(&PassLock);
    InitializeCriticalSection(&MuteLock);
    LocksReady = TRUE;
}

void TransferThreadUnload(void) {
    StopTransferThread();
    if (!LocksReady) return;
    DeleteCriticalSection(&CaptureLock);
    DeleteCriticalSection(&PassLock);
    DeleteCriticalSection(&MuteLock);
    LocksReady = FALSE;
}

void EnableCapture(int on) {
    EnterCriticalSection(&CaptureLock);
    Transfer.captureWanted = on ? TRUE : FALSE;
    SetCapture(on);
    LeaveCriticalSection(&CaptureLock);
}

void BeginCardMemoryAccess(void) { EnterCriticalSection(&PassLock); }
void EndCardMemoryAccess(void) { LeaveCriticalSection(&PassLock); }

void ApplyUnmuteRule(void) {
    EnterCriticalSection(&MuteLock);
    if (MuteState.load() == 0) SetMute(0);
    LeaveCriticalSection(&MuteLock);
}

void FrameInterruptCallback(ULONG_PTR) {
    HANDLE event = FrameEvent.load();
    if (event != NULL) EventModify(event, EVENT_SET);
}

// Every source word is read once and reaches display memory by pointer
// additions alone; the geometry is fixed for the whole pass.
static void CopyFrame(const FrameGeometry* g) {
    if (Surface.baseAddress == NULL) return;
    BYTE* row = (BYTE*)Surface.baseAddress + g->startOffset;
    for (LONG i = 0; i < g->sourceRows; ++i) {
        BYTE* column = row;
        for (LONG j = 0; j < g->sourceColumns; ++j) {
            USHORT word = ReadData();
            for (LONG a = 0; a < g->columnCopies; ++a) {
                BYTE* pixel = column;
                for (LONG b = 0; b < g->rowCopies; ++b) {
                    *(USHORT*)pixel = word;
                    pixel += g->rowStep;
                }
                column += g->pixelStep;
            }
        }
        row += g->rowAdvance;
    }
}

// Exactly one branch per copy pass, in this order of precedence.
static void HandleStatus(USHORT status) {
    if (Transfer.keyDown && (status & STATUS_KEY) == 0) {
        Transfer.keyDown = FALSE;
        EnterCriticalSection(&MuteLock);
        LONG mute = MuteState.load() == 0 ? 1 : 0;
        MuteState.store(mute);
        SetMute(mute);
        LeaveCriticalSection(&MuteLock);
    } else if (status & STATUS_KEY) {
        Transfer.keyDown = TRUE;
    } else if (status & STATUS_REQUEST_A) {
        WriteStrobe(0);
        WriteStrobe(1);
        WriteStrobe(0);
    } else if (status & STATUS_REQUEST_B) {
        WriteStrobe(2);
        WriteStrobe(3);
        WriteStrobe(2);
    }
}

void RunTransferPass(void) {
    EnterCriticalSection(&PassLock);
    SetCapture(0);
    if (!Transfer.phaseCopy) {
        ClearFlashSelect(0);  // set: the card captures into frame memory
        ClearHostRead(1);     // clear
        Transfer.phaseCopy = TRUE;
    } else {
        ClearFlashSelect(1);  // clear
        ClearHostRead(0);     // set: the host reads the captured frame
        (void)ReadData();     // the first word out is not part of the frame
        FrameGeometry geometry = SnapshotFrameGeometry();
        CopyFrame(&geometry);
        HandleStatus(ReadStatus());
        Transfer.phaseCopy = FALSE;
    }
    EnterCriticalSection(&CaptureLock);
    if (Transfer.captureWanted) SetCapture(1);
    LeaveCriticalSection(&CaptureLock);
    LeaveCriticalSection(&PassLock);
}

static DWORD WINAPI TransferThreadMain(LPVOID) {
    CeSetThreadPriority(GetCurrentThread(), TRANSFER_THREAD_PRIORITY);
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (event == NULL) return 1;  // no event, no passes
    // Published before the stop flag is looked at: a stop asked for from now
    // on either is seen below or finds the event to wake the thread with.
    FrameEvent.store(event);
    while (!StopRequested.load()) {
        WaitForSingleObject(event, INFINITE);
        if (StopRequested.load()) break;
        RunTransferPass();
        EventModify(event, EVENT_RESET);
    }
    FrameEvent.store(NULL);
    CloseHandle(event);
    return 0;
}

void StartTransferThread(void) {
    StopTransferThread();  // a new start of viewing leaves no earlier thread behind
    StopRequested.store(FALSE);
    Transfer.phaseCopy = FALSE;
    Transfer.keyDown = FALSE;
    Transfer.thread = CreateThread(NULL, 0, TransferThreadMain, NULL, 0, NULL);
}

void StopTransferThread(void) {
    if (Transfer.thread == NULL) return;
    StopRequested.store(TRUE);
    HANDLE event = FrameEvent.load();
    if (event != NULL) EventModify(event, EVENT_SET);
    WaitForSingleObject(Transfer.thread, INFINITE);
    CloseHandle(Transfer.thread);
    Transfer.thread = NULL;
}
