// GDI on display memory: device contexts for windows, the screen and memory
// bitmaps; stock and created objects; fills, rectangles, copies and text.
//
// Every DC draws in program pixels. A window's DC starts at the window's top
// left corner and is clipped to what of the window shows on screen; a paint
// DC is further clipped to the area being painted; a memory DC draws into its
// selected bitmap.
#include <algorithm>
#include <cstring>

#include "platform/gwe/gdi.h"
#include "platform/gwe/gdi_objects.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

// Fixed colours for the few indexes handled here; each other index gives black. GetSysColor and
// BrushColour both read them, so a system colour and its brush agree.
COLORREF SystemColour(int index) {
    switch (index) {
        case COLOR_WINDOW: return RGB(255, 255, 255);
        case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
        case COLOR_HIGHLIGHT: return RGB(0, 0, 128);
        case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
        case COLOR_BTNFACE: return RGB(192, 192, 192);
        default: return RGB(0, 0, 0);
    }
}

// A brush handle may also be a system colour index plus one.
bool BrushColour(Gwe& gwe, HBRUSH brush, COLORREF* colour) {
    auto value = reinterpret_cast<std::uintptr_t>(brush);
    // COLOR_WINDOW is 5, so the value 6 becomes index 5 and gives white. A table handle of 32 or
    // less would be mistaken for such an index.
    if (value > 0 && value <= 32) {
        *colour = SystemColour(static_cast<int>(value) - 1);
        return true;
    }
    // The pointer belongs to the object table, so the caller must hold gwe.mutex.
    Brush* object = gwe.ObjectAs<Brush>(brush, OBJ_BRUSH);
    // A null brush gives false just as an unknown handle does; callers take that as nothing to
    // fill.
    if (object == nullptr || object->null) return false;
    *colour = object->color;
    return true;
}

// The stock objects, first in the object table of every component.
void AddStockObjects(Gwe& gwe) {
    // The stock flag keeps DeleteObject from removing the object and LiveObjects from counting it.
    auto stock_object = [&](int index, std::shared_ptr<GdiObject> object) {
        object->stock = true;
        gwe.stock[index] = gwe.AddObject(std::move(object));
    };
    stock_object(WHITE_BRUSH, std::make_shared<Brush>(false, RGB(255, 255, 255)));
    stock_object(LTGRAY_BRUSH, std::make_shared<Brush>(false, RGB(192, 192, 192)));
    stock_object(GRAY_BRUSH, std::make_shared<Brush>(false, RGB(128, 128, 128)));
    stock_object(DKGRAY_BRUSH, std::make_shared<Brush>(false, RGB(64, 64, 64)));
    stock_object(BLACK_BRUSH, std::make_shared<Brush>(false, RGB(0, 0, 0)));
    stock_object(NULL_BRUSH, std::make_shared<Brush>(true, RGB(0, 0, 0)));
    stock_object(WHITE_PEN, std::make_shared<Pen>(PS_SOLID, 1, RGB(255, 255, 255)));
    stock_object(BLACK_PEN, std::make_shared<Pen>(PS_SOLID, 1, RGB(0, 0, 0)));
    stock_object(NULL_PEN, std::make_shared<Pen>(PS_NULL, 0, RGB(0, 0, 0)));
    // The default font: its line of 14 pixels keeps a one-line box at y 220
    // clear of a panel at y 235.
    stock_object(SYSTEM_FONT, std::make_shared<Font>(11));
    stock_object(DEFAULT_GUI_FONT, std::make_shared<Font>(11));
    // The bitmap a new memory DC starts with: one pixel.
    stock_object(9, std::make_shared<Bitmap>(1, 1));
}

// The variable exists for the effect of its initialiser, which registers AddStockObjects during
// static initialisation.
[[maybe_unused]] const bool stock_objects_set_up = SetPartSetUp(ComponentPart::kGdi, AddStockObjects);

}  // namespace

// ---- The object table ------------------------------------------------------------------

std::size_t Gwe::LiveObjects() const {
    // Device contexts live in the same table, so a DC that was not released counts too. No lock is
    // taken here; the caller holds gwe.mutex.
    std::size_t count = 0;
    for (const auto& [value, object] : objects) {
        if (!object->stock) ++count;
    }
    return count;
}

// Handles are numbers rising by 4, not addresses. Removed ones are not handed out again here, so
// an old handle finds nothing instead of some newer object. The table keeps the object alive until
// its entry is erased.
HGDIOBJ Gwe::AddObject(std::shared_ptr<GdiObject> object) {
    HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(next_object);
    next_object += 4;
    objects[reinterpret_cast<std::uintptr_t>(handle)] = std::move(object);
    return handle;
}

// Hands back a shared reference, so a caller can erase the table entry and still keep the object
// until it lets go.
std::shared_ptr<GdiObject> Gwe::Object(HGDIOBJ handle) const {
    auto it = objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects.end() ? nullptr : it->second;
}

// Gives null for an unknown handle and for one of another type. The raw pointer is good while the
// entry stays in the table, so use it under gwe.mutex.
DeviceContext* Gwe::Dc(HDC dc) const {
    auto object = Object(dc);
    if (!object || (object->type != OBJ_DC && object->type != OBJ_MEMDC)) return nullptr;
    return static_cast<DeviceContext*>(object.get());
}


