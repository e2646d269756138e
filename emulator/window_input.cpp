#include "emulator/window_input.h"

#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string_view>

#include "emulator/utf8.h"

namespace emulator {

namespace {

volatile std::sig_atomic_t close_requested = 0;

std::string Position(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// The card's key is a plain switch the driver reads in its transfer passes:
// once every second field pass, 40 ms of handheld time apart with 50 Hz
// fields, and a field that comes while a pass still runs is lost to it. A
// press that ends between two of those reads is never seen, so a person's
// press (a key tapped in a few milliseconds, a quick click) is held for three
// 50 Hz fields at least: some read in that time sees the key down, and the
// one after the release sees it up.
constexpr handheld::Micros kCardKeyShortestHold = 3 * 20000;

// The keys whose press X also gives as a typed sign, Ctrl held or not.
bool TypesASign(SDL_Keycode key) {
    switch (key) {
        case SDLK_PERIOD:
        case SDLK_MINUS:
        case SDLK_EQUALS:
        case SDLK_PLUS:
        case SDLK_KP_PLUS:
        case SDLK_KP_MINUS:
            return true;
        default:
            return false;
    }
}

}  // namespace

void RequestWindowClose() { close_requested = 1; }

WindowInput::WindowInput(Session& session, WindowRenderer& renderer, WindowKeys& keys)
    : session_(session), renderer_(renderer), keys_(keys) {
    SDL_StartTextInput();
}

bool WindowInput::Events(bool interactive) {
    SDL_Event event;
    bool open = close_requested == 0;
    DeliverDueCardKeyRelease();
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                open = false;
                break;
            case SDL_MOUSEBUTTONDOWN:
                MouseDown(event, interactive);
                break;
            case SDL_MOUSEBUTTONUP:
                MouseUp(event);
                break;
            case SDL_TEXTINPUT:
                Text(event);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                KeyEvent(event, interactive);
                break;
            case SDL_WINDOWEVENT:
                // Uncovered or resized: the window system lost what was shown.
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) renderer_.Relayout();
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    renderer_.Expose();
                }
                break;
            default:
                break;
        }
    }
    // A time key's text comes with it, in the same look at the input.
    time_key_text_due_ = false;
    if (open && !quit_) return true;
    // The window closes: a card key the person has let go of, still held for
    // the driver, is let go now, so that the recording ends with it up.
    DeliverDueCardKeyRelease(true);
    return false;
}

void WindowInput::MouseDown(const SDL_Event& event, bool interactive) {
    if (event.button.button != SDL_BUTTON_LEFT) return;
    handheld::Handheld& hh = session_.handheld();
    const Layout& layout = renderer_.layout();
    int x = 0, y = 0;
    if (renderer_.ScreenPoint(event.button.x, event.button.y, &x, &y)) {
        Note("pen down " + Position(x, y));
        hh.PenDown(x, y);
        hh.RunUntilIdle();
        pen_down_ = true;
    } else if (layout.key_button.Contains(event.button.x, event.button.y)) {
        CardKeyDown();
        key_by_mouse_ = true;
    } else if (layout.slot_button.Contains(event.button.x, event.button.y) && interactive) {
        ToggleCard();
    } else if (layout.timeline.Contains(event.button.x, event.button.y)) {
        keys_.SeekTimeline(renderer_.TimelineTime(event.button.x));
    }
}

void WindowInput::MouseUp(const SDL_Event& event) {
    if (event.button.button != SDL_BUTTON_LEFT) return;
    if (pen_down_) {
        handheld::Handheld& hh = session_.handheld();
        int x = 0, y = 0;
        renderer_.ScreenPoint(event.button.x, event.button.y, &x, &y);
        Note("pen up " + Position(x, y));
        hh.PenUp(x, y);
        hh.RunUntilIdle();
        pen_down_ = false;
    }
    if (key_by_mouse_) {
        CardKeyUp();
        key_by_mouse_ = false;
    }
}

