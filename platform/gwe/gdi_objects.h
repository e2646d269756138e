// GDI's objects: brushes, pens, fonts, bitmaps and device contexts, as GDI
// keeps them in the component's object table. Only GDI's own files see these;
// the rest of the component reaches GDI by handle through gdi.h.
#ifndef HANDHELD_GWE_GDI_OBJECTS_H
#define HANDHELD_GWE_GDI_OBJECTS_H

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gwe/surface.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

// Where a DC draws: a window, the whole screen, or a memory bitmap.
enum class DeviceContextKind { kWindow, kScreen, kMemory };

// ---- GDI objects ---------------------------------------------------------------------------
struct GdiObject {
    explicit GdiObject(DWORD object_type) : type(object_type) {}
    virtual ~GdiObject() = default;
    const DWORD type;  // OBJ_
    bool stock = false;
};

struct Bitmap final : GdiObject {
    Bitmap(int w, int h) : GdiObject(OBJ_BITMAP), width(w), height(h),
        pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}
    int width;
    int height;
    std::vector<std::uint16_t> pixels;  // RGB565, row by row, top row first
    HDC selected_in = nullptr;
};

struct Brush final : GdiObject {
    Brush(bool hollow, COLORREF c) : GdiObject(OBJ_BRUSH), null(hollow), color(c) {}
    bool null;
    COLORREF color;
};

struct Pen final : GdiObject {
    Pen(int s, int w, COLORREF c) : GdiObject(OBJ_PEN), style(s), width(w), color(c) {}
    int style;
    int width;
    COLORREF color;
};

struct Font final : GdiObject {
    explicit Font(int size) : GdiObject(OBJ_FONT), pixel_size(size) {}
    int pixel_size;  // em size in pixels
    LOGFONTW logical{};
};

struct DeviceContext final : GdiObject {
    using Kind = DeviceContextKind;
    explicit DeviceContext(Kind k) : GdiObject(k == Kind::kMemory ? OBJ_MEMDC : OBJ_DC), kind(k) {}
    Kind kind;
    HWND window = nullptr;
    bool from_begin_paint = false;
    POINT origin{};  // surface position of the DC's (0, 0)
    Region clip;     // surface coordinates; screen DCs only
    HGDIOBJ bitmap = nullptr;  // memory DCs
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ font = nullptr;
    COLORREF text_color = RGB(0, 0, 0);
    COLORREF background_color = RGB(255, 255, 255);
    int background_mode = OPAQUE;
};

template <class T>
T* Gwe::ObjectAs(HGDIOBJ handle, DWORD type) const {
    auto object = Object(handle);
    if (!object || object->type != type) return nullptr;
    return static_cast<T*>(object.get());
}

}  // namespace handheld::gwe

#endif
