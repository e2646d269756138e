#include "control.h"

#include <tvt.h>

#include "card_bus.h"
#include "colour_table.h"
#include "decoder.h"
#include "display_geometry.h"
#include "transfer_thread.h"
#include "tuner.h"

// Every open yields the device context itself: there is no per-open state.
ULONG_PTR TVT_Open(ULONG_PTR deviceContext, DWORD, DWORD) { return deviceContext; }
BOOL TVT_Close(ULONG_PTR) { return TRUE; }
DWORD TVT_Read(ULONG_PTR, LPVOID, DWORD) { return 0; }
DWORD TVT_Write(ULONG_PTR, LPCVOID, DWORD) { return 0; }
DWORD TVT_Seek(ULONG_PTR, LONG, WORD) { return 0; }
void TVT_PowerDown(ULONG_PTR) {}
void TVT_PowerUp(ULONG_PTR) {}

// Input and output bytes each code uses.
static const BYTE InputBytes[TVT_IOCTL_COUNT] = {0, 1, 1, 1, 2, 1, 1, 1, 1, 0};
static const BYTE OutputBytes[TVT_IOCTL_COUNT] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The decoder follows the frame size the geometry now asks for.
static void ReprogramDecoder(void) {
    FrameGeometry geometry = SnapshotFrameGeometry();
    DecoderEnableOutput(0);
    DecoderReset();
    DecoderProgramForStandard((USHORT)geometry.sourceColumns, (USHORT)geometry.sourceRows);
    DecoderReset();
    DecoderEnableOutput(1);
}

static void InitHardware(void) {
    SetMute(1);
    SetLine0(1);
    SetLine2(1);
    // The check uses the card-memory ports; no pass of the transfer thread
    // may run in between.
    BeginCardMemoryAccess();
    CheckColourTable();
    ClearFlashSelect(0);
    ClearHostRead(1);
    EndCardMemoryAccess();
    ApplyDisplayMode(0);
    TunerTune(BAND_CODE_UHF, 0);
    IfSetSoundStandard(SOUND_VALUE_BG);
    SetTunerAudio(1);
    FrameGeometry geometry = SnapshotFrameGeometry();
    DecoderInit((USHORT)geometry.sourceColumns, (USHORT)geometry.sourceRows);
    ClearFlashSelect(1);
    ClearHostRead(1);
    SetMute(0);  // unconditionally: the card key's mute is not applied here
    EnableCapture(1);
}

// A request whose buffers are missing or shorter than its code needs is
// refused like an unknown code: nothing is read or written beyond them.
BOOL TVT_IOControl(ULONG_PTR, DWORD code, PBYTE inBuffer, DWORD inLength, PBYTE outBuffer, DWORD outLength,
                   PDWORD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    if (code >= TVT_IOCTL_COUNT) return FALSE;
    if (InputBytes[code] > 0 && (inBuffer == NULL || inLength < InputBytes[code])) return FALSE;
    if (OutputBytes[code] > 0 && (outBuffer == NULL || outLength < OutputBytes[code])) return FALSE;

    switch (code) {
        case TVT_IOCTL_INIT_HARDWARE:
            InitHardware();
            break;
        case TVT_IOCTL_SELECT_LINE:
            // The line given up is cleared before the other is set.
            if (inBuffer[0] == 1) {
                SetLine0(0);
                SetLine1(1);
            } else {
                SetLine1(0);
                SetLine0(1);
            }
            break;
        case TVT_IOCTL_SET_LINE2:
            SetLine2(inBuffer[0]);
            break;
        case TVT_IOCTL_SELECT_INPUT: {
            BYTE input = inBuffer[0];
            SetMute(1);
            DecoderSelectInput(input);
            Sleep(1000);  // the decoder locks to the new input
            ReprogramDecoder();
            SetTunerAudio(input != TVT_INPUT_EXTERNAL);
            ApplyUnmuteRule();
            break;
        }
        case TVT_IOCTL_TUNE:
            SetMute(1);
            TunerTune(inBuffer[0], inBuffer[1]);
            Sleep(400);  // the PLL and the AFC settle
            outBuffer[0] = SignalPresent();
            ApplyUnmuteRule();
            break;
        case TVT_IOCTL_FINE_TUNE:
            SetMute(1);
            TunerFineTune(inBuffer[0]);
            Sleep(400);
            ApplyUnmuteRule();
            break;
        case TVT_IOCTL_SET_SOUND:
            IfSetSoundStandard(inBuffer[0]);
            break;
        case TVT_IOCTL_SET_DISPLAY_MODE:
            ApplyDisplayMode(inBuffer[0]);
            ReprogramDecoder();
            break;
        case TVT_IOCTL_ENABLE_CAPTURE:
            EnableCapture(inBuffer[0]);
            break;
        case TVT_IOCTL_GET_MUTE:
            outBuffer[0] = (BYTE)(MuteState.load() & 0xFF);
            break;
    }
    return TRUE;
}
