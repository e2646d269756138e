// The script language as a table: each command and each condition is one row
// (its word, its grammar, how its words are read, how it runs or what it
// looks at, how it reads in a failure and a query, its help), the way a
// debugger registers each of its commands once. The grammar finds a line's
// row by its first word; the runner runs the row the command holds; the
// manual, the README's tables (emulator/script/help.h) and the list of
// conditions in every error that wants one are made from the rows, and a
// test holds the written copies to them.
//
// What a command or a condition holds is its own type, one alternative of a
// variant per shape of arguments: a `wait` holds a Duration, a `tap` a
// PenInput, an `expect` an Expectation. The rows are grouped by family
// (emulator/script/inputs.h, outputs.h, recording.h, broadcast.h, checks.h,
// and the conditions in reception_conditions.h, window_conditions.h,
// file_conditions.h); emulator/script/language.h gathers them. A new command
// or condition is one row in its family and the function that runs or
// evaluates it.
//
// This header knows the runner only by name: the rows point at functions
// the families define above it.
#ifndef EMULATOR_SCRIPT_TABLE_H
#define EMULATOR_SCRIPT_TABLE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "card/broadcast.h"
#include "emulator/script/words.h"
#include "handheld/time.h"

namespace emulator {

class Runner;
struct CommandRow;
struct ConditionRow;
struct Language;

// ---- What a condition holds -------------------------------------------------------

struct NameOrNone {  // station, window
    std::optional<std::string> name;  // empty: `none`
    bool operator==(const NameOrNone&) const = default;
};
struct Integer {  // tuned, afc, quality, pictures-per-second
    std::int64_t value = 0;
    bool operator==(const Integer&) const = default;
};
struct IntegerOrNone {  // dialog, level
    std::optional<std::int64_t> value;  // empty: `none`
    bool operator==(const IntegerOrNone&) const = default;
};
struct Choice {  // sound, picture, audible, audio, mute, card
    std::string word;  // one of the words the row's grammar lists
    bool operator==(const Choice&) const = default;
};
struct ControlText {  // control ID "TEXT"
    int id = 0;
    std::string text;  // empty in a query
    bool operator==(const ControlText&) const = default;
};
struct ListLine {  // list ID N "TEXT"
    int id = 0;
    int line = 0;  // from 0
    std::string text;  // empty in a query
    bool operator==(const ListLine&) const = default;
};
struct MessageText {
    std::string caption, text;
    bool operator==(const MessageText&) const = default;
};
struct MessageOrNone {  // message "CAPTION" "TEXT" | none
    std::optional<MessageText> message;  // empty: `none`
    bool operator==(const MessageOrNone&) const = default;
};
struct FileDigest {  // file HANDHELD-PATH sha256 HEX
    std::string path;    // the handheld's
    std::string sha256;  // 64 lower-case hex digits; empty in a query
    bool operator==(const FileDigest&) const = default;
};
struct FileCopy {  // file HANDHELD-PATH same HOST-FILE
    std::string path;       // the handheld's
    std::string host_file;  // as written
    bool operator==(const FileCopy&) const = default;
};
struct ScreenRegion {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRegion&) const = default;
};
struct ScreenPicture {  // screen HOST-PNG [[logical] X Y W H] [tolerance N]
    std::string png;
    bool logical = false;  // the region in the viewer's 240 x 320 pixels
    std::optional<ScreenRegion> region;
    int tolerance = 0;  // per channel, 0 to 255
    bool operator==(const ScreenPicture&) const = default;
};

// std::monostate: a query of a condition that names nothing more than its word.
using ConditionValue = std::variant<std::monostate, NameOrNone, Integer, IntegerOrNone, Choice, ControlText,
                                    ListLine, MessageOrNone, FileDigest, FileCopy, ScreenPicture>;

// What `expect`, `wait-until` and `query` look at.
struct Condition {
    const ConditionRow* row = nullptr;
    bool negated = false;  // `not CONDITION`: holds when the condition does not
    ConditionValue value;
    bool operator==(const Condition&) const = default;
};

// ---- What a command holds ---------------------------------------------------------

