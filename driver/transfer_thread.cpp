#include "transfer_thread.h"

#include <cstring>

#include "card_bus.h"
#include "display_geometry.h"
#include "messages.h"

std::atomic<LONG> MuteState{0};

namespace {

struct TransferState {
    HANDLE thread = nullptr;
    bool phaseCopy = false;  // false: the next pass arms a capture; true: it copies
    bool keyDown = false;    // the key was seen held and its release not yet
    bool captureWanted = false;
};

TransferState Transfer;
// Published for the interrupt callback, which runs on another thread.
std::atomic<HANDLE> FrameEvent{nullptr};
std::atomic<bool> StopRequested{false};

// CaptureLock keeps the control path's capture switch and the end of a pass
// apart; PassLock keeps a pass and other users of the card-memory ports
// apart; MuteLock keeps a key release and the unmute rule apart.
CRITICAL_SECTION CaptureLock;
CRITICAL_SECTION PassLock;
CRITICAL_SECTION MuteLock;
bool LocksReady = false;

}  // namespace

void TransferThreadLoad() {
    Transfer = TransferState{};
    FrameEvent.store(nullptr);
    MuteState.store(0);
    InitializeCriticalSection(&CaptureLock);
    InitializeCriticalSection(&PassLock);
    InitializeCriticalSection(&MuteLock);
    LocksReady = true;
}

void TransferThreadUnload() {
    StopTransferThread();
    if (!LocksReady) return;
    DeleteCriticalSection(&CaptureLock);
    DeleteCriticalSection(&PassLock);
    DeleteCriticalSection(&MuteLock);
    LocksReady = false;
}

void EnableCapture(bool on) {
    EnterCriticalSection(&CaptureLock);
    Transfer.captureWanted = on;
    SetCapture(on);
    LeaveCriticalSection(&CaptureLock);
}

void BeginCardMemoryAccess() { EnterCriticalSection(&PassLock); }
void EndCardMemoryAccess() { LeaveCriticalSection(&PassLock); }

void ApplyUnmuteRule() {
    EnterCriticalSection(&MuteLock);
    if (MuteState.load() == 0) SetMute(false);
    LeaveCriticalSection(&MuteLock);
}

void FrameInterruptCallback(ULONG_PTR) {
    HANDLE event = FrameEvent.load();
    if (event != nullptr) EventModify(event, EVENT_SET);
}