// Describes where a DC's pixels are, so that the same drawing code serves the display and bitmaps.
// Callers add dc.origin to their coordinates before they use the surface. It fails for a memory DC
// whose bitmap handle finds no bitmap.
bool Gwe::SurfaceOf(const DeviceContext& dc, Surface* surface) {
    if (dc.kind == DeviceContext::Kind::kMemory) {
        // Rows of a bitmap follow each other without padding, so its width is also the step from
        // row to row, and a program pixel is one stored pixel. The clip is the whole bitmap;
        // dc.clip plays no part.
        Bitmap* bitmap = ObjectAs<Bitmap>(dc.bitmap, OBJ_BITMAP);
        if (bitmap == nullptr) return false;
        *surface = Surface{bitmap->pixels.data(), bitmap->width, bitmap->height, bitmap->width, 1,
                           Region{RECT{0, 0, bitmap->width, bitmap->height}}};
        return true;
    }
    *surface = Surface{display.Pixels(), display.ProgramWidth(), display.ProgramHeight(), display.width,
                       display.scale, dc.clip};
    return true;
}

// Makes one of three kinds: memory, window when one is given, otherwise the screen. Origin and
// clip are taken once, here, from the window's present place and visible part. The caller holds
// gwe.mutex.
HDC Gwe::CreateWindowDc(const WindowPtr& window, DeviceContext::Kind kind) {
    auto dc = std::make_shared<DeviceContext>(kind);
    // With a stock brush, pen and font in place from the start, SelectObject has a previous object
    // to return.
    dc->brush = stock[WHITE_BRUSH];
    dc->pen = stock[BLACK_PEN];
    dc->font = stock[SYSTEM_FONT];
    if (kind == DeviceContext::Kind::kMemory) {
        // Gives drawing a target before the program selects a bitmap of its own.
        dc->bitmap = stock[9];
    } else if (window) {
        dc->window = window->handle;
        dc->origin = POINT{window->rect.left, window->rect.top};
        dc->clip = VisibleRegion(window);
    } else {
        dc->clip = Region{RECT{0, 0, display.ProgramWidth(), display.ProgramHeight()}};
    }
    return static_cast<HDC>(AddObject(dc));
}

// Falls back to the system font, which DeleteObject leaves in the table, so there is a font to
// refer to even when the DC's handle finds none.
Font& Gwe::FontOf(const DeviceContext& dc) {
    Font* font = ObjectAs<Font>(dc.font, OBJ_FONT);
    if (font == nullptr) font = ObjectAs<Font>(stock[SYSTEM_FONT], OBJ_FONT);
    return *font;
}

// A null handle asks for the whole screen; an unknown one gets null.
HDC GetDcInternal(SimThread& self, HWND handle) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = handle ? gwe.Find(handle) : nullptr;
    if (handle != nullptr && !window) return nullptr;
    return gwe.CreateWindowDc(window, window ? DeviceContext::Kind::kWindow : DeviceContext::Kind::kScreen);
}

void ReleaseDcInternal(SimThread& self, HDC dc) {
    Gwe& gwe = GweOf(self);
    // Declared before the guard and so destroyed after it: this reference to the object goes when
    // the lock is already released.
    std::shared_ptr<GdiObject> doomed;
    std::lock_guard<std::mutex> guard(gwe.mutex);
    DeviceContext* context = gwe.Dc(dc);
    // Memory DCs end with DeleteDC, which also frees their bitmap for other DCs.
    if (context == nullptr || context->kind == DeviceContext::Kind::kMemory) return;
    doomed = gwe.Object(dc);
    gwe.objects.erase(reinterpret_cast<std::uintptr_t>(dc));
}

// Takes the window's update region, validates the window, makes a DC limited to that region and
// then has the background erased. The lock is held from reading the region to validating it, so no
// invalidation can slip in between. An unknown window gives null and leaves paint untouched.
HDC BeginPaintInternal(SimThread& self, HWND handle, PAINTSTRUCT* paint) {
    Gwe& gwe = GweOf(self);
    HDC dc = nullptr;
    Region update;
    RECT bounds{};
    bool erase = false;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (!window) return nullptr;
        // Copied before Validate changes the window's state. With no paint pending the region
        // stays empty, and so do rcPaint and the clip.
        if (window->needs_paint) update = window->update;
        erase = window->needs_erase;
        gwe.Validate(window, nullptr);
        dc = gwe.CreateWindowDc(window, DeviceContext::Kind::kWindow);
        DeviceContext* context = gwe.Dc(dc);
        context->from_begin_paint = true;
        // Drawing lands only in the update region; rcPaint is its bounding box.
        Region clip;
        for (const RECT& piece : update) {
            bounds = UnionOf(bounds, piece);
            // Update pieces count from the window's corner, the clip from the screen's: with the
            // window at 10, 20 a piece 0, 0, 5, 5 becomes 10, 20, 15, 25. The intersection leaves
            // out what of the piece does not show on screen.
            Region part = Intersect(context->clip, Offset(piece, window->rect.left, window->rect.top));
            clip.insert(clip.end(), part.begin(), part.end());
        }
        context->clip = std::move(clip);
    }
    if (paint != nullptr) {
        std::memset(paint, 0, sizeof *paint);
        paint->hdc = dc;
        paint->rcPaint = bounds;
    }
    // Sent after the lock is released, because the handler draws through functions that take it.
    // The DC is already cut to the update region, so the erase is too.
    if (erase) {
        LRESULT erased = SendInternal(self, handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        // A handler that answers 0 has not erased, and TRUE tells the program to do it.
        if (paint != nullptr) paint->fErase = erased == 0 ? TRUE : FALSE;
    }
    return dc;
}

// The window plays no part: BeginPaintInternal has validated it already, and what remains is to
// free the DC.
void EndPaintInternal(SimThread& self, HWND, const PAINTSTRUCT* paint) {
    if (paint != nullptr) ReleaseDcInternal(self, paint->hdc);
}

// The internal drawing functions share this shape: lock, find the DC, get its surface, add its
// origin, convert the colour to 16 bits. An unknown DC is ignored without an error.
void FillRectInternal(SimThread& self, HDC dc, const RECT& rect, COLORREF color) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    DeviceContext* context = gwe.Dc(dc);
    Surface surface;
    if (context == nullptr || !gwe.SurfaceOf(*context, &surface)) return;
    surface.Fill(Offset(rect, context->origin.x, context->origin.y), ToRgb565(color));
}

