// The video decoder (0x42 / 0x43): its register table, reset, input and
// output switch, and the input window and scaler of the 50 Hz and 60 Hz
// programs for the current frame size.
#ifndef CARVEX_DECODER_H
#define CARVEX_DECODER_H

#include <windows.h>

enum {
    DECODER_REG_INPUT = 0x02,
    DECODER_REG_STATUS = 0x1F,
    DECODER_REG_OUTPUT = 0x80,
    DECODER_REG_RESET = 0x88,
    DECODER_STATUS_60HZ = 0x20,
    DECODER_REGISTER_COUNT = 192
};

extern const BYTE DecoderRegisterTable[DECODER_REGISTER_COUNT];

void DecoderInit(USHORT columns, USHORT rows);
void DecoderReset();
void DecoderSelectInput(BYTE input);
// Output on only for exactly 1: any other value switches it off.
void DecoderEnableOutput(int on);
void DecoderProgramForStandard(USHORT columns, USHORT rows);
void DecoderProgram50Hz(USHORT columns, USHORT rows);
void DecoderProgram60Hz(USHORT columns, USHORT rows);
void DecoderSetWindow(USHORT horizontalStart, USHORT verticalStart, USHORT horizontalLength,
                      USHORT verticalLength, USHORT outputWidth, USHORT outputHeight);

#endif
