// The screen against a picture: the whole screen or a region of it, in
// physical pixels or in the viewer's logical 240 x 320 (on vga each logical
// pixel is the top left of its four), each channel within a tolerance.
#ifndef EMULATOR_SCRIPT_SCREEN_CHECK_H
#define EMULATOR_SCRIPT_SCREEN_CHECK_H

#include <string>

#include "emulator/script/table.h"
#include "handheld/handheld.h"

namespace emulator {

// "the same screen" or "N pixels differing (first at X, Y: RRGGBB where the
// picture has RRGGBB)"; false with `error` when the picture cannot be read,
// is of neither the screen's nor the region's size, or the region leaves the
// screen.
bool CompareScreen(const handheld::DisplayMemory& display, const ScreenPicture& picture, Reading* reading,
                   std::string* error);

}  // namespace emulator

#endif