void WindowInput::Text(const SDL_Event& event) {
    std::u32string letters;
    if (!DecodeUtf8(event.text.text, &letters)) return;
    // A panel key's letter pressed the button instead.
    if (letters.size() == 1 && letters[0] < 0x80 && typed_panel_key_) {
        typed_panel_key_ = false;
        return;
    }
    // So did a time key's sign (Ctrl+. or Ctrl+-, the keypad's + and -),
    // which X types all the same.
    if (letters.size() == 1 && std::u32string_view(U".-+=").find(letters[0]) != std::u32string_view::npos &&
        time_key_text_due_) {
        time_key_text_due_ = false;
        return;
    }
    std::u16string text;
    for (char32_t c : letters) {
        if (c < 0x80) text.push_back(static_cast<char16_t>(c));
    }
    if (text.empty()) return;
    Note("type " + std::string(text.begin(), text.end()));
    handheld::Handheld& hh = session_.handheld();
    hh.TypeText(text);
    hh.RunUntilIdle();
}

void WindowInput::KeyEvent(const SDL_Event& event, bool interactive) {
    const bool down = event.type == SDL_KEYDOWN;
    if (down && event.key.repeat != 0) return;
    const bool control = (event.key.keysym.mod & KMOD_CTRL) != 0;
    const KeyBinding* binding = FindKey(SDL_GetKeyName(event.key.keysym.sym), control);
    if (binding == nullptr) return;
    Key(*binding, down, interactive);
    if (down) typed_panel_key_ = held_panel_key_ == binding;
    if (down) time_key_text_due_ = TimeKey(*binding) && TypesASign(event.key.keysym.sym);
}

// A key of the table, going down or up. A panel key is a letter too: it
// presses its button only while the viewer's own window is in front, and
// types otherwise (the text input event that follows does that).
void WindowInput::Key(const KeyBinding& binding, bool down, bool interactive) {
    switch (binding.action) {
        case KeyAction::kQuit:
            // Escape with a dialog or message box in front is its Cancel;
            // only Ctrl+Q, or Escape with nothing in front, closes the window.
            if (GoesToTheHandheldAtOnce(session_, binding)) break;
            if (down) quit_ = true;
            return;
        case KeyAction::kFullScreen:
            if (down) renderer_.ToggleFullScreen();
            return;
        case KeyAction::kScreenshot:
            if (down) {
                if (recorder_ != nullptr) recorder_->Checks();
                keys_.Screenshot();
            }
            return;
        case KeyAction::kRecord:
            if (down) keys_.ToggleVideoRecording();
            return;
        case KeyAction::kTurn:
            if (down) keys_.ToggleTurn();
            return;
        case KeyAction::kPause:
        case KeyAction::kStepField:
        case KeyAction::kSlower:
        case KeyAction::kFaster:
        case KeyAction::kBack:
        case KeyAction::kForward:
            if (down) keys_.TimeKey(binding.action);
            return;
        case KeyAction::kCheckpoint:
            if (down) keys_.Checkpoint();
            return;
        case KeyAction::kSlot:
            // During a script the card goes in and out as the script says.
            if (down && (interactive || from_script_)) ToggleCard();
            return;
        case KeyAction::kCardKey:
            // A script's card key acts at once, as it says.
            if (from_script_) break;
            if (down) CardKeyDown();
            else CardKeyUp();
            return;
        case KeyAction::kPanelButton:
            // With a dialog or message box in front an arrow or page key is
            // the handheld's own for it, pressed and released at once (its
            // release here then finds no held button); a letter types.
            if (down && GoesToTheHandheldAtOnce(session_, binding)) break;
            if (down && !ViewerInFront(session_)) {
                if (from_script_) script_key_error_ = PanelKeyRefusal(session_);
                return;
            }
            if (down) held_panel_key_ = &binding;
            else if (held_panel_key_ != &binding) return;  // its press typed instead
            else held_panel_key_ = nullptr;
            break;
        default:
            break;
    }
    NoteKey(binding, down);
    std::string error;
    if (!ApplyKey(session_, binding, down, &error) && from_script_) script_key_error_ = error;
}

