// The scenario script parser's fuzz target: any bytes parse to commands or to
// one error with a line number inside the text and no commands; every command
// parsed has its line, in order, and the fields its kind needs; a check
// written back as the reader describes it parses to the same check; and the
// same text parses the same way again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "emulator/script.h"

namespace {

// A broken promise aborts the process, since the target's return value carries no verdict. Unlike
// assert, it stays active when NDEBUG is defined. The do/while wrapper makes it one statement, so
// it can follow an if without braces, as several checks below do.
#define CHECK(condition)                                                                            \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "script_fuzz: %s failed at line %d\n", #condition, __LINE__);      \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)

// 86,400,000 ms. Multiplied by 1000 for microseconds it becomes 86,400,000,000, which no longer
// fits 32 bits, hence the 64-bit type.
constexpr std::uint64_t kDayMilliseconds = 24ull * 60 * 60 * 1000;

}  // namespace

// Parses the text, checks whichever outcome came back, then parses it again to compare. The view
// carries its own length, so the bytes need no terminator and size may be zero.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    emulator::ScriptParse parse = emulator::ParseScript(text);
    // Counting starts at one: an empty text has one line and "a\n" has two, so an error placed
    // after the last line break is still in range.
    int lines = 1;
    for (char c : text) lines += c == '\n';
    // There is no early return here: a refused text has no commands, so the loop below does
    // nothing and the repeat parse at the end still compares the error.
    if (!parse.ok()) {
        CHECK(parse.error_line >= 1 && parse.error_line <= lines);
        CHECK(!parse.error.empty());
        CHECK(parse.commands.empty());
    }
    int previous = 0;
    for (const emulator::Command& command : parse.commands) {
        CHECK(command.line > previous && command.line <= lines);
        previous = command.line;
        CHECK(command.row != nullptr);
        const emulator::Arguments& arguments = command.arguments;
        // get_if gives null for the kinds not held, so each check below applies to its own kind
        // alone. The limit is inclusive: a wait of exactly one day passes.
        if (const auto* wait = std::get_if<emulator::Duration>(&arguments)) {
            CHECK(wait->micros <= kDayMilliseconds * 1000);
        }
        if (const auto* text = std::get_if<emulator::TypedText>(&arguments)) CHECK(!text->text.empty());
        if (const auto* path = std::get_if<emulator::HostPath>(&arguments)) CHECK(!path->path.empty());
        if (const auto* trace = std::get_if<emulator::TraceRequest>(&arguments)) CHECK(!trace->path.empty());
        if (const auto* press = std::get_if<emulator::ButtonPress>(&arguments)) CHECK(!press->label.empty());
        if (const auto* control = std::get_if<emulator::ControlInput>(&arguments)) {
            CHECK(control->id >= 0 && control->id <= 0xFFFF);
        }
        if (const auto* change = std::get_if<emulator::StationChange>(&arguments)) {
            // Every change names a channel of the plan; an added station
            // lies on it with a level the line-up allows.
            CHECK(change->channel != nullptr);
            if (change->action == emulator::StationChange::Action::kAdd) {
                // Compares pointers, so the station must refer to the very plan entry the change
                // names, not to an equal copy of it.
                CHECK(change->station.channel == change->channel && !change->station.name.empty());
                // Either direction counts, both ends included: a channel at 500000 kHz takes
                // carriers from 496000 to 504000.
                CHECK(std::llabs(change->station.carrier_khz - change->channel->carrier_khz) <= 4000);
                CHECK(change->station.level_dbuv >= 0 && change->station.level_dbuv <= 120);
            }
            if (change->action == emulator::StationChange::Action::kSet) {
                // A set has to change something, so at least one of the two optionals is present.
                // An absent one passes the range checks that follow.
                CHECK(change->level_dbuv.has_value() || change->offset_khz.has_value());
                CHECK(!change->level_dbuv || (*change->level_dbuv >= 0 && *change->level_dbuv <= 120));
                CHECK(!change->offset_khz || std::llabs(*change->offset_khz) <= 4000);
            }
        }
        // From here on only expectations matter: they alone are written back and read again.
        const auto* expectation = std::get_if<emulator::Expectation>(&arguments);
        if (expectation == nullptr) continue;
        // Paths are written unquoted; a text holding a quote cannot be quoted.
        const emulator::Condition& condition = expectation->condition;
        const emulator::ConditionValue& value = condition.value;
        if (std::holds_alternative<emulator::FileDigest>(value) || std::holds_alternative<emulator::FileCopy>(value) ||
            std::holds_alternative<emulator::ScreenPicture>(value)) {
            continue;
        }
        std::string described = emulator::Describe(condition);
        bool quote_inside = false;
        std::visit(
            [&](const auto& held) {
                using Shape = std::decay_t<decltype(held)>;
                // The visitor is compiled once per alternative, and if constexpr drops the
                // branches whose fields that type lacks. The decayed type is needed because the
                // comparison would fail on a const type. A shape with no branch leaves
                // quote_inside false and goes through the round trip.
                if constexpr (std::is_same_v<Shape, emulator::NameOrNone>) {
                    quote_inside = held.name && held.name->find('"') != std::string::npos;
                } else if constexpr (std::is_same_v<Shape, emulator::ControlText> ||
                                     std::is_same_v<Shape, emulator::ListLine>) {
                    quote_inside = held.text.find('"') != std::string::npos;
                } else if constexpr (std::is_same_v<Shape, emulator::MessageOrNone>) {
                    quote_inside = held.message && (held.message->caption.find('"') != std::string::npos ||
                                                    held.message->text.find('"') != std::string::npos);
                }
            },
            value);
        if (quote_inside) continue;
        // The prefix turns the description into a complete script, which must give exactly one
        // command. The comparison is between descriptions, so the condition read back has to
        // produce the same wording.
        emulator::ScriptParse written = emulator::ParseScript("expect " + described);
        CHECK(written.ok() && written.commands.size() == 1);
        CHECK(emulator::Describe(std::get<emulator::Expectation>(written.commands[0].arguments).condition) ==
              described);
    }
    // Parsing the same text twice in one process shows up state kept from the first call. The
    // error, its line and the number of commands are compared, not the commands' contents.
    emulator::ScriptParse again = emulator::ParseScript(text);
    CHECK(again.error_line == parse.error_line && again.error == parse.error);
    CHECK(again.commands.size() == parse.commands.size());
    return 0;
}