void FrameRectInternal(SimThread& self, HDC dc, const RECT& rect, COLORREF color, int width) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    DeviceContext* context = gwe.Dc(dc);
    Surface surface;
    if (context == nullptr || !gwe.SurfaceOf(*context, &surface)) return;
    RECT r = Offset(rect, context->origin.x, context->origin.y);
    std::uint16_t pixel = ToRgb565(color);
    // The four bars lie inside the rectangle, whose right and bottom are exclusive: for 0, 0, 10,
    // 10 and width 1 they are rows 0 and 9 and columns 0 and 9. The corners are filled twice,
    // which changes nothing.
    surface.Fill(RECT{r.left, r.top, r.right, r.top + width}, pixel);
    surface.Fill(RECT{r.left, r.bottom - width, r.right, r.bottom}, pixel);
    surface.Fill(RECT{r.left, r.top, r.left + width, r.bottom}, pixel);
    surface.Fill(RECT{r.right - width, r.top, r.right, r.bottom}, pixel);
}

// Takes over the given pixels, which must hold width times height values row by row, since
// SurfaceOf uses the width as the step between rows.
HBITMAP AddBitmap(SimThread& self, int width, int height, std::vector<std::uint16_t> pixels) {
    Gwe& gwe = GweOf(self);
    auto bitmap = std::make_shared<Bitmap>(width, height);
    bitmap->pixels = std::move(pixels);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return static_cast<HBITMAP>(gwe.AddObject(bitmap));
}

// Handles fonts alone; other types go through SelectObject. An unknown DC or a handle that is no
// font gives null and changes nothing, which tells the caller that there is no font to put back.
HGDIOBJ SelectInternal(SimThread& self, HDC dc, HGDIOBJ object) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    DeviceContext* context = gwe.Dc(dc);
    Font* font = gwe.ObjectAs<Font>(object, OBJ_FONT);
    if (context == nullptr || font == nullptr) return nullptr;
    return std::exchange(context->font, object);
}

// Like FillRectInternal with the colour taken from a brush, which may be a system colour index
// plus one. A null brush leaves the pixels alone.
void FillWithBrush(SimThread& self, HDC dc, const RECT& rect, HBRUSH brush) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    DeviceContext* context = gwe.Dc(dc);
    COLORREF colour = 0;
    Surface surface;
    if (context == nullptr || !gwe.SurfaceOf(*context, &surface) || !BrushColour(gwe, brush, &colour)) return;
    surface.Fill(Offset(rect, context->origin.x, context->origin.y), ToRgb565(colour));
}

// Sets all three under one lock, where the public functions set one each and return the old value.
void SetTextColours(SimThread& self, HDC dc, COLORREF text, COLORREF background, int mode) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    if (DeviceContext* context = gwe.Dc(dc)) {
        context->text_color = text;
        context->background_color = background;
        context->background_mode = mode;
    }
}

// A font handle that finds no font means the system font, here and in TextWidth, so measuring
// works for a window without a font of its own. Both take the lock themselves and must not be
// called with it held.
TextMetrics MetricsOf(SimThread& self, HFONT font) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    Font* object = gwe.ObjectAs<Font>(font, OBJ_FONT);
    if (object == nullptr) object = gwe.ObjectAs<Font>(gwe.stock[SYSTEM_FONT], OBJ_FONT);
    return gwe.fonts.Metrics(object->pixel_size);
}

int TextWidth(SimThread& self, HFONT font, const std::u16string& text) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    Font* object = gwe.ObjectAs<Font>(font, OBJ_FONT);
    if (object == nullptr) object = gwe.ObjectAs<Font>(gwe.stock[SYSTEM_FONT], OBJ_FONT);
    return gwe.fonts.Width(object->pixel_size, text);
}

HFONT DefaultFont(SimThread& self) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return static_cast<HFONT>(gwe.stock[SYSTEM_FONT]);
}

// Makes the font for a point size at first use and gives the same handle afterwards. Adding 36,
// half of 72, rounds to the nearest pixel: 8 points are 804 / 72 = 11 and 7 points are 708 / 72 =
// 9.
HFONT DialogFont(SimThread& self, int point_size) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    // Limited before the lookup, so that sizes outside the range share an entry: 0 finds the font
    // for 1, and 100 the font for 72.
    point_size = std::clamp(point_size, 1, 72);
    auto found = gwe.dialog_fonts.find(point_size);
    if (found != gwe.dialog_fonts.end()) return static_cast<HFONT>(found->second);
    // The screen has 96 pixels per inch: a 7 point dialog font is 9 pixels,
    // whose letters average 6 pixels and whose line is 12, so one dialog unit
    // is 1.5 pixels each way and a 160 x 210 unit dialog fills the screen.
    auto font = std::make_shared<Font>((point_size * 96 + 36) / 72);
    // The cache keeps the handle for later calls, so the font must survive DeleteObject; the flag
    // sees to that and keeps the font out of LiveObjects.
    font->stock = true;
    HGDIOBJ handle = gwe.AddObject(font);
    gwe.dialog_fonts[point_size] = handle;
    return static_cast<HFONT>(handle);
}

// An unknown window and one without a font of its own both give the system font.
HFONT WindowFont(SimThread& self, HWND handle) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = gwe.Find(handle);
    if (window && window->font != nullptr) return window->font;
    return static_cast<HFONT>(gwe.stock[SYSTEM_FONT]);
}

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::Hex;
using handheld::Narrow;
using handheld::SimThread;

