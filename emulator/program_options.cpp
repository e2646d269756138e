/*
 * Turns the program's arguments into a CommandLine by way of one table, kOptions. ParseCommandLine
 * finds the row for a name, fetches its value, lets the row's apply function store it and notes
 * the name in `given`. CheckCombination comes after that, since the run mode and the conflicts
 * depend on the whole line and not on the order of its options. HelpText prints the same rows, so
 * a new option is mostly a new row, plus a check in CheckCombination when a conflict is more than
 * a matter of run mode.
 */
#include "emulator/program_options.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "emulator/keys.h"

namespace emulator {

namespace {

constexpr std::uint32_t kLongestReadingMs = 3600u * 1000;  // --reading-time's "needs" names it

// The run modes an option may be given in.
using Modes = unsigned;
// One bit per mode, so that a set of modes is an OR of them: kWindow is 1, kWindowScript 2,
// kHeadless 4 and kDemonstration 8. That makes kWindowModes 3, kHeadlessModes 12 and kAnyMode 15.
// A mode added to the enum must join one of these groups, or options with the default `modes` are
// refused in it.
constexpr Modes Mode(RunMode mode) { return 1u << static_cast<unsigned>(mode); }
constexpr Modes kWindowModes = Mode(RunMode::kWindow) | Mode(RunMode::kWindowScript);
constexpr Modes kHeadlessModes = Mode(RunMode::kHeadless) | Mode(RunMode::kDemonstration);
constexpr Modes kAnyMode = kWindowModes | kHeadlessModes;

// Takes the option's value into the command line; false when the value is
// wrong, with `error` saying how, or left empty for the option's "needs"
// message.
using Apply = bool (*)(CommandLine& line, const std::string& value, std::string* error);

// One row of the table. Three rules tie the fields together: a null `apply` marks the option that
// swallows the rest of the line; a row with both `argument` and `apply` must have `needs`, which
// goes into error messages; and a row whose `modes` is narrower than kAnyMode must have `refusal`,
// which CheckCombination calls without a null test.
struct Option {
    const char* name;
    const char* argument;  // shown in --help; null for an option without a value
    const char* needs;     // what its value must be, for "--name needs ..."
    Apply apply;
    const char* help;      // lines of --help, the first beside the name
    Modes modes = kAnyMode;
    // Why it cannot be given in a mode it does not allow.
    const char* (*refusal)(RunMode mode) = nullptr;
};

// A repeated --profile adds to `profiles`, while session.profile keeps the last one: `--profile
// vga --profile qvga` leaves the session at qvga and the list at vga, qvga. Success is read off
// `error`, so it must be empty on entry.
bool ParseProfile(CommandLine& line, const std::string& text, std::string* error) {
    line.profiles.push_back(text);
    if (text == "qvga") line.session.profile = handheld::DisplayProfile::kQvga;
    else if (text == "vga") line.session.profile = handheld::DisplayProfile::kVga;
    else if (text == "qvga-indirect") line.session.profile = handheld::DisplayProfile::kQvgaIndirect;
    else *error = "unknown profile \"" + text + "\" (qvga, vga or qvga-indirect)";
    return error->empty();
}

// The words match exactly, in lower case. False with `error` left empty makes ParseCommandLine
// build the message from the row's `needs`.
bool ParseAnswer(CommandLine& line, const std::string& text, std::string*) {
    if (text == "ok") line.answer = IDOK;
    else if (text == "cancel") line.answer = IDCANCEL;
    else if (text == "yes") line.answer = IDYES;
    else if (text == "no") line.answer = IDNO;
    else return false;
    return true;
}

bool ParseReadingTime(CommandLine& line, const std::string& text, std::string*) {
    // Digits alone are let through, so a sign, a space or a fraction is refused. Eight digits at
    // most (99999999) keep stoull from overflowing before the range is compared. An empty text
    // would pass this test and make stoull throw; ParseCommandLine turns empty values away first.
    if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 8) return false;
    unsigned long long value = std::stoull(text);
    // The limit itself is allowed: 3600000 passes and 3600001 does not.
    if (value > kLongestReadingMs) return false;
    line.reading_ms = static_cast<std::uint32_t>(value);
    return true;
}

bool ParseJobs(CommandLine& line, const std::string& text, std::string*) {
    // As for the reading time: digits alone, and three at most, so stoi stays within 999 and
    // cannot throw for range. Empty text is again refused by the caller.
    if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 3) return false;
    line.jobs = std::stoi(text);
    // The number is already stored when the range is tested, so after false `line.jobs` may hold a
    // refused value such as 0 or 999.
    return line.jobs >= 1 && line.jobs <= 256;
}

