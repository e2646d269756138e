// Register access of a mapped card window. Every access is one bus cycle to
// the card behind the window; none is cached, merged or reordered.
#ifndef HANDHELD_CEDDK_H
#define HANDHELD_CEDDK_H

#include <windows.h>

HANDHELD_API USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
HANDHELD_API void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
// `count` reads of the one register `reg` into `buffer`, each its own bus
// cycle, as many READ_REGISTER_USHORT calls would make them.
HANDHELD_API void READ_REGISTER_BUFFER_USHORT(volatile USHORT* reg, USHORT* buffer, ULONG count);

#endif
