/*
 * Holds the handheld's screen against a reference PNG, writes a picture of where the two differ,
 * and makes the present screen the new reference. Comparing and picturing both start in Prepare,
 * which loads the screen, the reference and the areas file into one Comparison with a tolerance
 * per pixel, so the two judge every pixel alike. Accepting shares only the steps that take the
 * screen and find the compared region, and neither reads nor changes the areas file. Nothing is
 * kept between calls; a failure returns false with its reason in the error string.
 */
#include "emulator/script/screen_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "emulator/buttons.h"
#include "emulator/lineup.h"
#include "emulator/png.h"

namespace emulator {

namespace {

// Six hex digits and the terminator fit the eight bytes, as a channel byte never needs more than
// two digits.
std::string Rgb(const std::uint8_t* pixel) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", pixel[0], pixel[1], pixel[2]);
    return text;
}

// The screen as the check sees it: physical, or a logical comparison's top
// left physical pixel of each logical one, as a screen of the viewer's size.
struct CheckedScreen {
    // Three bytes a pixel, rows from the top with no padding; every index below counts on that.
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
};

CheckedScreen ScreenAsChecked(const handheld::DisplayMemory& display, bool logical) {
    std::vector<std::uint8_t> physical = ScreenRgb(display);
    // A display twice the logical width gives scale 2, so pixel (3, 5) is read from physical (6,
    // 10). The lower bound of 1 keeps a display narrower than the logical width from dividing by
    // zero below.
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

// The part of the screen a check compares: the region, or the whole screen.
struct Part {
    int left = 0, top = 0, columns = 0, rows = 0;
};

bool PartOf(const CheckedScreen& screen, const ScreenPicture& c, Part* part, std::string* error) {
    *part = Part{0, 0, screen.width, screen.height};
    if (!c.region) return true;
    *part = Part{c.region->x, c.region->y, c.region->width, c.region->height};
    // A region may end exactly at the edge: 40 columns from 200 on a 240 wide screen pass, as 240
    // is not greater than 240.
    if (part->left + part->columns > screen.width || part->top + part->rows > screen.height) {
        *error = "the region " + std::to_string(part->columns) + " x " + std::to_string(part->rows) + " at " +
                 std::to_string(part->left) + ", " + std::to_string(part->top) + " leaves the " +
                 std::to_string(screen.width) + " x " + std::to_string(screen.height) + " screen";
        return false;
    }
    return true;
}

// Both marks are negative so that one test for less than zero tells them from a real tolerance,
// which may be 0.
constexpr int kIgnored = -1;    // in an ignore area
constexpr int kUnchecked = -2;  // outside every match area

// A check's screen and reference side by side, with what each pixel of the
// compared part is held to.
struct Comparison {
    CheckedScreen screen;
    Part part;
    std::vector<std::uint8_t> reference;
    int width = 0, height = 0;  // the reference's
    bool whole = false;         // the reference is of the whole screen
    std::vector<int> tolerance;  // per pixel of the part, rows of columns: a tolerance, kIgnored or kUnchecked

    // Takes part coordinates, as Wanted and Differs do; the part's corner is added here because
    // the screen is always held whole.
    const std::uint8_t* Seen(int x, int y) const {
        return &screen.rgb[(static_cast<std::size_t>(part.top + y) * screen.width + part.left + x) * 3];
    }
    // With the part at (10, 20), its pixel (0, 0) is the reference's (10, 20) in a whole-screen
    // picture, but (0, 0) in one of the region's size.
    const std::uint8_t* Wanted(int x, int y) const {
        const std::size_t at = whole ? static_cast<std::size_t>(part.top + y) * width + part.left + x
                                     : static_cast<std::size_t>(y) * width + x;
        return &reference[at * 3];
    }
    // Each channel is held to the tolerance by itself, not their sum: with 2 allowed, 100 against
    // 102 is the same and 100 against 103 differs. Ignored and unchecked pixels never differ.
    bool Differs(int x, int y) const {
        const int allowed = tolerance[static_cast<std::size_t>(y) * part.columns + x];
        if (allowed < 0) return false;
        const std::uint8_t* seen = Seen(x, y);
        const std::uint8_t* want = Wanted(x, y);
        for (int k = 0; k < 3; ++k) {
            if (std::abs(seen[k] - want[k]) > allowed) return true;
        }
        return false;
    }
};

// The areas file beside `png`, if there is one: no file, no areas.
bool ReadAreas(const std::string& png, std::vector<ScreenArea>* areas, std::string* error) {
    const std::string path = AreasPath(png);
    std::error_code code;
    if (!std::filesystem::exists(path, code)) return true;
    std::string text, reason;
    if (!ReadTextFile(path, kLargestInputFile, &text, &reason)) {
        *error = path + ": " + reason;
        return false;
    }
    return ParseAreas(path, text, areas, error);
}

// The order matters: the screen's size bounds the PNG, the part decides which reference sizes are
// accepted, and the areas need both. After a false return `out` may be half filled and must not be
// used.
bool Prepare(const handheld::DisplayMemory& display, const ScreenPicture& c, Comparison* out, std::string* error) {
    out->screen = ScreenAsChecked(display, c.logical);
    const CheckedScreen& screen = out->screen;
    // No reference may be larger than the screen it is compared with; a file
    // that claims more is refused before its pixels take any memory.
    std::string reason;
    if (!ReadPng(c.png, screen.width, screen.height, &out->width, &out->height, &out->reference, &reason)) {
        *error = "cannot read " + c.png + " as an 8-bit RGB PNG: " + reason;
        return false;
    }
    if (!PartOf(screen, c, &out->part, error)) return false;
    const Part& part = out->part;
    // A picture of the whole screen is compared in the region; one of the
    // region's size is the region.
    out->whole = out->width == screen.width && out->height == screen.height;
    if (!out->whole && (out->width != part.columns || out->height != part.rows)) {
        *error = c.png + " is " + std::to_string(out->width) + " x " + std::to_string(out->height) + ", not " +
                 std::to_string(part.columns) + " x " + std::to_string(part.rows);
        return false;
    }
    std::vector<ScreenArea> areas;
    if (!ReadAreas(c.png, &areas, error)) return false;
    // One match area turns the check around: pixels no area names are then left unchecked, where
    // otherwise they are held to the check's own tolerance.
    const bool matching = std::any_of(areas.begin(), areas.end(), [](const ScreenArea& a) { return !a.ignore; });
    out->tolerance.assign(static_cast<std::size_t>(part.columns) * part.rows, matching ? kUnchecked : c.tolerance);
    // Areas are in the reference's pixels; the part's pixel (0, 0) is the
    // reference's (left, top) for a whole-screen picture, its (0, 0) else.
    const int dx = out->whole ? part.left : 0, dy = out->whole ? part.top : 0;
    // Areas are laid down in file order and a later one overwrites: an ignore after a match cuts a
    // hole in it, while a match after an ignore covers it again.
    for (const ScreenArea& a : areas) {
        // Measured against the reference, not the part, so an area leaving the picture is refused
        // even when the region would have clipped it away.
        if (a.x + a.width > out->width || a.y + a.height > out->height) {
            *error = AreasPath(c.png) + ":" + std::to_string(a.line) + ": the area " + std::to_string(a.width) +
                     " x " + std::to_string(a.height) + " at " + std::to_string(a.x) + ", " + std::to_string(a.y) +
                     " leaves the " + std::to_string(out->width) + " x " + std::to_string(out->height) + " picture";
            return false;
        }
        const int held = a.ignore ? kIgnored : a.tolerance.value_or(c.tolerance);
        // Clips the area to the part. With the region 50 wide from column 100, an area at 90 of
        // width 30 covers part columns 0 to 19; one wholly outside gives an empty loop.
        for (int y = std::max(a.y - dy, 0); y < std::min(a.y + a.height - dy, part.rows); ++y) {
            for (int x = std::max(a.x - dx, 0); x < std::min(a.x + a.width - dx, part.columns); ++x) {
                out->tolerance[static_cast<std::size_t>(y) * part.columns + x] = held;
            }
        }
    }
    return true;
}

// A whole number of up to six digits.
bool AreaNumber(const std::string& word, int* value) {
    // Six digits keep std::stoi from overflowing, and the sum of a position and a size, at most
    // 1999998, within an int. Signs are refused, so no area starts at a negative position.
    if (word.empty() || word.size() > 6 || !std::all_of(word.begin(), word.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return false;
    }
    *value = std::stoi(word);
    return true;
}

}  // namespace

std::string AreasPath(const std::string& png) { return png + ".areas"; }

// Appends to `areas`, one for each line that holds words. It stops at the first bad line, with the
// areas of the lines before it already added.
bool ParseAreas(const std::string& path, std::string_view text, std::vector<ScreenArea>* areas, std::string* error) {
    std::istringstream lines{std::string(text)};
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank and comment lines are skipped, so the number in an error is the
        // line's own in the file.
        ++number;
        auto fail = [&](const std::string& reason) {
            *error = path + ":" + std::to_string(number) + ": " + reason;
            return false;
        };
        // A comment may follow an area on its line; a line with nothing else is left without words
        // and skipped.
        if (std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        const char* usage = "expected \"match X Y W H [tolerance=N]\" or \"ignore X Y W H\"";
        ScreenArea area;
        area.line = number;
        if (w[0] == "ignore") area.ignore = true;
        else if (w[0] != "match") return fail(usage);
        if (w.size() < 5 || w.size() > 6) return fail(usage);
        if (!AreaNumber(w[1], &area.x) || !AreaNumber(w[2], &area.y) || !AreaNumber(w[3], &area.width) ||
            !AreaNumber(w[4], &area.height)) {
            return fail(usage);
        }
        if (area.width == 0 || area.height == 0) return fail("an empty area");
        if (w.size() == 6) {
            if (area.ignore) return fail("an ignored area takes no tolerance");
            int tolerance = 0;
            // The prefix is ten characters long, which is where the number is cut from below.
            // Nothing after the equals sign fails as a number, not as usage.
            if (w[5].rfind("tolerance=", 0) != 0) return fail(usage);
            if (!AreaNumber(w[5].substr(10), &tolerance) || tolerance > 255) {
                return fail("the tolerance is 0 to 255");
            }
            // Left unset, the area takes the tolerance of the check that uses it, which is not the
            // same as an explicit 0.
            area.tolerance = tolerance;
        }
        areas->push_back(area);
    }
    return true;
}

// True means the comparison could be made, not that it held: a differing screen also returns true,
// with `holds` false. False is for a reference, region or areas file that cannot be used.
bool CompareScreen(const handheld::DisplayMemory& display, const ScreenPicture& c, Reading* reading,
                   std::string* error) {
    Comparison comparison;
    if (!Prepare(display, c, &comparison, error)) return false;
    const Part& part = comparison.part;
    std::size_t differing = 0;
    std::string first;
    for (int y = 0; y < part.rows; ++y) {
        for (int x = 0; x < part.columns; ++x) {
            // The count goes up only for a differing pixel, and its old value is 0 just once, so
            // the text is built for the first one alone: the topmost, and leftmost in its row. Its
            // position is given on the checked screen, not within the part.
            if (comparison.Differs(x, y) && differing++ == 0) {
                first = " (first at " + std::to_string(part.left + x) + ", " + std::to_string(part.top + y) +
                        ": the screen has " + Rgb(comparison.Seen(x, y)) + " where " + c.png + " has " +
                        Rgb(comparison.Wanted(x, y)) + ")";
            }
        }
    }
    reading->holds = differing == 0;
    reading->value = reading->holds ? "the same screen" : std::to_string(differing) + " pixels differing" + first;
    return true;
}

// Makes the comparison anew from the display it is given, so it shows what CompareScreen found
// only if the screen, the reference and the areas are unchanged since.
bool WriteScreenDifference(const handheld::DisplayMemory& display, const ScreenPicture& c, const std::string& path,
                           std::string* error) {
    Comparison comparison;
    if (!Prepare(display, c, &comparison, error)) return false;
    const CheckedScreen& screen = comparison.screen;
    const Part& part = comparison.part;
    std::vector<std::uint8_t> picture(screen.rgb.size());
    // The whole screen at a sixth of its brightness is the ground, 255 becoming 42; what lies
    // outside the part stays so.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(screen.rgb[i] / 6);
    for (int y = 0; y < part.rows; ++y) {
        for (int x = 0; x < part.columns; ++x) {
            const int held = comparison.tolerance[static_cast<std::size_t>(y) * part.columns + x];
            std::uint8_t* out =
                &picture[(static_cast<std::size_t>(part.top + y) * screen.width + part.left + x) * 3];
            // Pixels outside every match area keep the dim screen, which sets them apart from the
            // compared ones.
            if (held == kUnchecked) continue;
            const std::uint8_t* want = comparison.Wanted(x, y);
            // Compared pixels show the reference, not the screen, at a third of its brightness.
            // Ignored ones then get full blue over that, and differing ones are replaced outright.
            for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(want[k] / 3);
            if (held == kIgnored) out[2] = 0xFF;
            else if (comparison.Differs(x, y)) std::copy(kDifferent, kDifferent + 3, out);
        }
    }
    return WritePng(path, screen.width, screen.height, picture, error);
}

// Without a region the whole screen becomes the reference. With one, a whole-screen reference has
// only the region's pixels replaced, and anything else is replaced by a picture of the region's
// size.
bool AcceptScreen(const handheld::DisplayMemory& display, const ScreenPicture& c, std::string* error) {
    const CheckedScreen screen = ScreenAsChecked(display, c.logical);
    Part part;
    if (!PartOf(screen, c, &part, error)) return false;
    std::error_code code;
    const std::filesystem::path folder = std::filesystem::path(c.png).parent_path();
    // A bare file name has no parent path, so there is no folder to make.
    if (!folder.empty()) std::filesystem::create_directories(folder, code);
    int width = 0, height = 0;
    std::vector<std::uint8_t> picture;
    std::string unread;
    // The region is tested first, so accepting a whole screen never reads the old file. A
    // reference that cannot be read is no error here, as the first accept has none yet; its reason
    // is dropped.
    const bool whole = c.region && ReadPng(c.png, screen.width, screen.height, &width, &height, &picture, &unread) &&
                       width == screen.width && height == screen.height;
    if (!c.region) {
        return WritePng(c.png, screen.width, screen.height, screen.rgb, error);
    }
    // Sizes the buffer for the region alone, dropping pixels read from a reference of another
    // size; the row copies below need that room.
    if (!whole) picture.assign(static_cast<std::size_t>(part.columns) * part.rows * 3, 0);
    for (int y = 0; y < part.rows; ++y) {
        // Rows are copied one by one because the screen's are longer than the region's. For a
        // region at (10, 20) of a 240 wide whole picture, the first row goes to byte (20 * 240 +
        // 10) * 3 = 14430; in a region's own picture it goes to 0.
        const std::uint8_t* from = &screen.rgb[(static_cast<std::size_t>(part.top + y) * screen.width + part.left) * 3];
        const std::size_t to = whole ? (static_cast<std::size_t>(part.top + y) * width + part.left) * 3
                                     : static_cast<std::size_t>(y) * part.columns * 3;
        std::copy(from, from + static_cast<std::size_t>(part.columns) * 3, picture.begin() + to);
    }
    return whole ? WritePng(c.png, width, height, picture, error)
                 : WritePng(c.png, part.columns, part.rows, picture, error);
}

}  // namespace emulator
