// The raw frame-buffer escape: ExtEscape (screen DC, GETRAWFRAMEBUFFER, ...)
// fills this record with the address and layout of display memory.
#ifndef HANDHELD_RAWFRAMEBUFFER_H
#define HANDHELD_RAWFRAMEBUFFER_H

#include <windows.h>
#include <wingdi.h>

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

HANDHELD_API int WINAPI ExtEscape(HDC dc, int escape, int inputSize, LPCSTR input, int outputSize,
                                  LPSTR output);

#endif
