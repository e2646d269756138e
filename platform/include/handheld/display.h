// The handheld's screen as hardware: display memory and the device profile.
#ifndef HANDHELD_DISPLAY_H
#define HANDHELD_DISPLAY_H

#include <cstdint>

namespace handheld {

// qvga: a 240 x 320 portrait panel. vga: a 480 x 640 panel on which programs
// that are not high-resolution aware (all of ours) see a 240 x 320 screen
// drawn pixel-doubled. qvga-indirect: a 240 x 320 panel whose Game API buffer
// is not the display memory itself.
enum class DisplayProfile { kQvga, kVga, kQvgaIndirect };

// One buffer of 16-bit RGB565 pixels, the physical screen. Pixel (x, y) lies
// at `pixels` + y * stride + x * 2 bytes. The buffer lives as long as the
// handheld.
struct DisplayMemory {
    int width = 0;       // physical pixels
    int height = 0;      // physical pixels
    int stride = 0;      // bytes from one row to the next
    std::uint16_t* pixels = nullptr;
};

constexpr std::uint16_t Rgb565(int red, int green, int blue) {
    return static_cast<std::uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

}  // namespace handheld

#endif
