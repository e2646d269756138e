/*
 * Maps key names to actions on the emulated handheld and carries those actions out. One constant
 * table, built on first use, serves both the lookup by name and Ctrl state and the printed legend.
 * A caller finds a row with FindKey and hands it to ApplyKey, once for the key going down and once
 * for its going up. ApplyKey asks the session what is in front on the handheld and from that
 * presses the panel with the pen, sends the handheld a key of its own, or refuses with a reason.
 * Apart from the table no state is kept here: the handheld, card and options all belong to the
 * session.
 */
#include "emulator/keys.h"

#include "emulator/buttons.h"
#include "emulator/utf8.h"

#include <algorithm>
#include <cctype>

namespace emulator {

namespace {

// The viewer's panel buttons, in the order of its button table (index 0 to 11).
const PanelButton& Button(int index) {
    std::span<const PanelButton> buttons = PanelButtons();
    // An index outside the table gives the nearest end, so 12 in a table of twelve gives button
    // 11. The table must not be empty, or the clamp's upper bound would be -1, below its lower
    // one.
    return buttons[static_cast<std::size_t>(std::clamp<int>(index, 0, static_cast<int>(buttons.size()) - 1))];
}

// Row order matters: KeyLegend prints in it, and FindKey takes the first match. Of two rows that
// share one description, the second has empty texts.
std::vector<KeyBinding> MakeBindings() {
    // Both texts take the label from the button table, so they follow a change there. The virtual
    // key stays 0 for the letter keys, and ApplyKey reads that 0 as "not a key to pass on to a
    // dialog".
    auto panel = [](std::vector<std::string> names, int index, const char* shown, const char* what,
                    std::uint32_t virtual_key = 0) {
        return KeyBinding{std::move(names), false, KeyAction::kPanelButton, index,
                          std::string(shown) + ": " + Button(index).label + " (" + what + ")",
                          std::string(shown) + "   " + Button(index).label, virtual_key};
    };
    // The text goes where other rows hold their long description, and the short one stays empty,
    // so KeyLegend leaves these keys out.
    auto typing = [](const char* name, std::uint32_t virtual_key, std::string legend) {
        return KeyBinding{{name}, false, KeyAction::kTypingKey, 0, std::move(legend), "", virtual_key};
    };
    std::vector<KeyBinding> keys = {
        panel({"Up"}, 2, "Up", "channel up", VK_UP),
        panel({"Down"}, 3, "Down", "channel down", VK_DOWN),
        panel({"Right"}, 4, "Right", "fine tuning up", VK_RIGHT),
        panel({"Left"}, 5, "Left", "fine tuning down", VK_LEFT),
        // SDL's name first (the window sends it), then the name the legend shows.
        panel({"PageUp", "Page Up"}, 6, "Page Up", "next station", VK_PRIOR),
        panel({"PageDown", "Page Down"}, 7, "Page Down", "previous station", VK_NEXT),
        panel({"S"}, 0, "S", "sound standard"),
        panel({"V"}, 1, "V", "band"),
        panel({"B"}, 8, "B", "bookmarks"),
        panel({"I"}, 9, "I", "tuner or external input"),
        panel({"L"}, 10, "L", "landscape"),
        panel({"Q"}, 11, "Q", "quality"),
    };
    for (unsigned n = 1; n <= kApplicationButtons; ++n) {
        // n = 1 gives F5 and n = 4 gives F8. Only the first row carries a legend, whose fixed
        // "F5-F8" stands for them all and has to be changed by hand if the number of buttons
        // changes.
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
    // The virtual key is what tells this row from Ctrl+Q, which has the same action: ApplyKey
    // offers only a quit key with a virtual key to a dialog.
    keys.push_back(KeyBinding{{"Escape"}, false, KeyAction::kQuit, 0,
                              "Escape: Cancel for the dialog or message box in front; with none, quit",
                              "Esc cancel/quit, Ctrl+Q quit", VK_ESCAPE});
    keys.push_back(KeyBinding{{"Q"}, true, KeyAction::kQuit, 0, "Ctrl+Q: quit", ""});
    keys.push_back(KeyBinding{{"S"}, true, KeyAction::kCheckpoint, 0,
                              "Ctrl+S: a checkpoint of the run (checkpoint-NNNN.txt, beside the screenshots), "
                              "from which --from goes on",
                              ""});
    // The handheld's time. With Ctrl, but for Pause, so that no letter or
    // sign a person types into the bookmark name box is taken.
    keys.push_back(KeyBinding{{"Pause"}, false, KeyAction::kPause, 0,
                              "Pause or Ctrl+P: pause the handheld's clock, or let it go on (from a breakpoint too)",
                              // One line of the panel's legend for all of the time keys and the checkpoint.
                              "Pause; Ctrl+ . - + \u2190 \u2192 S time"});
    keys.push_back(KeyBinding{{"P"}, true, KeyAction::kPause, 0, "", ""});
    keys.push_back(KeyBinding{{".", "Period"}, true, KeyAction::kStepField, 0,
                              "Ctrl+.: one field (20 ms of handheld time) forward while paused",
                              ""});
    keys.push_back(KeyBinding{{"-", "Minus", "Keypad -"}, true, KeyAction::kSlower, 0,
                              "Ctrl+Minus, Ctrl+Plus (or the keypad's): the real-time clock slower or faster, "
                              "1/4, 1/2, 1, 2, 4 or 8 times the host's",
                              ""});
    keys.push_back(KeyBinding{{"=", "+", "Plus", "Keypad +"}, true, KeyAction::kFaster, 0, "", ""});
    keys.push_back(KeyBinding{{"Left"}, true, KeyAction::kBack, 0,
                              "Ctrl+Left, Ctrl+Right: 5 s of handheld time back or forward",
                              ""});
    keys.push_back(KeyBinding{{"Right"}, true, KeyAction::kForward, 0, "", ""});
    // Typing keys: the handheld's own, for the focused control.
    keys.push_back(typing("Backspace", VK_BACK,
                          "Backspace, Delete: take the character before or after the caret, or the selected text "
                          "(in the bookmark name box)"));
    keys.push_back(typing("Delete", VK_DELETE, ""));
    keys.push_back(typing("Home", VK_HOME, "Home, End: the caret to the start or the end of the text"));
    keys.push_back(typing("End", VK_END, ""));
    keys.push_back(typing("Return", VK_RETURN, "Return: the default button (OK) of the dialog or message box in front"));
    return keys;
}

bool SameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    // The casts keep bytes above 127 from reaching tolower as negative values, which it does not
    // allow.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const std::vector<KeyBinding>& KeyBindings() {
    // Built once and never changed afterwards, so the pointers FindKey gives out stay good until
    // the program ends.
    static const std::vector<KeyBinding> keys = MakeBindings();
    return keys;
}

// The Ctrl state must match exactly: "q" finds the quality button without Ctrl and quit with it,
// while Ctrl+Up finds nothing. The result is nullptr for an unknown key, and otherwise points into
// the shared table, so the caller must not free it.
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

bool TimeKey(const KeyBinding& binding) {
    switch (binding.action) {
        case KeyAction::kPause:
        case KeyAction::kStepField:
        case KeyAction::kSlower:
        case KeyAction::kFaster:
        case KeyAction::kBack:
        case KeyAction::kForward:
            return true;
        default:
            return false;
    }
}

// In the viewer's own 240 x 320 coordinates; ApplyKey scales the point to the actual screen.
Point PanelButtonCentre(int index) { return Point{Button(index).CentreX(), Button(index).CentreY()}; }

// Read from outside the handheld: looking changes nothing the product sees.
bool ViewerInFront(Session& session) {
    if (session.options().viewer_library.empty() || !session.CardIn()) return false;
    handheld::ForegroundView front = session.handheld().Foreground();
    return front.present && front.class_name == kViewerWindowClass && !front.is_dialog && !front.message_box_in_front;
}

bool DialogInFront(Session& session) {
    handheld::ForegroundView front = session.handheld().Foreground();
    // A message box counts even when no foreground window is reported, so it is tested apart from
    // front.present.
    return front.message_box_in_front || (front.present && front.is_dialog);
}

// Does not test whether the panel is in front after all, so ask ViewerInFront first. The order of
// the tests picks the reason: a message box outranks a card that is out, a missing window and a
// dialog. A plain window of another kind gets the bare sentence.
std::string PanelNotInFront(Session& session) {
    if (session.options().viewer_library.empty()) return "the built-in test program has no panel (--test-viewer)";
    handheld::ForegroundView front = session.handheld().Foreground();
    std::string reason = "the viewer's panel is not in front";
    if (!session.CardIn() && !front.message_box_in_front) return reason + " (the card is out)";
    if (!front.present && !front.message_box_in_front) return reason + " (no window is)";
    if (front.message_box_in_front) return reason + " (the message box \"" + EncodeUtf8(front.message_box_caption) + "\" is)";
    if (front.present && front.is_dialog) {
        return reason + (front.title.empty() ? std::string(" (a dialog is)") : " (the dialog \"" + EncodeUtf8(front.title) + "\" is)");
    }
    return reason;
}

std::string PanelKeyRefusal(Session& session) {
    std::string reason = PanelNotInFront(session);
    if (DialogInFront(session)) reason += ": a letter key types there in the window; a script types with `type`";
    return reason;
}

// Mirrors the cases in which ApplyKey calls PressHandheldKey, so a change to one needs the same
// change in the other. Letter keys and Ctrl+Q have no virtual key and never qualify.
bool GoesToTheHandheldAtOnce(Session& session, const KeyBinding& binding) {
    if (binding.action == KeyAction::kTypingKey) return true;
    return binding.virtual_key != 0 && (binding.action == KeyAction::kPanelButton || binding.action == KeyAction::kQuit) &&
           !ViewerInFront(session) && DialogInFront(session);
}

namespace {

// The handheld's own key, pressed (a key press is its going down and up) for
// whatever has the keyboard.
bool PressHandheldKey(Session& session, std::uint32_t virtual_key) {
    // The result is true in every case, so that ApplyKey can return it directly as its own.
    handheld::Handheld& hh = session.handheld();
    hh.PressKey(virtual_key);
    hh.RunUntilIdle();
    return true;
}

}  // namespace

// Writes the error only when it returns false, and then without a null check, so the caller must
// pass a valid string.
bool ApplyKey(Session& session, const KeyBinding& binding, bool down, std::string* error) {
    handheld::Handheld& hh = session.handheld();
    switch (binding.action) {
        case KeyAction::kPanelButton: {
            // What is in front is looked at only on the way down. The up goes through as a pen up
            // whatever is there by then, so a press that brought up another window does not leave
            // the pen down.
            if (down && !ViewerInFront(session)) {
                // What is in front takes the arrow and page keys as its own;
                // a letter key types, which the window's text input does and
                // a script's `type`.
                if (binding.virtual_key != 0 && DialogInFront(session)) return PressHandheldKey(session, binding.virtual_key);
                *error = PanelKeyRefusal(session);
                return false;
            }
            // The viewer draws at 240 x 320; a larger screen is an exact multiple.
            int scale = std::max(1, hh.Display().width / 240);
            // On a 480 wide screen the scale is 2, and a centre at 20, 300 is pressed at 40, 600.
            // The lower bound of 1 keeps a screen narrower than 240 from turning every point into
            // 0, 0.
            Point centre = PanelButtonCentre(binding.index);
            if (down) hh.PenDown(centre.x * scale, centre.y * scale);
            else hh.PenUp(centre.x * scale, centre.y * scale);
            hh.RunUntilIdle();
            return true;
        }
        case KeyAction::kApplicationButton:
            if (down) {
                // The index counts from 1, hence the minus 1: F5 sends the first application key
                // and F6 the one after it. The up has nothing left to do, as PressKey is the whole
                // press.
                hh.PressKey(kFirstApplicationKey + static_cast<unsigned>(binding.index) - 1, MOD_WIN);
                hh.RunUntilIdle();
            }
            return true;
        case KeyAction::kCardKey:
            // Down and up are passed on separately because this key is held: without the up it
            // would stay pressed.
            if (down) session.card().PressKey();
            else session.card().ReleaseKey();
            return true;
        case KeyAction::kSlot:
            // Only the down toggles; if the up did too, letting go of the key would undo the
            // change.
            if (!down) return true;
            if (session.CardIn()) session.RemoveCard();
            else session.InsertCard();
            return true;
        case KeyAction::kTypingKey:
            return !down || PressHandheldKey(session, binding.virtual_key);
        case KeyAction::kQuit:
            // Escape with a dialog or message box in front is its Cancel, on
            // the handheld as in the window.
            if (!down && binding.virtual_key != 0) return true;
            // With nothing to cancel, Escape falls through to the refusal below, as Ctrl+Q does in
            // every case: quitting is left to the caller.
            if (binding.virtual_key != 0 && DialogInFront(session)) return PressHandheldKey(session, binding.virtual_key);
            break;
        // These act on the window or on the run as a whole, so a caller that supports them must
        // handle them before coming here.
        case KeyAction::kRecord:
        case KeyAction::kCheckpoint:
        case KeyAction::kScreenshot:
        case KeyAction::kFullScreen:
        case KeyAction::kTurn:
        case KeyAction::kPause:
        case KeyAction::kStepField:
        case KeyAction::kSlower:
        case KeyAction::kFaster:
        case KeyAction::kBack:
        case KeyAction::kForward:
            break;
    }
    *error = "this key works in the window only";
    return false;
}

}  // namespace emulator