bool ParseWindowSize(CommandLine& line, const std::string& text, std::string*) {
    int width = 0, height = 0;
    char rest = 0;
    // The trailing %c catches anything after the second number. "640x480" converts two items and
    // passes, "640x480px" converts three and "640" one, so both of those are refused. With sides
    // of at least 1, a size given can't be mistaken for the 0 that stands for the default.
    if (std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &rest) != 2 || width < 1 || height < 1 ||
        width > 16384 || height > 16384) {
        return false;
    }
    line.window_width = width;
    line.window_height = height;
    return true;
}

// An option whose value is kept as given, in the member named.
#define KEEP(member) [](CommandLine& line, const std::string& value, std::string*) { line.member = value; return true; }
// An option without a value, setting what the statement does.
#define FLAG(statement) [](CommandLine& line, const std::string&, std::string*) { statement; return true; }

// The options in the order --help lists them. --send and --help end the
// reading of the command line; the combinations are checked after it, in
// this order.
const Option kOptions[] = {
    {"--headless", nullptr, nullptr, FLAG(line.headless = true), "no window; needs --script, --demo, --control or\n"
     "--suite"},
    {"--script", "FILE", "a file", KEEP(script_path),
     "play a scenario script (in the window too, which\n"
     "then closes at its end); a failed check leaves\n"
     "the screen beside it as NAME.failure.png (and a\n"
     "screen check where it differs as NAME.diff.png; a\n"
     "reference PNG's areas to match and to ignore are in\n"
     "PNG.areas beside it: see README)",
     Mode(RunMode::kWindowScript) | Mode(RunMode::kHeadless),
     [](RunMode) { return "--script and --demo exclude each other"; }},
    {"--keep-going", nullptr, nullptr, FLAG(line.keep_going = true),
     "run on after a failed check, reporting each one;\n"
     "exit status 1 at the end. A command that fails\n"
     "(an input, an output, insert or remove) still\n"
     "ends the script: what follows it counts on it"},
    {"--break-on-failure", nullptr, nullptr, FLAG(line.break_on_failure = true),
     "headless with --script and --control: a failed\n"
     "check pauses the handheld where it stands and\n"
     "serves the socket (queries, screenshot, station,\n"
     "...) until a client sends continue; the script\n"
     "then runs on, the check counted as failed",
     Mode(RunMode::kHeadless),
     [](RunMode) { return "--break-on-failure serves a control socket headless: it needs --headless"; }},
    {"--accept", nullptr, nullptr, FLAG(line.accept = true),
     "with --script: a failed screen check whose screen\n"
     "differs from its reference (or that has none yet)\n"
     "writes the screen as its reference (only its region\n"
     "for a region check; the areas file is kept), names\n"
     "the file, counts as held and the script runs on"},
    {"--failure-folder", "DIR", "a folder", KEEP(failure_folder), "write NAME.failure.png and NAME.diff.png there\n"
     "instead"},
    {"--report", "DIR", "a folder", KEEP(report_folder),
     "at the end write DIR/index.html, the run at a\n"
     "glance: verdict, every command with its handheld\n"
     "time, each check with the screen then (a failed\n"
     "one with its reference and difference pictures),\n"
     "a timeline, message boxes and files written; its\n"
     "pictures go under DIR, nothing outside is needed.\n"
     "With --suite: a report per script and an index"},
    {"--junit", "FILE", "a file", KEEP(junit_path),
     "at the end write the run as JUnit XML: a testsuite\n"
     "per script, a testcase per check"},
    {"--suite", "DIR", "a folder", KEEP(suite_folder),
     "headless: play every NAME.txt of DIR (and after it\n"
     "NAME.restart.txt on its state folder), each in a\n"
     "process of its own with DIR as working folder, on\n"
     "each --profile given (default qvga) that the\n"
     "script allows: qvga and vga, or those its first\n"
     "line \"# profiles: ...\" names;\n"
     "needs --report; the exit status is the worst",
     Mode(RunMode::kHeadless), [](RunMode) { return "--suite plays its scripts headless: it needs --headless"; }},
    {"--jobs", "N", "a number of processes, 1 to 256", ParseJobs,
     "with --suite: N scripts played at once (default 1)", Mode(RunMode::kHeadless),
     [](RunMode) { return "--jobs goes with --suite"; }},
    {"--demo", "DIR", "a folder", KEEP(demo_folder),
     "headless: play the built-in demonstration, writing\n"
     "its screenshots to DIR"},
    {"--profile", "P", "qvga, vga or qvga-indirect", ParseProfile, "qvga (default), vga or qvga-indirect"},
    {"--state", "DIR", "a folder", KEEP(session.state),
     "the card's flash image and the handheld's files,\n"
     "kept between runs (default: the user's data folder)"},
    {"--stations", "FILE", "a file", KEEP(stations_path), "a broadcast line-up instead of the built-in one"},
    {"--av-in", "FILE", "a file", KEEP(av_in_path),
     "the external (AV) input shows FILE, a video or\n"
     "still picture looped, with its sound, or a camera\n"
     "(a V4L2 device such as /dev/video0), instead of\n"
     "its test pattern"},
    {"--list-stations", nullptr, nullptr, FLAG(line.list_stations = true),
     "print the line-up in use (built-in or --stations)\n"
     "in the line-up file format, and end (with no\n"
     "option but --stations)"},
    {"--realtime", nullptr, nullptr, FLAG(line.clock = handheld::ClockMode::kRealTime),
     "the handheld clock follows the host's (window\n"
     "default; not with --virtual)"},
    {"--virtual", nullptr, nullptr, FLAG(line.clock = handheld::ClockMode::kVirtual),
     "the clock jumps to the next deadline (headless\n"
     "default); in the window handheld time runs as fast\n"
     "as the host allows, drawn once a frame"},
    {"--answer", "A", "ok, cancel, yes or no", ParseAnswer,
     "headless: a message box that no tap or key answered\n"
     "within the reading time is answered A (ok, cancel,\n"
     "yes or no; default ok); in the window boxes wait\n"
     "for a tap on their buttons or a key"},
    {"--reading-time", "MS", "milliseconds, 0 to 3600000", ParseReadingTime,
     "headless: handheld time a box is shown before its\n"
     "answer (default 1000; 0: answered at once, unshown)"},
    {"--from", "FILE", "a checkpoint file", KEEP(from_path),
     "start at a checkpoint (`checkpoint FILE`, Ctrl+S):\n"
     "its start (flash image, the handheld's files) is\n"
     "written into the state folder, its inputs replayed\n"
     "in virtual time to its handheld time, and the run\n"
     "goes on from there; its profile, line-up, answer\n"
     "and reading time are the run's (not with\n"
     "--profile, --stations, --answer, --reading-time;\n"
     "the viewer and --av-in must be the checkpoint's)"},
    {"--screenshots", "DIR", "a folder", KEEP(screenshots), "where F12, F10 and Ctrl+S write (default: the\n"
     "working folder)"},
    {"--record", "FILE", "a file", KEEP(record_path),
     "window: write every input with its handheld time\n"
     "as a script; F12 also writes expect lines of what\n"
     "is observable then",
     Mode(RunMode::kWindow),
     [](RunMode) { return "--record records a person's inputs in the window: not with --headless or --script"; }},
    {"--window-shot", "FILE", "a file", KEEP(window_shot), "window with --script: the window as PNG at the end",
     Mode(RunMode::kWindowScript),
     [](RunMode mode) {
         // Three modes end up here: a person's window, which lacks the script, and the two
         // headless ones, which have no window to picture.
         return mode == RunMode::kWindow ? "--window-shot needs --script"
                                         : "--window-shot needs the window; it cannot go with --headless";
     }},
    {"--window-size", "WxH", "WIDTHxHEIGHT in pixels", ParseWindowSize,
     "the window's size at start (default: the screen\n"
     "at 640 pixels high beside the panel: twice the\n"
     "qvga screen, the vga screen at its own size); it\n"
     "can be resized, the screen scaled by whole\n"
     "multiples"},
    {"--turn-landscape", nullptr, nullptr, FLAG(line.turn_landscape = true),
     "window: turn the handheld a quarter while the\n"
     "viewer shows its picture across the whole screen\n"
     "(landscape), so that it is upright (F9 by hand)",
     kWindowModes, [](RunMode) { return "--turn-landscape turns the window's handheld: not with --headless"; }},
    {"--host-threads", nullptr, nullptr, FLAG(line.session.host_threads = true),
     "each handheld thread a host thread of its own,\n"
     "named after it, instead of a fiber: the same run,\n"
     "slower, but a debugger (gdb -p PID, info threads)\n"
     "sees every handheld thread's stack"},
    {"--viewer", "LIB", "a library", KEEP(session.viewer_library), "the viewer program library (exports WinMain)"},
    {"--viewer-resources", "F", "a file", KEEP(session.viewer_resources), "the viewer's compiled .res file"},
    {"--test-viewer", nullptr, nullptr,
     FLAG(line.session.viewer_library.clear(); line.session.viewer_resources.clear()),
     "the built-in test program in the viewer's place"},
    {"--control", "PATH", "a socket path", KEEP(control_path),
     "take script commands, one a line, on a\n"
     "Unix-domain socket at PATH (owner only; at most\n"
     "64 clients at once), each answered with ok, a\n"
     "query's value or error: ..., after a line for\n"
     "each message box the command showed;\n"
     "headless after --script's end if one is given,\n"
     "in the window between its passes; `quit` ends.\n"
     "Headless the card starts out, and in virtual time\n"
     "only the commands let time pass",
     Mode(RunMode::kWindow) | Mode(RunMode::kHeadless),
     [](RunMode mode) {
         // The modes this row leaves out are the demonstration and the window playing a script, so
         // the second text can assume the latter.
         return mode == RunMode::kDemonstration ? "--control and --demo exclude each other"
                                                : "--control in the window takes no --script";
     }},
    {"--send", "PATH CMD...", nullptr, nullptr,
     "send each CMD as a line to a running emulator's\n"
     "socket and print the answers; exit 1 at an error"},
    {"--help", nullptr, nullptr, FLAG(line.help = true), "this text"},
};

