#include "card_bus.h"

#include <ceddk.h>

#include <atomic>

USHORT ControlShadow = 0x0018;

std::atomic<volatile USHORT*> RegisterWindow{nullptr};

namespace {

// Makes each SetControlBit one indivisible read-modify-write, so that the
// control path and the transfer thread never lose each other's line changes.
CRITICAL_SECTION ControlShadowLock;
bool ControlShadowLockReady = false;

}  // namespace

void CardBusLoad() {
    ControlShadow = CTRL_TUNER_AUDIO | CTRL_MUTE;  // 0x0018
    RegisterWindow.store(nullptr);
    InitializeCriticalSection(&ControlShadowLock);
    ControlShadowLockReady = true;
}

void CardBusUnload() {
    if (ControlShadowLockReady) DeleteCriticalSection(&ControlShadowLock);
    ControlShadowLockReady = false;
    RegisterWindow.store(nullptr);
}

// ---- The register window --------------------------------------------------------

void AttachRegisterWindow(volatile USHORT* window) { RegisterWindow.store(window); }
void DetachRegisterWindow() { RegisterWindow.store(nullptr); }
bool RegisterWindowAttached() { return RegisterWindow.load() != nullptr; }

// ---- Window access ------------------------------------------------------------
// With no card attached there is no window: reads see a floating bus and
// writes go nowhere, and no memory is touched.

namespace {

volatile USHORT* Register(UINT offset) {
    volatile USHORT* window = RegisterWindow.load();
    if (window == nullptr) return nullptr;
    return reinterpret_cast<volatile USHORT*>(reinterpret_cast<volatile BYTE*>(window) + offset);
}

void WriteRegister(UINT offset, USHORT value) {
    volatile USHORT* reg = Register(offset);
    if (reg != nullptr) WRITE_REGISTER_USHORT(reg, value);
}

}  // namespace

void WriteData(USHORT value) { WriteRegister(REG_DATA, value); }
void WriteStrobe(USHORT value) { WriteRegister(REG_STROBE, value); }
void WriteI2cLines(USHORT value) { WriteRegister(REG_I2C, value); }

// Three pieces, always all three and in this order: bits 0-5 in bits 0-5,
// bits 6-10 in bits 1-5, bits 11-15 in bits 1-5.
void WriteAddress(USHORT address) {
    WriteRegister(REG_ADDRESS, static_cast<USHORT>(address & 0x3F));
    WriteRegister(REG_ADDRESS, static_cast<USHORT>(((address >> 6) & 0x1F) << 1));
    WriteRegister(REG_ADDRESS, static_cast<USHORT>(((address >> 11) & 0x1F) << 1));
}

// ---- Delays ---------------------------------------------------------------------
// Reads of REG_STATUS are the bus's only clock: each is one card bus cycle.

void BusDelay() {
    for (int i = 0; i < 10; ++i) (void)ReadStatus();
}

void BusDelayShort() { (void)ReadStatus(); }

// ---- Control lines ----------------------------------------------------------------

void SetControlBit(USHORT bit, bool on) {
    EnterCriticalSection(&ControlShadowLock);
    USHORT value = on ? static_cast<USHORT>(ControlShadow | bit) : static_cast<USHORT>(ControlShadow & (0xFF - bit));
    ControlShadow = value;
    WriteRegister(REG_CONTROL, value);  // also when nothing changed
    LeaveCriticalSection(&ControlShadowLock);
}

void SetLine0(bool on) { SetControlBit(CTRL_LINE0, on); }
void SetLine1(bool on) { SetControlBit(CTRL_LINE1, on); }
void SetLine2(bool on) { SetControlBit(CTRL_LINE2, on); }
void SetTunerAudio(bool on) { SetControlBit(CTRL_TUNER_AUDIO, on); }
void SetMute(bool on) { SetControlBit(CTRL_MUTE, on); }
void SetCapture(bool on) { SetControlBit(CTRL_CAPTURE, on); }
void SetHostRead(bool on) { SetControlBit(CTRL_HOST_READ, on); }
void SetFlashSelect(bool on) { SetControlBit(CTRL_FLASH_SELECT, on); }

// ---- I2C lines --------------------------------------------------------------------
// A line state is one REG_I2C value: the clock in bit 0, the data level in
// bit 1, the data released in bit 2 (a released line floats high, whatever
// bit 1 says).

