/*
 * Does the rectangle and region arithmetic behind clipping, converts colours to and from RGB565,
 * and writes pixels through a clip. Rectangles are half-open: right and bottom lie just outside.
 * Regions stay disjoint through Subtract and Intersect, and drawing relies on the clip for its
 * bounds, so a clip must lie within the pixel buffer. Callers work in program pixels; scaling to
 * physical ones happens only when memory is addressed.
 */
#include "platform/gwe/surface.h"

#include <algorithm>

namespace handheld::gwe {

bool IsEmpty(const RECT& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

RECT Intersection(const RECT& a, const RECT& b) {
    RECT result{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    // Rectangles that miss each other give inverted edges here, so they are turned into one plain
    // empty value.
    if (IsEmpty(result)) return RECT{0, 0, 0, 0};
    return result;
}

// The bounding box of both, which may cover area in neither. An empty input is skipped so that its
// position cannot stretch the box.
RECT UnionOf(const RECT& a, const RECT& b) {
    if (IsEmpty(a)) return b;
    if (IsEmpty(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

RECT Offset(const RECT& rect, int dx, int dy) {
    return RECT{rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

bool Contains(const RECT& rect, int x, int y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// Cutting {4,4,6,6} out of {0,0,10,10} leaves {0,0,10,4} above, {0,6,10,10} below, {0,4,4,6} left
// and {6,4,10,6} right. The side pieces span only the overlap's rows, so no pixel is in two
// pieces.
Region Subtract(const Region& region, const RECT& hole) {
    Region result;
    for (const RECT& piece : region) {
        RECT overlap = Intersection(piece, hole);
        if (IsEmpty(overlap)) {
            result.push_back(piece);
            continue;
        }
        // Up to four pieces remain: the bands above and below the hole, and
        // the parts left and right of it within the hole's band.
        if (piece.top < overlap.top) result.push_back({piece.left, piece.top, piece.right, overlap.top});
        if (overlap.bottom < piece.bottom) {
            result.push_back({piece.left, overlap.bottom, piece.right, piece.bottom});
        }
        if (piece.left < overlap.left) {
            result.push_back({piece.left, overlap.top, overlap.left, overlap.bottom});
        }
        if (overlap.right < piece.right) {
            result.push_back({overlap.right, overlap.top, piece.right, overlap.bottom});
        }
    }
    return result;
}

Region Intersect(const Region& region, const RECT& clip) {
    Region result;
    for (const RECT& piece : region) {
        RECT overlap = Intersection(piece, clip);
        if (!IsEmpty(overlap)) result.push_back(overlap);
    }
    return result;
}

// Drops the low bits of each channel: RGB(255, 128, 0) becomes 31, 32, 0, which packs to 0xFC00.
std::uint16_t ToRgb565(COLORREF color) {
    return static_cast<std::uint16_t>(((GetRValue(color) >> 3) << 11) | ((GetGValue(color) >> 2) << 5) |
                                      (GetBValue(color) >> 3));
}

COLORREF FromRgb565(std::uint16_t pixel) {
    int red = (pixel >> 11) & 0x1F;
    int green = (pixel >> 5) & 0x3F;
    int blue = pixel & 0x1F;
    // Replicate the high bits so that full intensity reads back as 255.
    return RGB((red << 3) | (red >> 2), (green << 2) | (green >> 4), (blue << 3) | (blue >> 2));
}

void Surface::Fill(const RECT& rect, std::uint16_t color) {
    // Clipping is done in program pixels and scaled afterwards: at scale 2, columns 3 to 4 fill
    // physical columns 6 to 9.
    for (const RECT& piece : Intersect(clip, rect)) {
        for (int y = piece.top * scale; y < piece.bottom * scale; ++y) {
            std::uint16_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            std::fill(row + piece.left * scale, row + piece.right * scale, color);
        }
    }
}

bool Surface::MayDraw(int x, int y) const {
    for (const RECT& piece : clip) {
        if (Contains(piece, x, y)) return true;
    }
    return false;
}

void Surface::Put(int x, int y, std::uint16_t color) {
    if (!MayDraw(x, y)) return;
    for (int dy = 0; dy < scale; ++dy) {
        std::uint16_t* row = pixels + static_cast<std::ptrdiff_t>(y * scale + dy) * stride + x * scale;
        for (int dx = 0; dx < scale; ++dx) row[dx] = color;
    }
}

std::uint16_t Surface::Get(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    // Reads the top left physical pixel of the block, which stands for all of it since Put and
    // Fill write whole blocks. The clip does not limit reading.
    return pixels[static_cast<std::ptrdiff_t>(y * scale) * stride + x * scale];
}

}  // namespace handheld::gwe
