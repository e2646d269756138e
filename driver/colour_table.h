// The colour table in the card's flash: 65536 RGB565 words that the card uses
// to turn each decoder sample into a display pixel. The driver computes the
// table, compares it with the flash and reprograms the flash when they differ.
//
// Table index bits: 0-5 Y (Y = field * 4), 6-10 V (V = field * 8), 11-15 U
// (U = field * 8), the same 6/5/5 split as the three pieces of WriteAddress.
//
// Flash: 16 bits wide, word-addressed, two erase blocks of 32768 words at
// 0x0000 and 0x8000. While an erase or a program runs, bit 0x40 of every word
// read from REG_DATA toggles.
#ifndef CARVEX_COLOUR_TABLE_H
#define CARVEX_COLOUR_TABLE_H

#include <windows.h>

enum {
    COLOUR_TABLE_WORDS = 65536,
    COLOUR_TABLE_BYTES = COLOUR_TABLE_WORDS * 2,
    FLASH_BLOCK_LOW = 0x0000,
    FLASH_BLOCK_HIGH = 0x8000,
    FLASH_ERASED_WORD = 0xFFFF,
    FLASH_TOGGLE_BIT = 0x40,
    // Programmings of one word that still reads erased before it is given up.
    FLASH_PROGRAM_TRIES = 20
};

// Reads of REG_DATA that one WaitFlashReady makes at most before it gives the
// flash up. At 250 ns or more per bus cycle that is over a quarter of a second,
// ten times the longest block erase of a flash of this kind; word programs
// settle within a few dozen reads.
constexpr DWORD FLASH_READY_READ_LIMIT = 1048576;

// What the last CheckColourTable found and did. Control code 0 does not look
// at it; it is there for the developer and the tests.
enum {
    COLOUR_TABLE_NOT_CHECKED = 0,
    COLOUR_TABLE_INTACT = 1,         // flash equal to the table; nothing written
    COLOUR_TABLE_PROGRAMMED = 2,     // erased and programmed word by word
    COLOUR_TABLE_NO_BUFFERS = 3,     // work buffers not obtained; flash untouched
    COLOUR_TABLE_FLASH_TIMEOUT = 4,  // the flash did not settle; programming abandoned
    COLOUR_TABLE_NO_CARD = 5         // no register window; nothing done
};

struct ColourTableReport {
    DWORD outcome = COLOUR_TABLE_NOT_CHECKED;
    DWORD differences = 0;       // words of the flash that differed from the table
    DWORD wordsLeftErased = 0;   // still 0xFFFF after FLASH_PROGRAM_TRIES programmings
    DWORD wordsLeftWrong = 0;    // read back another value, left so
    DWORD wordsProgrammed = 0;   // ProgramWord calls, retries included
};

extern ColourTableReport LastColourTableCheck;

// Resets the module state to its start values; called at driver load.
void ColourTableLoad();

// Computes the table, reads the flash back, and erases and reprograms it when
// any word differs. On return CTRL_FLASH_SELECT is set and CTRL_HOST_READ is
// clear, whatever the outcome.
void CheckColourTable();

// The steps, over buffers of COLOUR_TABLE_WORDS words.
void ComputeColourTable(USHORT* table);
void ReadColourTable(USHORT* table);
DWORD CountDifferences(const USHORT* first, const USHORT* second);
// false when the flash did not settle and programming was abandoned.
bool ProgramColourTable(const USHORT* table);
bool EraseColourTableBlocks();
bool EraseBlock(USHORT blockAddress);
bool ProgramWord(USHORT address, USHORT value);
// true once two successive reads of REG_DATA agree in bit 0x40; false when
// FLASH_READY_READ_LIMIT reads went by without that.
bool WaitFlashReady();

#endif
