/*
 * Keeps one constant table of labelled rectangles and hands it out whole or by label; nothing is
 * copied, so the results stay valid while the program runs.
 */
#include "emulator/buttons.h"

namespace emulator {

namespace {

// The labels as the pictures draw them; the rectangles are the viewer's.
constexpr PanelButton kButtons[] = {
    {"PAL Sound", 157, 290, 230, 305},
    {"VHF/UHF", 84, 290, 149, 305},
    {"CH +", 195, 250, 230, 265},
    {"CH -", 157, 250, 192, 265},
    {"F ++", 195, 270, 230, 285},
    {"F --", 157, 270, 192, 285},
    {">", 119, 250, 149, 265},
    {"<", 84, 250, 114, 265},
    {"Bookmark", 84, 270, 149, 285},
    {"TV/AV-IN", 10, 250, 75, 266},
    {"Landscape", 10, 270, 75, 285},
    {"Quality", 10, 290, 75, 305},
};

}  // namespace

std::span<const PanelButton> PanelButtons() { return kButtons; }

const PanelButton* FindPanelButton(std::string_view label) {
    for (const PanelButton& button : kButtons) {
        // Compares the text, not the pointers, with case and spaces counting: "CH +" is found,
        // "CH+" gives null.
        if (label == button.label) return &button;
    }
    return nullptr;
}

}  // namespace emulator
