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

namespace {

// Input and output bytes each code uses.
const BYTE InputBytes[TVT_IOCTL_COUNT] = {0, 1, 1, 1, 2, 1, 1, 1, 1, 0};
const BYTE OutputBytes[TVT_IOCTL_COUNT] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The decoder follows the frame size the geometry now asks for.
void ReprogramDecoder() {
    FrameGeometry geometry = SnapshotFrameGeometry();
    DecoderEnableOutput(0);
    DecoderReset();
    DecoderProgramForStandard(static_cast<USHORT>(geometry.sourceColumns), static_cast<USHORT>(geometry.sourceRows));
    DecoderReset();
    DecoderEnableOutput(1);
}

void InitHardware() {
    SetMute(true);
    SetLine0(true);
    SetLine2(true);
    // The check uses the card-memory ports; no pass of the transfer thread
    // may run in between.
    BeginCardMemoryAccess();
    CheckColourTable();
    SetFlashSelect(true);
    SetHostRead(false);
    EndCardMemoryAccess();
    ApplyDisplayMode(0);
    TunerTune(BAND_CODE_UHF, 0);
    IfSetSoundStandard(SOUND_VALUE_BG);
    SetTunerAudio(true);
    FrameGeometry geometry = SnapshotFrameGeometry();
    DecoderInit(static_cast<USHORT>(geometry.sourceColumns), static_cast<USHORT>(geometry.sourceRows));
    SetFlashSelect(false);
    SetHostRead(false);
    SetMute(false);  // unconditionally: the card key's mute is not applied here
    EnableCapture(true);
}

}  // namespace

// A request whose buffers are missing or shorter than its code needs is
// refused like an unknown code: nothing is read or written beyond them.
BOOL TVT_IOControl(ULONG_PTR, DWORD code, PBYTE inBuffer, DWORD inLength, PBYTE outBuffer, DWORD outLength,
                   PDWORD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    if (code >= TVT_IOCTL_COUNT) return FALSE;
    if (InputBytes[code] > 0 && (inBuffer == nullptr || inLength < InputBytes[code])) return FALSE;
    if (OutputBytes[code] > 0 && (outBuffer == nullptr || outLength < OutputBytes[code])) return FALSE;

    switch (code) {
        case TVT_IOCTL_INIT_HARDWARE:
            InitHardware();
            break;
        case TVT_IOCTL_SELECT_LINE:
            // The line given up is cleared before the other is set.
            if (inBuffer[0] == 1) {
                SetLine0(false);
                SetLine1(true);
            } else {
                SetLine1(false);
                SetLine0(true);
            }
            break;
        case TVT_IOCTL_SET_LINE2:
            SetLine2(inBuffer[0] != 0);
            break;
        case TVT_IOCTL_SELECT_INPUT: {
            BYTE input = inBuffer[0];
            SetMute(true);
            DecoderSelectInput(input);
            Sleep(1000);  // the decoder locks to the new input
            ReprogramDecoder();
            SetTunerAudio(input != TVT_INPUT_EXTERNAL);
            ApplyUnmuteRule();
            break;
        }
        case TVT_IOCTL_TUNE:
            SetMute(true);
            TunerTune(inBuffer[0], inBuffer[1]);
            Sleep(400);  // the PLL and the AFC settle
            outBuffer[0] = SignalPresent();
            ApplyUnmuteRule();
            break;
        case TVT_IOCTL_FINE_TUNE:
            SetMute(true);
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
            EnableCapture(inBuffer[0] != 0);
            break;
        case TVT_IOCTL_GET_MUTE:
            outBuffer[0] = static_cast<BYTE>(MuteState.load() & 0xFF);
            break;
    }
    return TRUE;
}