#undef KEEP
#undef FLAG

// Returns the row for an exact name, or null. Abbreviations are not matched; -h is the one alias,
// and it yields the --help row. The pointer is into the static table and stays valid for the
// program's life.
const Option* FindOption(const std::string& name) {
    const std::string wanted = name == "-h" ? "--help" : name;
    for (const Option& option : kOptions) {
        if (wanted == option.name) return &option;
    }
    return nullptr;
}

// Must end with "Keys:" and a line break, because HelpText appends the key legend directly to it.
const char kUsageText[] =
    "Usage: zelvo-emulator [options]\n"
    "\n"
    "The handheld with the TV tuner card. Without --headless a window shows the\n"
    "handheld's screen beside a status panel; the card is inserted at start\n"
    "(with --script it starts out, as headless, and goes in as the script says).\n"
    "\n"
    "Window: the left mouse button is the pen; typing goes to the focused\n"
    "control. With a dialog or message box in front no panel key reaches the\n"
    "viewer: letters type, the arrow and page keys are the handheld's own for\n"
    "the focused control, and Escape is Cancel (the bookmark list, with only\n"
    "Exit, ignores it). A message box has no owner and disables no window: a\n"
    "tap on the viewer beside it still reaches the viewer. The panel's foot\n"
    "shows the handheld's time and a timeline of the run that a click seeks\n"
    "on. Paused, a script played in the window waits; a control client's\n"
    "command lets its time pass all the same, at once. Keys:\n";