namespace {

std::string Colour(COLORREF colour) { return Hex(colour); }
// Text for the log. A negative count means that the string ends with a zero; otherwise exactly
// count units are read and no zero is needed.
std::string Text(LPCWSTR text, int count) {
    if (text == nullptr) return "null";
    std::u16string copy = count < 0 ? std::u16string(text) : std::u16string(text, static_cast<std::size_t>(count));
    return Narrow(copy.c_str());
}

}  // namespace

// ---- Device contexts --------------------------------------------------------------------

HANDHELD_API HDC WINAPI GetDC(HWND window) {
    SimThread& self = Begin("GetDC");
    // Each call makes a new DC that stays in the object table until ReleaseDC. A null window gives
    // the screen, so a null result means an unknown handle.
    HDC dc = GetDcInternal(self, window);
    if (dc == nullptr) self.last_error = ERROR_INVALID_WINDOW_HANDLE;
    if (Recording(self)) Log(self, "GetDC", HandleText(window), HandleText(dc));
    return dc;
}

HANDHELD_API HDC WINAPI GetWindowDC(HWND window) {
    SimThread& self = Begin("GetWindowDC");
    // The same kind of DC as from GetDC, with its origin at the window's top left corner there as
    // well.
    HDC dc = GetDcInternal(self, window);
    if (Recording(self)) Log(self, "GetWindowDC", HandleText(window), HandleText(dc));
    return dc;
}

HANDHELD_API int WINAPI ReleaseDC(HWND window, HDC dc) {
    SimThread& self = Begin("ReleaseDC");
    Gwe& gwe = GweOf(self);
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* context = gwe.Dc(dc);
        // Decided under the lock but carried out after it, because ReleaseDcInternal takes the
        // same mutex. The DC alone tells what to free; the window is for the log.
        result = context != nullptr && context->kind != DeviceContext::Kind::kMemory ? 1 : 0;
    }
    if (result) ReleaseDcInternal(self, dc);
    if (Recording(self)) {
        Log(self, "ReleaseDC", HandleText(window) + ", " + HandleText(dc), std::to_string(result));
    }
    return result;
}

HANDHELD_API HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    SimThread& self = Begin("BeginPaint");
    HDC dc = BeginPaintInternal(self, window, paint);
    if (Recording(self)) {
        Log(self, "BeginPaint", HandleText(window), paint ? RectText(&paint->rcPaint) : HandleText(dc));
    }
    return dc;
}

HANDHELD_API BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint) {
    SimThread& self = Begin("EndPaint");
    if (Recording(self)) Log(self, "EndPaint", HandleText(window), "TRUE");
    // The DC to free is the one in paint->hdc. A null paint frees nothing, and the answer is TRUE
    // all the same.
    EndPaintInternal(self, window, paint);
    return TRUE;
}

HANDHELD_API HDC WINAPI CreateCompatibleDC(HDC dc) {
    SimThread& self = Begin("CreateCompatibleDC");
    Gwe& gwe = GweOf(self);
    HDC result = nullptr;
    DWORD error = 0;
    // TakeFailure can make this call fail, with the error code it supplies, before anything is
    // created.
    if (self.kernel->TakeFailure("CreateCompatibleDC", &error)) {
        self.last_error = error;
    } else {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // The given DC is checked and then left aside: a new memory DC is the same whatever it is
        // made from. Null is allowed.
        if (dc == nullptr || gwe.Dc(dc) != nullptr) {
            result = gwe.CreateWindowDc(nullptr, DeviceContext::Kind::kMemory);
        } else {
            self.last_error = ERROR_INVALID_HANDLE;
        }
    }
    if (Recording(self)) Log(self, "CreateCompatibleDC", HandleText(dc), HandleText(result));
    return result;
}

HANDHELD_API BOOL WINAPI DeleteDC(HDC dc) {
    SimThread& self = Begin("DeleteDC");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    // Outlives the lock below, so the object is let go with the mutex free.
    std::shared_ptr<GdiObject> doomed;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* context = gwe.Dc(dc);
        if (context != nullptr && context->kind == DeviceContext::Kind::kMemory) {
            // Without this the bitmap would count as selected for good: no other DC could take it
            // and DeleteObject would refuse it.
            if (Bitmap* bitmap = gwe.ObjectAs<Bitmap>(context->bitmap, OBJ_BITMAP)) bitmap->selected_in = nullptr;
            doomed = gwe.Object(dc);
            gwe.objects.erase(reinterpret_cast<std::uintptr_t>(dc));
            result = TRUE;
        }
    }
    if (!result) self.last_error = ERROR_INVALID_HANDLE;
    if (Recording(self)) Log(self, "DeleteDC", HandleText(dc), result ? "TRUE" : "FALSE");
    return result;
}

// ---- Objects ------------------------------------------------------------------------------

HANDHELD_API HGDIOBJ WINAPI GetStockObject(int object) {
    SimThread& self = Begin("GetStockObject");
    Gwe& gwe = GweOf(self);
    HGDIOBJ result = nullptr;
    // Slot 9 holds the bitmap for new memory DCs, which is not a stock object that programs know,
    // so it gives null like a number out of range.
    if (object >= 0 && object < static_cast<int>(std::size(gwe.stock)) && object != 9) {
        result = gwe.stock[object];
    }
    if (Recording(self)) Log(self, "GetStockObject", std::to_string(object), HandleText(result));
    return result;
}

