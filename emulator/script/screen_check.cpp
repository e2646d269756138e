#include "emulator/script/screen_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "emulator/buttons.h"
#include "emulator/png.h"

namespace emulator {

namespace {

std::string Rgb(const std::uint8_t* pixel) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", pixel[0], pixel[1], pixel[2]);
    return text;
}

// The screen as the check sees it: physical, or a logical comparison's top
// left physical pixel of each logical one, as a screen of the viewer's size.
struct CheckedScreen {
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
};

CheckedScreen ScreenAsChecked(const handheld::DisplayMemory& display, bool logical) {
    std::vector<std::uint8_t> physical = ScreenRgb(display);
    const int scale = logical ? std::max(1, display.width / kLogicalWidth) : 1;
    CheckedScreen screen{{}, display.width / scale, display.height / scale};
    if (scale == 1) {
        screen.rgb = std::move(physical);
        return screen;
    }
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            const std::size_t at =
                static_cast<std::size_t>(y * scale) * display.width + static_cast<std::size_t>(x * scale);
            const std::uint8_t* pixel = &physical[at * 3];
            screen.rgb.insert(screen.rgb.end(), pixel, pixel + 3);
        }
    }
    return screen;
}

}  // namespace

bool CompareScreen(const handheld::DisplayMemory& display, const ScreenPicture& c, Reading* reading,
                   std::string* error) {
    const CheckedScreen screen = ScreenAsChecked(display, c.logical);
    // No reference may be larger than the screen it is compared with; a file
    // that claims more is refused before its pixels take any memory.
    int width = 0, height = 0;
    std::vector<std::uint8_t> reference;
    std::string reason;
    if (!ReadPng(c.png, screen.width, screen.height, &width, &height, &reference, &reason)) {
        *error = "cannot read " + c.png + " as an 8-bit RGB PNG: " + reason;
        return false;
    }
    int left = 0, top = 0, columns = screen.width, rows = screen.height;
    if (c.region) {
        left = c.region->x, top = c.region->y, columns = c.region->width, rows = c.region->height;
        if (left + columns > screen.width || top + rows > screen.height) {
            *error = "the region " + std::to_string(columns) + " x " + std::to_string(rows) + " at " +
                     std::to_string(left) + ", " + std::to_string(top) + " leaves the " +
                     std::to_string(screen.width) + " x " + std::to_string(screen.height) + " screen";
            return false;
        }
    }
    // A picture of the whole screen is compared in the region; one of the
    // region's size is the region.
    bool whole = width == screen.width && height == screen.height;
    if (!whole && (width != columns || height != rows)) {
        *error = c.png + " is " + std::to_string(width) + " x " + std::to_string(height) + ", not " +
                 std::to_string(columns) + " x " + std::to_string(rows);
        return false;
    }
    std::size_t differing = 0;
    std::string first;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const std::size_t on_screen = static_cast<std::size_t>(top + y) * screen.width + left + x;
            const std::uint8_t* seen = &screen.rgb[on_screen * 3];
            std::size_t at = whole ? (static_cast<std::size_t>(top + y) * width + left + x) * 3
                                   : (static_cast<std::size_t>(y) * width + x) * 3;
            const std::uint8_t* want = &reference[at];
            bool same = true;
            for (int k = 0; k < 3; ++k) same = same && std::abs(seen[k] - want[k]) <= c.tolerance;
            if (!same && differing++ == 0) {
                first = " (first at " + std::to_string(left + x) + ", " + std::to_string(top + y) +
                        ": the screen has " + Rgb(seen) + " where " + c.png + " has " + Rgb(want) + ")";
            }
        }
    }
    reading->holds = differing == 0;
    reading->value = reading->holds ? "the same screen" : std::to_string(differing) + " pixels differing" + first;
    return true;
}

}  // namespace emulator