// Starts with an empty line to set it off from the last option, which HelpText prints just before.
const char kExitStatusText[] =
    "\n"
    "Exit status: 0 when every command of the script ran, every check held\n"
    "(with --accept a failed screen check it accepted counts as held: 0 when\n"
    "every failure was one),\n"
    "every insertion of the card brought TV up and the flash image was written\n"
    "back. 1 when a command or check failed (the message names its line), an\n"
    "insertion failed (a message box followed it, before the next insertion,\n"
    "and no check expected that box: every box reports a failure; in the\n"
    "window the insertions a person makes count too, while a control socket's\n"
    "commands are answered one by one and leave the status alone), a script or\n"
    "a headless run was stopped by SIGINT or SIGTERM (the window a person uses\n"
    "closes on them as on its close button), or the flash image could not be\n"
    "written back at the end. 2 for unusable input: a wrong command line, a line-up or\n"
    "script file that cannot be read or parsed (a video or image file it names\n"
    "that cannot be decoded among them), an --av-in that cannot be opened, a\n"
    "checkpoint (--from) that cannot be read, is damaged or was made with\n"
    "another viewer or external input, a\n"
    "viewer that cannot be loaded, a state folder that cannot be made or\n"
    "written or that another emulator is using, something other than an image\n"
    "file in the flash image's place, a control socket that cannot be made, a\n"
    "window that cannot be opened (no display, or the window module beside the\n"
    "program missing or damaged), or an address-space limit (ulimit -v) too\n"
    "small for the handheld's local heap.\n";