// Puts the object into the DC's slot for its type and returns what was there. Programs select that
// again when they are done, since an object still in a DC cannot be deleted.
HANDHELD_API HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    SimThread& self = Begin("SelectObject");
    Gwe& gwe = GweOf(self);
    HGDIOBJ previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* context = gwe.Dc(dc);
        auto selected = gwe.Object(object);
        if (context != nullptr && selected) {
            switch (selected->type) {
                case OBJ_BRUSH: previous = std::exchange(context->brush, object); break;
                case OBJ_PEN: previous = std::exchange(context->pen, object); break;
                case OBJ_FONT: previous = std::exchange(context->font, object); break;
                case OBJ_BITMAP: {
                    auto* bitmap = static_cast<Bitmap*>(selected.get());
                    // A bitmap is in one memory DC at a time.
                    if (context->kind != DeviceContext::Kind::kMemory ||
                        (bitmap->selected_in != nullptr && bitmap->selected_in != dc && !bitmap->stock)) {
                        break;
                    }
                    // The old bitmap is unmarked before the new one is marked. When a bitmap is
                    // selected again into its own DC both are the same, and the other order would
                    // leave it unmarked.
                    if (Bitmap* old = gwe.ObjectAs<Bitmap>(context->bitmap, OBJ_BITMAP)) old->selected_in = nullptr;
                    // The stock bitmap can sit in many memory DCs at once, so no single owner is
                    // recorded for it.
                    if (!bitmap->stock) bitmap->selected_in = dc;
                    previous = std::exchange(context->bitmap, object);
                    break;
                }
                default: break;
            }
        }
    }
    // A DC starts with something in each slot that can be selected into, so null here means that
    // the call was refused.
    if (previous == nullptr) self.last_error = ERROR_INVALID_HANDLE;
    if (Recording(self)) {
        Log(self, "SelectObject", HandleText(dc) + ", " + HandleText(object), HandleText(previous));
    }
    return previous;
}

HANDHELD_API BOOL WINAPI DeleteObject(HGDIOBJ object) {
    SimThread& self = Begin("DeleteObject");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    std::shared_ptr<GdiObject> doomed;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        auto found = gwe.Object(object);
        if (found && (found->type == OBJ_DC || found->type == OBJ_MEMDC)) {
            // DCs are released or deleted with their own calls.
        } else if (found && found->stock) {
            result = TRUE;  // stock objects live for ever
        } else if (found) {
            bool selected = false;
            // A bitmap records the DC it is in. Brushes, pens and fonts do not, so for them the
            // loop looks at each DC in the table.
            if (found->type == OBJ_BITMAP) selected = static_cast<Bitmap*>(found.get())->selected_in != nullptr;
            for (const auto& [value, other] : gwe.objects) {
                if (other->type != OBJ_DC && other->type != OBJ_MEMDC) continue;
                auto* dc = static_cast<DeviceContext*>(other.get());
                if (dc->brush == object || dc->pen == object || dc->font == object) selected = true;
            }
            // An object still selected into a DC is not deleted.
            if (!selected) {
                // Keeps the object alive past the erase, until the lock is released.
                doomed = found;
                gwe.objects.erase(reinterpret_cast<std::uintptr_t>(object));
                result = TRUE;
            }
        }
    }
    if (!result) self.last_error = ERROR_INVALID_HANDLE;
    if (Recording(self)) Log(self, "DeleteObject", HandleText(object), result ? "TRUE" : "FALSE");
    return result;
}

HANDHELD_API int WINAPI GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
    SimThread& self = Begin("GetObjectW");
    Gwe& gwe = GweOf(self);
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        auto found = gwe.Object(object);
        // Copies as many bytes as fit and returns the count; without a buffer it returns the size
        // needed. A negative size counts as 0, and a result of 0 ends as an error below.
        auto copy = [&](const void* record, int record_size) {
            if (buffer == nullptr) return record_size;
            int count = std::min(std::max(size, 0), record_size);
            std::memcpy(buffer, record, static_cast<std::size_t>(count));
            return count;
        };
        if (!found) {
        } else if (found->type == OBJ_BITMAP) {
            auto* bitmap = static_cast<Bitmap*>(found.get());
            // Pixels take two bytes, so a bitmap 5 wide has rows of 10 bytes. The last member is
            // null: the pixels themselves cannot be reached this way.
            BITMAP record{0, bitmap->width, bitmap->height, bitmap->width * 2, 1, 16, nullptr};
            result = copy(&record, sizeof record);
        } else if (found->type == OBJ_BRUSH) {
            auto* brush = static_cast<Brush*>(found.get());
            LOGBRUSH record{brush->null ? static_cast<UINT>(BS_NULL) : static_cast<UINT>(BS_SOLID), brush->color, 0};
            result = copy(&record, sizeof record);
        } else if (found->type == OBJ_PEN) {
            auto* pen = static_cast<Pen*>(found.get());
            LOGPEN record{static_cast<UINT>(pen->style), POINT{pen->width, 0}, pen->color};
            result = copy(&record, sizeof record);
        } else if (found->type == OBJ_FONT) {
            auto* font = static_cast<Font*>(found.get());
            LOGFONTW record = font->logical;
            // A font whose record has no height reports the size in use, negative because that
            // form means the em size: 11 pixels give -11.
            if (record.lfHeight == 0) record.lfHeight = -font->pixel_size;
            result = copy(&record, sizeof record);
        }
    }
    if (result == 0) self.last_error = ERROR_INVALID_HANDLE;
    if (Recording(self)) {
        Log(self, "GetObjectW", HandleText(object) + ", " + std::to_string(size), std::to_string(result));
    }
    return result;
}

HANDHELD_API DWORD WINAPI GetObjectType(HGDIOBJ object) {
    SimThread& self = Begin("GetObjectType");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    auto found = gwe.Object(object);
    // Zero stands for an unknown handle. DCs are in the same table, so their types come back too.
    return found ? found->type : 0;
}

HANDHELD_API HBRUSH WINAPI CreateSolidBrush(COLORREF colour) {
    SimThread& self = Begin("CreateSolidBrush");
    Gwe& gwe = GweOf(self);
    HBRUSH brush;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // The mask drops the top byte, which carries no colour.
        brush = static_cast<HBRUSH>(gwe.AddObject(std::make_shared<Brush>(false, colour & 0xFFFFFF)));
    }
    if (Recording(self)) Log(self, "CreateSolidBrush", Colour(colour), HandleText(brush));
    return brush;
}

