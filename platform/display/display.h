// Display memory of a handheld: one buffer of RGB565 pixels at the profile's
// physical size. GDI draws the programs into it; the Game API and the raw
// frame-buffer escape hand its address to the driver.
#ifndef HANDHELD_DISPLAY_DISPLAY_H
#define HANDHELD_DISPLAY_DISPLAY_H

#include <cstdint>
#include <vector>

#include "handheld/display.h"
#include "platform/kernel/kernel.h"

namespace handheld {

struct Display final : Subsystem {
    explicit Display(Kernel& kernel);

    DisplayMemory Memory();
    // The pixels for the platform's own drawing and for the programs it hands
    // them to; every look-up is the kernel's activity (Kernel::Activity).
    std::uint16_t* Pixels() {
        kernel_.NoteActivity();
        return pixels_.data();
    }
    // Programs see 240 x 320 on every profile; on vga each of their pixels is
    // two by two physical pixels.
    int ProgramWidth() const { return width / scale; }
    int ProgramHeight() const { return height / scale; }

    const DisplayProfile profile;
    const int width;
    const int height;
    const int scale;

private:
    Kernel& kernel_;
    std::vector<std::uint16_t> pixels_;
};

}  // namespace handheld

#endif