struct NoArguments {  // insert, remove, quit
    bool operator==(const NoArguments&) const = default;
};
struct Duration {  // wait MS
    handheld::Micros micros = 0;
    bool operator==(const Duration&) const = default;
};
enum class PenAction { kTap, kDown, kUp };
struct PenInput {  // tap, pen down, pen up
    PenAction action = PenAction::kTap;
    int x = 0, y = 0;      // physical screen pixels, or with `logical` the viewer's
    bool logical = false;  // x and y in the viewer's 240 x 320 pixels
    bool operator==(const PenInput&) const = default;
};
struct ButtonPress {  // press LABEL
    std::string label;  // a panel button's, as drawn
    bool operator==(const ButtonPress&) const = default;
};
struct CardKey {  // key down | key up
    bool down = false;
    bool operator==(const CardKey&) const = default;
};
struct TypedText {  // type TEXT
    std::string text;  // UTF-8, the rest of the line
    bool operator==(const TypedText&) const = default;
};
struct KeyboardKey {  // keyboard KEY
    std::string key;       // SDL's name, without Ctrl+
    bool control = false;  // written with Ctrl+
    bool operator==(const KeyboardKey&) const = default;
};
struct ControlInput {  // control ID click | control ID select N
    int id = 0;
    std::optional<int> select_line;  // empty: click
    bool operator==(const ControlInput&) const = default;
};
struct HostPath {  // screenshot, dump-flash, vcd, files
    std::string path;  // a host path as written
    bool operator==(const HostPath&) const = default;
};
struct TraceKinds {
    bool ioctl = false;
    bool i2c = false;
    bool control = false;
    bool calls = false;
    bool reception = false;
    bool operator==(const TraceKinds&) const = default;
};
struct TraceRequest {  // trace FILE [KIND ...]
    std::string path;
    TraceKinds kinds;
    bool operator==(const TraceRequest&) const = default;
};
struct RecordRequest {  // record FILE | record stop
    std::optional<std::string> path;  // empty: `record stop`
    bool operator==(const RecordRequest&) const = default;
};
// A change of the broadcast while the handheld runs.
struct StationChange {
    enum class Action { kAdd, kRemove, kSet };
    Action action = Action::kAdd;
    card::Station station;                   // add: the line's station
    const card::Channel* channel = nullptr;  // remove and set; add: the line's channel
    std::optional<int> level_dbuv;           // set
    std::optional<std::int64_t> offset_khz;  // set
    std::optional<card::Station> picture;    // set: a station holding only the new picture
};
// A fault set on purpose, or all cleared (emulator/script/faults.h).
struct FaultOrder {
    enum class Kind {
        kClear,
        kI2cNak,            // address, count
        kI2cHold,           // name: "sda" or "scl"
        kFlashStayErased,   // address
        kFlashProgramWrong, // address, value
        kFlashHangAfter,    // after: operations
        kRegisterStuck,     // address: the offset; value
        kFramesStop,        // count
        kRemoveAfterCycles, // after: cycles
        kCall,              // name: the function; value: the error; count; after: calls that pass first
    };
    Kind kind = Kind::kClear;
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    int count = -1;  // negative: for good
    std::uint64_t after = 0;
    bool operator==(const FaultOrder&) const = default;
};
struct Expectation {  // expect CONDITION
    Condition condition;
    bool operator==(const Expectation&) const = default;
};
struct Await {  // wait-until CONDITION MS
    Condition condition;
    std::uint64_t limit_ms = 0;
    bool operator==(const Await&) const = default;
};
struct Question {  // query NAME
    Condition condition;
    bool operator==(const Question&) const = default;
};

// Where the handheld is to stop (emulator/script/breakpoints.h).
struct BreakRequest {  // break ioctl|i2c|register|message|time|CONDITION ...
    enum class Kind { kIoControl, kI2c, kRegister, kMessage, kTime, kCondition };
    enum class Direction { kEither, kRead, kWrite };
    Kind kind = Kind::kIoControl;
    std::uint32_t number = 0;  // the control code, the I2C address byte (its read bit clear), the register offset
    Direction direction = Direction::kEither;
    std::optional<std::uint16_t> value;  // a register's value, read or written
    handheld::Micros time = 0;           // kTime: the handheld time
    std::vector<Condition> condition;    // kCondition: the one condition
    bool operator==(const BreakRequest&) const = default;
};
struct BreakNumber {  // unbreak N
    int number = 0;
    bool operator==(const BreakNumber&) const = default;
};
using Arguments = std::variant<NoArguments, Duration, PenInput, ButtonPress, CardKey, TypedText, KeyboardKey,
                               ControlInput, HostPath, TraceRequest, RecordRequest, StationChange, Expectation,
                               Await, Question, FaultOrder, BreakRequest, BreakNumber>;

struct Command {
    int line = 0;
    const CommandRow* row = nullptr;
    Arguments arguments;
    std::string text;  // the line as read, without a comment the row does not take
};

// An `expect` or a `wait-until`: a failure of it is a failed check.
bool IsCheck(const Command& command);
// The condition a `query` asks about; null for every other command.
const Condition* QueryOf(const Command& command);

// ---- Reading a row's words --------------------------------------------------------

