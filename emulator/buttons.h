// Named places on the viewer's screen: the twelve panel buttons by the
// labels drawn on them, with their rectangles in the viewer's 240 x 320
// coordinates (bounds included), in the order of the viewer's own button
// table. tests/emulator checks this map against that table, so the two
// cannot drift apart.
#ifndef EMULATOR_BUTTONS_H
#define EMULATOR_BUTTONS_H

#include <span>
#include <string_view>

namespace emulator {

constexpr int kLogicalWidth = 240;
constexpr int kLogicalHeight = 320;

struct PanelButton {
    const char* label;
    int left, top, right, bottom;
    int CentreX() const { return (left + right) / 2; }
    int CentreY() const { return (top + bottom) / 2; }
};

std::span<const PanelButton> PanelButtons();

// The button of this label, or null.
const PanelButton* FindPanelButton(std::string_view label);

}  // namespace emulator

#endif
