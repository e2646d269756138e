// Rectangles, regions and the pixels that drawing lands in.
#ifndef HANDHELD_GWE_SURFACE_H
#define HANDHELD_GWE_SURFACE_H

#include <windows.h>

#include <cstdint>
#include <vector>

namespace handheld::gwe {

bool IsEmpty(const RECT& rect);
RECT Intersection(const RECT& a, const RECT& b);
RECT UnionOf(const RECT& a, const RECT& b);
RECT Offset(const RECT& rect, int dx, int dy);
bool Contains(const RECT& rect, int x, int y);

// A region is a set of disjoint rectangles.
using Region = std::vector<RECT>;
Region Subtract(const Region& region, const RECT& hole);
Region Intersect(const Region& region, const RECT& clip);

std::uint16_t ToRgb565(COLORREF color);
COLORREF FromRgb565(std::uint16_t pixel);

// Pixels a DC draws into, addressed in program pixels. On the pixel-doubled
// screen each program pixel is a `scale` x `scale` block of physical pixels.
struct Surface {
    std::uint16_t* pixels = nullptr;
    int width = 0;   // program pixels
    int height = 0;  // program pixels
    int stride = 0;  // physical pixels from one physical row to the next
    int scale = 1;
    Region clip;     // where drawing may land, program pixels

    void Fill(const RECT& rect, std::uint16_t color);
    void Put(int x, int y, std::uint16_t color);
    std::uint16_t Get(int x, int y) const;  // 0 outside
    bool MayDraw(int x, int y) const;
};

}  // namespace handheld::gwe

#endif
