// Graphics: device contexts, bitmaps, brushes, pens, fonts and text, as the
// product calls them. Written for this project from the documented
// interface; included by windows.h.
#ifndef HANDHELD_WINGDI_H
#define HANDHELD_WINGDI_H

#include <windows.h>

typedef HANDLE HGDIOBJ;
typedef struct HBITMAP__* HBITMAP;
typedef struct HPEN__* HPEN;

// Puts red in the low byte, green in the next and blue above them, so RGB(0x12, 0x34, 0x56) gives
// 0x00563412, not 0x00123456. Each argument is cut to a byte first: 256 turns into 0 instead of
// spilling into the next channel.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
// The argument is shifted at its own width, so it must be a full COLORREF: 0x00563412 gives 0x56,
// while a value already cut to a WORD gives 0.
#define GetBValue(c) ((BYTE)((c) >> 16))
// RGB leaves the top byte zero, so no colour it builds can equal this value.
#define CLR_INVALID 0xFFFFFFFF

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    // The distance in bytes from one row to the next. Rows can be padded, so step through bmBits
    // with this and not with a size worked out from bmWidth and bmBitsPixel.
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagLOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    LONG lbHatch;
} LOGBRUSH;

typedef struct tagLOGPEN {
    UINT lopnStyle;
    // A POINT, though a pen has one width: x carries it and y is ignored.
    POINT lopnWidth;
    COLORREF lopnColor;
} LOGPEN;

// Counts UTF-16 units including the terminating zero, so a face name has room for 31.
#define LF_FACESIZE 32
typedef struct tagLOGFONTW {
    // The sign matters: a positive height asks for the whole character cell, a negative one for
    // the cell less its internal leading, and zero for a default size.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;

// tmHeight is tmAscent plus tmDescent and already includes the internal leading. The external
// leading is outside it, so lines of text are spaced by tmHeight + tmExternalLeading.
typedef struct tagTEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
} TEXTMETRICW, *PTEXTMETRICW, *LPTEXTMETRICW;

// Stock objects.
#define WHITE_BRUSH 0
// These are indexes for GetStockObject, not handles, and cannot be given to SelectObject directly.
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define PS_SOLID 0
#define PS_DASH 1
#define PS_NULL 5
#define BS_SOLID 0
#define BS_NULL 1

#define TRANSPARENT 1
#define OPAQUE 2

// Raster operations for BitBlt. SRCCOPY reads the source context; BLACKNESS and WHITENESS fill the
// target without using one.
#define SRCCOPY 0x00CC0020u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Both options work on the rectangle given to ExtTextOutW: the first fills it with the background
// colour, the second cuts the text off at its edges. They can be combined.
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
// Vertical centring, like DT_BOTTOM, takes effect only together with DT_SINGLELINE.
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
// Makes DrawTextW measure instead of draw: it writes the needed size into the rectangle, which
// therefore must be writable.
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10

#define FW_NORMAL 400
#define FW_BOLD 700

// ---- Device contexts ----------------------------------------------------------------
HANDHELD_API HDC WINAPI GetDC(HWND window);
HANDHELD_API HDC WINAPI GetWindowDC(HWND window);
// Gives back a context from GetDC or GetWindowDC. One from CreateCompatibleDC goes to DeleteDC,
// and one from BeginPaint to EndPaint.
HANDHELD_API int WINAPI ReleaseDC(HWND window, HDC dc);
HANDHELD_API HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint);
HANDHELD_API BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
HANDHELD_API HDC WINAPI CreateCompatibleDC(HDC dc);
HANDHELD_API BOOL WINAPI DeleteDC(HDC dc);

// ---- Objects ---------------------------------------------------------------------------
HANDHELD_API HGDIOBJ WINAPI GetStockObject(int object);
// Returns the object that was selected before. Keep it and select it again before deleting the new
// object or its context.
HANDHELD_API HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
HANDHELD_API BOOL WINAPI DeleteObject(HGDIOBJ object);
HANDHELD_API int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
HANDHELD_API DWORD WINAPI GetObjectType(HGDIOBJ object);
HANDHELD_API HBRUSH WINAPI CreateSolidBrush(COLORREF color);
HANDHELD_API HPEN WINAPI CreatePen(int style, int width, COLORREF color);
HANDHELD_API HFONT WINAPI CreateFontIndirectW(const LOGFONTW* font);
// Takes its colour format from the context. A new memory context holds a one-pixel monochrome
// bitmap, so pass the window's or screen's context to get a colour bitmap.
HANDHELD_API HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
HANDHELD_API HBITMAP WINAPI LoadBitmapW(HINSTANCE instance, LPCWSTR name);
HANDHELD_API HBRUSH WINAPI GetSysColorBrush(int index);
HANDHELD_API DWORD WINAPI GetSysColor(int index);

// ---- Drawing -----------------------------------------------------------------------------
HANDHELD_API BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC source,
                                int sourceX, int sourceY, DWORD rop);
// The right and bottom edges are left out: a rectangle from 0 to 10 fills pixels 0 to 9.
HANDHELD_API int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);
HANDHELD_API BOOL WINAPI Rectangle(HDC dc, int left, int top, int right, int bottom);
HANDHELD_API COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color);
HANDHELD_API COLORREF WINAPI GetPixel(HDC dc, int x, int y);

// ---- Escapes -----------------------------------------------------------------------------
HANDHELD_API int WINAPI ExtEscape(HDC dc, int escape, int inputSize, LPCSTR input, int outputSize,
                                  LPSTR output);

// ---- Text ----------------------------------------------------------------------------------
HANDHELD_API int WINAPI SetBkMode(HDC dc, int mode);
HANDHELD_API COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
HANDHELD_API COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
HANDHELD_API BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
HANDHELD_API BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
HANDHELD_API int WINAPI DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
HANDHELD_API BOOL WINAPI ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect,
                                     LPCWSTR text, UINT count, const int* dx);

#endif
