/*
 * Turns the input lines of a script into actions on the emulated handheld and its card. A row of
 * kRows pairs a parse function, which checks the words and stores one typed value in Arguments,
 * with a run function that reads that type back, so the two must agree. Parsing checks what is
 * fixed, such as number ranges and names; card state, display size and the foreground window are
 * looked at when the command runs. Taps, pen moves and panel buttons all end in Pen, which, like
 * the keyboard command, uses the window's input if the runner has one.
 */
#include "emulator/script/inputs.h"

#include <memory>

#include "emulator/buttons.h"
#include "emulator/keys.h"
#include "emulator/script/runner.h"
#include "emulator/utf8.h"

namespace emulator {

namespace {

// Bounds pixel numbers while parsing, so that they fit an int; whether a physical point is on the
// screen is decided in Pen, once the display is known.
constexpr std::uint64_t kLargestCoordinate = 100000;

// ---- The card and time ----------------------------------------------------------

bool ParseAlone(const CommandWords& words, Arguments* arguments) {
    *arguments = NoArguments{};
    // The command's own word is counted, so 1 means that nothing may follow it.
    return words.Count(1);
}

bool RunInsert(Runner& runner, const Command&, std::string* error) {
    if (runner.session().CardIn()) {
        *error = "the card is in already";
        return false;
    }
    runner.session().InsertCard();
    return true;
}

bool RunRemove(Runner& runner, const Command&, std::string* error) {
    Session& session = runner.session();
    if (!session.CardIn()) {
        *error = "the card is out already";
        return false;
    }
    // A failure here does not mean the card stayed in: it is out and only the writing of its image
    // failed. Running `remove` again would stop at the check above.
    if (std::string reason; !session.RemoveCard(&reason)) {
        *error = "the card is out, but its flash image cannot be written to " + session.FlashPath().string() + ": " +
                 reason;
        return false;
    }
    return true;
}

bool ParseWait(const CommandWords& words, Arguments* arguments) {
    Duration duration;
    if (!words.Count(2)) return false;
    // The number is given in milliseconds but stored in microseconds, so "wait 1.5" becomes 1500.
    if (!ParseMilliseconds(words[1].text, kLongestWaitMs, &duration.micros)) {
        return words.Fail("\"" + words[1].text + "\" is not a number of milliseconds up to a day");
    }
    *arguments = duration;
    return true;
}

bool RunWait(Runner& runner, const Command& command, std::string*) {
    runner.Wait(std::get<Duration>(command.arguments).micros);
    return true;
}

// ---- The pen ----------------------------------------------------------------------

// [logical] X Y from words[first] on, the line's last words.
bool ParsePoint(const CommandWords& words, std::size_t first, const char* usage, PenInput* pen) {
    std::uint64_t x = 0, y = 0;
    // The size is tested before the word is read, since a bare `tap` has no word at this place.
    // Stepping over `logical` moves the expected end of the line too: for "tap logical 10 20"
    // first goes from 1 to 2, and four words are required.
    if (words.size() > first && words[first].text == "logical") {
        pen->logical = true;
        ++first;
    }
    if (!words.Count(first + 2, usage)) return false;
    if (!ParseNumber(words[first].text, kLargestCoordinate, &x) ||
        !ParseNumber(words[first + 1].text, kLargestCoordinate, &y)) {
        return words.Fail(std::string("expected \"") + usage + "\" with pixel numbers");
    }
    // The logical screen has a fixed size, so these points can be refused while parsing.
    // Coordinates start at 0, which makes 239, 319 the last valid point.
    if (pen->logical && (x >= kLogicalWidth || y >= kLogicalHeight)) {
        return words.Fail("(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the logical " +
                          std::to_string(kLogicalWidth) + " x " + std::to_string(kLogicalHeight) + " screen");
    }
    pen->x = static_cast<int>(x);
    pen->y = static_cast<int>(y);
    return true;
}

bool ParseTap(const CommandWords& words, Arguments* arguments) {
    PenInput pen{PenAction::kTap};
    if (!ParsePoint(words, 1, "tap [logical] X Y", &pen)) return false;
    *arguments = pen;
    return true;
}

bool ParsePen(const CommandWords& words, Arguments* arguments) {
    // The word count comes first because words[1] may not exist. Past this test the word is one of
    // the two, so anything that is not "down" is "up".
    if (words.size() < 2 || (words[1].text != "down" && words[1].text != "up")) {
        return words.Fail("expected \"pen down X Y\" or \"pen up X Y\"");
    }
    const bool down = words[1].text == "down";
    PenInput pen{down ? PenAction::kDown : PenAction::kUp};
    if (!ParsePoint(words, 2, down ? "pen down [logical] X Y" : "pen up [logical] X Y", &pen)) return false;
    *arguments = pen;
    return true;
}

// In the window the pen goes through the window's mouse (see
// Runner::SetMouse); headless it acts on the handheld directly.
bool Pen(Runner& runner, const PenInput& pen, std::string* error) {
    handheld::Handheld& hh = runner.session().handheld();
    handheld::DisplayMemory display = hh.Display();
    int x = pen.x, y = pen.y;
    // Multiplying before dividing matters in integer arithmetic: on a display 360 wide, logical x
    // 100 becomes 100 * 360 / 240 = 150, while dividing first would give 100. The bounds test
    // below then works on physical pixels for both kinds of point.
    if (pen.logical) {
        // The profile's screen shows the viewer's pixels scaled up evenly.
        x = x * display.width / kLogicalWidth;
        y = y * display.height / kLogicalHeight;
    }
    if (x >= display.width || y >= display.height) {
        *error = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the " +
                 std::to_string(display.width) + " x " + std::to_string(display.height) + " screen";
        return false;
    }
    if (runner.mouse()) {
        // A tap passes both tests and so sends a press followed by a release at the same point;
        // `pen down` sends just the first and `pen up` just the second.
        if (pen.action != PenAction::kUp) runner.mouse()(x, y, true);
        if (pen.action != PenAction::kDown) runner.mouse()(x, y, false);
        return true;
    }
    if (pen.action == PenAction::kTap) hh.Tap(x, y);
    else if (pen.action == PenAction::kDown) hh.PenDown(x, y);
    else hh.PenUp(x, y);
    // Without a window, the handheld is run here until it is idle, so that its programs can react
    // to the pen before the script's next command.
    hh.RunUntilIdle();
    return true;
}

bool RunPen(Runner& runner, const Command& command, std::string* error) {
    return Pen(runner, std::get<PenInput>(command.arguments), error);
}

bool ParsePress(const CommandWords& words, Arguments* arguments) {
    // The label is taken from the rest of the line and not from a single word, because labels such
    // as "CH +" contain spaces. Only blanks at the two ends are dropped.
    std::string_view label = words.Rest();
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.remove_suffix(1);
    while (!label.empty() && (label.front() == ' ' || label.front() == '\t')) label.remove_prefix(1);
    if (FindPanelButton(label) == nullptr) {
        std::string known;
        for (const PanelButton& button : PanelButtons()) known += std::string(known.empty() ? "" : ", ") + button.label;
        return words.Fail("no button \"" + std::string(label) + "\" (" + known + ")");
    }
    *arguments = ButtonPress{std::string(label)};
    return true;
}

// A tap on the button's centre, in the viewer's pixels. A button that is
// not on the screen cannot be pressed: with a dialog or message box in
// front, or the viewer not running, the press is refused and nothing is
// tapped (a tap at that place is `tap`'s).
bool RunPress(Runner& runner, const Command& command, std::string* error) {
    const std::string& label = std::get<ButtonPress>(command.arguments).label;
    // The arguments carry the label, not the button, so it is looked up a second time here.
    const PanelButton* button = FindPanelButton(label);
    if (button == nullptr) {
        *error = "no button \"" + label + "\"";
        return false;
    }
    if (!ViewerInFront(runner.session())) {
        *error = PanelNotInFront(runner.session());
        return false;
    }
    // The final true marks the centre as logical, so Pen scales it to the display as it does for
    // "tap logical".
    return Pen(runner, PenInput{PenAction::kTap, button->CentreX(), button->CentreY(), true}, error);
}

// ---- Keys and text ----------------------------------------------------------------

bool ParseKey(const CommandWords& words, Arguments* arguments) {
    if (words.size() != 2 || (words[1].text != "down" && words[1].text != "up")) {
        return words.Fail("expected \"key down\" or \"key up\"");
    }
    *arguments = CardKey{words[1].text == "down"};
    return true;
}

bool RunKey(Runner& runner, const Command& command, std::string*) {
    if (std::get<CardKey>(command.arguments).down) runner.session().card().PressKey();
    else runner.session().card().ReleaseKey();
    return true;
}

bool ParseType(const CommandWords& words, Arguments* arguments) {
    std::string_view text = words.Rest();
    if (text.empty()) return words.Fail("expected \"type TEXT\"");
    std::u16string check;
    // The decoded text is thrown away; decoding here makes bad UTF-8 a parse error instead of a
    // failure while the script runs. The bytes themselves are what the command keeps.
    if (!DecodeUtf8(text, &check)) return words.Fail("the text is not UTF-8");
    *arguments = TypedText{std::string(text)};
    return true;
}

bool RunType(Runner& runner, const Command& command, std::string*) {
    handheld::Handheld& hh = runner.session().handheld();
    std::u16string text;
    // The result can be ignored because ParseType has already decoded the same bytes successfully.
    DecodeUtf8(std::get<TypedText>(command.arguments).text, &text);
    hh.TypeText(text);
    hh.RunUntilIdle();
    return true;
}

bool ParseKeyboard(const CommandWords& words, Arguments* arguments) {
    if (!words.Count(2)) return false;
    KeyboardKey key{words[1].text, false};
    // The length must exceed 5 so that something is left after the prefix: "Ctrl+Q" becomes key
    // "Q" with control set, while "Ctrl+" alone is looked up as a key name. Other spellings, such
    // as "CTRL+", are not split.
    if (key.key.size() > 5 && (key.key.compare(0, 5, "Ctrl+") == 0 || key.key.compare(0, 5, "ctrl+") == 0)) {
        key.control = true;
        key.key = key.key.substr(5);
    }
    if (FindKey(key.key, key.control) == nullptr) {
        return words.Fail("no key \"" + words[1].text + "\" (see zelvo-emulator --help)");
    }
    *arguments = key;
    return true;
}

// A key of the window's keyboard: in the window the key goes through the
// window's own input (see Runner::SetKeyboard); headless it acts on the
// handheld. The key is held for kKeyPress of handheld time, as a finger
// holds it.
bool RunKeyboard(Runner& runner, const Command& command, std::string* error) {
    const KeyboardKey& key = std::get<KeyboardKey>(command.arguments);
    const KeyBinding* binding = FindKey(key.key, key.control);
    if (binding == nullptr) {
        *error = "no key \"" + key.key + "\"";
        return false;
    }
    constexpr handheld::Micros kKeyPress = handheld::Milliseconds(100);
    // One place chooses between the window's input and the handheld for both press and release. It
    // captures this call's locals by reference and must not outlive the call.
    auto apply = [&](bool down) {
        return runner.keyboard() ? runner.keyboard()(*binding, down, error)
                                 : ApplyKey(runner.session(), *binding, down, error);
    };
    // A key of the handheld for the focused control acts at once, as the
    // recorder of window sessions writes it.
    if (GoesToTheHandheldAtOnce(runner.session(), *binding)) return apply(true);
    // So does a key of the handheld's time: held, it would let time pass.
    if (TimeKey(*binding)) return apply(true);
    // If the press is refused, no time passes and no release is sent.
    if (!apply(true)) return false;
    // Read before the wait, so that a pause already in force is not mistaken for one that began
    // while the key was held.
    const bool paused_before = runner.PausedNow();
    runner.Wait(kKeyPress);
    // Paused while the key was held: it comes up with the rest of the press.
    if (!paused_before && runner.PausedInCommand()) {
        // The release may run after this function has returned, so it cannot reuse apply, which
        // refers to locals of this call. It captures the binding pointer by value and reports into
        // the error string it is given then.
        runner.Defer([&runner, binding](std::string* rest_error) {
            return runner.keyboard() ? runner.keyboard()(*binding, false, rest_error)
                                     : ApplyKey(runner.session(), *binding, false, rest_error);
        });
        return true;
    }
    return apply(false);
}

// ---- A dialog's controls ----------------------------------------------------------

bool ParseControl(const CommandWords& words, Arguments* arguments) {
    std::uint64_t id = 0, line = 0;
    // The id is limited to 16 bits, which is what the low word of WM_COMMAND's WPARAM can carry.
    // With fewer than three words it is not read at all, and the usage message at the end answers.
    if (words.size() >= 3 && !ParseNumber(words[1].text, 0xFFFF, &id)) {
        return words.Fail("\"" + words[1].text + "\" is not a control id");
    }
    if (words.size() == 3 && words[2].text == "click") {
        *arguments = ControlInput{static_cast<int>(id), std::nullopt};
        return true;
    }
    // The limit is the largest 32-bit int, so the cast below loses nothing. An N that is no number
    // ends in the usage message.
    if (words.size() == 4 && words[2].text == "select" && ParseNumber(words[3].text, 0x7FFFFFFF, &line)) {
        *arguments = ControlInput{static_cast<int>(id), static_cast<int>(line)};
        return true;
    }
    return words.Fail("expected \"control ID click\" or \"control ID select N\"");
}

// The way UI automation works a dialog: find the control by its id in the
// foreground window, then post what a tap would have caused.
bool RunControl(Runner& runner, const Command& command, std::string* error) {
    handheld::Handheld& hh = runner.session().handheld();
    // The work is done by a thread of the handheld, so a paused handheld is refused before that
    // thread is made.
    if (runner.PausedNow()) {
        *error = "the handheld is paused: `continue` first";
        return false;
    }
    // Shared with the automation thread: a breakpoint that holds while it
    // runs leaves it to go on after this command has ended.
    struct Automation {
        ControlInput input;
        std::string failure;
    };
    auto automation = std::make_shared<Automation>(Automation{std::get<ControlInput>(command.arguments), {}});
    hh.Run([automation] {
        const ControlInput& input = automation->input;
        const int id = input.id;
        std::string& failure = automation->failure;
        HWND dialog = GetForegroundWindow();
        HWND item = dialog != nullptr ? GetDlgItem(dialog, id) : nullptr;
        if (item == nullptr) {
            failure = "no control " + std::to_string(id) + " in the foreground window";
            return;
        }
        // No line number means `click`. The message is posted, not sent, so this thread does not
        // wait for the dialog to handle it, which could take as long as a message box the click
        // opens.
        if (!input.select_line) {
            PostMessageW(item, BM_CLICK, 0, 0);
            return;
        }
        const int index = *input.select_line;
        LRESULT lines = SendMessageW(item, LB_GETCOUNT, 0, 0);
        // Lines count from 0, so a list of three accepts 0 to 2. A count of LB_ERR, which is -1,
        // is also caught by the first test.
        if (lines <= index || SendMessageW(item, LB_SETCURSEL, static_cast<WPARAM>(index), 0) == LB_ERR) {
            failure = "control " + std::to_string(id) + " has no list line " + std::to_string(index);
            return;
        }
        // LB_SETCURSEL does not notify the parent window, so the notification a tap would have
        // caused is posted by hand; without it the dialog would not learn of the new selection.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(item));
    }, handheld::kNormalPriority, "automation");
    // Run only hands the work over; the failure text is read after the handheld has had its turn.
    hh.RunUntilIdle();
    if (!automation->failure.empty()) *error = automation->failure;
    return automation->failure.empty();
}

// A row holds the command word, its forms separated by '\n', the help text and the two functions.
// `tap` and `pen` share RunPen because PenInput carries the action. `type` alone sets
// TrailingComment::kText, which keeps a `#` as part of its text.
constexpr CommandRow kRows[] = {
    {"insert", "insert", "the card goes in", ParseAlone, RunInsert},
    {"remove", "remove", "the card comes out (its flash image is written to the state folder)", ParseAlone,
     RunRemove},
    {"wait", "wait MS", "MS milliseconds of handheld time pass (up to three decimals: microseconds)", ParseWait,
     RunWait},
    {"tap", "tap [logical] X Y",
     "the pen taps at physical screen pixels; with `logical`, at the viewer's 240 x 320 pixels, scaled to the "
     "profile's screen",
     ParseTap, RunPen},
    {"pen", "pen down [logical] X Y\npen up [logical] X Y", "the pen goes down or comes up, X and Y as for `tap`",
     ParsePen, RunPen},
    {"press", "press LABEL",
     "taps the viewer's panel button of that label, as drawn (the rest of the line: `CH +`, `PAL Sound`, ...); "
     "refused while a dialog or message box is in front of the panel",
     ParsePress, RunPress},
    {"key", "key down\nkey up", "the card's own key goes down or up", ParseKey, RunKey},
    {"type", "type TEXT", "the rest of the line, as typed text (a `#` in it too)", ParseType, RunType,
     TrailingComment::kText},
    {"keyboard", "keyboard KEY",
     "a key of the window's keyboard as `--help` names it, held 100 ms (`Up`, `\"Page Up\"` quoted or SDL's "
     "`PageUp`, `M`, `F3`, `Ctrl+Q`, ...); Backspace, Delete, Home, End and Return, and with a dialog or message "
     "box in front the arrow and page keys and Escape, are the handheld's own keys for the focused control, pressed "
     "at once, unheld",
     ParseKeyboard, RunKeyboard},
    {"control", "control ID click\ncontrol ID select N",
     "presses a control of the foreground dialog, or selects line N (from 0) of its list box and tells the dialog",
     ParseControl, RunControl},
};

}  // namespace

// The rows are constants with static storage, so pointers to them stay valid for the whole run;
// the gathered language relies on that.
std::span<const CommandRow> InputCommands() { return kRows; }

}  // namespace emulator
