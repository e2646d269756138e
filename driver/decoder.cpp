#include "decoder.h"

#include "card_bus.h"

// Registers 0x00 to 0xBF as initialisation writes them: tuner input, the 60 Hz
// values of 0x0E, 0x10, 0x5A and 0x5B, and 0x88 (reset) held at 0.
const BYTE DecoderRegisterTable[DECODER_REGISTER_COUNT] = {
    /* 0x00 */ 0x00, 0x08, 0xC0, 0x10, 0x90, 0x90, 0xEB, 0xE0, 0x98, 0x40, 0x80, 0x44, 0x40, 0x00, 0x89, 0x2A,
    /* 0x10 */ 0x0E, 0x00, 0x00, 0x00, 0x00, 0x11, 0xFE, 0x40, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0x20 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0x30 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0x40 */ 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    /* 0x50 */ 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x47, 0x06, 0x83, 0x00, 0x00, 0x00, 0x00,
    /* 0x60 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0x70 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0x80 */ 0x10, 0x00, 0x00, 0x00, 0xF0, 0x01, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0x90 */ 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0xA0 */ 0x01, 0x00, 0x00, 0x00, 0x80, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* 0xB0 */ 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// The registers in which the two field rates differ, and their input windows.
namespace {

struct DecoderStandard {
    BYTE reg0E, reg10, reg5A, reg5B;
    USHORT horizontalStart, verticalStart, horizontalLength, verticalLength;
};

const DecoderStandard Standard50Hz = {0x81, 0x06, 0x03, 0x03, 36, 28, 654, 278};
const DecoderStandard Standard60Hz = {0x89, 0x0E, 0x06, 0x83, 36, 22, 672, 236};

// The decoder puts out two pixels per source column: the frame's words carry
// half the decoder's output width.
void DecoderProgram(const DecoderStandard* standard, USHORT columns, USHORT rows) {
    DecoderWriteRegister(0x0E, standard->reg0E);
    DecoderWriteRegister(0x10, standard->reg10);
    DecoderWriteRegister(0x5A, standard->reg5A);
    DecoderWriteRegister(0x5B, standard->reg5B);
    DecoderSetWindow(standard->horizontalStart, standard->verticalStart, standard->horizontalLength,
                     standard->verticalLength, static_cast<USHORT>(2 * columns), rows);
}

}  // namespace

void DecoderInit(USHORT columns, USHORT rows) {
    DecoderWriteBlock(0x00, DecoderRegisterTable, DECODER_REGISTER_COUNT);
    DecoderProgram50Hz(columns, rows);  // whatever the signal: no status read yet
    DecoderWriteRegister(DECODER_REG_RESET, 0x78);
}

void DecoderReset() {
    DecoderWriteRegister(DECODER_REG_RESET, 0x58);
    DecoderWriteRegister(DECODER_REG_RESET, 0x78);
}

void DecoderSelectInput(BYTE input) { DecoderWriteRegister(DECODER_REG_INPUT, input); }

void DecoderEnableOutput(int on) { DecoderWriteRegister(DECODER_REG_OUTPUT, on == 1 ? 0x10 : 0x00); }

void DecoderProgramForStandard(USHORT columns, USHORT rows) {
    if (DecoderReadRegister(DECODER_REG_STATUS) & DECODER_STATUS_60HZ) {
        DecoderProgram60Hz(columns, rows);
    } else {
        DecoderProgram50Hz(columns, rows);
    }
}

void DecoderProgram50Hz(USHORT columns, USHORT rows) { DecoderProgram(&Standard50Hz, columns, rows); }

void DecoderProgram60Hz(USHORT columns, USHORT rows) { DecoderProgram(&Standard60Hz, columns, rows); }

// An output width or height of 0 would divide by zero; the control path never
// asks for one, and such a window leaves the scaler as it was.
void DecoderSetWindow(USHORT horizontalStart, USHORT verticalStart, USHORT horizontalLength,
                      USHORT verticalLength, USHORT outputWidth, USHORT outputHeight) {
    if (outputWidth == 0 || outputHeight == 0 || horizontalLength == 0) return;

    BYTE window[12] = {LowByte(horizontalStart), HighByte(horizontalStart), LowByte(horizontalLength),
                       HighByte(horizontalLength), LowByte(verticalStart), HighByte(verticalStart),
                       LowByte(verticalLength), HighByte(verticalLength), LowByte(outputWidth),
                       HighByte(outputWidth), LowByte(outputHeight), HighByte(outputHeight)};
    DecoderWriteBlock(0x94, window, sizeof window);

    // Scaler increments in 1/1024 of an input pixel per output pixel.
    USHORT x = static_cast<USHORT>((static_cast<DWORD>(horizontalLength) * 1024) / outputWidth);
    USHORT y = static_cast<USHORT>((static_cast<DWORD>(verticalLength) * 1024) / outputHeight);

    BYTE level = 64;
    BYTE verticalMode = 0;
    if (verticalLength > outputHeight) {  // scaled down vertically
        level = static_cast<BYTE>(((static_cast<DWORD>(outputWidth) * 64) / horizontalLength) & 0xFF);
        verticalMode = 1;
    }
    DecoderWriteRegister(0xA5, level);
    DecoderWriteRegister(0xA6, level);

    USHORT half = static_cast<USHORT>(x >> 1);
    BYTE horizontal[7] = {LowByte(x), HighByte(x), 0, 0, LowByte(half), HighByte(half), 0};
    DecoderWriteBlock(0xA8, horizontal, sizeof horizontal);

    BYTE vertical[5] = {LowByte(y), HighByte(y), LowByte(y), HighByte(y), verticalMode};
    DecoderWriteBlock(0xB0, vertical, sizeof vertical);
}