namespace {

enum I2cLineState : USHORT {
    CLOCK_LOW_DATA_LOW = 0,
    CLOCK_HIGH_DATA_LOW = I2C_SCL,
    CLOCK_LOW_DATA_HIGH = I2C_SDA,
    CLOCK_HIGH_DATA_HIGH = I2C_SCL | I2C_SDA,
    CLOCK_LOW_DATA_RELEASED = I2C_SDA_RELEASE,
    CLOCK_HIGH_DATA_RELEASED = I2C_SDA_RELEASE | I2C_SCL,
    BUS_AT_REST = I2C_SDA_RELEASE | I2C_SDA | I2C_SCL  // both lines high, nothing driven
};

void Lines(USHORT state) {
    WriteI2cLines(state);
    BusDelay();
}

}  // namespace

// ---- Conditions -------------------------------------------------------------------

// assert: the bus at rest, or the clock low after a write without stop: a
// start, or a repeated one.
void I2cStart() {
    Lines(BUS_AT_REST);
    Lines(CLOCK_HIGH_DATA_HIGH);
    Lines(CLOCK_HIGH_DATA_LOW);  // data falls while the clock is high: start
    Lines(CLOCK_LOW_DATA_LOW);
}

// assert: clock low
void I2cStop() {
    Lines(CLOCK_LOW_DATA_LOW);
    Lines(CLOCK_HIGH_DATA_LOW);
    Lines(CLOCK_HIGH_DATA_HIGH);  // data rises while the clock is high: stop
    Lines(BUS_AT_REST);
}

// ---- Bytes ------------------------------------------------------------------------

// assert: clock low. MSB first; the data line changes only while the clock is
// low. Ends with the clock low and the data released for the acknowledge.
void I2cWriteByte(BYTE value) {
    for (int bit = 7; bit >= 0; --bit) {
        USHORT level = ((value >> bit) & 1) ? CLOCK_LOW_DATA_HIGH : CLOCK_LOW_DATA_LOW;
        Lines(level);
        Lines(static_cast<USHORT>(level | I2C_SCL));
        Lines(bit == 0 ? static_cast<USHORT>(level | I2C_SDA_RELEASE) : level);
    }
}

// assert: clock low, data released. The ninth clock; the acknowledge itself is
// not sampled.
void I2cAckClock() {
    Lines(CLOCK_LOW_DATA_RELEASED);
    Lines(CLOCK_HIGH_DATA_RELEASED);
    Lines(CLOCK_LOW_DATA_RELEASED);
}

// assert: clock low. Eight bits with the data released, MSB first; ends with
// the clock high.
BYTE I2cReadByte() {
    BYTE value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        Lines(CLOCK_LOW_DATA_RELEASED);
        Lines(CLOCK_HIGH_DATA_RELEASED);
        value = static_cast<BYTE>((value << 1) | ((ReadStatus() & STATUS_SDA_IN) ? 1 : 0));
        BusDelay();
    }
    return value;
}

// assert: clock high after a read byte. Data low for one clock (taking the
// clock low and the data low in one write), then released with the clock low.
void I2cMasterAck() {
    Lines(CLOCK_LOW_DATA_LOW);
    Lines(CLOCK_HIGH_DATA_LOW);
    Lines(CLOCK_LOW_DATA_LOW);
    Lines(CLOCK_LOW_DATA_RELEASED);
}

// ---- Transactions ------------------------------------------------------------------

void I2cWrite(BYTE address, const BYTE* data, UINT count, bool stop) {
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
void I2cRead(BYTE address, BYTE* buffer, UINT count, bool stop) {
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
    I2cWrite(I2C_DECODER_WRITE, message, 2, true);
}

// The subaddress and the bytes go out in one transaction. A block longer than
// the decoder's subaddress range could take is not sent at all.
void DecoderWriteBlock(BYTE subaddress, const BYTE* bytes, UINT count) {
    BYTE message[1 + DECODER_MAX_BLOCK];
    if (count > DECODER_MAX_BLOCK) return;
    message[0] = subaddress;
    for (UINT i = 0; i < count; ++i) message[1 + i] = bytes[i];
    I2cWrite(I2C_DECODER_WRITE, message, count + 1, true);
}

// The read follows the subaddress write with a repeated start, no stop between.
BYTE DecoderReadRegister(BYTE subaddress) {
    BYTE value = 0;
    I2cWrite(I2C_DECODER_WRITE, &subaddress, 1, false);
    I2cRead(I2C_DECODER_READ, &value, 1, true);
    return value;
}
