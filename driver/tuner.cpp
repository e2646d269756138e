#include "tuner.h"

#include <tvt.h>

#include "card_bus.h"

USHORT LastDivider = 0;
DWORD LastBandCode = 0;

namespace {

// Tuner oscillator in 50 kHz steps, 38.9 MHz above each channel's picture
// carrier f (MHz): divider = 20 f + 778.
const USHORT UhfDividers[54] = {
    9403,  9563,  9723,  9883,  10043, 10203, 10363, 10523, 10683, 10843, 11003,
    11163, 11323, 11483, 11643, 11803, 11963, 12123, 12283, 12443, 12603, 12763,
    12923, 13083, 13243, 13403, 13563, 13723, 13883, 14043, 14203, 14363, 14523,
    14683, 14843, 15003, 15163, 15323, 15483, 15643, 15803, 15963, 16123, 16283,
    16443, 16603, 16763, 16923, 17083, 17243, 17403, 17563, 17723, 17883};
const USHORT VhfHighDividers[38] = {
    3723, 3863, 4003, 4143, 4283, 4423, 4563, 4703, 4843, 4983, 5123, 5263, 5403,
    5543, 5683, 5823, 5963, 6103, 6243, 6383, 6523, 6663, 6843, 7003, 7163, 7323,
    7483, 7643, 7803, 7963, 8123, 8283, 8443, 8603, 8763, 8923, 9083, 9243};
const USHORT VhfLowDividers[14] = {1743, 1883, 2023, 2163, 2303, 2443, 2583,
                                   2723, 2883, 3023, 3163, 3303, 3443, 3583};

void SendTunerMessage(BYTE band) {
    BYTE message[4] = {HighByte(LastDivider), LowByte(LastDivider), 0xC8, band};
    I2cWrite(I2C_TUNER_WRITE, message, 4, true);
}

}  // namespace

void TunerLoad() {
    LastDivider = 0;
    LastBandCode = 0;
}

USHORT TunerDivider(BYTE bandCode, BYTE channelIndex) {
    switch (bandCode) {
        case BAND_CODE_UHF: return channelIndex < 54 ? UhfDividers[channelIndex] : 0;
        case BAND_CODE_VHF_HIGH: return channelIndex < 38 ? VhfHighDividers[channelIndex] : 0;
        case BAND_CODE_VHF_LOW: return channelIndex < 14 ? VhfLowDividers[channelIndex] : 0;
        default: return 0;
    }
}

// A band code outside the table sends the last divider again with that code as
// the band byte; so does a channel index beyond its band.
void TunerTune(BYTE bandCode, BYTE channelIndex) {
    LastBandCode = bandCode;
    USHORT divider = TunerDivider(bandCode, channelIndex);
    if (divider != 0) LastDivider = divider;
    SendTunerMessage(bandCode);
}

void TunerFineTune(BYTE direction) {
    if (direction == 0) {
        LastDivider = static_cast<USHORT>(LastDivider + 1);
    } else if (direction == 1) {
        LastDivider = static_cast<USHORT>(LastDivider - 1);
    }
    SendTunerMessage(static_cast<BYTE>(LastBandCode & 0xFF));
}

void IfSetSoundStandard(BYTE value) {
    BYTE message[4] = {0x00, 0xD6, 0x50, static_cast<BYTE>(0x08 | value)};
    I2cWrite(I2C_IF_WRITE, message, 4, true);
}

// Bits 1 to 4 of the demodulator's status byte.
BYTE IfReadAfc() {
    BYTE status = 0;
    I2cRead(I2C_IF_READ, &status, 1, true);
    return static_cast<BYTE>((status >> 1) & 0x0F);
}

// In lock the AFC sits away from mid-scale; 6 to 9 is no carrier.
BYTE SignalPresent() {
    BYTE afc = IfReadAfc();
    return (afc <= 5 || afc >= 10) ? 1 : 0;
}
