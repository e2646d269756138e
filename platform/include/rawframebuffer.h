// The raw frame-buffer escape: ExtEscape (wingdi.h) on the screen's device
// context with GETRAWFRAMEBUFFER fills this record with the address and
// layout of display memory.
#ifndef HANDHELD_RAWFRAMEBUFFER_H
#define HANDHELD_RAWFRAMEBUFFER_H

#include <windows.h>

#include <handheld_api.h>

// The escape code.
#define GETRAWFRAMEBUFFER 0x00020001

#define FORMAT_565 1
#define FORMAT_555 2
#define FORMAT_OTHER 3

typedef struct RawFrameBufferInfo {
    WORD wFormat;
    WORD wBPP;
    VOID* pFramePointer;
    int cxStride;
    int cyStride;
    int cxPixels;
    int cyPixels;
} RawFrameBufferInfo;
HANDHELD_RECORD_32(sizeof(RawFrameBufferInfo) == 24);
HANDHELD_RECORD_32(offsetof(RawFrameBufferInfo, pFramePointer) == 4);
HANDHELD_RECORD_32(offsetof(RawFrameBufferInfo, cxStride) == 8);
HANDHELD_RECORD_32(offsetof(RawFrameBufferInfo, cyPixels) == 20);

#endif
