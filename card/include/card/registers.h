// The card's register window and the video decoder's registers the card
// model reads: one place for the offsets, the bits and the names the trace
// prints.
//
// The register window: 32 bytes of 16-bit registers.
//
//   offset  register   access  content
//   0       CONTROL    write   eight control lines, bits 0 to 7
//   2       STATUS     read    0x01 key held, 0x02 request A, 0x04 request B,
//                              0x20 level of the I2C data line
//   4       I2C        write   0x01 clock high, 0x02 data high, 0x04 data released
//   6       STROBE     write   0,1,0 answers request A; 2,3,2 answers request B
//   12      DATA       r/w     card memory data port
//   14      ADDRESS    write   card memory address, in three 6-bit pieces
//
// Every other offset is unused: reads float, writes are ignored.
#ifndef CARD_REGISTERS_H
#define CARD_REGISTERS_H

#include <cstdint>

namespace card {

enum RegisterOffset : std::uint32_t {
    kRegControl = 0,
    kRegStatus = 2,
    kRegI2c = 4,
    kRegStrobe = 6,
    kRegData = 12,
    kRegAddress = 14,
};

// The name of the register at `offset` as the bus trace prints it.
constexpr const char* RegisterName(std::uint32_t offset) {
    switch (offset) {
        case kRegControl: return "CONTROL";
        case kRegStatus: return "STATUS";
        case kRegI2c: return "I2C";
        case kRegStrobe: return "STROBE";
        case kRegData: return "DATA";
        case kRegAddress: return "ADDRESS";
        default: return "UNUSED";
    }
}

enum ControlLine : std::uint8_t {
    kLine0 = 0x01,
    kLine1 = 0x02,
    kLine2 = 0x04,
    kTunerAudio = 0x08,
    kMute = 0x10,
    kHostRead = 0x20,
    kFlashSelect = 0x40,
    kCapture = 0x80,
};

enum StatusBit : std::uint16_t {
    kStatusKey = 0x01,
    kStatusRequestA = 0x02,
    kStatusRequestB = 0x04,
    kStatusSdaIn = 0x20,
};

// The lines the host drives through I2C.
enum I2cLine : std::uint16_t {
    kI2cClock = 0x01,
    kI2cData = 0x02,
    kI2cDataReleased = 0x04,
};

// The video decoder's registers (0x00 to 0xBF) that the card model reads.
enum DecoderRegister : std::uint8_t {
    kDecoderInput = 0x02,          // 0xC1 selects the external input
    kDecoderStatus = 0x1F,         // read only
    kDecoderOutputWidthLow = 0x9C, // output width in samples, low byte then high
    kDecoderOutputWidthHigh = 0x9D,
    kDecoderOutputHeightLow = 0x9E, // output height in lines, low byte then high
    kDecoderOutputHeightHigh = 0x9F,
};

constexpr std::uint8_t kDecoderInputExternal = 0xC1;

}  // namespace card

#endif
