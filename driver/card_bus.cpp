#include "card_bus.h"

#include <ceddk.h>

#include "attachment.h"

USHORT ControlShadow = 0x0018;

// Makes each SetControlBit one indivisible read-modify-write, so that the
// control path and the transfer thread never lose each other's line changes.
static CRITICAL_SECTION ControlShadowLock;
static BOOL ControlShadowLockReady = FALSE;

void CardBusLoad(void) {
    ControlShadow = 0x0018;  // CTRL_TUNER_AUDIO | CTRL_MUTE
    InitializeCriticalSection(&ControlShadowLock);
    ControlShadowLockReady = TRUE;
}

void CardBusUnload(void) {
    if (ControlShadowLockReady) DeleteCriticalSection(&ControlShadowLock);
    ControlShadowLockReady = FALSE;
}

// ---- Window access ------------------------------------------------------------
// With no card attached there is no window: reads see a floating bus and
// writes go nowhere, and no memory is touched.

static volatile USHORT* Register(UINT offset) {
    CardContext* card = CurrentCard;
    if (card == NULL || card->registerWindow == NULL) return NULL;
    return (volatile USHORT*)((volatile BYTE*)card->registerWindow + offset);
}

static USHORT ReadRegister(UINT offset) {
    volatile USHORT* reg = Register(offset);
    return reg != NULL ? READ_REGISTER_USHORT(reg) : (USHORT)0xFFFF;
}

static void WriteRegister(UINT offset, USHORT value) {
    volatile USHORT* reg = Register(offset);
    if (reg != NULL) WRITE_REGISTER_USHORT(reg, value);
}

USHORT ReadStatus(void) { return ReadRegister(REG_STATUS); }
USHORT ReadData(void) { return ReadRegister(REG_DATA); }
void WriteData(USHORT value) { WriteRegister(REG_DATA, value); }
void WriteStrobe(USHORT value) { WriteRegister(REG_STROBE, value); }
void WriteI2cLines(USHORT value) { WriteRegister(REG_I2C, value); }

// Three pieces, always all three and in this order: bits 0-5 in bits 0-5,
// bits 6-10 in bits 1-5, bits 11-15 in bits 1-5.
void WriteAddress(USHORT address) {
    WriteRegister(REG_ADDRESS, (USHORT)(address & 0x3F));
    WriteRegister(REG_ADDRESS, (USHORT)(((address >> 6) & 0x1F) << 1));
    WriteRegister(REG_ADDRESS, (USHORT)(((address >> 11) & 0x1F) << 1));
}

// ---- Delays ---------------------------------------------------------------------
// Reads of REG_STATUS are the bus's only clock: each is one card bus cycle.

void BusDelay(void) {
    for (int i = 0; i < 10; ++i) (void)ReadStatus();
}

void BusDelayShort(void) { (void)ReadStatus(); }

// ---- Control lines ----------------------------------------------------------------

void SetControlBit(USHORT bit, int on) {
    EnterCriticalSection(&ControlShadowLock);
    USHORT value = on ? (USHORT)(ControlShadow | bit) : (USHORT)(ControlShadow & (0xFF - bit));
    ControlShadow = value;
    WriteRegister(REG_CONTROL, value);  // also when nothing changed
    LeaveCriticalSection(&ControlShadowLock);
}

void SetLine0(int on) { SetControlBit(CTRL_LINE0, on); }
void SetLine1(int on) { SetControlBit(CTRL_LINE1, on); }
void SetLine2(int on) { SetControlBit(CTRL_LINE2, on); }
void SetTunerAudio(int on) { SetControlBit(CTRL_TUNER_AUDIO, on); }
void SetMute(int on) { SetControlBit(CTRL_MUTE, on); }
void SetCapture(int on) { SetControlBit(CTRL_CAPTURE, on); }
void ClearHostRead(int clear) { SetControlBit(CTRL_HOST_READ, !clear); }
void ClearFlashSelect(int clear) { SetControlBit(CTRL_FLASH_SELECT, !clear); }

