/*
 * Implements the `fault` command, which makes the card or the platform fail on purpose, and the
 * `faults` condition, which reports what is still set. ParseFault picks a reader by the second
 * word and fills one FaultOrder; RunFault passes that order to the card, its flash, the session or
 * the handheld, which keep the faults themselves. Nothing is stored here, so FaultsSet asks the
 * card and the handheld for the listing. The error table serves both ways: ErrorByName reads a
 * name from a line, ErrorText finds one for the listing.
 */
#include "emulator/script/faults.h"

#include <cardserv.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "card/registers.h"
#include "emulator/script/condition_shapes.h"
#include "emulator/script/runner.h"

namespace emulator {

namespace {

// The errors a `fault call` may name: the platform's own and Card Services'
// status codes, by the names of the handheld's headers.
struct ErrorEntry {
    std::string_view name;
    std::uint32_t value;
};
// `#name` takes the word as written, before the header's macro is replaced, so one word gives both
// the text and the value. The cast brings the headers' constants to the table's type.
#define ENTRY(name) {#name, static_cast<std::uint32_t>(name)}
// The order shows: ErrorNames lists the entries as they stand, and ErrorText answers with the
// first one that fits.
constexpr ErrorEntry kErrors[] = {
    ENTRY(ERROR_FILE_NOT_FOUND),      ENTRY(ERROR_PATH_NOT_FOUND),      ENTRY(ERROR_ACCESS_DENIED),
    ENTRY(ERROR_INVALID_HANDLE),      ENTRY(ERROR_NOT_ENOUGH_MEMORY),   ENTRY(ERROR_OUTOFMEMORY),
    ENTRY(ERROR_GEN_FAILURE),         ENTRY(ERROR_SHARING_VIOLATION),   ENTRY(ERROR_HANDLE_EOF),
    ENTRY(ERROR_NOT_SUPPORTED),       ENTRY(ERROR_FILE_EXISTS),         ENTRY(ERROR_INVALID_PARAMETER),
    ENTRY(ERROR_DISK_FULL),           ENTRY(ERROR_INSUFFICIENT_BUFFER), ENTRY(ERROR_INVALID_NAME),
    ENTRY(ERROR_MOD_NOT_FOUND),       ENTRY(ERROR_PROC_NOT_FOUND),      ENTRY(ERROR_ALREADY_EXISTS),
    ENTRY(ERROR_BAD_EXE_FORMAT),      ENTRY(ERROR_MORE_DATA),           ENTRY(ERROR_DLL_INIT_FAILED),
    ENTRY(ERROR_INVALID_WINDOW_HANDLE), ENTRY(ERROR_CLASS_ALREADY_EXISTS), ENTRY(ERROR_DEVICE_NOT_AVAILABLE),
    ENTRY(CERR_BAD_HANDLE),           ENTRY(CERR_BAD_SOCKET),           ENTRY(CERR_BAD_ARGS),
    ENTRY(CERR_NO_CARD),              ENTRY(CERR_IN_USE),               ENTRY(CERR_OUT_OF_RESOURCE),
};
#undef ENTRY

// Counts up to this limit fit an int (at most 2147483647), which the casts in OptionalCount,
// ParseCall and RunFault rely on.
constexpr std::uint64_t kLargestCount = 1000000000;

// ---- Reading the line --------------------------------------------------------------

constexpr const char* kUsage =
    "expected \"fault i2c nak ADDRESS [COUNT]\", \"fault i2c hold sda|scl\", \"fault flash stay-erased "
    "ADDRESS\", \"fault flash program-wrong ADDRESS VALUE\", \"fault flash hang-after N\", \"fault register "
    "NAME|OFFSET stuck VALUE\", \"fault frames stop [COUNT]\", \"fault remove after-cycles N\", \"fault call NAME "
    "ERROR [COUNT] [after K]\" or \"fault clear\"";

// Reads the word at `index` as a number up to `limit`. A missing word fails in the same way as a
// bad one, so callers need no length check first; the message then leaves out its "not ..." part.
bool Number(const CommandWords& words, std::size_t index, std::uint64_t limit, const char* what,
            std::uint64_t* value) {
    if (index >= words.size() || words[index].quoted || !ParseNumber(words[index].text, limit, value)) {
        return words.Fail(std::string("expected ") + what + " (a number up to " + std::to_string(limit) +
                          ", decimal or 0x hexadecimal)" +
                          (index < words.size() ? ", not \"" + words[index].text + "\"" : ""));
    }
    return true;
}

// An optional COUNT at `index`, the line's last word: absent, for good.
bool OptionalCount(const CommandWords& words, std::size_t index, std::string_view usage, int* count) {
    // `*count` then keeps the value it had in the FaultOrder.
    if (index >= words.size()) return true;
    std::uint64_t value = 0;
    if (!Number(words, index, kLargestCount, "COUNT", &value)) return false;
    if (value == 0) return words.Fail("COUNT must be 1 or more (leave it out: for good)");
    *count = static_cast<int>(value);
    // With COUNT at `index` the line must have index + 1 words; one more after it is refused.
    return words.Count(index + 1, usage);
}

// Decimal digits, or 0x and hexadecimal digits: a number, whatever its size.
bool LooksLikeNumber(const std::string& text) {
    // A bare "0x" has no digit after it, so it is tested as decimal and its x fails. ParseCall
    // uses this on a word ErrorByName has refused, to tell a number that is too large, such as
    // 4294967296, from a misspelt name.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string_view digits = std::string_view(text).substr(hex ? 2 : 0);
    return !digits.empty() && digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                  std::string_view::npos;
}

bool ParseRegister(const std::string& text, std::uint32_t* offset) {
    // The sixteen registers sit at the even offsets 0 to 30, and names are tried before numbers.
    // An offset called UNUSED cannot be given by that name but can still be given by its number.
    for (std::uint32_t at = 0; at < 32; at += 2) {
        if (text == card::RegisterName(at) && text != "UNUSED") {
            *offset = at;
            return true;
        }
    }
    std::uint64_t value = 0;
    // An odd offset names no register: 6 passes, 7 does not.
    if (!ParseNumber(text, 30, &value) || value % 2 != 0) return false;
    *offset = static_cast<std::uint32_t>(value);
    return true;
}

// For ParseFault's error message; leaves out the offsets that ParseRegister will not take by name.
std::string RegisterNames() {
    std::string names;
    for (std::uint32_t at = 0; at < 32; at += 2) {
        std::string name = card::RegisterName(at);
        if (name != "UNUSED") names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

std::string FailableList() {
    std::string names;
    for (const std::string& name : handheld::Handheld::FailableFunctionNames()) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

bool ParseI2c(const CommandWords& words, FaultOrder* order) {
    if (words.size() >= 3 && words[2].Is("nak")) {
        std::uint64_t address = 0;
        if (!Number(words, 3, 0xFF, "ADDRESS, the address byte as the trace writes it", &address)) return false;
        order->kind = FaultOrder::Kind::kI2cNak;
        // Bit 0 is the direction, so 0xC2 and 0xC3 from a trace both name the device at 0xC2.
        order->address = static_cast<std::uint32_t>(address) & 0xFE;
        return OptionalCount(words, 4, "fault i2c nak ADDRESS [COUNT]", &order->count);
    }
    if (words.size() == 4 && words[2].Is("hold") && (words[3].Is("sda") || words[3].Is("scl"))) {
        order->kind = FaultOrder::Kind::kI2cHold;
        // RunFault tells the two lines apart by this word and treats whatever is not "sda" as the
        // clock, so no other word may get past the test above.
        order->name = words[3].text;
        return true;
    }
    return words.Fail("expected \"fault i2c nak ADDRESS [COUNT]\" or \"fault i2c hold sda|scl\"");
}

bool ParseFlash(const CommandWords& words, FaultOrder* order) {
    std::uint64_t number = 0;
    if (words.size() >= 3 && words[2].Is("stay-erased")) {
        // Count runs first and, through the ||, stops at a line of the wrong length before the
        // number is read.
        if (!words.Count(4, "fault flash stay-erased ADDRESS") || !Number(words, 3, 0xFFFF, "ADDRESS", &number)) {
            return false;
        }
        order->kind = FaultOrder::Kind::kFlashStayErased;
        order->address = static_cast<std::uint32_t>(number);
        return true;
    }
    if (words.size() >= 3 && words[2].Is("program-wrong")) {
        if (!words.Count(5, "fault flash program-wrong ADDRESS VALUE") ||
            !Number(words, 3, 0xFFFF, "ADDRESS", &number)) {
            return false;
        }
        // Stored before VALUE is read, because `number` serves for both.
        order->address = static_cast<std::uint32_t>(number);
        if (!Number(words, 4, 0xFFFF, "VALUE", &number)) return false;
        order->kind = FaultOrder::Kind::kFlashProgramWrong;
        order->value = static_cast<std::uint32_t>(number);
        return true;
    }
    if (words.size() >= 3 && words[2].Is("hang-after")) {
        // N may be 0, unlike a COUNT.
        if (!words.Count(4, "fault flash hang-after N") || !Number(words, 3, kLargestCount, "N", &number)) {
            return false;
        }
        order->kind = FaultOrder::Kind::kFlashHangAfter;
        order->after = number;
        return true;
    }
    return words.Fail(
        "expected \"fault flash stay-erased ADDRESS\", \"fault flash program-wrong ADDRESS VALUE\" or \"fault flash "
        "hang-after N\"");
}

bool ParseCall(const CommandWords& words, FaultOrder* order) {
    if (words.size() < 4) return words.Fail("expected \"fault call NAME ERROR [COUNT] [after K]\"");
    const std::vector<std::string> failable = handheld::Handheld::FailableFunctionNames();
    // binary_search needs the handheld's names in ascending order; unsorted, it could miss one
    // that is there.
    if (!std::binary_search(failable.begin(), failable.end(), words[2].text)) {
        return words.Fail("\"" + words[2].text + "\" is no platform call that can fail; those that can (README's \"Faults "
                          "on purpose\"): " + FailableList());
    }
    std::optional<std::uint32_t> error = ErrorByName(words[3].text);
    if (!error) {
        // ErrorByName takes numbers up to 32 bits, so digits it refused are too large and get a
        // message of their own. A 0 does come through it and is stopped further down.
        if (LooksLikeNumber(words[3].text)) {
            return words.Fail("ERROR " + words[3].text + " is too large: an error is a number 1 to 4294967295 "
                              "(0xFFFFFFFF), 32 bits");
        }
        return words.Fail("\"" + words[3].text + "\" is no error: a number, or one of " + ErrorNames());
    }
    if (*error == 0) return words.Fail("ERROR 0 is success, no error to fail with: a number 1 to 4294967295, or a name such as "
                                         "ERROR_OUTOFMEMORY");
    order->kind = FaultOrder::Kind::kCall;
    order->name = words[2].text;
    order->value = *error;
    // `at` walks over the optional parts. In `fault call NAME 5 2 after 3` it starts at 4, where 2
    // is the COUNT, moves to 5 for `after` with K at 6, and ends at 7, the line's length. Without
    // a COUNT, word 4 is `after` and the first step is skipped.
    std::size_t at = 4;
    if (at < words.size() && !words[at].Is("after")) {
        std::uint64_t count = 0;
        if (!Number(words, at, kLargestCount, "COUNT", &count)) return false;
        if (count == 0) return words.Fail("COUNT must be 1 or more (leave it out: every call)");
        order->count = static_cast<int>(count);
        ++at;
    }
    if (at < words.size()) {
        if (!words[at].Is("after")) return words.Fail("expected \"fault call NAME ERROR [COUNT] [after K]\"");
        // K may be 0, which lets no call pass first. If the word is missing, Number says what was
        // expected.
        if (!Number(words, at + 1, kLargestCount, "K, the calls that pass first", &order->after)) return false;
        at += 2;
    }
    return words.Count(at, "fault call NAME ERROR [COUNT] [after K]");
}

bool ParseFault(const CommandWords& words, Arguments* arguments) {
    // Filled step by step and moved into `arguments` only at the end, so a line refused halfway
    // leaves them untouched.
    FaultOrder order;
    if (words.size() < 2) return words.Fail(kUsage);
    const Word& what = words[1];
    bool ok = false;
    if (what.Is("clear")) {
        order.kind = FaultOrder::Kind::kClear;
        ok = words.Count(2, "fault clear");
    } else if (what.Is("i2c")) {
        ok = ParseI2c(words, &order);
    } else if (what.Is("flash")) {
        ok = ParseFlash(words, &order);
    } else if (what.Is("register")) {
        std::uint64_t value = 0;
        // The length goes first: words[3] may be read only once Count has confirmed five words.
        // The `remove` branch below keeps the same order for words[2].
        if (!words.Count(5, "fault register NAME|OFFSET stuck VALUE") || !words[3].Is("stuck")) {
            return words.Fail("expected \"fault register NAME|OFFSET stuck VALUE\"");
        }
        if (!ParseRegister(words[2].text, &order.address)) {
            return words.Fail("\"" + words[2].text + "\" is no register: " + RegisterNames() +
                              ", or an even offset 0 to 30");
        }
        if (!Number(words, 4, 0xFFFF, "VALUE", &value)) return false;
        order.kind = FaultOrder::Kind::kRegisterStuck;
        order.value = static_cast<std::uint32_t>(value);
        ok = true;
    } else if (what.Is("frames")) {
        if (words.size() < 3 || !words[2].Is("stop")) return words.Fail("expected \"fault frames stop [COUNT]\"");
        order.kind = FaultOrder::Kind::kFramesStop;
        ok = OptionalCount(words, 3, "fault frames stop [COUNT]", &order.count);
    } else if (what.Is("remove")) {
        if (!words.Count(4, "fault remove after-cycles N") || !words[2].Is("after-cycles")) {
            return words.Fail("expected \"fault remove after-cycles N\"");
        }
        order.kind = FaultOrder::Kind::kRemoveAfterCycles;
        ok = Number(words, 3, kLargestCount, "N", &order.after);
    } else if (what.Is("call")) {
        ok = ParseCall(words, &order);
    } else {
        return words.Fail(kUsage);
    }
    // The reader that failed has already set the error.
    if (!ok) return false;
    *arguments = std::move(order);
    return true;
}

// ---- Setting it ----------------------------------------------------------------------

bool RunFault(Runner& runner, const Command& command, std::string* error) {
    // The narrowing casts below lose nothing: ParseFault held the addresses and values that are
    // cast to 0xFF, 0xFFFF or a register offset, and `after` to kLargestCount.
    const FaultOrder& order = std::get<FaultOrder>(command.arguments);
    Session& session = runner.session();
    card::TunerCard& card = session.card();
    switch (order.kind) {
        case FaultOrder::Kind::kClear:
            // Faults are kept in two places, the card and the handheld's calls, and both must be
            // emptied; clearing one would leave the other's in the `faults` listing.
            card.ClearFaults();
            session.handheld().ClearFailures();
            // Where the faults ended, in every trace that runs (none listens otherwise).
            card.trace().Fault(session.handheld().Now(), "cleared");
            return true;
        case FaultOrder::Kind::kI2cNak:
            card.NakI2cAddress(static_cast<std::uint8_t>(order.address), order.count);
            return true;
        case FaultOrder::Kind::kI2cHold:
            card.HoldI2cLineLow(order.name == "sda" ? card::I2cBus::Line::kSda : card::I2cBus::Line::kScl);
            return true;
        case FaultOrder::Kind::kFlashStayErased:
            card.flash().StayErased(static_cast<std::uint16_t>(order.address));
            return true;
        case FaultOrder::Kind::kFlashProgramWrong:
            card.flash().ProgramWrong(static_cast<std::uint16_t>(order.address), static_cast<std::uint16_t>(order.value));
            return true;
        case FaultOrder::Kind::kFlashHangAfter:
            card.flash().HangAfter(order.after);
            return true;
        case FaultOrder::Kind::kRegisterStuck:
            card.StickRegister(order.address, static_cast<std::uint16_t>(order.value));
            return true;
        case FaultOrder::Kind::kFramesStop:
            card.StopFrameInterrupts(order.count);
            return true;
        case FaultOrder::Kind::kRemoveAfterCycles:
            // The one order here that can fail when it runs: whether the card is in is not known
            // when the line is parsed.
            if (!session.PullCardOutAfterCycles(order.after)) {
                *error = "the card is out already";
                return false;
            }
            return true;
        case FaultOrder::Kind::kCall:
            // ParseCall has checked the name against the handheld's own list and refused an error
            // of 0.
            session.handheld().FailCall(order.name, order.value, order.count, static_cast<int>(order.after));
            return true;
    }
    return false;
}

// ---- What is set -------------------------------------------------------------------

// An error as `fault call` names it: Card Services' calls answer CERR_ codes,
// the others ERROR_ ones (the two sets share values: CERR_OUT_OF_RESOURCE is
// ERROR_SHARING_VIOLATION); a value with no name of its set, as a number.
std::string ErrorText(std::string_view function, std::uint32_t error) {
    // Both sets use 32, for example: a function whose name starts with "Card" gets
    // CERR_OUT_OF_RESOURCE, another one ERROR_SHARING_VIOLATION. Without the prefix test the loop
    // would stop at whichever entry comes first in the table.
    const std::string_view prefix = function.substr(0, 4) == "Card" ? "CERR_" : "ERROR_";
    for (const ErrorEntry& entry : kErrors) {
        if (entry.value == error && entry.name.substr(0, prefix.size()) == prefix) return std::string(entry.name);
    }
    return std::to_string(error);
}

// The card's faults come first, then the failing calls, joined by "; ". The "none" for an empty
// list is the word EvaluateFaults compares with, so the two must stay the same.
std::string FaultsSet(Runner& runner) {
    std::string listing;
    for (const std::string& line : runner.session().card().DescribeFaults()) {
        listing += (listing.empty() ? "" : "; ") + line;
    }
    for (const handheld::Handheld::FailureSet& failure : runner.session().handheld().FailuresSet()) {
        std::string line = "call " + failure.function + " " + ErrorText(failure.function, failure.error);
        // A negative `remaining` is a failure without a count, and none is written. With 2 left
        // and 3 to skip the line reads `call NAME ERROR_OUTOFMEMORY 2 after 3`, the order in which
        // ParseCall reads it.
        if (failure.remaining >= 0) line += " " + std::to_string(failure.remaining);
        if (failure.skip > 0) line += " after " + std::to_string(failure.skip);
        listing += (listing.empty() ? "" : "; ") + line;
    }
    return listing.empty() ? "none" : listing;
}

bool EvaluateFaults(Runner& runner, const Condition& condition, Reading* reading, std::string*) {
    reading->value = FaultsSet(runner);
    // A query stores no Choice, so `holds` is false and only the listing counts. In a check
    // ParseSwitch admits just the words of the row's grammar, here `none`, so the chosen word need
    // not be looked at.
    reading->holds = std::holds_alternative<Choice>(condition.value) && reading->value == "none";
    return true;
}

// ParseFault and RunFault belong together: the first stores the FaultOrder that the second takes
// out with std::get.
constexpr CommandRow kRows[] = {
    {"fault",
     "fault i2c nak ADDRESS [COUNT]\nfault i2c hold sda|scl\nfault flash stay-erased ADDRESS\n"
     "fault flash program-wrong ADDRESS VALUE\nfault flash hang-after N\nfault register NAME|OFFSET stuck VALUE\n"
     "fault frames stop [COUNT]\nfault remove after-cycles N\nfault call NAME ERROR [COUNT] [after K]\nfault clear",
     "a fault on purpose, for good or the next COUNT times: the I2C device at the address byte ADDRESS (as the "
     "trace writes it) does not acknowledge; the bus's data or clock line is held low; the flash keeps a word "
     "erased, programs a word as VALUE, or hangs busy after N more erases or programs; reads of a register "
     "(STATUS, DATA, ... or its offset) answer VALUE; frame interrupts are not raised; the card, which must be in, "
     "is pulled out after N more register accesses; the platform call NAME fails with ERROR (a number 1 or more "
     "or a name such as "
     "ERROR_OUTOFMEMORY) after K calls pass. `fault clear` ends them all. Where one acts, and at `fault clear`, every trace gets a "
     "line \"T fault ...\"",
     ParseFault, RunFault},
};

// The grammar text is read as well as shown: ParseSwitch takes its choices from it, so a change to
// `none` here changes what a check may say.
constexpr ConditionRow kConditions[] = {
    {"faults", "faults none",
     "the faults set and not used up, as `fault` names them (`none` when there is none; a query lists them)",
     ParseSwitch, EvaluateFaults, DescribeChoice},
};

}  // namespace

// Names are tried first, exactly as spelt, then decimal or 0x hexadecimal numbers of up to 32
// bits, so "0x20" gives 32. A 0 comes back as a value, not as nullopt, and a caller that needs a
// real error must refuse it, as ParseCall does.
std::optional<std::uint32_t> ErrorByName(std::string_view text) {
    for (const ErrorEntry& entry : kErrors) {
        if (entry.name == text) return entry.value;
    }
    std::uint64_t value = 0;
    if (ParseNumber(std::string(text), 0xFFFFFFFFull, &value)) return static_cast<std::uint32_t>(value);
    return std::nullopt;
}

// Joined in table order, for messages such as ParseCall's.
std::string ErrorNames() {
    std::string names;
    for (const ErrorEntry& entry : kErrors) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

// Both tables have static storage, so the spans stay valid after the return.
std::span<const CommandRow> FaultCommands() { return kRows; }
std::span<const ConditionRow> FaultConditions() { return kConditions; }

}  // namespace emulator