namespace {

// Every source word is read once and reaches display memory by pointer
// additions alone; the snapshot is fixed for the whole pass. The stores of
// one word come in the order (column copy 0: row copies 0, 1, ...), (column
// copy 1: ...), and so on. Inlined with constant copy counts, the inner
// loops unroll into as many stores, and a source row is one loop of a read
// and its stores with nothing else live in it.
__attribute__((always_inline)) inline void CopyRows(volatile USHORT* port, BYTE* row, const FrameGeometry g,
                                                    LONG columnCopies, LONG rowCopies) {
    // From one source word's first store to the next's.
    const LONG wordStep = columnCopies > 0 ? columnCopies * g.pixelStep : 0;
    for (LONG i = 0; i < g.sourceRows; ++i) {
        BYTE* column = row;
        for (LONG j = 0; j < g.sourceColumns; ++j) {
            USHORT word = ReadPort(port);
            BYTE* copy = column;
            for (LONG a = 0; a < columnCopies; ++a) {
                BYTE* pixel = copy;
                for (LONG b = 0; b < rowCopies; ++b) {
                    *reinterpret_cast<USHORT*>(pixel) = word;
                    pixel += g.rowStep;
                }
                copy += g.pixelStep;
            }
            column += wordStep;
        }
        row += g.rowAdvance;
    }
}

// Two column copies side by side in memory (the doubled modes on a surface
// whose pixels follow each other): each row copy of a word is one 32-bit
// store of the word twice, in place of two 16-bit ones.
__attribute__((always_inline)) inline void CopyRowsPaired(volatile USHORT* port, BYTE* row, const FrameGeometry g,
                                                          LONG rowCopies) {
    const LONG wordStep = 2 * g.pixelStep;
    for (LONG i = 0; i < g.sourceRows; ++i) {
        BYTE* column = row;
        for (LONG j = 0; j < g.sourceColumns; ++j) {
            const UINT32 word = ReadPort(port);
            const UINT32 pair = word | (word << 16);
            BYTE* pixel = column;
            for (LONG b = 0; b < rowCopies; ++b) {
                std::memcpy(pixel, &pair, sizeof pair);
                pixel += g.rowStep;
            }
            column += wordStep;
        }
        row += g.rowAdvance;
    }
}

void CopyFrame(const FrameSnapshot* frame) {
    if (frame->baseAddress == nullptr) return;
    const FrameGeometry g = frame->geometry;
    BYTE* row = reinterpret_cast<BYTE*>(frame->baseAddress) + g.startOffset;
    volatile USHORT* port = DataPort();
    // The display modes copy each word 1, 2 or 4 times each way; any other
    // count takes the loops as they stand.
    const bool counted = g.columnCopies >= 1 && g.columnCopies <= 4 && g.rowCopies >= 1 && g.rowCopies <= 4;
    if (counted && g.columnCopies == 2 && g.pixelStep == static_cast<LONG>(sizeof(USHORT))) {
        switch (g.rowCopies) {
            case 1: CopyRowsPaired(port, row, g, 1); return;
            case 2: CopyRowsPaired(port, row, g, 2); return;
            case 4: CopyRowsPaired(port, row, g, 4); return;
            default: break;
        }
    }
    switch (counted ? g.columnCopies * 8 + g.rowCopies : 0) {
        case 1 * 8 + 1: CopyRows(port, row, g, 1, 1); break;
        case 1 * 8 + 2: CopyRows(port, row, g, 1, 2); break;
        case 1 * 8 + 4: CopyRows(port, row, g, 1, 4); break;
        case 2 * 8 + 1: CopyRows(port, row, g, 2, 1); break;
        case 2 * 8 + 2: CopyRows(port, row, g, 2, 2); break;
        case 2 * 8 + 4: CopyRows(port, row, g, 2, 4); break;
        case 4 * 8 + 1: CopyRows(port, row, g, 4, 1); break;
        case 4 * 8 + 2: CopyRows(port, row, g, 4, 2); break;
        case 4 * 8 + 4: CopyRows(port, row, g, 4, 4); break;
        default: CopyRows(port, row, g, g.columnCopies, g.rowCopies); break;
    }
}

// Exactly one branch per copy pass, in this order of precedence. Each request
// is answered with its own strobe sequence: A with 0, 1, 0 and B with 2, 3, 2.
void HandleStatus(USHORT status) {
    if (Transfer.keyDown && (status & STATUS_KEY) == 0) {
        Transfer.keyDown = false;
        EnterCriticalSection(&MuteLock);
        LONG mute = MuteState.load() == 0 ? 1 : 0;
        MuteState.store(mute);
        SetMute(mute != 0);
        LeaveCriticalSection(&MuteLock);
    } else if (status & STATUS_KEY) {
        Transfer.keyDown = true;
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

}  // namespace

void RunTransferPass() {
    EnterCriticalSection(&PassLock);
    SetCapture(false);
    if (!Transfer.phaseCopy) {
        SetFlashSelect(true);  // with host read clear: the card captures into frame memory
        SetHostRead(false);
        Transfer.phaseCopy = true;
    } else {
        SetFlashSelect(false);
        SetHostRead(true);  // the host reads the captured frame
        (void)ReadData();   // the first word out is not part of the frame
        FrameSnapshot frame = SnapshotFrame();
        CopyFrame(&frame);
        HandleStatus(ReadStatus());
        Transfer.phaseCopy = false;
    }
    EnterCriticalSection(&CaptureLock);
    if (Transfer.captureWanted) SetCapture(true);
    LeaveCriticalSection(&CaptureLock);
    LeaveCriticalSection(&PassLock);
}

namespace {

DWORD WINAPI TransferThreadMain(LPVOID) {
    CeSetThreadPriority(GetCurrentThread(), TRANSFER_THREAD_PRIORITY);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        // No event, no passes: the viewer would stay up without a picture.
        // The message carries no code, so it needs no MessageBuffer and no
        // DriverLock.
        ShowDriverMessage(TEXT("Error in creating event!"));
        return 1;
    }
    // Published before the stop flag is looked at: a stop asked for from now
    // on either is seen below or finds the event to wake the thread with.
    FrameEvent.store(event);
    while (!StopRequested.load()) {
        WaitForSingleObject(event, INFINITE);
        if (StopRequested.load()) break;
        RunTransferPass();
        EventModify(event, EVENT_RESET);
    }
    FrameEvent.store(nullptr);
    CloseHandle(event);
    return 0;
}

}  // namespace

bool StartTransferThread() {
    StopTransferThread();  // a new start of viewing leaves no earlier thread behind
    StopRequested.store(false);
    Transfer.phaseCopy = false;
    Transfer.keyDown = false;
    Transfer.thread = CreateThread(nullptr, 0, TransferThreadMain, nullptr, 0, nullptr);
    return Transfer.thread != nullptr;
}

void StopTransferThread() {
    if (Transfer.thread == nullptr) return;
    StopRequested.store(true);
    HANDLE event = FrameEvent.load();
    if (event != nullptr) EventModify(event, EVENT_SET);
    WaitForSingleObject(Transfer.thread, INFINITE);
    CloseHandle(Transfer.thread);
    Transfer.thread = nullptr;
}
