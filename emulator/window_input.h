// The window's input, given to the handheld: the left mouse button as the
// pen on the screen and as a press on the panel's card-key and slot buttons,
// typed text to the focused control, and the keys of emulator/keys.h. Each
// input is followed by the handheld running until idle at the same handheld
// time, as a script's input command is. With an input recorder every input
// is also written down as the script command that does the same.
//
// SIGINT, SIGTERM and a control socket's `quit` ask the window to close
// through RequestWindowClose, seen at the next look at the input.
#ifndef EMULATOR_WINDOW_INPUT_H
#define EMULATOR_WINDOW_INPUT_H

#include <string>

#include "emulator/input_recorder.h"
#include "emulator/keys.h"
#include "emulator/session.h"
#include "emulator/window_renderer.h"

union SDL_Event;

namespace emulator {

// Asks the window to close as its close button does, so that the flash
// image and a recording are written. Safe in a signal handler.
void RequestWindowClose();

// The keys that act on the window rather than on the handheld, other than
// closing it and full screen.
class WindowKeys {
public:
    virtual void Screenshot() = 0;           // F12: the window as PNG
    virtual void ToggleVideoRecording() = 0;  // F10: the screen and sound as video
    virtual void ToggleTurn() = 0;            // F9: the handheld turned a quarter, and back
    virtual void Checkpoint() = 0;            // Ctrl+S: the run's journal as a checkpoint file
    // Pause, step, speed, back and forward (emulator/time_controls.h).
    virtual void TimeKey(KeyAction action) = 0;
    // A click on the panel's timeline: the handheld to that time.
    virtual void SeekTimeline(handheld::Micros time) = 0;
protected:
    ~WindowKeys() = default;
};

class WindowInput {
public:
    WindowInput(Session& session, WindowRenderer& renderer, WindowKeys& keys);

    // Takes every input waiting; false once the window is to close.
    // `interactive`: a person is at the window; during a script the card
    // goes in and out only as the script (or its `keyboard` command) says.
    bool Events(bool interactive);

    // A `keyboard` command of a script: the key goes into the window's own
    // event queue as a key press would, and is taken from it at once, so it
    // acts at the handheld time the script reached. False with the reason.
    bool ScriptKey(const KeyBinding& binding, bool down, std::string* error);
    // A pen command of a script: a left button press or release at the
    // middle of the window pixels that show screen pixel (x, y), taken from
    // the queue at once like a key of ScriptKey.
    void ScriptMouse(int x, int y, bool down);

    // From now on every input is written to `recorder` (null: none).
    void RecordTo(InputRecorder* recorder) { recorder_ = recorder; }
    InputRecorder* recorder() const { return recorder_; }
    // The card goes in, recorded as the person's.
    void InsertCard();

private:
    void MouseDown(const SDL_Event& event, bool interactive);
    void MouseUp(const SDL_Event& event);
    void Text(const SDL_Event& event);
    void KeyEvent(const SDL_Event& event, bool interactive);
    void Key(const KeyBinding& binding, bool down, bool interactive);
    void NoteKey(const KeyBinding& binding, bool down);
    void ToggleCard();
    void Note(const std::string& command);
    void CardKeyDown();
    void CardKeyUp();
    // The release the person gave, once the key has been held long enough
    // (or at once: `now`, when the window closes).
    void DeliverDueCardKeyRelease(bool now = false);

    Session& session_;
    WindowRenderer& renderer_;
    WindowKeys& keys_;
    InputRecorder* recorder_ = nullptr;
    bool quit_ = false;                           // the quit key was pressed
    bool pen_down_ = false, key_by_mouse_ = false;
    bool from_script_ = false;                    // the input being taken is a script's
    std::string script_key_error_;
    const KeyBinding* held_panel_key_ = nullptr;  // pressed its button, not released yet
    bool typed_panel_key_ = false;                // the next typed letter was that key
    bool time_key_text_due_ = false;              // a time key went down: its sign is not typed
    handheld::Micros card_key_pressed_at_ = 0;    // handheld time of a person's card key press
    bool card_key_release_due_ = false;           // released by the person, not yet given to the card
};

}  // namespace emulator

#endif
