// GDI as the rest of the component calls it: by DC, font and brush handle,
// with no view of GDI's objects. Used by the default window procedure, the
// controls, dialogs and message boxes.
#ifndef HANDHELD_GWE_GDI_H
#define HANDHELD_GWE_GDI_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gwe/text.h"
#include "platform/kernel/kernel.h"

namespace handheld::gwe {

HDC GetDcInternal(SimThread& self, HWND window);
void ReleaseDcInternal(SimThread& self, HDC dc);
HDC BeginPaintInternal(SimThread& self, HWND window, PAINTSTRUCT* paint);
void EndPaintInternal(SimThread& self, HWND window, const PAINTSTRUCT* paint);
void FillRectInternal(SimThread& self, HDC dc, const RECT& rect, COLORREF color);
void FrameRectInternal(SimThread& self, HDC dc, const RECT& rect, COLORREF color, int width);
int DrawTextInternal(SimThread& self, HDC dc, const std::u16string& text, RECT* rect, UINT format);
// The size `text` takes wrapped within `rect`'s width in `font`; sets its bottom.
void DrawTextMeasure(SimThread& self, HFONT font, const std::u16string& text, RECT* rect);
// One line with its origin at x, y, drawn only within `clip`, background left as it is.
void TextOutClipped(SimThread& self, HDC dc, int x, int y, const std::u16string& text, const RECT& clip);
// A new bitmap of `pixels` (RGB565, row by row, top row first; width times
// height of them) in the object table.
HBITMAP AddBitmap(SimThread& self, int width, int height, std::vector<std::uint16_t> pixels);
// Selects a font (the only object controls select).
HGDIOBJ SelectInternal(SimThread& self, HDC dc, HGDIOBJ object);
void FillWithBrush(SimThread& self, HDC dc, const RECT& rect, HBRUSH brush);
void SetTextColours(SimThread& self, HDC dc, COLORREF text, COLORREF background, int mode);
TextMetrics MetricsOf(SimThread& self, HFONT font);
int TextWidth(SimThread& self, HFONT font, const std::u16string& text);
HFONT DefaultFont(SimThread& self);
HFONT DialogFont(SimThread& self, int point_size);
HFONT WindowFont(SimThread& self, HWND window);

}  // namespace handheld::gwe

#endif
