#include "emulator/keys.h"

#include "emulator/buttons.h"

#include <algorithm>
#include <cctype>

namespace emulator {

namespace {

// The viewer's panel buttons, in the order of its button table (index 0 to 11).
const PanelButton& Button(int index) {
    std::span<const PanelButton> buttons = PanelButtons();
    return buttons[static_cast<std::size_t>(std::clamp<int>(index, 0, static_cast<int>(buttons.size()) - 1))];
}

std::vector<KeyBinding> MakeBindings() {
    auto panel = [](std::vector<std::string> names, int index, const char* shown, const char* what) {
        return KeyBinding{std::move(names), false, KeyAction::kPanelButton, index,
                          std::string(shown) + ": " + Button(index).label + " (" + what + ")",
                          std::string(shown) + "   " + Button(index).label};
    };
    std::vector<KeyBinding> keys = {
        panel({"Up"}, 2, "Up", "channel up"),
        panel({"Down"}, 3, "Down", "channel down"),
        panel({"Right"}, 4, "Right", "fine tuning up"),
        panel({"Left"}, 5, "Left", "fine tuning down"),
        // SDL's name first (the window sends it), then the name the legend shows.
        panel({"PageUp", "Page Up"}, 6, "Page Up", "next station"),
        panel({"PageDown", "Page Down"}, 7, "Page Down", "previous station"),
        panel({"S"}, 0, "S", "sound standard"),
        panel({"V"}, 1, "V", "band"),
        panel({"B"}, 8, "B", "bookmarks"),
        panel({"I"}, 9, "I", "tuner or external input"),
        panel({"L"}, 10, "L", "landscape"),
        panel({"Q"}, 11, "Q", "quality"),
    };
    for (unsigned n = 1; n <= kApplicationButtons; ++n) {
        std::string key = "F" + std::to_string(4 + n);
        keys.push_back(KeyBinding{{key}, false, KeyAction::kApplicationButton, static_cast<int>(n),
                                  key + ": the handheld's application button " + std::to_string(n) +
                                      " (the viewer takes it as a hot key and does nothing)",
                                  n == 1 ? "F5-F8   app buttons (swallowed)" : ""});
    }
    keys.push_back(KeyBinding{{"M", "F2"}, false, KeyAction::kCardKey, 0, "M or F2: the card's key (mute), held",
                              "M, F2   card key"});
    keys.push_back(KeyBinding{{"F3"}, false, KeyAction::kSlot, 0, "F3: the card out, or back in", "F3   card slot"});
    keys.push_back(KeyBinding{{"F9"}, false, KeyAction::kTurn, 0,
                              "F9: turn the handheld a quarter, to watch the landscape picture upright, and back",
                              "F9   turn handheld"});
    keys.push_back(KeyBinding{{"F10"}, false, KeyAction::kRecord, 0,
                              "F10: start or stop recording the screen and sound (recording-NNNN.mp4)",
                              "F10   record"});
    keys.push_back(KeyBinding{{"F11"}, false, KeyAction::kFullScreen, 0, "F11: full screen on or off",
                              "F11   full screen"});
    keys.push_back(KeyBinding{{"F12"}, false, KeyAction::kScreenshot, 0, "F12: screenshot of the window",
                              "F12   screenshot"});
    keys.push_back(KeyBinding{{"Escape"}, false, KeyAction::kQuit, 0, "Escape or Ctrl+Q: quit", "Esc, Ctrl+Q   quit"});
    keys.push_back(KeyBinding{{"Q"}, true, KeyAction::kQuit, 0, "", ""});
    // Typing keys: the handheld's own, for the focused control.
    keys.push_back(KeyBinding{{"Backspace"}, false, KeyAction::kTypingKey, VK_BACK, "", ""});
    keys.push_back(KeyBinding{{"Return"}, false, KeyAction::kTypingKey, VK_RETURN, "", ""});
    return keys;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const std::vector<KeyBinding>& KeyBindings() {
    static const std::vector<KeyBinding> keys = MakeBindings();
    return keys;
}

const KeyBinding* FindKey(std::string_view name, bool control) {
    for (const KeyBinding& binding : KeyBindings()) {
        if (binding.control != control) continue;
        for (const std::string& candidate : binding.names) {
            if (SameName(candidate, name)) return &binding;
        }
    }
    return nullptr;
}

std::string KeyLegend(const std::string& indent) {
    std::string text;
    for (const KeyBinding& binding : KeyBindings()) {
        if (!binding.legend.empty()) text += indent + binding.legend + "\n";
    }
    return text;
}

Point PanelButtonCentre(int index) { return Point{Button(index).CentreX(), Button(index).CentreY()}; }

// Read from outside the handheld: looking changes nothing the product sees.
bool ViewerInFront(Session& session) {
    if (session.options().viewer_library.empty() || !session.CardIn()) return false;
    handheld::ForegroundView front = session.handheld().Foreground();
    return front.present && front.class_name == u"ZelvoTV" && front.dialog == 0;
}

bool ApplyKey(Session& session, const KeyBinding& binding, bool down, std::string* error) {
    handheld::Handheld& hh = session.handheld();
    switch (binding.action) {
        case KeyAction::kPanelButton: {
            if (down && !ViewerInFront(session)) {
                *error = "the viewer's panel is not in front";
                return false;
            }
            // The viewer draws at 240 x 320; a larger screen is an exact multiple.
            int scale = std::max(1, hh.Display().width / 240);
            Point centre = PanelButtonCentre(binding.index);
            if (down) hh.PenDown(centre.x * scale, centre.y * scale);
            else hh.PenUp(centre.x * scale, centre.y * scale);
            hh.RunUntilIdle();
            return true;
        }
        case KeyAction::kApplicationButton:
            if (down) {
                hh.PressKey(kFirstApplicationKey + static_cast<unsigned>(binding.index) - 1, MOD_WIN);
                hh.RunUntilIdle();
            }
            return true;
        case KeyAction::kCardKey:
            if (down) session.card().PressKey();
            else session.card().ReleaseKey();
            return true;
        case KeyAction::kSlot:
            if (!down) return true;
            if (session.CardIn()) session.RemoveCard();
            else session.InsertCard();
            return true;
        case KeyAction::kTypingKey:
            if (down) {
                hh.PressKey(static_cast<std::uint32_t>(binding.index));
                hh.RunUntilIdle();
            }
            return true;
        case KeyAction::kRecord:
        case KeyAction::kScreenshot:
        case KeyAction::kFullScreen:
        case KeyAction::kTurn:
        case KeyAction::kQuit:
            break;
    }
    *error = "this key works in the window only";
    return false;
}

}  // namespace emulator