// ---- I2C lines --------------------------------------------------------------------
// Line values: clock in bit 0, data level in bit 1, data released in bit 2.
// 0 and 1: data driven low; 2 and 3: driven high; 4 to 7: released.

static void Lines(USHORT value) {
    WriteI2cLines(value);
    BusDelay();
}

// ---- Conditions -------------------------------------------------------------------

// From rest (7) or after a write without stop (4): a start, or a repeated one.
void I2cStart(void) {
    Lines(7);  // clock high, data released
    Lines(3);  // data driven high
    Lines(1);  // data low while the clock is high: start
    Lines(0);  // clock low
}

// assert: clock low
void I2cStop(void) {
    Lines(0);  // data low
    Lines(1);  // clock high
    Lines(3);  // data high while the clock is high: stop
    Lines(7);  // release: the bus rests at 7
}

// ---- Bytes ------------------------------------------------------------------------

// assert: clock low. MSB first; the data line changes only while the clock is
// low. Ends with the clock low and the data released for the acknowledge.
void I2cWriteByte(BYTE value) {
    for (int bit = 7; bit >= 0; --bit) {
        USHORT level = ((value >> bit) & 1) ? I2C_SDA : 0;
        Lines(level);
        Lines((USHORT)(level | I2C_SCL));
        Lines(bit == 0 ? (USHORT)(level | I2C_SDA_RELEASE) : level);
    }
}

// assert: clock low, data released. The ninth clock; the acknowledge itself is
// not sampled.
void I2cAckClock(void) {
    Lines(4);
    Lines(5);
    Lines(4);
}

// assert: clock low. Eight bits with the data released, MSB first; ends with
// the clock high.
BYTE I2cReadByte(void) {
    BYTE value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        WriteI2cLines(4);
        BusDelay();
        WriteI2cLines(5);
        BusDelay();
        value = (BYTE)((value << 1) | ((ReadStatus() & STATUS_SDA_IN) ? 1 : 0));
        BusDelay();
    }
    return value;
}

// assert: clock high after a read byte. Data low for one clock (taking the
// clock low and the data low in one write), then released with the clock low.
void I2cMasterAck(void) {
    Lines(0);
    Lines(1);
    Lines(0);
    Lines(4);
}

// ---- Transactions ------------------------------------------------------------------

void I2cWrite(BYTE address, const BYTE* data, UINT count, int stop) {
    I2cStart();
    I2cWriteByte(address);
    I2cAckClock();
    for (UINT i = 0; i < count; ++i) {
        I2cWriteByte(data[i]);
        I2cAckClock();
    }
    if (stop) I2cStop();
}

// Every byte is acknowledged by the host, the last one too.
void I2cRead(BYTE address, BYTE* buffer, UINT count, int stop) {
    I2cStart();
    I2cWriteByte(address);
    I2cAckClock();
    for (UINT i = 0; i < count; ++i) {
        buffer[i] = I2cReadByte();
        I2cMasterAck();
    }
    if (stop) I2cStop();
}

// ---- Video decoder registers ----------------------------------------------------------

void DecoderWriteRegister(BYTE subaddress, BYTE value) {
    BYTE message[2] = {subaddress, value};
    I2cWrite(I2C_DECODER_WRITE, message, 2, 1);
}

// The subaddress and the bytes go out in one transaction. A block longer than
// the decoder's subaddress range could take is not sent at all.
void DecoderWriteBlock(BYTE subaddress, const BYTE* bytes, UINT count) {
    BYTE message[1 + DECODER_MAX_BLOCK];
    if (count > DECODER_MAX_BLOCK) return;
    message[0] = subaddress;
    for (UINT i = 0; i < count; ++i) message[1 + i] = bytes[i];
    I2cWrite(I2C_DECODER_WRITE, message, count + 1, 1);
}

// The read follows the subaddress write with a repeated start, no stop between.
BYTE DecoderReadRegister(BYTE subaddress) {
    BYTE value = 0;
    I2cWrite(I2C_DECODER_WRITE, &subaddress, 1, 0);
    I2cRead(I2C_DECODER_READ, &value, 1, 1);
    return value;
}