// A recording of the session gets the key as the script command that does
// the same: the pen on the panel button, the card key, `keyboard`.
void WindowInput::NoteKey(const KeyBinding& binding, bool down) {
    if (GoesToTheHandheldAtOnce(session_, binding)) {
        if (down) Note("keyboard " + binding.names.front());
        return;
    }
    switch (binding.action) {
        case KeyAction::kPanelButton: {
            const int scale = std::max(1, session_.handheld().Display().width / 240);
            Point centre = PanelButtonCentre(binding.index);
            Note(std::string(down ? "pen down " : "pen up ") + Position(centre.x * scale, centre.y * scale));
            break;
        }
        case KeyAction::kCardKey:
            Note(down ? "key down" : "key up");
            break;
        case KeyAction::kApplicationButton:
            if (down) Note("keyboard " + binding.names.front());
            break;
        default:
            break;
    }
}

bool WindowInput::ScriptKey(const KeyBinding& binding, bool down, std::string* error) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.windowID = renderer_.window_id();
    event.key.keysym.sym = SDL_GetKeyFromName(binding.names.front().c_str());
    event.key.keysym.scancode = SDL_GetScancodeFromKey(event.key.keysym.sym);
    event.key.keysym.mod = binding.control ? KMOD_LCTRL : KMOD_NONE;
    if (event.key.keysym.sym == SDLK_UNKNOWN || SDL_PushEvent(&event) < 0) {
        *error = std::string("the key cannot be sent to the window: ") + SDL_GetError();
        return false;
    }
    script_key_error_.clear();
    from_script_ = true;
    bool open = Events(false);
    from_script_ = false;
    if (!open) {
        *error = "the window was closed";
        return false;
    }
    if (!script_key_error_.empty()) {
        *error = script_key_error_;
        return false;
    }
    return true;
}

void WindowInput::ScriptMouse(int x, int y, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = renderer_.window_id();
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    renderer_.WindowPoint(x, y, &event.button.x, &event.button.y);
    if (SDL_PushEvent(&event) < 0) throw std::runtime_error(std::string("no mouse event: ") + SDL_GetError());
    if (!Events(false)) throw std::runtime_error("the window was closed");
}

void WindowInput::ToggleCard() {
    Note(session_.CardIn() ? "remove" : "insert");
    if (session_.CardIn()) session_.RemoveCard();
    else session_.InsertCard();
}

void WindowInput::InsertCard() {
    Note("insert");
    session_.InsertCard();
}

// A person's card key: down at once. A press while the last one's release
// still waits goes on holding the key, which the driver then sees as one.
void WindowInput::CardKeyDown() {
    card_key_pressed_at_ = session_.handheld().Now();
    if (card_key_release_due_) {
        card_key_release_due_ = false;
        return;
    }
    Note("key down");
    session_.card().PressKey();
}

// Up once the key was held kCardKeyShortestHold; before that the release
// waits for the passes that reach that time. The recording has it when the
// card gets it.
void WindowInput::CardKeyUp() {
    card_key_release_due_ = true;
    DeliverDueCardKeyRelease();
}

void WindowInput::DeliverDueCardKeyRelease(bool now) {
    if (!card_key_release_due_) return;
    if (!now && session_.handheld().Now() - card_key_pressed_at_ < kCardKeyShortestHold) return;
    card_key_release_due_ = false;
    Note("key up");
    session_.card().ReleaseKey();
}

// The input about to be given, at the handheld time it is given.
void WindowInput::Note(const std::string& command) {
    // A control client's keys are its own commands, not the person's inputs;
    // the runner journals them (and a script's pen) as its commands.
    if (from_script_) return;
    session_.journal().Input(session_.handheld().Now(), command);
    if (recorder_ != nullptr) recorder_->Input(command);
}

}  // namespace emulator
