// The screen against a picture: the whole screen or a region of it, in
// physical pixels or in the viewer's logical 240 x 320 (on vga each logical
// pixel is the top left of its four), each channel within a tolerance.
//
// A reference PNG may have an areas file beside it, its own path with
// `.areas` after it (`pictures/panel.png.areas`), naming the parts that must
// match and the parts to ignore, one a line:
//
//   match X Y W H [tolerance=N]   compared, each channel within N (0 to 255;
//                                 the check's own tolerance without one)
//   ignore X Y W H                not compared (a clock, a moving picture)
//
// X Y W H are in the reference picture's own pixels (for a picture of the
// whole screen, screen pixels; for one of the region's size, from the
// region's top left), which are physical or logical as the check is. A `#`
// starts a comment; blank lines are skipped. With a `match` line only the
// match areas are compared; without one, everything the check compares but
// the ignored areas. Where areas overlap the later line decides. An area
// must lie inside the picture. A damaged file is refused, and the check with
// it, with "FILE:LINE: reason". Without the file the check compares as it
// always has.
#ifndef EMULATOR_SCRIPT_SCREEN_CHECK_H
#define EMULATOR_SCRIPT_SCREEN_CHECK_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/script/table.h"
#include "handheld/handheld.h"

namespace emulator {

struct ScreenArea {
    bool ignore = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::optional<int> tolerance;  // a match area's own
    int line = 0;                  // in the areas file
    bool operator==(const ScreenArea&) const = default;
};

// The areas file of a reference: its path with ".areas" after it.
std::string AreasPath(const std::string& png);

// Reads an areas file's text; false with "PATH:LINE: reason".
bool ParseAreas(const std::string& path, std::string_view text, std::vector<ScreenArea>* areas, std::string* error);

// "the same screen" or "N pixels differing (first at X, Y: RRGGBB where the
// picture has RRGGBB)"; false with `error` when the picture cannot be read,
// is of neither the screen's nor the region's size, the region leaves the
// screen, or its areas file is damaged.
bool CompareScreen(const handheld::DisplayMemory& display, const ScreenPicture& picture, Reading* reading,
                   std::string* error);

// The difference picture of a check, at the size of the screen as the check
// sees it (physical, or logical 240 x 320): each pixel that was compared and
// differs beyond its tolerance is kDifferent; one compared and within it is
// the reference at a third of its brightness; an ignored one the same with
// its blue at full; one not compared (outside the region or the match areas)
// the screen at a sixth. False with `error` when the comparison cannot be
// made (as CompareScreen) or the file cannot be written.
constexpr std::uint8_t kDifferent[3] = {0xFF, 0x00, 0x00};
bool WriteScreenDifference(const handheld::DisplayMemory& display, const ScreenPicture& picture,
                           const std::string& path, std::string* error);

// The screen as the check sees it written as its new reference: the whole
// screen, or for a region check the region alone (into the region of an
// existing reference of the whole screen, the rest of it kept; else a picture
// of the region's size). The areas file is left as it is. False with `error`
// when the region leaves the screen or the file cannot be written.
bool AcceptScreen(const handheld::DisplayMemory& display, const ScreenPicture& picture, std::string* error);

}  // namespace emulator

#endif
