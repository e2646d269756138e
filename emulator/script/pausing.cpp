#include "emulator/script/pausing.h"

#include <cctype>

#include "card/registers.h"
#include "emulator/script/grammar.h"
#include "emulator/script/runner.h"

namespace emulator {

namespace {

// One field of a 50 Hz picture.
constexpr handheld::Micros kField = handheld::Milliseconds(20);

// The register by its name (any case) or its offset in the window.
bool ParseRegister(const std::string& text, std::uint32_t* offset) {
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::uint32_t candidate = 0; candidate < 32; candidate += 2) {
        const char* name = card::RegisterName(candidate);
        if (name != nullptr && upper == name && upper != "UNUSED") {
            *offset = candidate;
            return true;
        }
    }
    std::uint64_t number = 0;
    if (!ParseNumber(text, 30, &number) || number % 2 != 0) return false;
    *offset = static_cast<std::uint32_t>(number);
    return true;
}

bool ParseDirection(const Word& word, BreakRequest::Direction* direction) {
    if (word.Is("read")) {
        *direction = BreakRequest::Direction::kRead;
    } else if (word.Is("write")) {
        *direction = BreakRequest::Direction::kWrite;
    } else {
        return false;
    }
    return true;
}

bool ParseBreak(const CommandWords& words, Arguments* arguments) {
    BreakRequest request;
    if (words.size() < 2) return words.Fail("expected \"break ioctl|i2c|register|message|time|CONDITION ...\"");
    const Word& kind = words[1];
    std::uint64_t number = 0;
    if (kind.Is("ioctl")) {
        request.kind = BreakRequest::Kind::kIoControl;
        if (!words.Count(3, "break ioctl CODE")) return false;
        if (!ParseNumber(words[2].text, 0xFFFFFFFFu, &number)) {
            return words.Fail("\"" + words[2].text + "\" is not a control code");
        }
        request.number = static_cast<std::uint32_t>(number);
    } else if (kind.Is("i2c")) {
        request.kind = BreakRequest::Kind::kI2c;
        if (words.size() < 3 || words.size() > 4) return words.Fail("expected \"break i2c ADDRESS [read|write]\"");
        if (!ParseNumber(words[2].text, 0xFF, &number)) {
            return words.Fail("\"" + words[2].text + "\" is not an I2C address byte (0 to 0xFF)");
        }
        request.number = static_cast<std::uint32_t>(number) & 0xFE;
        if (words.size() == 4 && !ParseDirection(words[3], &request.direction)) {
            return words.Fail("expected read or write, not \"" + words[3].text + "\"");
        }
    } else if (kind.Is("register")) {
        request.kind = BreakRequest::Kind::kRegister;
        if (words.size() < 3 || words.size() > 5) {
            return words.Fail("expected \"break register NAME|OFFSET [read|write] [VALUE]\"");
        }
        if (!ParseRegister(words[2].text, &request.number)) {
            return words.Fail("\"" + words[2].text +
                              "\" is not a register (CONTROL, STATUS, I2C, STROBE, DATA, ADDRESS or an even offset up "
                              "to 30)");
        }
        std::size_t next = 3;
        if (next < words.size() && ParseDirection(words[next], &request.direction)) ++next;
        if (next < words.size()) {
            if (!ParseNumber(words[next].text, 0xFFFF, &number)) {
                return words.Fail("\"" + words[next].text + "\" is not a 16-bit value");
            }
            request.value = static_cast<std::uint16_t>(number);
            ++next;
        }
        if (next != words.size()) return words.Fail("expected \"break register NAME|OFFSET [read|write] [VALUE]\"");
    } else if (kind.Is("message") && words.size() == 2) {
        request.kind = BreakRequest::Kind::kMessage;
    } else if (kind.Is("time")) {
        request.kind = BreakRequest::Kind::kTime;
        if (!words.Count(3, "break time MS")) return false;
        if (!ParseMilliseconds(words[2].text, kLongestWaitMs * 365, &number)) {
            return words.Fail("\"" + words[2].text + "\" is not a handheld time in milliseconds");
        }
        request.time = static_cast<handheld::Micros>(number);
    } else {
        request.kind = BreakRequest::Kind::kCondition;
        Condition condition;
        if (!ParseCondition(words.language, words.words.subspan(1), true, &condition, words.error)) return false;
        request.condition.push_back(std::move(condition));
    }
    *arguments = std::move(request);
    return true;
}

bool RunBreak(Runner& runner, const Command& command, std::string* error) {
    const BreakRequest& request = std::get<BreakRequest>(command.arguments);
    int number = 0;
    if (!runner.breakpoints().Add(request, &number, error)) return false;
    runner.SetNote("breakpoint " + std::to_string(number) + ": " + Breakpoints::Describe(request));
    return true;
}

bool ParseUnbreak(const CommandWords& words, Arguments* arguments) {
    if (!words.Count(2, "unbreak N")) return false;
    std::uint64_t number = 0;
    if (!ParseNumber(words[1].text, 1000000, &number)) {
        return words.Fail("\"" + words[1].text + "\" is not a breakpoint's number");
    }
    *arguments = BreakNumber{static_cast<int>(number)};
    return true;
}

bool RunUnbreak(Runner& runner, const Command& command, std::string* error) {
    return runner.breakpoints().Remove(std::get<BreakNumber>(command.arguments).number, error);
}

bool ParseAlone(const CommandWords& words, Arguments* arguments) {
    *arguments = NoArguments{};
    return words.Count(1);
}

bool RunBreaks(Runner& runner, const Command&, std::string*) {
    std::string list;
    for (const std::string& line : runner.breakpoints().List()) list += (list.empty() ? "" : "; ") + line;
    runner.SetNote(list.empty() ? "no breakpoints" : list);
    return true;
}

bool RunContinue(Runner& runner, const Command&, std::string* error) { return runner.Continue(error); }

bool ParseStep(const CommandWords& words, Arguments* arguments) {
    if (!words.Count(2, "step MS|field")) return false;
    Duration duration;
    if (words[1].Is("field")) {
        duration.micros = kField;
    } else if (words[1].text.starts_with('-')) {
        return words.Fail("step needs a time above 0");
    } else if (!ParseMilliseconds(words[1].text, kLongestWaitMs, &duration.micros)) {
        return words.Fail("\"" + words[1].text + "\" is not a number of milliseconds up to a day, nor field");
    } else if (duration.micros <= 0) {
        // The handheld goes on in whole slices: a step of nothing would
        // still let one pass.
        return words.Fail("step needs a time above 0");
    }
    *arguments = duration;
    return true;
}

bool RunStep(Runner& runner, const Command& command, std::string* error) {
    const handheld::Micros micros = std::get<Duration>(command.arguments).micros;
    const std::string reason = micros == kField ? "step field" : "step " + Milliseconds(micros);
    return runner.Step(micros, reason, error);
}

constexpr CommandRow kRows[] = {
    {"break",
     "break ioctl CODE\nbreak i2c ADDRESS [read|write]\nbreak register NAME|OFFSET [read|write] [VALUE]\n"
     "break message\nbreak time MS\nbreak CONDITION",
     "stops the handheld where the driver makes that control request, addresses that I2C byte, accesses that "
     "register, where a message box is shown, at that handheld time, or at the first 10 ms look at which "
     "CONDITION holds; a wait then ends with \"paused at T: REASON\"",
     ParseBreak, RunBreak},
    {"unbreak", "unbreak N", "takes breakpoint N away (its number as `breaks` lists it)", ParseUnbreak, RunUnbreak},
    {"breaks", "breaks", "lists the breakpoints, numbered, with how often each has held", ParseAlone, RunBreaks},
    {"continue", "continue", "goes on from a pause to the end of the command that paused, or to the next break",
     ParseAlone, RunContinue},
    {"step", "step MS|field", "goes on from a pause for MS milliseconds (field: 20 ms) and pauses again", ParseStep,
     RunStep},
};

}  // namespace

std::span<const CommandRow> PausingCommands() { return kRows; }

}  // namespace emulator
