// The card's register window, its control lines, the card-memory ports and a
// bit-banged I2C master, with the video decoder's register access on top.
// Layered like a timing diagram: window access, delays, control lines, I2C
// lines, conditions, bytes, transactions, decoder registers. None of these
// reports an error: acknowledges are not sampled and nothing times out.
#ifndef CARVEX_CARD_BUS_H
#define CARVEX_CARD_BUS_H

#include <ceddk.h>
#include <windows.h>

#include <atomic>

// Register window, byte offsets from its base; every access is one 16-bit bus
// cycle.
enum {
    REG_CONTROL = 0,   // write: the eight control lines
    REG_STATUS = 2,    // read
    REG_I2C = 4,       // write: I2C lines
    REG_STROBE = 6,    // write: request answers
    REG_DATA = 12,     // read and write: card-memory data port
    REG_ADDRESS = 14   // write: card-memory address in three pieces
};

// Control lines, bits of REG_CONTROL.
enum {
    CTRL_LINE0 = 0x01,
    CTRL_LINE1 = 0x02,
    CTRL_LINE2 = 0x04,
    CTRL_TUNER_AUDIO = 0x08,
    CTRL_MUTE = 0x10,
    CTRL_HOST_READ = 0x20,
    CTRL_FLASH_SELECT = 0x40,
    CTRL_CAPTURE = 0x80
};

// Status bits of REG_STATUS.
enum {
    STATUS_KEY = 0x01,
    STATUS_REQUEST_A = 0x02,
    STATUS_REQUEST_B = 0x04,
    STATUS_SDA_IN = 0x20
};

// Bits of REG_I2C.
enum {
    I2C_SCL = 0x01,
    I2C_SDA = 0x02,
    I2C_SDA_RELEASE = 0x04
};

// I2C address bytes of the card's chips, direction in bit 0.
enum {
    I2C_DECODER_WRITE = 0x42,
    I2C_DECODER_READ = 0x43,
    I2C_TUNER_WRITE = 0xC0,
    I2C_IF_WRITE = 0x84,
    I2C_IF_READ = 0x85
};

// The last value written to REG_CONTROL (0x0018 at load; the register itself
// is first written by the first setter).
extern USHORT ControlShadow;

// Module state of the card bus, set to its start values at driver load (no
// register window) and released at unload.
void CardBusLoad();
void CardBusUnload();

// ---- The register window --------------------------------------------------------
// The mapped window every register access goes through: set by the attachment
// once Card Services has mapped it, cleared when the card is detached. With no
// window, reads see a floating bus (0xFFFF) and writes go nowhere.
void AttachRegisterWindow(volatile USHORT* window);
void DetachRegisterWindow();
bool RegisterWindowAttached();

// ---- Window access ------------------------------------------------------------
// The window every access goes through (null: no card). Set and cleared under
// DriverLock by the attachment, read by every register access, the transfer
// thread's among them; only the functions above change it.
extern std::atomic<volatile USHORT*> RegisterWindow;

// A read is inline: the copy pass makes one per source word. With no window
// the bus floats (0xFFFF) and no memory is touched.
static inline USHORT ReadWindowRegister(UINT offset) {
    volatile USHORT* window = RegisterWindow.load();
    if (window == nullptr) return 0xFFFF;
    auto* reg = reinterpret_cast<volatile USHORT*>(reinterpret_cast<volatile BYTE*>(window) + offset);
    return READ_REGISTER_USHORT(reg);
}
static inline USHORT ReadStatus() { return ReadWindowRegister(REG_STATUS); }
static inline USHORT ReadData() { return ReadWindowRegister(REG_DATA); }
// The data port as a copy pass holds it (null: no card). The window stays
// for the whole pass, since the attachment stops the transfer thread before
// it lets the window go, so the pass looks the window up once and each of its
// words is one read of the port with nothing else around it.
static inline volatile USHORT* DataPort() {
    volatile USHORT* window = RegisterWindow.load();
    if (window == nullptr) return nullptr;
    return reinterpret_cast<volatile USHORT*>(reinterpret_cast<volatile BYTE*>(window) + REG_DATA);
}
static inline USHORT ReadPort(volatile USHORT* port) { return port == nullptr ? 0xFFFF : READ_REGISTER_USHORT(port); }
void WriteData(USHORT value);
void WriteStrobe(USHORT value);
void WriteI2cLines(USHORT value);
void WriteAddress(USHORT address);

// ---- Delays: the only timing of the bus -------------------------------------
void BusDelay();
void BusDelayShort();

// ---- Control lines -------------------------------------------------------------
// `on` true sets the line; a control byte converts as non-zero sets.
void SetControlBit(USHORT bit, bool on);
void SetLine0(bool on);
void SetLine1(bool on);
void SetLine2(bool on);
void SetTunerAudio(bool on);
void SetMute(bool on);
void SetCapture(bool on);
// CTRL_HOST_READ: frame memory answers on the data port and takes no picture.
void SetHostRead(bool on);
// CTRL_FLASH_SELECT: the flash answers on the data port; with host read clear,
// frame memory takes the pictures.
void SetFlashSelect(bool on);

// ---- I2C primitives ------------------------------------------------------------
void I2cStart();
void I2cStop();
void I2cWriteByte(BYTE value);
void I2cAckClock();
BYTE I2cReadByte();
void I2cMasterAck();

// ---- I2C transactions ----------------------------------------------------------
void I2cWrite(BYTE address, const BYTE* data, UINT count, bool stop);
void I2cRead(BYTE address, BYTE* buffer, UINT count, bool stop);

// ---- Video decoder registers -----------------------------------------------------
enum { DECODER_MAX_BLOCK = 255 };  // register bytes one block write can carry
void DecoderWriteRegister(BYTE subaddress, BYTE value);
void DecoderWriteBlock(BYTE subaddress, const BYTE* bytes, UINT count);
BYTE DecoderReadRegister(BYTE subaddress);

inline BYTE LowByte(USHORT value) { return static_cast<BYTE>(value & 0xFF); }
inline BYTE HighByte(USHORT value) { return static_cast<BYTE>(value >> 8); }

#endif