HANDHELD_API HPEN WINAPI CreatePen(int style, int width, COLORREF colour) {
    SimThread& self = Begin("CreatePen");
    Gwe& gwe = GweOf(self);
    HPEN pen;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // A width of 0 becomes 1, and 64 is the largest; the log keeps the width asked for. A
        // PS_NULL pen made here also gets at least 1, which is why Rectangle looks at the style.
        pen = static_cast<HPEN>(gwe.AddObject(std::make_shared<Pen>(style, std::clamp(width, 1, 64), colour & 0xFFFFFF)));
    }
    if (Recording(self)) {
        Log(self, "CreatePen", std::to_string(style) + ", " + std::to_string(width) + ", " + Colour(colour), HandleText(pen));
    }
    return pen;
}

HANDHELD_API HFONT WINAPI CreateFontIndirectW(const LOGFONTW* logical) {
    SimThread& self = Begin("CreateFontIndirectW");
    Gwe& gwe = GweOf(self);
    HFONT font = nullptr;
    if (logical != nullptr) {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // Negative heights are the character's em size; positive ones the
        // whole line, which the largest size that fits gives.
        int size = 11;
        if (logical->lfHeight < 0) {
            // A height of -12 gives size 12.
            size = std::clamp(static_cast<int>(-logical->lfHeight), 1, 200);
        } else if (logical->lfHeight > 0) {
            int line = std::clamp(static_cast<int>(logical->lfHeight), 1, 240);
            // Grows until the next size would need a taller line than asked for. The result is 1
            // even if the line of size 1 is already too tall, and 200 at the most.
            size = 1;
            while (size < 200 && gwe.fonts.Metrics(size + 1).height <= line) ++size;
        }
        auto object = std::make_shared<Font>(size);
        // Text is drawn by pixel size alone; the rest of the request is kept so that GetObjectW
        // can return it.
        object->logical = *logical;
        font = static_cast<HFONT>(gwe.AddObject(object));
    } else {
        self.last_error = ERROR_INVALID_PARAMETER;
    }
    if (Recording(self)) {
        Log(self, "CreateFontIndirectW", logical ? std::to_string(logical->lfHeight) : "null", HandleText(font));
    }
    return font;
}

HANDHELD_API HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height) {
    SimThread& self = Begin("CreateCompatibleBitmap");
    Gwe& gwe = GweOf(self);
    HBITMAP bitmap = nullptr;
    DWORD error = 0;
    if (self.kernel->TakeFailure("CreateCompatibleBitmap", &error)) {
        self.last_error = error;
    } else if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        // The bound of 4096 each way holds one bitmap to 16,777,216 pixels, which is 32 MB at two
        // bytes each.
        self.last_error = ERROR_INVALID_PARAMETER;
    } else {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // The DC must exist, but its kind makes no difference: the bitmap has 16-bit pixels either
        // way.
        if (gwe.Dc(dc) != nullptr) bitmap = static_cast<HBITMAP>(gwe.AddObject(std::make_shared<Bitmap>(width, height)));
    }
    if (Recording(self)) {
        Log(self, "CreateCompatibleBitmap", HandleText(dc) + ", " + std::to_string(width) + ", " + std::to_string(height),
            HandleText(bitmap));
    }
    return bitmap;
}

HANDHELD_API HBRUSH WINAPI GetSysColorBrush(int index) {
    Begin("GetSysColorBrush");
    // No object is made. The value is the index plus one, which BrushColour turns back:
    // COLOR_WINDOW gives 6, and there is nothing to delete.
    return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(index + 1));
}

HANDHELD_API DWORD WINAPI GetSysColor(int index) {
    Begin("GetSysColor");
    return SystemColour(index);
}

// ---- Drawing --------------------------------------------------------------------------------

HANDHELD_API BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x,
                                int source_y, DWORD rop) {
    SimThread& self = Begin("BitBlt");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* to = gwe.Dc(dest);
        DeviceContext* from = source ? gwe.Dc(source) : nullptr;
        Surface target, origin;
        // A width or height of 0 succeeds and draws nothing; a negative one fails.
        if (to != nullptr && gwe.SurfaceOf(*to, &target) && width >= 0 && height >= 0) {
            RECT area = Offset(RECT{x, y, x + width, y + height}, to->origin.x, to->origin.y);
            if (rop == BLACKNESS || rop == WHITENESS) {
                // These two operations need no source, so it may be null. All 16 bits set is
                // white.
                target.Fill(area, rop == BLACKNESS ? 0x0000 : 0xFFFF);
                result = TRUE;
            } else if (rop == SRCCOPY && from != nullptr && gwe.SurfaceOf(*from, &origin)) {
                // Read everything first: source and target may overlap.
                int sx0 = source_x + from->origin.x, sy0 = source_y + from->origin.y;
                // Both factors are widened before they are multiplied, so a large area does not
                // overflow int.
                std::vector<std::uint16_t> copy(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
                // Marks the pixels that the source really has. With a source 10 wide, source_x 8
                // and width 4, columns 0 and 1 are copied and the target keeps its own pixels in
                // columns 2 and 3.
                std::vector<bool> present(copy.size(), false);
                for (int row = 0; row < height; ++row) {
                    for (int column = 0; column < width; ++column) {
                        int sx = sx0 + column, sy = sy0 + row;
                        // Tested against the whole surface and not the source's clip, so a window
                        // DC reads what the screen shows there, even where another window covers
                        // it.
                        if (sx < 0 || sy < 0 || sx >= origin.width || sy >= origin.height) continue;
                        std::size_t index = static_cast<std::size_t>(row) * width + column;
                        copy[index] = origin.Get(sx, sy);
                        present[index] = true;
                    }
                }
                for (int row = 0; row < height; ++row) {
                    for (int column = 0; column < width; ++column) {
                        std::size_t index = static_cast<std::size_t>(row) * width + column;
                        if (present[index]) target.Put(area.left + column, area.top + row, copy[index]);
                    }
                }
                result = TRUE;
            }
        }
    }
    // FALSE remains for an unknown target, a negative size, a copy without a usable source, or a
    // raster operation other than the three above.
    if (!result) self.last_error = ERROR_INVALID_PARAMETER;
    if (Recording(self)) {
        Log(self, "BitBlt",
            HandleText(dest) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
                std::to_string(height) + ", " + HandleText(source) + ", " + std::to_string(source_x) + ", " +
                std::to_string(source_y) + ", " + Hex(rop),
            result ? "TRUE" : "FALSE");
    }
    return result;
}

