/*
 * Parses, describes and tests the script conditions on the foreground window and its controls, the
 * last message box, the viewer, the clock and its speed. A row of kRows binds each keyword to its
 * functions: the parser stores a typed value in the condition and the evaluator takes that same
 * type back out, so the two must agree. An evaluator writes the present state as text to
 * reading->value and the match to reading->holds. It returns true even when the window or control
 * is absent, since a mismatch is a reading and not an error.
 */
#include "emulator/script/window_conditions.h"

#include "emulator/observation.h"
#include "emulator/script/condition_shapes.h"
#include "emulator/script/runner.h"
#include "emulator/script/trace.h"
#include "emulator/time_controls.h"
#include "emulator/utf8.h"

namespace emulator {

namespace {

// A window without a title is named by its class, which the check accepts
// as well.
bool EvaluateWindow(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    const handheld::ForegroundView foreground = Observe(runner.session()).foreground;
    const NameOrNone* expected = std::get_if<NameOrNone>(&condition.value);
    std::string title = EncodeUtf8(foreground.title), class_name = EncodeUtf8(foreground.class_name);
    // A titled window reads as its title even when the condition names its class: with title "A"
    // and class "B" the reading is "A", yet both `window "A"` and `window "B"` hold.
    reading->value = !foreground.present ? "none" : Quoted(title.empty() ? class_name : title);
    // An expected value without a name stands for `none`, which holds only while no window is in
    // the foreground.
    reading->holds = expected != nullptr && (expected->name ? foreground.present && (title == *expected->name ||
                                                                                     class_name == *expected->name)
                                                            : !foreground.present);
    return true;
}

bool EvaluateDialog(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    const auto dialog = Observe(runner.session()).foreground.dialog;
    const IntegerOrNone* expected = std::get_if<IntegerOrNone>(&condition.value);
    // Id 0 stands for no dialog, so it reads as none and is what `dialog none` compares with.
    reading->value = dialog == 0 ? "none" : std::to_string(dialog);
    reading->holds = expected != nullptr && (expected->value ? dialog == *expected->value : dialog == 0);
    return true;
}

// control ID "TEXT"; in a query, control ID.
bool ParseControl(const ConditionWords& words, ConditionValue* value) {
    ControlText control;
    std::int64_t id = 0;
    // The count is checked before a word is read: two words for `control 5 "OK"`, one for the
    // query `control 5`. The id is at most 65535, so the cast to int keeps its value.
    if (words.size() != (words.with_value ? 2u : 1u) || !words.Number(0, 0xFFFF, &id)) return words.Usage();
    control.id = static_cast<int>(id);
    if (words.with_value) control.text = words[1].text;
    *value = control;
    return true;
}

std::string DescribeControl(const Condition& condition) {
    const ControlText& control = std::get<ControlText>(condition.value);
    return std::to_string(control.id) + " " + Quoted(control.text);
}

std::string QueryControl(const Condition& condition) {
    return std::to_string(std::get<ControlText>(condition.value).id);
}

bool EvaluateControl(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    // ParseControl stores a ControlText for the query form too, so this can use std::get, which
    // throws on another type, where other evaluators test for null.
    const ControlText& control = std::get<ControlText>(condition.value);
    std::u16string text;
    bool found = runner.session().handheld().ControlText(control.id, &text);
    reading->value = found ? Quoted(EncodeUtf8(text)) : "no control " + std::to_string(control.id);
    // The control must exist as well: `control 5 ""` asks for a control with empty text and does
    // not hold when there is no control 5.
    reading->holds = found && EncodeUtf8(text) == control.text;
    return true;
}

// list ID N "TEXT"; in a query, list ID N.
bool ParseList(const ConditionWords& words, ConditionValue* value) {
    ListLine list;
    std::int64_t id = 0, line = 0;
    // Words 0 and 1 are the id and the line; the query form ends there. The line's limit is the
    // largest 32-bit int, so the casts below lose nothing. Whether the list has such a line is
    // found out only at evaluation.
    if (words.size() != (words.with_value ? 3u : 2u) || !words.Number(0, 0xFFFF, &id) ||
        !words.Number(1, 0x7FFFFFFF, &line)) {
        return words.Usage();
    }
    list.id = static_cast<int>(id);
    list.line = static_cast<int>(line);
    if (words.with_value) list.text = words[2].text;
    *value = list;
    return true;
}

std::string QueryList(const Condition& condition) {
    const ListLine& list = std::get<ListLine>(condition.value);
    return std::to_string(list.id) + " " + std::to_string(list.line);
}

std::string DescribeList(const Condition& condition) {
    return QueryList(condition) + " " + Quoted(std::get<ListLine>(condition.value).text);
}

bool EvaluateList(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    const ListLine& list = std::get<ListLine>(condition.value);
    std::u16string text;
    bool found = runner.session().handheld().ListLine(list.id, list.line, &text);
    // The reading names both the line and the list, because a false result does not tell which of
    // them was missing.
    reading->value = found ? Quoted(EncodeUtf8(text))
                           : "no line " + std::to_string(list.line) + " in a list " + std::to_string(list.id);
    reading->holds = found && EncodeUtf8(text) == list.text;
    return true;
}

bool ParseMessage(const ConditionWords& words, ConditionValue* value) {
    // AsQuery settles the query form and leaves its verdict in ok; other words go on to the checks
    // below.
    if (bool ok = false; AsQuery(words, value, &ok)) return ok;
    MessageOrNone message;
    // Only a bare `none` asks for no message box, kept as an empty optional. A single quoted
    // "none" falls through to the count below and is refused.
    if (words.size() == 1 && words[0].Is("none")) {
        *value = message;
        return true;
    }
    if (words.size() != 2) return words.Usage();
    message.message = MessageText{words[0].text, words[1].text};
    *value = message;
    return true;
}

std::string DescribeMessage(const Condition& condition) {
    const MessageOrNone& message = std::get<MessageOrNone>(condition.value);
    return message.message ? Quoted(message.message->caption) + " " + Quoted(message.message->text) : "none";
}

bool EvaluateMessage(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    Observation seen = Observe(runner.session());
    const MessageOrNone* expected = std::get_if<MessageOrNone>(&condition.value);
    reading->value = seen.message_shown ? Quoted(seen.message_caption) + " " + Quoted(seen.message_text) : "none";
    // Without an expected message the value has been read and holds stays as it came in.
    if (expected == nullptr) return true;
    const std::optional<MessageText>& message = expected->message;
    reading->holds = message ? seen.message_shown && seen.message_caption == message->caption &&
                                   seen.message_text == message->text
                             : !seen.message_shown;
    return true;
}

bool EvaluateViewer(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    const Choice* expected = std::get_if<Choice>(&condition.value);
    reading->value = Observe(runner.session()).viewer;
    // The match is textual, so a word from the row's usage can hold only if Observe spells the
    // state the same way.
    reading->holds = expected != nullptr && reading->value == expected->word;
    return true;
}

// time MS: milliseconds with up to three decimals, held in microseconds.
bool ParseTime(const ConditionWords& words, ConditionValue* value) {
    if (bool ok = false; AsQuery(words, value, &ok)) return ok;
    std::uint64_t micros = 0;
    // The limit is 365 days, 31,536,000,000 ms; in microseconds that is about 3.2e13, well inside
    // the signed 64 bits it is stored in.
    if (words.size() != 1 || words[0].quoted || !ParseMilliseconds(words[0].text, kLongestWaitMs * 365, &micros)) {
        return words.Usage();
    }
    *value = Integer{static_cast<std::int64_t>(micros)};
    return true;
}

std::string DescribeTime(const Condition& condition) {
    return Milliseconds(static_cast<handheld::Micros>(std::get<Integer>(condition.value).value));
}

// Holds from the time on, so that `wait-until time MS` ends there.
bool EvaluateTime(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    const handheld::Micros now = runner.session().handheld().Now();
    reading->value = Milliseconds(now);
    const Integer* expected = std::get_if<Integer>(&condition.value);
    // For `time 16.5` the value is 16500: a clock at 16499 does not hold, one at 16500 or later
    // does. A test for equality could miss the moment when the clock steps over it.
    reading->holds = expected != nullptr && now >= static_cast<handheld::Micros>(expected->value);
    return true;
}

bool EvaluateSpeed(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    const Choice* expected = std::get_if<Choice>(&condition.value);
    reading->value = ClockSpeed(runner.session());
    reading->holds = expected != nullptr && reading->value == expected->word;
    return true;
}

// The fields go by position: keyword, usage, help, parser, evaluator, describer. Only control and
// list add a query describer and a query usage, because their queries still need an id or a line
// to say what to read.
constexpr ConditionRow kRows[] = {
    {"window", "window \"TITLE\"|none", "the foreground window's title or class", ParseNameOrNone, EvaluateWindow,
     DescribeNameOrNone},
    {"dialog", "dialog ID|none", "the resource id of the template the foreground dialog came from",
     ParseIntegerOrNone<0xFFFF>, EvaluateDialog, DescribeIntegerOrNone},
    {"control", "control ID \"TEXT\"", "the text of a control of the foreground window", ParseControl,
     EvaluateControl, DescribeControl, QueryControl, "control ID"},
    {"list", "list ID N \"TEXT\"", "line N (from 0) of a list box of the foreground window", ParseList, EvaluateList,
     DescribeList, QueryList, "list ID N"},
    {"message", "message \"CAPTION\" \"TEXT\"|none", "the last message box", ParseMessage, EvaluateMessage,
     DescribeMessage},
    {"viewer", "viewer settled|searching|busy|none",
     "whether the viewer has handled its input: `settled` once it waits for a message with none queued and no "
     "search runs (every input before it has been handled and drawn), `searching` while a search steps "
     "through the band, `busy` while it handles a message or waits for the driver, `none` without its window",
     ParseSwitch, EvaluateViewer, DescribeChoice},
    {"time", "time MS",
     "the handheld's time since its start, in milliseconds (to the microsecond); holds from MS on", ParseTime,
     EvaluateTime, DescribeTime},
    {"speed", "speed paused|virtual|1/4|1/2|1|2|4|8",
     "how fast the handheld's clock runs against the host's: `paused` while the window's pause or a breakpoint "
     "holds it, `virtual` with the virtual clock (as fast as the host allows), else the real-time clock's speed "
     "(the window's Ctrl+Minus and Ctrl+Plus)",
     ParseWordOf, EvaluateSpeed, DescribeChoice},
};

}  // namespace

// The span points into kRows, which has static storage, so it stays valid for the whole run.
std::span<const ConditionRow> WindowConditions() { return kRows; }

}  // namespace emulator
