/*
 * Implements the commands that test or read a condition, and the one that ends a run. The parse
 * functions store a parsed condition in the command's arguments, and the run functions have the
 * Runner evaluate it; in a check, a condition that does not hold becomes an error with the
 * expected and the found value. `wait-until` can be cut short by a pause, so its work sits in
 * AwaitFrom, which can hand the remainder to the runner and be called again with the progress so
 * far.
 */
#include "emulator/script/checks.h"

#include "emulator/script/grammar.h"
#include "emulator/script/runner.h"

namespace emulator {

namespace {

bool ParseExpect(const CommandWords& words, Arguments* arguments) {
    Expectation expectation;
    // `true` asks for a condition with its value, as a check needs one to compare with; ParseQuery
    // passes false.
    if (!ParseCondition(words.language, words.words.subspan(1), true, &expectation.condition, words.error)) {
        return false;
    }
    *arguments = std::move(expectation);
    return true;
}

bool RunExpect(Runner& runner, const Command& command, std::string* error) {
    const Condition& condition = std::get<Expectation>(command.arguments).condition;
    std::string value;
    bool holds = false;
    // There are two ways to fail: the condition could not be evaluated, and the error is
    // Evaluate's, or it was evaluated and does not hold.
    if (!runner.Evaluate(condition, &value, &holds, error)) return false;
    if (!holds) {
        *error = "expected " + Describe(condition) + ", got " + value;
        return false;
    }
    runner.NoteCheckHeld(condition);
    return true;
}

// The limit is the line's last word.
bool ParseWaitUntil(const CommandWords& words, Arguments* arguments) {
    Await await;
    const Word& limit = words.words.back();
    if (words.size() < 3 || limit.quoted || !ParseNumber(limit.text, kLongestWaitMs, &await.limit_ms)) {
        return words.Fail("expected \"wait-until CONDITION MS\" with MS up to a day");
    }
    // `wait-until tuned 431250 5000` has four words: the limit is 5000, and subspan(1, 2) leaves
    // `tuned 431250`.
    std::span<const Word> condition = words.words.subspan(1, words.size() - 2);
    if (!ParseCondition(words.language, condition, true, &await.condition, words.error)) return false;
    *arguments = std::move(await);
    return true;
}

// From where a pause left it: paused again, the rest waits for `continue`.
bool AwaitFrom(Runner& runner, const Await& await, Runner::AwaitProgress progress, std::string* error) {
    // Read before the wait, which can itself end in a pause; the branches below depend on which
    // came first.
    const bool paused_before = runner.PausedNow();
    Reading reading;
    if (!runner.WaitUntilFrom(await.condition, handheld::Milliseconds(await.limit_ms), &progress, &reading, error)) {
        return false;
    }
    if (!reading.holds && runner.PausedInCommand()) {
        // Given while paused, it looked once and is done.
        if (paused_before) return true;
        // The rest runs after this call has returned, so the condition and the progress, which
        // WaitUntilFrom has been given to update, are copied. The true returned here means not
        // failed yet: no check is noted until the rest holds.
        runner.Defer([&runner, await, progress](std::string* rest_error) {
            return AwaitFrom(runner, await, progress, rest_error);
        });
        return true;
    }
    // Held at the look after the slice at whose end a break paused: held,
    // and told paused.
    if (reading.holds && !paused_before && runner.PausedNow()) runner.NotePause();
    if (!reading.holds) {
        *error = "expected " + Describe(await.condition) + " within " + std::to_string(await.limit_ms) + " ms, got " +
                 reading.value;
        return false;
    }
    runner.NoteCheckHeld(await.condition);
    return true;
}

bool RunWaitUntil(Runner& runner, const Command& command, std::string* error) {
    return AwaitFrom(runner, std::get<Await>(command.arguments), Runner::AwaitProgress{}, error);
}

bool ParseQuery(const CommandWords& words, Arguments* arguments) {
    Question question;
    if (!ParseCondition(words.language, words.words.subspan(1), false, &question.condition, words.error)) return false;
    *arguments = std::move(question);
    return true;
}

bool RunQuery(Runner& runner, const Command& command, std::string* error) {
    std::string value;
    bool holds = false;
    if (!runner.Evaluate(std::get<Question>(command.arguments).condition, &value, &holds, error)) return false;
    // `holds` is dropped: a query has no value to compare with, so it fails only when the
    // evaluation does.
    runner.SetLastValue(std::move(value));
    return true;
}

bool ParseQuit(const CommandWords& words, Arguments* arguments) {
    *arguments = NoArguments{};
    return words.Count(1);
}

bool RunQuit(Runner& runner, const Command&, std::string*) {
    runner.RequestQuit();
    return true;
}

constexpr CommandRow kRows[] = {
    {"expect", "expect CONDITION", "a check of what the handheld shows now; see the conditions", ParseExpect,
     RunExpect},
    {"wait-until", "wait-until CONDITION MS",
     "lets handheld time pass until CONDITION holds, looking every 10 ms, failing after MS milliseconds",
     ParseWaitUntil, RunWaitUntil},
    {"query", "query NAME", "prints what `expect NAME ...` would see (NAME: a condition without its value)",
     ParseQuery, RunQuery},
    {"quit", "quit", "ends here (a control client: the emulator)", ParseQuit, RunQuit},
};

}  // namespace

std::span<const CommandRow> CheckCommands() { return kRows; }

}  // namespace emulator
