// Named places on the viewer's screen: the twelve panel buttons by the
// labels drawn on them, with their rectangles in the viewer's 240 x 320
// coordinates (bounds included), in the order of the viewer's own button
// table. tests/emulator checks this map against that table, so the two
// cannot drift apart.
#ifndef EMULATOR_BUTTONS_H
#define EMULATOR_BUTTONS_H

#include <cstdint>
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

// The viewer's main window class, and the ids of the window timers that
// drive its search up and down (one step of the band a tick) for as long as
// it runs; tests/emulator checks them against the viewer's own.
constexpr char16_t kViewerWindowClass[] = u"ZelvoTV";
constexpr std::uintptr_t kSearchUpTimer = 2;
constexpr std::uintptr_t kSearchDownTimer = 3;

}  // namespace emulator

#endif
