// The tuner PLL (0xC0) and the IF demodulator (0x84 / 0x85).
#ifndef CARVEX_TUNER_H
#define CARVEX_TUNER_H

#include <windows.h>

// The divider and band code last sent to the tuner; both 0 at load.
extern USHORT LastDivider;
extern DWORD LastBandCode;

void TunerLoad();

// Divider of a channel, or 0 when the band code or the index is outside the
// table.
USHORT TunerDivider(BYTE bandCode, BYTE channelIndex);

void TunerTune(BYTE bandCode, BYTE channelIndex);
void TunerFineTune(BYTE direction);  // 0 up, 1 down, else the same divider again
void IfSetSoundStandard(BYTE value);
BYTE IfReadAfc();
// 1 with a carrier, 0 without: the answer byte of the tune request.
BYTE SignalPresent();

#endif