HANDHELD_API int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    SimThread& self = Begin("FillRect");
    Gwe& gwe = GweOf(self);
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* context = gwe.Dc(dc);
        COLORREF colour = 0;
        Surface surface;
        if (context != nullptr && rect != nullptr && gwe.SurfaceOf(*context, &surface)) {
            // A null brush fills nothing yet counts as success, so result is set outside this
            // test.
            if (BrushColour(gwe, brush, &colour)) {
                surface.Fill(Offset(*rect, context->origin.x, context->origin.y), ToRgb565(colour));
            }
            result = 1;
        }
    }
    if (Recording(self)) {
        Log(self, "FillRect", HandleText(dc) + ", " + RectText(rect) + ", " + HandleText(brush), std::to_string(result));
    }
    return result;
}

HANDHELD_API BOOL WINAPI Rectangle(HDC dc, int left, int top, int right, int bottom) {
    SimThread& self = Begin("Rectangle");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* context = gwe.Dc(dc);
        Surface surface;
        if (context != nullptr && gwe.SurfaceOf(*context, &surface)) {
            // The corners may come in either order; sorting them keeps left and top the smaller
            // ones, as the fills below expect.
            RECT r = Offset(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right),
                                 std::max(top, bottom)},
                            context->origin.x, context->origin.y);
            Pen* pen = gwe.ObjectAs<Pen>(context->pen, OBJ_PEN);
            // Without a visible pen the width is 0, and the fill below reaches the edges of the
            // rectangle.
            int width = pen != nullptr && pen->style != PS_NULL ? pen->width : 0;
            COLORREF fill = 0;
            // The outline lies inside the rectangle (right and bottom
            // exclusive); the brush fills what it encloses.
            if (BrushColour(gwe, static_cast<HBRUSH>(context->brush), &fill)) {
                // For 0, 0, 10, 10 and a pen of 1 the fill is 1, 1, 9, 9, one pixel in from each
                // side.
                surface.Fill(RECT{r.left + width, r.top + width, r.right - width, r.bottom - width}, ToRgb565(fill));
            }
            if (width > 0) {
                // A width above 0 implies that pen is not null.
                std::uint16_t ink = ToRgb565(pen->color);
                surface.Fill(RECT{r.left, r.top, r.right, r.top + width}, ink);
                surface.Fill(RECT{r.left, r.bottom - width, r.right, r.bottom}, ink);
                surface.Fill(RECT{r.left, r.top, r.left + width, r.bottom}, ink);
                surface.Fill(RECT{r.right - width, r.top, r.right, r.bottom}, ink);
            }
            result = TRUE;
        }
    }
    if (Recording(self)) {
        Log(self, "Rectangle",
            HandleText(dc) + ", " + std::to_string(left) + ", " + std::to_string(top) + ", " + std::to_string(right) +
                ", " + std::to_string(bottom),
            result ? "TRUE" : "FALSE");
    }
    return result;
}

HANDHELD_API COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF colour) {
    SimThread& self = Begin("SetPixel");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    DeviceContext* context = gwe.Dc(dc);
    Surface surface;
    if (context == nullptr || !gwe.SurfaceOf(*context, &surface)) return CLR_INVALID;
    int px = x + context->origin.x, py = y + context->origin.y;
    // Asked before drawing, so that the program learns when its pixel was not set.
    if (!surface.MayDraw(px, py)) return CLR_INVALID;
    surface.Put(px, py, ToRgb565(colour));
    // Read back because 16 bits cannot hold each 24-bit colour exactly; the program gets the
    // colour that was really stored.
    return FromRgb565(surface.Get(px, py));
}

HANDHELD_API COLORREF WINAPI GetPixel(HDC dc, int x, int y) {
    SimThread& self = Begin("GetPixel");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    DeviceContext* context = gwe.Dc(dc);
    Surface surface;
    if (context == nullptr || !gwe.SurfaceOf(*context, &surface)) return CLR_INVALID;
    int px = x + context->origin.x, py = y + context->origin.y;
    // The bounds are those of the surface, not the clip, so a window DC can read pixels of
    // whatever covers the window.
    if (px < 0 || py < 0 || px >= surface.width || py >= surface.height) return CLR_INVALID;
    return FromRgb565(surface.Get(px, py));
}

// ---- Text ---------------------------------------------------------------------------------------

HANDHELD_API int WINAPI SetBkMode(HDC dc, int mode) {
    SimThread& self = Begin("SetBkMode");
    Gwe& gwe = GweOf(self);
    int previous = 0;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* context = gwe.Dc(dc);
        // Other modes are refused and answer 0, which is neither OPAQUE nor TRANSPARENT.
        if (context != nullptr && (mode == OPAQUE || mode == TRANSPARENT)) {
            previous = std::exchange(context->background_mode, mode);
        }
    }
    if (Recording(self)) {
        Log(self, "SetBkMode", HandleText(dc) + ", " + std::to_string(mode), std::to_string(previous));
    }
    return previous;
}

