#include "colour_table.h"

#include <cfloat>

#include "card_bus.h"

// Every product and every sum of ComputeColourTable must be rounded to double
// before the next step: the flash holds words computed that way, and many
// components sit within a few units in the last place of a multiple of 4 or 8.
// This file is built with floating-point contraction off (no fused
// multiply-add); wider intermediate precision would break it the same way.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "ComputeColourTable needs every double operation rounded to double"
#endif

ColourTableReport LastColourTableCheck;

void ColourTableLoad() { LastColourTableCheck = ColourTableReport{}; }

// ---- Table arithmetic --------------------------------------------------------

namespace {

int ClampComponent(double value) {
    if (value < 0.0) value = 0.0;
    if (value > 255.0) value = 255.0;
    return static_cast<int>(value);  // truncation toward zero; the value is not negative
}

USHORT PackRgb565(int r, int g, int b) {
    return static_cast<USHORT>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

}  // namespace

// Studio-range YCbCr to RGB with the BT.601 coefficients; V is Cr, U is Cb.
void ComputeColourTable(USHORT* table) {
    for (DWORD i = 0; i < COLOUR_TABLE_WORDS; ++i) {
        double y = static_cast<double>(static_cast<int>(i & 0x3F) * 4 - 16);
        double v = static_cast<double>(static_cast<int>((i >> 6) & 0x1F) * 8 - 128);
        double u = static_cast<double>(static_cast<int>((i >> 11) & 0x1F) * 8 - 128);
        double yl = y * 1.164;
        double r = v * 1.596 + yl;
        double g = (yl - v * 0.813) - u * 0.391;  // left to right
        double b = u * 2.018 + yl;
        table[i] = PackRgb565(ClampComponent(r), ClampComponent(g), ClampComponent(b));
    }
}

// ---- Flash access ---------------------------------------------------------------

namespace {

// The flash answers on the data port only while CTRL_FLASH_SELECT is set, and
// frame memory must not be selected beside it.
void SelectFlash() {
    SetFlashSelect(true);
    SetHostRead(false);
}

void CommandCycle(USHORT address, USHORT value) {
    WriteAddress(address);
    WriteData(value);
}

void Unlock() {
    CommandCycle(0x5555, 0xAA);
    CommandCycle(0x2AAA, 0x55);
}

}  // namespace

void ReadColourTable(USHORT* table) {
    SelectFlash();
    for (DWORD i = 0; i < COLOUR_TABLE_WORDS; ++i) {
        WriteAddress(static_cast<USHORT>(i));
        table[i] = ReadData();
    }
}

DWORD CountDifferences(const USHORT* first, const USHORT* second) {
    DWORD count = 0;
    for (DWORD i = 0; i < COLOUR_TABLE_WORDS; ++i) {
        if (first[i] != second[i]) ++count;
    }
    return count;
}

// No address is written while waiting: the reads go to the address of the last
// command cycle. The bound is counted in reads, never in time, so a flash that
// never settles cannot hold the control path forever.
bool WaitFlashReady() {
    USHORT noted = static_cast<USHORT>(ReadData() & FLASH_TOGGLE_BIT);
    for (DWORD reads = 1; reads < FLASH_READY_READ_LIMIT; ++reads) {
        USHORT now = static_cast<USHORT>(ReadData() & FLASH_TOGGLE_BIT);
        if (now == noted) return true;
        noted = now;
    }
    return false;
}

bool EraseBlock(USHORT blockAddress) {
    Unlock();
    CommandCycle(0x5555, 0x80);
    Unlock();
    CommandCycle(blockAddress, 0x50);
    return WaitFlashReady();
}

bool EraseColourTableBlocks() {
    SelectFlash();
    if (!EraseBlock(FLASH_BLOCK_LOW)) return false;
    return EraseBlock(FLASH_BLOCK_HIGH);
}

bool ProgramWord(USHORT address, USHORT value) {
    Unlock();
    WriteAddress(0x5555);
    BusDelayShort();
    WriteData(0xA0);
    WriteAddress(address);
    BusDelayShort();
    WriteData(value);
    LastColourTableCheck.wordsProgrammed++;
    return WaitFlashReady();
}

// Every word is programmed, also those that were right before the erase. A
// word that reads back another value than the table's is left so (programming
// can only clear bits, so trying again would not mend it); one that still
// reads erased is tried FLASH_PROGRAM_TRIES times in all. A flash that does not
// settle ends the programming at once: every further command would only wait
// out the bound again. The next check finds the table wrong and starts anew.
bool ProgramColourTable(const USHORT* table) {
    SelectFlash();
    if (!EraseColourTableBlocks()) return false;
    for (DWORD i = 0; i < COLOUR_TABLE_WORDS; ++i) {
        USHORT address = static_cast<USHORT>(i);
        USHORT expected = table[i];
        for (int tries = 1;; ++tries) {
            if (!ProgramWord(address, expected)) return false;
            WriteAddress(address);
            USHORT readBack = ReadData();
            if (readBack == expected) break;
            if (readBack != FLASH_ERASED_WORD) {
                LastColourTableCheck.wordsLeftWrong++;
                break;
            }
            if (tries >= FLASH_PROGRAM_TRIES) {
                LastColourTableCheck.wordsLeftErased++;
                break;
            }
        }
    }
    return true;
}

// ---- The check ---------------------------------------------------------------------

// Without a register window nothing answers on the data port; reading and
// programming a floating bus would only cost 65536 x 20 programmings of
// nothing. Without both work buffers nothing is compared, so nothing may be
// written either: the flash is left as it is and the next check tries again.
void CheckColourTable() {
    LastColourTableCheck = ColourTableReport{};
    if (!RegisterWindowAttached()) {
        SelectFlash();  // the shadow ends as after every check
        LastColourTableCheck.outcome = COLOUR_TABLE_NO_CARD;
        return;
    }
    USHORT* computed = static_cast<USHORT*>(LocalAlloc(LMEM_ZEROINIT, COLOUR_TABLE_BYTES));
    USHORT* flash = computed != nullptr ? static_cast<USHORT*>(LocalAlloc(LMEM_ZEROINIT, COLOUR_TABLE_BYTES)) : nullptr;
    if (flash == nullptr) {
        if (computed != nullptr) LocalFree(computed);
        SelectFlash();  // the lines end as after every check
        LastColourTableCheck.outcome = COLOUR_TABLE_NO_BUFFERS;
        return;
    }
    ComputeColourTable(computed);
    ReadColourTable(flash);
    DWORD differences = CountDifferences(computed, flash);
    LastColourTableCheck.differences = differences;
    if (differences == 0) {
        LastColourTableCheck.outcome = COLOUR_TABLE_INTACT;
    } else {
        LastColourTableCheck.outcome =
            ProgramColourTable(computed) ? COLOUR_TABLE_PROGRAMMED : COLOUR_TABLE_FLASH_TIMEOUT;
    }
    LocalFree(flash);
    LocalFree(computed);
}
