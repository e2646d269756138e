// Text layout: lines split at line feeds and word breaks, aligned and drawn
// in a rectangle, measured for a rectangle, or drawn clipped to one.
#include <algorithm>
#include <vector>

#include "platform/gwe/gdi.h"
#include "platform/gwe/gdi_objects.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

// Turns a string into measured lines and places them in a rectangle. The layout step cuts text at
// line feeds, and at spaces when asked, and stores each line with its pixel width. Drawing and
// measuring both start from that list, so for the same size, width and flags they agree on the
// line count. Each entry point outside the layout helper takes the window manager's mutex before
// it touches the font engine, so none may be called with that mutex held.
struct Line {
    std::u16string text;
    int width = 0;
};

// Splits text into lines: at line feeds, and with word breaks where a line
// would pass `limit` pixels. A word longer than the line stays whole.
std::vector<Line> LayOut(FontEngine& fonts, int size, const std::u16string& text, UINT format, int limit) {
    // The list is never empty: empty text still gives one empty line, so its height is one line.
    std::vector<Line> lines;
    auto add = [&](std::u16string line) {
        lines.push_back(Line{line, fonts.Width(size, line)});
    };
    if (format & DT_SINGLELINE) {
        std::u16string line;
        for (char16_t c : text) {
            // A single line drops carriage returns and line feeds without putting a space in their
            // place: "ab\r\ncd" becomes "abcd".
            if (c != u'\r' && c != u'\n') line += c;
        }
        add(line);
        return lines;
    }
    std::size_t start = 0;
    // With <= a trailing line feed counts: "ab\n" gives "ab" and then an empty line, because start
    // reaches the size of the text and the loop runs once more.
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        std::u16string paragraph = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        if (!paragraph.empty() && paragraph.back() == u'\r') paragraph.pop_back();
        if (!(format & DT_WORDBREAK)) {
            add(paragraph);
        } else {
            std::u16string line;
            std::size_t i = 0;
            while (i < paragraph.size()) {
                std::size_t word_end = paragraph.find(u' ', i);
                if (word_end == std::u16string::npos) word_end = paragraph.size();
                std::u16string word = paragraph.substr(i, word_end - i);
                std::u16string candidate = line.empty() ? word : line + u' ' + word;
                // A width equal to the limit still fits. At 10 pixels a character and a limit of
                // 70, "one two three" keeps "one two" (70) and moves "three" down, as the whole
                // would take 130. The test for an empty line lets an overlong word through, so no
                // empty line is put before it.
                if (!line.empty() && fonts.Width(size, candidate) > limit) {
                    add(line);
                    line = word;
                } else {
                    line = candidate;
                }
                i = word_end + 1;
            }
            add(line);
        }
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

int DrawTextInternal(SimThread& self, HDC dc, const std::u16string& text, RECT* rect, UINT format) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    DeviceContext* context = gwe.Dc(dc);
    if (context == nullptr || rect == nullptr) return 0;
    int size = gwe.FontOf(*context).pixel_size;
    TextMetrics metrics = gwe.fonts.Metrics(size);
    std::vector<Line> lines = LayOut(gwe.fonts, size, text, format, rect->right - rect->left);
    int total = metrics.height * static_cast<int>(lines.size());
    int widest = 0;
    for (const Line& line : lines) widest = std::max(widest, line.width);
    // Measuring ends here, before a surface is looked up; left and top stay as given.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    Surface surface;
    if (!gwe.SurfaceOf(*context, &surface)) return 0;
    RECT box = Offset(*rect, context->origin.x, context->origin.y);
    // Narrows the clip in this local surface; later draws start from the context's own again.
    if (!(format & DT_NOCLIP)) surface.clip = Intersect(surface.clip, box);
    int top = box.top;
    if (format & DT_SINGLELINE) {
        // In a box from 0 to 40 with a 16 pixel line, centring gives top 12 and bottom alignment
        // 24. If both flags are set, the later test wins.
        if (format & DT_VCENTER) top = box.top + (box.bottom - box.top - metrics.height) / 2;
        if (format & DT_BOTTOM) top = box.bottom - metrics.height;
    }
    std::uint16_t ink = ToRgb565(context->text_color);
    std::uint16_t paper = ToRgb565(context->background_color);
    for (const Line& line : lines) {
        int left = box.left;
        if (format & DT_CENTER) left = box.left + (box.right - box.left - line.width) / 2;
        if (format & DT_RIGHT) left = box.right - line.width;
        if (context->background_mode == OPAQUE) {
            surface.Fill(RECT{left, top, left + line.width, top + metrics.height}, paper);
        }
        gwe.fonts.Draw(surface, left, top, size, line.text, ink);
        top += metrics.height;
    }
    return total;
}

// Keeps the width of the rectangle and moves its bottom edge to fit the wrapped text. A handle
// that is not a font falls back to the system font.
void DrawTextMeasure(SimThread& self, HFONT font, const std::u16string& text, RECT* rect) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    Font* object = gwe.ObjectAs<Font>(font, OBJ_FONT);
    if (object == nullptr) object = gwe.ObjectAs<Font>(gwe.stock[SYSTEM_FONT], OBJ_FONT);
    std::vector<Line> lines = LayOut(gwe.fonts, object->pixel_size, text, DT_WORDBREAK, rect->right - rect->left);
    rect->bottom = rect->top + gwe.fonts.Metrics(object->pixel_size).height * static_cast<LONG>(lines.size());
}

// Both the position and the clip are relative to the context's origin, so both are shifted by it.
// No background is filled here, whatever the background mode.
void TextOutClipped(SimThread& self, HDC dc, int x, int y, const std::u16string& text, const RECT& clip) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    DeviceContext* context = gwe.Dc(dc);
    Surface surface;
    if (context == nullptr || !gwe.SurfaceOf(*context, &surface)) return;
    surface.clip = Intersect(surface.clip, Offset(clip, context->origin.x, context->origin.y));
    gwe.fonts.Draw(surface, x + context->origin.x, y + context->origin.y, gwe.FontOf(*context).pixel_size, text,
                   ToRgb565(context->text_color));
}

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::Hex;
using handheld::Narrow;
using handheld::SimThread;

HANDHELD_API int WINAPI DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
    SimThread& self = Begin("DrawTextW");
    std::u16string copy;
    // A negative count reads up to the terminator; otherwise exactly count characters are copied.
    if (text != nullptr) copy = count < 0 ? std::u16string(text) : std::u16string(text, static_cast<std::size_t>(count));
    int height = DrawTextInternal(self, dc, copy, rect, format);
    if (Recording(self)) {
        Log(self, "DrawTextW", HandleText(dc) + ", " + Narrow(copy.c_str()) + ", " + std::to_string(count) + ", " +
            RectText(rect) + ", " + Hex(format), std::to_string(height));
    }
    return height;
}
