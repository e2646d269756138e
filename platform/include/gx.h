// The Game API: direct access to display memory for full-screen programs.
#ifndef HANDHELD_GX_H
#define HANDHELD_GX_H

#include <windows.h>

#include <handheld_api.h>
#include <winuser.h>

// Values, not bits: 0x03 equals 0x01 | 0x02, so a bit test would confuse them. GXGetDefaultKeys
// compares for equality.
#define GX_FULLSCREEN 0x01
#define GX_NORMALKEYS 0x02
#define GX_LANDSCAPEKEYS 0x03

// ffFormat bits.
#define kfLandscape 0x08
#define kfPalette 0x10
// Format bits combine: direct colour in 565 layout is 0x20 | 0x80 = 0xA0, which is what
// GXGetDisplayProperties reports.
#define kfDirect 0x20
#define kfDirect555 0x40
#define kfDirect565 0x80

// Six 4-byte fields, the same on every host. It is returned by value, so order and size are part
// of the interface.
typedef struct GXDisplayProperties {
    DWORD cxWidth;
    DWORD cyHeight;
    LONG cbxPitch;
    LONG cbyPitch;
    LONG cBPP;
    DWORD ffFormat;
} GXDisplayProperties;
HANDHELD_RECORD(sizeof(GXDisplayProperties) == 24);
HANDHELD_RECORD(offsetof(GXDisplayProperties, cbxPitch) == 8);
HANDHELD_RECORD(offsetof(GXDisplayProperties, ffFormat) == 20);

// Each 16-bit code is followed by 2 bytes of padding that align its POINT.
typedef struct GXKeyList {
    short vkUp;
    POINT ptUp;
    short vkDown;
    POINT ptDown;
    short vkLeft;
    POINT ptLeft;
    short vkRight;
    POINT ptRight;
    short vkA;
    POINT ptA;
    short vkB;
    POINT ptB;
    short vkC;
    POINT ptC;
    short vkStart;
    POINT ptStart;
} GXKeyList;

HANDHELD_API int WINAPI GXOpenDisplay(HWND window, DWORD flags);
HANDHELD_API int WINAPI GXCloseDisplay(void);
// Draw through the pointer only until GXEndDraw, and check it for null first.
HANDHELD_API void* WINAPI GXBeginDraw(void);
HANDHELD_API int WINAPI GXEndDraw(void);
HANDHELD_API GXDisplayProperties WINAPI GXGetDisplayProperties(void);
HANDHELD_API int WINAPI GXOpenInput(void);
HANDHELD_API int WINAPI GXCloseInput(void);
HANDHELD_API GXKeyList WINAPI GXGetDefaultKeys(int options);
HANDHELD_API BOOL WINAPI GXIsDisplayDRAMBuffer(void);

#endif