// A command's line as its row reads it.
struct CommandWords {
    const CommandRow& row;
    std::string_view line;        // from the command's word on
    std::span<const Word> words;  // words[0] is the command's word
    const Language& language;     // the conditions, for the checks
    std::string* error;

    std::size_t size() const { return words.size(); }
    const Word& operator[](std::size_t index) const { return words[index]; }
    // Sets the error; false.
    bool Fail(std::string message) const;
    // Exactly `count` words, or "expected "USAGE"" (the row's grammar when
    // it has one form).
    bool Count(std::size_t count, std::string_view usage) const;
    bool Count(std::size_t count) const;
    // The rest of the line after the command's word and one blank, without
    // a carriage return at its end.
    std::string_view Rest() const;
};

// The words after a condition's word as its row reads them.
struct ConditionWords {
    const ConditionRow& row;
    std::span<const Word> values;  // after the condition's word
    bool with_value;               // false: as `query` names it
    std::string* error;

    std::size_t size() const { return values.size(); }
    const Word& operator[](std::size_t index) const { return values[index]; }
    // "expected "GRAMMAR"" (in a query "expected "query GRAMMAR""); false.
    bool Usage() const;
    // Sets the error; false.
    bool Fail(std::string message) const;
    // values[index] as an unquoted number up to `limit`.
    bool Number(std::size_t index, std::uint64_t limit, std::int64_t* value) const;
    // The words the row's grammar offers after its word ("on|off": on, off).
    std::vector<std::string_view> Choices() const;
};

// ---- The rows ----------------------------------------------------------------------

// Whether a `#` word ends a command's line: a comment after the command
// (`wait 100  # settle`), or, for a command that takes the rest of its line
// as text (`type`), a part of the text, as a person types it.
enum class TrailingComment { kComment, kText };

struct CommandRow {
    std::string_view word;     // the line's first word
    std::string_view grammar;  // its forms, one a line ("pen down [logical] X Y\npen up [logical] X Y")
    std::string_view help;     // what it does, for the manual and the README
    // Reads the line into the command's arguments; false with the error.
    bool (*parse)(const CommandWords& words, Arguments* arguments);
    // Runs the command; false with the reason in `error`.
    bool (*run)(Runner& runner, const Command& command, std::string* error);
    TrailingComment trailing_comment = TrailingComment::kComment;
};

// What a condition sees, as a script writes it, and whether it holds (before
// a `not`).
struct Reading {
    std::string value;
    bool holds = false;
};

struct ConditionRow {
    std::string_view word;     // the condition's first word
    std::string_view grammar;  // "tuned KHZ"; the forms of a usage error, and the words of a choice
    std::string_view help;     // what it looks at, for the manual and the README
    // Reads the words after the condition's word; false with the error.
    bool (*parse)(const ConditionWords& words, ConditionValue* value);
    // What the handheld shows now, and whether the value written holds (a
    // query's condition may hold no value: std::monostate); false with
    // `error` when it cannot be looked at (a file path outside the
    // handheld's, a picture that cannot be read).
    bool (*evaluate)(Runner& runner, const Condition& condition, Reading* reading, std::string* error);
    // The value as written after the word: "431250", "\"ZELVO ONE\"", "none".
    std::string (*describe)(const Condition& condition);
    // What `query` names after the word ("1002" of `control 1002`); null: nothing.
    std::string (*query)(const Condition& condition) = nullptr;
    // The form `query` takes ("control ID"), for its usage error; empty: the
    // word alone.
    std::string_view query_grammar = {};
    // Whether `query` takes it (the screen is checked against a picture,
    // never queried).
    bool queried = true;
};

// The whole language, in the order of the manual.
struct Language {
    std::vector<const CommandRow*> commands;
    std::vector<const ConditionRow*> conditions;

    const CommandRow* FindCommand(std::string_view word) const;
    const ConditionRow* FindCondition(std::string_view word) const;
    // "station, tuned, ...": every condition's word, for the errors that name
    // them (in a query, `with_value` false, only the ones a query takes);
    // with `with_not` led by "not", where one may stand first.
    std::string ConditionList(bool with_value, bool with_not) const;
    // "insert, remove, wait, ...": every command's word once (rows such as
    // `pen down` and `pen up` share theirs), for an unknown command's error.
    std::string CommandList() const;
};

// The condition as a script writes it ("tuned 431250", "not mute on"), and
// without its `not`.
std::string Describe(const Condition& condition);
std::string DescribeValue(const Condition& condition);
// What `query` names of it ("tuned", "control 1002").
std::string QueryName(const Condition& condition);

}  // namespace emulator

#endif
