#include "emulator/script.h"

#include <filesystem>
#include <ostream>

#include "emulator/png.h"

namespace emulator {

ScriptParse ParseScript(std::string_view text) { return ParseScript(ScriptLanguage(), text); }

ScriptParse ParseLine(std::string_view line) { return ParseLine(ScriptLanguage(), line); }

std::string FailureStem(const std::string& script_path) {
    std::filesystem::path path(script_path);
    return (path.parent_path() / path.stem()).string();
}

namespace {

// The screen of a failed check: STEM.failure.png for the first, then
// STEM.LINE.failure.png.
void WriteFailurePicture(Session& session, const std::string& script_name, const PlayOptions& options, int line,
                         int failed_before, std::ostream& errors) {
    std::string picture =
        options.failure_stem + (failed_before == 0 ? "" : "." + std::to_string(line)) + ".failure.png";
    handheld::DisplayMemory display = session.handheld().Display();
    std::string why;
    std::error_code code;
    std::filesystem::path folder = std::filesystem::path(picture).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, code);
    if (WritePng(picture, display.width, display.height, ScreenRgb(display), &why)) {
        errors << script_name << ":" << line << ": the screen is in " << picture << "\n";
    } else {
        errors << script_name << ":" << line << ": " << why << "\n";
    }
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
    runner.SetKeyboard(options.keys);
    runner.SetMouse(options.mouse);
    runner.SetIdleAdvance(options.idle_advance);
    // An insertion after which a box was shown that no check expected is a
    // failed command too; told once the script has ended, since a check may
    // come commands after the box.
    const std::size_t first_insertion = session.insertions().Made();
    auto failed_insertions = [&] {
        std::vector<std::string> lines =
            DescribeFailures(session.insertions().Failures(session.handheld().MessageBoxes(), first_insertion),
                             script_name, script_name);
        for (const std::string& line : lines) errors << line << "\n";
        return !lines.empty();
    };
    int failed_checks = 0;
    for (const Command& command : script.commands) {
        std::string error;
        const bool ok = RunAndReport(runner, command, out, &error);
        if (const Condition* asked = QueryOf(command); ok && asked != nullptr) {
            out << QueryName(*asked) << " " << runner.LastValue() << "\n";
        }
        if (ok && runner.QuitRequested()) break;
        if (ok) continue;
        errors << script_name << ":" << command.line << ": " << error << "\n";
        const bool check = IsCheck(command);
        if (check && !options.failure_stem.empty()) {
            WriteFailurePicture(session, script_name, options, command.line, failed_checks, errors);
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
    if (failed_checks > 0) {
        errors << script_name << ": " << failed_checks << (failed_checks == 1 ? " check" : " checks") << " failed\n";
        return 1;
    }
    return insertions_failed ? 1 : 0;
}

}  // namespace emulator