// "  --name ARG            first line", the lines after it below the first.
std::string OptionHelp(const Option& option) {
    constexpr std::size_t kHelpColumn = 24;
    std::string head = std::string("  ") + option.name + (option.argument ? std::string(" ") + option.argument : "");
    // Pads the head to the help column but keeps at least two spaces after it. "  --jobs N" has 10
    // characters and grows to 24; "  --viewer-resources F" has 22 and just fits. A longer head
    // would push its own first help line to the right, with the following lines still at column
    // 24.
    head.resize(std::max(head.size() + 2, kHelpColumn), ' ');
    std::string text;
    std::string_view help = option.help;
    for (bool first = true; !help.empty(); first = false) {
        // Takes one line per round. On the last line `end` is npos, so substr takes all that
        // remains and `help` becomes empty, which ends the loop. A row with an empty help text
        // would print nothing, not even its name.
        std::size_t end = help.find('\n');
        text += first ? head : std::string(kHelpColumn, ' ');
        text += std::string(help.substr(0, end)) + "\n";
        help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
    return text;
}

}  // namespace

// The order of the tests decides. --demo comes first, so it means the demonstration with or
// without --headless, and with --script beside it the mode is still kDemonstration, which is how
// CheckCombination comes to refuse --script. A script with --headless is kHeadless; without it,
// kWindowScript.
RunMode CommandLine::mode() const {
    if (!demo_folder.empty()) return RunMode::kDemonstration;
    if (headless) return RunMode::kHeadless;
    return script_path.empty() ? RunMode::kWindow : RunMode::kWindowScript;
}

// Tells an option that was typed from a field that merely holds its default: `--jobs 1` and no
// --jobs both leave `jobs` at 1. Names are compared in the table's spelling, with the dashes.
bool CommandLine::Given(const std::string& name) const {
    return std::find(given.begin(), given.end(), name) != given.end();
}

