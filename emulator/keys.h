// The window's keyboard: which key does what, in one table that the window,
// the `keyboard` script command, --help and the window's key legend all read.
//
// Keys are named as SDL names them ("Up", "PageUp", "M", "F2", "Escape"), so
// the window looks a pressed key up by its name and a script can name one;
// a key whose legend names it otherwise ("Page Up") takes that name too, so
// that every name --help shows is one a script can use.
#ifndef EMULATOR_KEYS_H
#define EMULATOR_KEYS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/session.h"

namespace emulator {

enum class KeyAction {
    kPanelButton,        // presses one of the viewer's twelve panel buttons
    kApplicationButton,  // one of the handheld's application buttons (a hot key)
    kCardKey,            // the card's own key, held while the key is
    kSlot,               // the card out, or back in
    kRecord,             // starts or stops recording the screen and sound
    kScreenshot,         // the window as PNG (window only)
    kFullScreen,         // full screen on or off (window only)
    kTurn,               // the handheld turned a quarter, for the landscape picture (window only)
    kQuit,               // closes the window (window only)
    kCheckpoint,         // the run's journal up to now as a checkpoint file (window only)
    kTypingKey,          // a key of the handheld for the focused control: Backspace, Delete, Home, ...
    // The handheld's time (window only, emulator/time_controls.h):
    kPause,              // pause, or go on (from a breakpoint too)
    kStepField,          // one 50 Hz field forward while paused
    kSlower,             // the real-time clock's next speed down
    kFaster,             // and up
    kBack,               // 5 s of handheld time back
    kForward,            // and forward
};

struct KeyBinding {
    std::vector<std::string> names;  // the names that do it, SDL's first
    bool control = false;            // with Ctrl held
    KeyAction action = KeyAction::kPanelButton;
    int index = 0;                   // panel button (0 to 11) or application button (1 to 4)
    std::string legend;              // "Up: CH + (channel up)"
    std::string short_legend;        // the window's panel: "Up  CH +"
    // The handheld's own key (VK_LEFT, VK_BACK, ...) that this key is for
    // the focused control: always for a typing key, and for a panel or quit
    // key while a dialog or message box is in front. 0: none (a panel key's
    // letter types there instead).
    std::uint32_t virtual_key = 0;
};

const std::vector<KeyBinding>& KeyBindings();

// Whether the key acts on the handheld's time (pause, step, speed, back and
// forward): in the window only, at its press.
bool TimeKey(const KeyBinding& binding);

// The binding of a key by its SDL name (case does not matter), or null.
const KeyBinding* FindKey(std::string_view name, bool control);

// One line per binding, each starting with `indent`.
std::string KeyLegend(const std::string& indent);

// The handheld's application buttons are the hot keys from 0xC1 on, pressed
// with the Windows-key modifier as the shell delivers them.
constexpr unsigned kFirstApplicationKey = 0xC1;
constexpr unsigned kApplicationButtons = 4;

// Where a panel button is pressed: its centre in the viewer's 240 x 320
// coordinates.
struct Point {
    int x = 0, y = 0;
};
Point PanelButtonCentre(int index);

// Presses or releases the key of `binding` on the handheld (headless, or the
// window after its own keys): a panel button is the pen going down on it and
// up again on release, an application button a press of its hot key, the card
// key held until release, a typing key a press of the handheld's key. With a
// dialog or message box in front a panel key never reaches the viewer: an
// arrow or page key is the handheld's own key for the focused control, and
// Escape is Cancel for what is in front. False with the reason for a key that
// needs the window, or a panel key that has nothing to do (the viewer not in
// front, or a letter, which types in the window, with a dialog in front).
bool ApplyKey(Session& session, const KeyBinding& binding, bool down, std::string* error);

// Whether the viewer's own window is in front (no dialog, and no message
// box drawn over it), so that panel keys press its buttons; otherwise
// letters are typing.
bool ViewerInFront(Session& session);

// Whether a dialog or a message box is in front: the keys are then the
// handheld's own for it (see KeyBinding::virtual_key), letters type, and
// Escape answers it.
bool DialogInFront(Session& session);

// Whether a press of this key now is the handheld's own key for the focused
// control (a typing key; an arrow or page key or Escape with a dialog or
// message box in front), which goes down and up at once: its release then
// does nothing.
bool GoesToTheHandheldAtOnce(Session& session, const KeyBinding& binding);

// Why the viewer's panel cannot be pressed now, for a script's refusal:
// "the viewer's panel is not in front (the message box \"Carvex driver\" is)".
std::string PanelNotInFront(Session& session);
// The same for a panel key that presses nothing, with what a letter does
// instead while a dialog is in front.
std::string PanelKeyRefusal(Session& session);

}  // namespace emulator

#endif