HANDHELD_API COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour) {
    SimThread& self = Begin("SetBkColor");
    Gwe& gwe = GweOf(self);
    COLORREF previous = CLR_INVALID;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // Masked to 24 bits, a colour set here cannot equal CLR_INVALID, which is left to mean an
        // unknown DC.
        if (DeviceContext* context = gwe.Dc(dc)) previous = std::exchange(context->background_color, colour & 0xFFFFFF);
    }
    if (Recording(self)) Log(self, "SetBkColor", HandleText(dc) + ", " + Colour(colour), Colour(previous));
    return previous;
}

HANDHELD_API COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour) {
    SimThread& self = Begin("SetTextColor");
    Gwe& gwe = GweOf(self);
    COLORREF previous = CLR_INVALID;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // Takes effect with the next text drawn; pixels already on the surface stay as they are.
        if (DeviceContext* context = gwe.Dc(dc)) previous = std::exchange(context->text_color, colour & 0xFFFFFF);
    }
    if (Recording(self)) Log(self, "SetTextColor", HandleText(dc) + ", " + Colour(colour), Colour(previous));
    return previous;
}

HANDHELD_API BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
    SimThread& self = Begin("GetTextExtentPoint32W");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* context = gwe.Dc(dc);
        // Null text is accepted with a count of 0 and then measured as an empty string.
        if (context != nullptr && size != nullptr && (text != nullptr || count == 0) && count >= 0) {
            int pixel_size = gwe.FontOf(*context).pixel_size;
            // The view covers exactly count units, so the text needs no terminating zero.
            size->cx = gwe.fonts.Width(pixel_size, std::u16string_view(text ? text : u"", static_cast<std::size_t>(count)));
            // The height is the font's line, whatever the text holds.
            size->cy = gwe.fonts.Metrics(pixel_size).height;
            result = TRUE;
        }
    }
    if (!result) self.last_error = ERROR_INVALID_PARAMETER;
    if (Recording(self)) {
        // The log reads size after a success alone, when it is known not to be null.
        Log(self, "GetTextExtentPoint32W", HandleText(dc) + ", " + (result ? Text(text, count) : "?") + ", " +
            std::to_string(count), result ? std::to_string(size->cx) + " x " + std::to_string(size->cy) : "FALSE");
    }
    return result;
}

HANDHELD_API BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
    SimThread& self = Begin("GetTextMetricsW");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* context = gwe.Dc(dc);
        if (context != nullptr && metrics != nullptr) {
            Font& font = gwe.FontOf(*context);
            TextMetrics m = gwe.fonts.Metrics(font.pixel_size);
            // Members that are not set below read as zero.
            std::memset(metrics, 0, sizeof *metrics);
            metrics->tmHeight = m.height;
            metrics->tmAscent = m.ascent;
            metrics->tmDescent = m.descent;
            // What the line has beyond the em size: 14 - 11 = 3 for the system font.
            metrics->tmInternalLeading = std::max(0, m.height - font.pixel_size);
            metrics->tmAveCharWidth = m.average_width;
            metrics->tmMaxCharWidth = m.max_width;
            metrics->tmWeight = FW_NORMAL;
            // The same 96 pixels per inch that DialogFont reckons with.
            metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
            metrics->tmFirstChar = 0x20;
            metrics->tmLastChar = 0xFFFC;
            metrics->tmDefaultChar = u'?';
            metrics->tmBreakChar = u' ';
            result = TRUE;
        }
    }
    if (Recording(self)) {
        Log(self, "GetTextMetricsW", HandleText(dc), result ? "height " + std::to_string(metrics->tmHeight) : "FALSE");
    }
    return result;
}

HANDHELD_API BOOL WINAPI ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                                     const int*) {
    SimThread& self = Begin("ExtTextOutW");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    // Null text gives an empty copy, and the test below refuses the call unless count is 0 as
    // well.
    std::u16string copy = text ? std::u16string(text, count) : std::u16string();
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        DeviceContext* context = gwe.Dc(dc);
        Surface surface;
        if (context != nullptr && gwe.SurfaceOf(*context, &surface) && (text != nullptr || count == 0)) {
            int size = gwe.FontOf(*context).pixel_size;
            TextMetrics metrics = gwe.fonts.Metrics(size);
            std::uint16_t paper = ToRgb565(context->background_color);
            RECT box = rect ? Offset(*rect, context->origin.x, context->origin.y) : RECT{};
            // Fills the whole box whatever the background mode is, and comes first so that it does
            // not cover the text.
            if ((options & ETO_OPAQUE) && rect != nullptr) surface.Fill(box, paper);
            // Narrows the local surface and not the DC, so the next call starts with the full clip
            // again. The background and the letters below are both cut at the box.
            if ((options & ETO_CLIPPED) && rect != nullptr) surface.clip = Intersect(surface.clip, box);
            int left = x + context->origin.x, top = y + context->origin.y;
            int width = gwe.fonts.Width(size, copy);
            // This background is as wide as the text and as high as its line, with y as the top of
            // the line; it is separate from the box filled above.
            if (context->background_mode == OPAQUE) surface.Fill(RECT{left, top, left + width, top + metrics.height}, paper);
            gwe.fonts.Draw(surface, left, top, size, copy, ToRgb565(context->text_color));
            result = TRUE;
        }
    }
    if (Recording(self)) {
        Log(self, "ExtTextOutW", HandleText(dc) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
            Hex(options) + ", " + RectText(rect) + ", " + Narrow(copy.c_str()), result ? "TRUE" : "FALSE");
    }
    return result;
}

// ---- Host side -------------------------------------------------------------------------

namespace handheld {

std::size_t Handheld::LiveGdiObjects() {
    auto& gwe = kernel().Get<gwe::Gwe>();
    // LiveObjects takes no lock of its own, so the host's call must take it here.
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return gwe.LiveObjects();
}

}  // namespace handheld