// `error` must be empty on entry: ParseProfile judges success by it, and the "needs" message is
// filled in only when it is still empty. On false, `line` keeps whatever the options before the
// wrong one have set.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* line, std::string* error) {
    // The body advances `at`: once for the name and once more when the value is the next argument.
    // With --jobs, 4, --suite=tests it goes from 0 to 2 in the first round and to 3 in the second.
    for (std::size_t at = 0; at < arguments.size();) {
        // "--name=value", or the value in the next argument.
        const std::string& item = arguments[at++];
        std::string name = item;
        std::optional<std::string> inline_value;
        // Splits at the first '=', so a value may itself contain one: --state=a=b gives the value
        // "a=b". Items without the leading "--" are looked up whole.
        if (std::size_t equals = item.find('='); item.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = item.substr(0, equals);
            inline_value = item.substr(equals + 1);
        }
        const Option* option = FindOption(name);
        // Positional arguments end here too, since the program takes none outside --send.
        if (option == nullptr) {
            *error = "unknown option \"" + name + "\"";
            return false;
        }
        if (option->apply == nullptr) {  // --send: the rest of the line
            // Everything after --send is taken as it stands, even words that look like options.
            // The two items required are the socket path and one command. This return comes before
            // `given` is extended, so a filled `send` is the sign that --send was used.
            line->send.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
            if (line->send.size() < 2) {
                *error = "--send needs a socket path and at least one command";
                return false;
            }
            return true;
        }
        std::string value;
        if (option->argument == nullptr) {
            // The optional keeps "no value" apart from "empty value", so `--headless=` is refused
            // as well as `--headless=yes`.
            if (inline_value) {
                *error = name + " takes no value";
                return false;
            }
        } else if (inline_value) {
            value = *inline_value;
        } else if (at < arguments.size()) {
            // The next argument is the value whatever it looks like, a leading "--" included.
            value = arguments[at++];
        }
        // Covers `--jobs=`, an empty argument and an option that ends the line without its value.
        // The number parsers count on this, as they do not test for empty text.
        if (option->argument != nullptr && value.empty()) {
            *error = name + " needs " + option->needs;
            return false;
        }
        if (!option->apply(*line, value, error)) {
            // Keeps a message the parser wrote itself, such as the unknown profile's, and
            // otherwise builds one: `--jobs 0` gives "--jobs needs a number of processes, 1 to
            // 256".
            if (error->empty()) *error = name + " needs " + option->needs;
            return false;
        }
        // The table's name is recorded, not the typed one, so -h is noted as --help. Given and the
        // loops over `given` rely on that spelling.
        line->given.push_back(option->name);
        // A wrong option before --help is still reported; one after it is never looked at.
        if (line->help) return true;
    }
    return true;
}

// Reports the first conflict found, so the order of the checks picks the message when there are
// several. It expects a line that ParseCommandLine has read completely, because it goes by both
// `given` and the fields.
std::string CheckCombination(const CommandLine& line) {
    const RunMode mode = line.mode();
    for (const Option& option : kOptions) {
        // For `--headless --script a.txt --record b.txt` the mode is kHeadless, bit 4. The
        // --script row allows 2 | 4 and passes; the --record row allows 1, the AND is 0, and its
        // refusal is returned.
        if ((option.modes & Mode(mode)) == 0 && line.Given(option.name)) return option.refusal(mode);
    }
    // Options that ask for opposite things; the later would silently win.
    if (line.Given("--realtime") && line.Given("--virtual")) return "--realtime and --virtual exclude each other";
    // Comes before the check on what --headless needs, so `--headless --list-stations` is told
    // that the listing takes no --headless, and not that a script is wanted.
    if (line.list_stations) {
        for (const std::string& name : line.given) {
            if (name != "--list-stations" && name != "--stations") {
                return "--list-stations prints the line-up and ends: it takes only --stations, not " + name;
            }
        }
    }
    // --demo needs no mention in the condition, because it gives a mode of its own.
    if (mode == RunMode::kHeadless && line.script_path.empty() && line.control_path.empty() &&
        line.suite_folder.empty()) {
        return "--headless needs --script, --demo, --control or --suite";
    }
    // The table has already refused this option outside a headless run, which leaves the script
    // and the socket to be checked here.
    if (line.break_on_failure && (line.script_path.empty() || line.control_path.empty())) {
        return "--break-on-failure needs --script and --control";
    }
    // A suite is known to be headless by now, as its row allows no other mode. The four options
    // are looked up with Given, which goes by what was typed and not by values the fields may have
    // held before the reading.
    if (!line.suite_folder.empty()) {
        for (const char* other : {"--script", "--control", "--failure-folder", "--state"}) {
            if (line.Given(other)) return std::string("--suite plays its own scripts on their own state: not with ") + other;
        }
        if (line.report_folder.empty()) return "--suite needs --report DIR for its reports";
    } else if (line.Given("--jobs")) {
        // Reached by a headless run without a suite, such as `--headless --script a.txt --jobs 4`;
        // in the other modes the row's own refusal has already answered with the same words.
        return "--jobs goes with --suite";
    }
    return "";
}

// Rows are printed in table order whatever modes they allow, so the order of kOptions is both the
// order of the help and the order in which mode conflicts are reported.
std::string HelpText() {
    std::string text = kUsageText + KeyLegend("  ") + "\nOptions (each also as --option=VALUE):\n";
    for (const Option& option : kOptions) text += OptionHelp(option);
    return text + kExitStatusText;
}

}  // namespace emulator
