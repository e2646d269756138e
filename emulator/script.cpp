#include "emulator/script.h"
#include "emulator/time_travel.h"

#include <filesystem>
#include <ostream>
#include <string_view>
#include <vector>

#include "emulator/png.h"
#include "emulator/script/screen_check.h"

namespace emulator {

ScriptParse ParseScript(std::string_view text) { return ParseScript(ScriptLanguage(), text); }

ScriptParse ParseLine(std::string_view line) { return ParseLine(ScriptLanguage(), line); }

std::string FailureStem(const std::string& script_path) {
    std::filesystem::path path(script_path);
    return (path.parent_path() / path.stem()).string();
}

namespace {

// The picture of an `expect screen` or `wait-until screen` (not a `not
// screen`), or null.
const ScreenPicture* ScreenCheckOf(const Command& command) {
    const Condition* condition = nullptr;
    if (const auto* expectation = std::get_if<Expectation>(&command.arguments)) condition = &expectation->condition;
    if (const auto* await = std::get_if<Await>(&command.arguments)) condition = &await->condition;
    if (condition == nullptr || condition->negated) return nullptr;
    return std::get_if<ScreenPicture>(&condition->value);
}

// The screen of a failed check: STEM.failure.png for the first, then
// STEM.LINE.failure.png; for a screen check the difference beside it, as
// STEM.diff.png or STEM.LINE.diff.png.
void WriteFailurePicture(Session& session, const std::string& script_name, const PlayOptions& options,
                         const Command& command, int failed_before, std::ostream& errors) {
    const int line = command.line;
    const std::string stem = options.failure_stem + (failed_before == 0 ? "" : "." + std::to_string(line));
    std::string picture = stem + ".failure.png";
    handheld::DisplayMemory display = session.handheld().Display();
    std::string why;
    std::error_code code;
    std::filesystem::path folder = std::filesystem::path(picture).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, code);
    if (WritePng(picture, display.width, display.height, ScreenRgb(display), &why)) {
        errors << script_name << ":" << line << ": the screen is in " << picture << "\n";
        if (options.observer != nullptr) options.observer->FailurePicture(picture);
    } else {
        errors << script_name << ":" << line << ": " << why << "\n";
    }
    // A reference that cannot be read has no difference to show: the
    // check's own message says why.
    const ScreenPicture* screen = ScreenCheckOf(command);
    const std::string difference = stem + ".diff.png";
    if (screen != nullptr && WriteScreenDifference(display, *screen, difference, &why)) {
        errors << script_name << ":" << line << ": the difference is in " << difference << "\n";
    }
}

// --accept: a failed screen check whose screen differed from its reference,
// or whose reference is not there, takes the screen as its reference.
bool Accept(Session& session, const std::string& script_name, const Command& command, std::ostream& errors) {
    const ScreenPicture* screen = ScreenCheckOf(command);
    if (screen == nullptr) return false;
    const handheld::DisplayMemory display = session.handheld().Display();
    Reading reading;
    std::string why;
    std::error_code code;
    const bool differing = CompareScreen(display, *screen, &reading, &why) && !reading.holds;
    if (!differing && std::filesystem::exists(screen->png, code)) return false;
    if (!AcceptScreen(display, *screen, &why)) {
        errors << script_name << ":" << command.line << ": " << why << "\n";
        return false;
    }
    errors << script_name << ":" << command.line << ": accepted: the screen is now " << screen->png << "\n";
    return true;
}

}  // namespace

int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors) {
    return PlayScript(session, script_name, text, std::move(advance), out, errors, PlayOptions{});
}

int PlayScript(Session& session, const std::string& script_name, std::string_view text, Runner::Advance advance,
               std::ostream& out, std::ostream& errors, const PlayOptions& options) {
    ScriptParse script = ParseScript(text);
    if (!script.ok()) {
        errors << script_name << ":" << script.error_line << ": " << script.error << "\n";
        return 1;
    }
    Runner runner(session, std::move(advance));
    runner.SetObserver(options.observer);
    runner.SetKeyboard(options.keys);
    runner.SetMouse(options.mouse);
    runner.SetIdleAdvance(options.idle_advance);
    // A recording made on another start may go another way: told, and
    // played all the same (the person may mean it).
    if (options.from == nullptr) {
        if (const std::string difference = RecordingStartDifference(text, session.journal().start()); !difference.empty()) {
            errors << script_name << ": warning: recorded on another start, the replay may differ: " << difference
                   << "\n";
        }
    }
    // `seek` and `checkpoint` on the run's journal.
    TimeTravel travel(session, runner);
    if (options.from != nullptr) {
        std::string error;
        if (!travel.Resume(*options.from, options.from_time, &error)) {
            errors << script_name << ": " << error << "\n";
            return 1;
        }
    }
    // An insertion after which a box was shown that no check expected is a
    // failed command too; told once the script has ended, since a check may
    // come commands after the box.
    const std::size_t first_insertion = session.insertions().Made();
    auto failed_insertions = [&] {
        std::vector<std::string> lines =
            DescribeFailures(session.insertions().Failures(session.handheld().MessageBoxes(), first_insertion),
                             script_name, script_name);
        for (const std::string& line : lines) errors << line << "\n";
        if (options.observer != nullptr) options.observer->InsertionFailures(lines);
        return !lines.empty();
    };
    int failed_checks = 0, accepted = 0;
    // The lines as written, for the observer's report.
    std::vector<std::string> lines;
    if (options.observer != nullptr) {
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            lines.emplace_back(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    for (const Command& command : script.commands) {
        std::string error;
        const std::size_t index = static_cast<std::size_t>(command.line) - 1;
        const bool ok = RunAndReport(runner, command, index < lines.size() ? lines[index] : std::string(), out, &error);
        if (const Condition* asked = QueryOf(command); ok && asked != nullptr) {
            out << QueryName(*asked) << " " << runner.LastValue() << "\n";
        }
        if (ok && !runner.Note().empty()) out << runner.Note() << "\n";
        if (ok && runner.QuitRequested()) break;
        if (ok) continue;
        errors << script_name << ":" << command.line << ": " << error << "\n";
        const bool check = IsCheck(command);
        if (check && !options.failure_stem.empty()) {
            WriteFailurePicture(session, script_name, options, command, failed_checks + accepted, errors);
        }
        // An accepted check counts as held: the script runs on.
        if (check && options.accept && Accept(session, script_name, command, errors)) {
            if (options.observer != nullptr) options.observer->CheckAccepted();
            ++accepted;
            continue;
        }
        if (check && options.serve_pause) {
            session.handheld().Pause("check failed at " + script_name + ":" + std::to_string(command.line));
            runner.NotePause();
            out << runner.Note() << std::endl;
            options.serve_pause(runner);
            ++failed_checks;
            if (runner.QuitRequested()) break;
            continue;
        }
        if (!check || !options.keep_going) {
            failed_insertions();
            return 1;
        }
        ++failed_checks;
    }
    std::string error;
    if (!runner.Finish(&error)) {
        errors << script_name << ": " << error << "\n";
        failed_insertions();
        return 1;
    }
    const bool insertions_failed = failed_insertions();
    if (accepted > 0) {
        errors << script_name << ": " << accepted << (accepted == 1 ? " screen check" : " screen checks")
               << " accepted\n";
    }
    if (failed_checks > 0) {
        errors << script_name << ": " << failed_checks << (failed_checks == 1 ? " check" : " checks") << " failed\n";
        return 1;
    }
    return insertions_failed ? 1 : 0;
}

}  // namespace emulator
