// zelvo-fault-sweep: every platform call that can fail, made to fail in turn.
//
// A driver verifier's sweep over the real driver and the real viewer on the
// emulated handheld. A run goes through five phases (the card going in up to
// the viewer's window or a message, the first picture, a channel step and a
// search, the bookmark dialog, the card coming out). The clean run notes, for
// each phase, how often each failable function was called in it. Then, for
// each phase, function and call k of it there, a run of its own starts
// afresh (a new handheld in a new state folder), plays the phases before
// exactly as the clean run did (the handheld is deterministic: the same calls
// in the same order), makes call k of the function fail with an error that
// function can give, plays the phase, and looks:
//
//   - the outcome: TV (the viewer's window up with pictures reaching the
//     screen; after the removal phase: the viewer closed and the card out, as
//     without the fault), a message box (the driver's or the viewer's), or a
//     refusal (no viewer window, nothing said: the driver refused the card, or
//     the viewer did not start);
//   - findings: a crash, a sanitizer report or a host time limit hit (each run
//     is a process of its own), a deadlock, the viewer left up without
//     pictures and nothing said, the viewer still up after the card came out,
//     anything of the handheld's (threads, kernel objects, handles, local
//     allocations, windows, drawing objects, register windows, Card Services
//     clients, modules, resources, critical sections) not given back after
//     removal, compared with the clean run, and a next insertion (the fault
//     cleared) that does not bring TV up again.
//
// Every wait is bounded in handheld time; the host time limit only reports a
// run that would otherwise never end. The exit status is 0 when no run found
// anything, 1 when one did, 2 on a usage error or a clean run that went wrong.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/observation.h"
#include "emulator/script.h"
#include "emulator/session.h"
#include "handheld/handheld.h"

#include <cardserv.h>

namespace {

namespace fs = std::filesystem;

// ---- Phases ---------------------------------------------------------------------------

struct Phase {
    const char* name;
    const char* script;
    // After the script, the handheld runs until the viewer's window is there
    // or a message box has been shown, looked at whenever no thread is
    // ready (the driver's settling waits are such moments), at most 3 s.
    bool until_viewer = false;
};

// The bounds are handheld time. A phase's checks hold in the clean run; with
// a fault they may not, and the phase goes on with its next command.
const Phase kPhases[] = {
    {"insert", "insert\n", true},
    {"picture", "wait-until pictures-per-second 1 3000\n"},
    {"tuning", "press CH +\nwait 1000\npress >\nwait 600\nwait-until viewer settled 15000\n"},
    {"bookmark",
     "press Bookmark\nwait-until dialog 127 1000\ncontrol 8 click\nwait 100\ncontrol 1000 select 0\n"
     "control 6 click\nwait-until dialog 128 1000\ntype HOME\ncontrol 1 click\nwait-until dialog 127 1000\n"
     "control 9 click\nwait-until window \"ZelvoTV\" 1000\nwait 500\n"},
    {"remove", "remove\nwait-until viewer none 3000\nwait 500\n"},
};
constexpr int kPhaseCount = static_cast<int>(sizeof kPhases / sizeof kPhases[0]);
constexpr int kRemovePhase = kPhaseCount - 1;

int PhaseIndex(const std::string& name) {
    for (int i = 0; i < kPhaseCount; ++i) {
        if (name == kPhases[i].name) return i;
    }
    return -1;
}

// An error each function can give in the wild.
DWORD ErrorFor(const std::string& function) {
    static const std::map<std::string, DWORD> errors = {
        {"LocalAlloc", ERROR_NOT_ENOUGH_MEMORY},     {"CreateThread", ERROR_NOT_ENOUGH_MEMORY},
        {"CreateEventW", ERROR_NOT_ENOUGH_MEMORY},   {"CreateProcessW", ERROR_FILE_NOT_FOUND},
        {"LoadLibraryW", ERROR_MOD_NOT_FOUND},       {"CreateFileW", ERROR_ACCESS_DENIED},
        {"ReadFile", ERROR_GEN_FAILURE},             {"WriteFile", ERROR_DISK_FULL},
        {"SetFilePointer", ERROR_GEN_FAILURE},       {"GetFileSize", ERROR_GEN_FAILURE},
        {"FlushFileBuffers", ERROR_GEN_FAILURE},     {"DeleteFileW", ERROR_ACCESS_DENIED},
        {"MoveFileW", ERROR_ACCESS_DENIED},          {"CreateDirectoryW", ERROR_ACCESS_DENIED},
        {"GetFileAttributesW", ERROR_ACCESS_DENIED}, {"RegOpenKeyExW", ERROR_FILE_NOT_FOUND},
        {"RegQueryValueExW", ERROR_FILE_NOT_FOUND},  {"ExtEscape", ERROR_NOT_SUPPORTED},
        {"GXOpenDisplay", ERROR_GEN_FAILURE},        {"GXBeginDraw", ERROR_GEN_FAILURE},
        {"RegisterClassW", ERROR_NOT_ENOUGH_MEMORY}, {"CreateWindowExW", ERROR_NOT_ENOUGH_MEMORY},
        {"PostMessageW", ERROR_NOT_ENOUGH_MEMORY},   {"SetTimer", ERROR_NOT_ENOUGH_MEMORY},
        {"CreateCompatibleDC", ERROR_NOT_ENOUGH_MEMORY}, {"CreateCompatibleBitmap", ERROR_NOT_ENOUGH_MEMORY},
        {"LoadBitmapW", ERROR_NOT_ENOUGH_MEMORY},
    };
    auto found = errors.find(function);
    if (found != errors.end()) return found->second;
    if (function.rfind("Card", 0) == 0) return CERR_OUT_OF_RESOURCE;  // Card Services' own status
    return ERROR_GEN_FAILURE;
}

// ---- What the handheld holds ----------------------------------------------------------

struct Holdings {
    std::size_t values[11] = {};
    // The live kernel objects' labels, their serial numbers left out.
    std::multiset<std::string> objects;
    bool operator==(const Holdings&) const = default;
};

const char* const kHoldingNames[11] = {"threads",         "kernel objects",   "handles",
                                       "local allocations", "windows",        "drawing objects",
                                       "register windows",  "card clients",   "modules",
                                       "attached resources", "held critical sections"};

// "event #12" as "event #": serial numbers differ with the history.
std::string WithoutSerial(const std::string& label) {
    const std::size_t hash = label.rfind(" #");
    if (hash == std::string::npos) return label;
    return label.substr(0, hash + 2);
}

Holdings Count(handheld::Handheld& hh) {
    Holdings holdings{{hh.LiveThreads(), hh.LiveKernelObjects(), hh.OpenHandles(), hh.LiveLocalAllocations(),
                       hh.LiveWindows(), hh.LiveGdiObjects(), hh.MappedCardWindows(), hh.CardServicesClients(),
                       hh.LoadedModules(), hh.AttachedResourceModules(), hh.HeldCriticalSections()},
                      {}};
    // A thread's message queue is made at its first message call and lives as
    // long as the thread: the platform's own threads (the device manager's,
    // Card Services') keep theirs for good, made by whichever of them first
    // showed a box or sent a message. Those are counted with the threads.
    std::istringstream lines(hh.DescribeKernelObjects());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("messages for thread ", 0) == 0) {
            --holdings.values[1];
            continue;
        }
        holdings.objects.insert(WithoutSerial(line));
    }
    return holdings;
}

// "holdings N N ..." and an "object LABEL" line per kernel object.
std::string WriteHoldings(const Holdings& holdings) {
    std::string text = "holdings";
    for (std::size_t value : holdings.values) text += " " + std::to_string(value);
    text += "\n";
    for (const std::string& label : holdings.objects) text += "object " + label + "\n";
    return text;
}

// What differs, in words ("local allocations 3, clean 2; ...").
std::string Differences(const Holdings& got, const Holdings& clean) {
    std::string text;
    for (int i = 0; i < 11; ++i) {
        if (got.values[i] == clean.values[i]) continue;
        if (!text.empty()) text += ", ";
        text += std::string(kHoldingNames[i]) + " " + std::to_string(got.values[i]) + " (clean " +
                std::to_string(clean.values[i]) + ")";
    }
    // Which kernel objects: those more than in the clean run, and fewer.
    std::vector<std::string> more, fewer;
    std::set_difference(got.objects.begin(), got.objects.end(), clean.objects.begin(), clean.objects.end(),
                        std::back_inserter(more));
    std::set_difference(clean.objects.begin(), clean.objects.end(), got.objects.begin(), got.objects.end(),
                        std::back_inserter(fewer));
    for (const std::string& label : more) text += "; + " + label;
    for (const std::string& label : fewer) text += "; - " + label;
    return text;
}

// ---- One run ---------------------------------------------------------------------------

struct Paths {
    fs::path driver = CARVEX_DRIVER_PATH;
    fs::path viewer = ZELVO_VIEW_PATH;
    fs::path resources = ZELVO_VIEW_RES_PATH;
    // qvga: the Game API's route to display memory; vga: the raw frame
    // buffer's, with the picture drawn at twice its size.
    handheld::DisplayProfile profile = handheld::DisplayProfile::kQvga;
};

// Call `call` (from 1) of `function` in `phase` fails.
struct Point {
    int phase = 0;
    std::string function;
    std::uint64_t call = 1;
    // Every call from `call` on fails until the phase ends, as when the
    // handheld has run out of what the function hands out; else that one.
    bool persist = false;
};

enum class Outcome { kTv, kMessage, kRefused };
const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::kTv: return "tv";
        case Outcome::kMessage: return "message";
        case Outcome::kRefused: return "refused";
    }
    return "?";
}

std::string Narrow(const std::u16string& text) {
    std::string result;
    for (char16_t c : text) result += c < 0x80 ? static_cast<char>(c) : '?';
    return result;
}

class Run {
public:
    Run(const Paths& paths, const fs::path& folder) {
        emulator::SessionOptions options;
        options.state = folder / "state";
        options.profile = paths.profile;
        options.driver_library = paths.driver;
        options.viewer_library = paths.viewer;
        options.viewer_resources = paths.resources;
        session_ = std::make_unique<emulator::Session>(options);
        handheld::Handheld* hh = &session_->handheld();
        runner_ = std::make_unique<emulator::Runner>(*session_, [hh](handheld::Micros d) { hh->RunFor(d); });
    }
    ~Run() {
        runner_.reset();
        std::string ignored;
        if (session_) session_->Close(&ignored);
    }

    handheld::Handheld& hh() { return session_->handheld(); }
    emulator::Session& session() { return *session_; }

    // Plays script text; the first command that failed, with its line, or
    // empty when all ran and their checks held.
    std::string Play(const std::string& text) {
        emulator::ScriptParse parsed = emulator::ParseScript(text);
        if (!parsed.ok()) return "line " + std::to_string(parsed.error_line) + ": " + parsed.error;
        std::string first;
        for (const emulator::Command& command : parsed.commands) {
            std::string error;
            if (!runner_->Run(command, &error) && first.empty()) {
                first = "line " + std::to_string(command.line) + ": " + error;
            }
        }
        return first;
    }

    bool ViewerUp() { return hh().WindowThread(u"ZelvoTV").present; }

    // A phase's commands; the first failure as Play gives it.
    std::string PlayPhase(const Phase& phase) {
        const std::size_t boxes = hh().MessageBoxes().size();
        std::string error = Play(phase.script);
        if (phase.until_viewer) {
            const bool held = hh().RunUntil([this, boxes] { return ViewerUp() || hh().MessageBoxes().size() > boxes; },
                                            handheld::Seconds(3));
            if (!held && error.empty()) error = "neither the viewer's window nor a message box within 3 s";
        }
        return error;
    }

private:
    std::unique_ptr<emulator::Session> session_;
    std::unique_ptr<emulator::Runner> runner_;
};

// The clean run: for each phase, the calls of each failable function in it,
// and the holdings after the card came out.
int RunClean(const Paths& paths, const fs::path& folder, std::ostream& result) {
    Run run(paths, folder);
    for (int phase = 0; phase < kPhaseCount; ++phase) {
        run.hh().ResetFailableCalls();
        const std::string error = run.PlayPhase(kPhases[phase]);
        if (!error.empty()) {
            result << "error the clean run's " << kPhases[phase].name << " phase failed: " << error << "\n";
            return 2;
        }
        if (!run.hh().MessageBoxes().empty()) {
            result << "error the clean run showed a message box in its " << kPhases[phase].name << " phase\n";
            return 2;
        }
        for (const auto& [function, count] : run.hh().FailableCalls()) {
            if (count > 0) result << "calls " << kPhases[phase].name << " " << function << " " << count << "\n";
        }
    }
    result << WriteHoldings(Count(run.hh()));
    return 0;
}

// Closes what a fault may have left in front of the viewer, as a person
// would: the name box with Cancel, the bookmark list with Exit.
void CloseDialogs(Run& run) {
    for (int tries = 0; tries < 3; ++tries) {
        handheld::ForegroundView front = run.hh().Foreground();
        if (front.message_box_in_front) {
            run.Play("wait 1200\n");  // the box answers itself after its reading time
        } else if (front.dialog == 128) {
            run.Play("control 2 click\nwait 200\n");
        } else if (front.dialog == 127) {
            run.Play("control 9 click\nwait 500\n");
        } else {
            return;
        }
    }
}

struct Injected {
    Outcome outcome = Outcome::kRefused;
    std::string message;  // the first box of the phase, "CAPTION: TEXT"
    std::vector<std::string> findings;
};

Injected RunPoint(const Paths& paths, const fs::path& folder, const Point& point, const Holdings& clean) {
    Injected injected;
    auto finding = [&injected](std::string text) { injected.findings.push_back(std::move(text)); };
    try {
        Run run(paths, folder);
        handheld::Handheld& hh = run.hh();
        for (int phase = 0; phase < point.phase; ++phase) {
            const std::string error = run.PlayPhase(kPhases[phase]);
            if (!error.empty()) finding("before the fault, the " + std::string(kPhases[phase].name) +
                                        " phase went otherwise than the clean run's: " + error);
        }
        hh.ResetFailableCalls();
        const std::size_t boxes_before = hh.MessageBoxes().size();
        bool taken = false;
        hh.OnFailureTaken([&taken, &point](std::string_view function, DWORD, std::uint64_t call) {
            if (function == point.function && call == point.call) taken = true;
        });
        hh.FailCall(point.function, ErrorFor(point.function), point.persist ? -1 : 1,
                    static_cast<int>(point.call - 1));
        run.PlayPhase(kPhases[point.phase]);
        hh.OnFailureTaken({});
        hh.ClearFailures();
        if (!taken) finding("call " + std::to_string(point.call) + " was not made: the run is not the clean one's");

        // The phase's outcome, once what the fault left in front is closed
        // and a second has passed for the picture rate to tell.
        if (point.phase != kRemovePhase) {
            CloseDialogs(run);
            run.Play("wait 1000\n");
        }
        const std::vector<handheld::MessageBoxRecord> boxes = hh.MessageBoxes();
        const emulator::Observation seen = emulator::Observe(run.session());
        if (boxes.size() > boxes_before) {
            injected.outcome = Outcome::kMessage;
            injected.message = Narrow(boxes[boxes_before].caption) + ": " + Narrow(boxes[boxes_before].text);
        } else if (point.phase == kRemovePhase) {
            injected.outcome = !run.ViewerUp() && !run.session().CardIn() ? Outcome::kTv : Outcome::kRefused;
        } else if (run.ViewerUp() && seen.pictures_per_second > 0) {
            injected.outcome = Outcome::kTv;
        } else {
            injected.outcome = Outcome::kRefused;
            if (run.ViewerUp()) finding("the viewer is up without pictures and nothing was said");
        }

        // The card out: everything given back.
        if (run.session().CardIn()) run.Play("remove\nwait-until viewer none 3000\nwait 500\n");
        if (run.ViewerUp()) finding("the viewer is still up after the card came out");
        const Holdings after = Count(hh);
        if (!(after == clean)) finding("after removal the handheld holds " + Differences(after, clean));

        // The next insertion brings TV up, and its removal gives everything back.
        const std::size_t boxes_next = hh.MessageBoxes().size();
        run.Play("insert\nwait-until pictures-per-second 1 5000\nwait 200\n");
        const std::vector<handheld::MessageBoxRecord> next = hh.MessageBoxes();
        if (next.size() > boxes_next) {
            finding("the next insertion showed \"" + Narrow(next[boxes_next].caption) + ": " +
                    Narrow(next[boxes_next].text) + "\"");
        } else if (!run.ViewerUp() || emulator::Observe(run.session()).pictures_per_second == 0) {
            finding("the next insertion did not bring TV up");
        }
        run.Play("remove\nwait-until viewer none 3000\nwait 500\n");
        const Holdings last = Count(hh);
        if (!(last == clean) && after == clean) {
            finding("after the next removal the handheld holds " + Differences(last, clean));
        }
    } catch (const std::exception& error) {
        finding(std::string("the handheld stopped: ") + error.what());
    }
    return injected;
}

void WriteInjected(const Injected& injected, std::ostream& result) {
    result << "outcome " << OutcomeName(injected.outcome) << "\n";
    if (!injected.message.empty()) result << "message " << injected.message << "\n";
    for (const std::string& text : injected.findings) result << "finding " << text << "\n";
}

// ---- The parent: processes, results, the table -----------------------------------------

struct Options {
    Paths paths;
    std::set<int> phases;               // empty: all
    std::set<std::string> functions;    // empty: all
    std::uint64_t every = 1;            // calls 1, 1 + every, ... of each function in a phase
    int jobs = 1;
    unsigned host_limit_seconds = 600;  // a run longer than this on the host is reported, not waited for
    bool keep = false;                  // keep the runs' folders
    bool verbose = false;               // a line per injection
    bool persist = false;               // from call k on, every call fails until the phase ends
    // --point PHASE FUNCTION CALL: that one injection, in this process (for a
    // debugger), after a clean run of its own.
    bool one_point = false;
    Point point;
};


struct Row {
    std::uint64_t calls = 0;
    std::uint64_t injections = 0;
    std::uint64_t outcomes[3] = {};
    std::uint64_t findings = 0;
};

// A child's result file's lines.
std::vector<std::string> ReadLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first lines of a sanitizer's or the runtime's report in a child's errors.
std::string ReportOf(const fs::path& errors) {
    std::string report;
    for (const std::string& line : ReadLines(errors)) {
        if (line.find("ERROR:") != std::string::npos || line.find("runtime error") != std::string::npos ||
            line.find("SUMMARY:") != std::string::npos || line.find("terminate") != std::string::npos) {
            if (!report.empty()) report += " | ";
            report += line;
            if (report.size() > 400) break;
        }
    }
    return report;
}

// Runs `body` in a process of its own with its result in FOLDER/result and
// its standard error in FOLDER/errors.
template <class Body>
pid_t Start(const fs::path& folder, unsigned host_limit, Body body) {
    fs::create_directories(folder);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    std::FILE* errors = std::freopen((folder / "errors").c_str(), "w", stderr);
    (void)errors;
    alarm(host_limit);
    int status = 0;
    {
        std::ofstream result(folder / "result");
        status = body(result);
    }
    std::exit(status);  // through exit: the leak check runs
}

std::string Describe(int status, unsigned host_limit) {
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGALRM) {
            return "no end within " + std::to_string(host_limit) + " s of host time (a hang)";
        }
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Parses the clean run's result: the rows' calls and the holdings; false
// when they are not all there, with the reason when the run said one.
bool ReadClean(const std::vector<std::string>& lines, std::map<std::pair<int, std::string>, Row>* rows,
               Holdings* holdings, std::string* error) {
    bool holdings_read = false;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "error") {
            *error = line.substr(6);
            return false;
        }
        if (word == "calls") {
            std::string phase, function;
            std::uint64_t count = 0;
            words >> phase >> function >> count;
            (*rows)[{PhaseIndex(phase), function}].calls = count;
        } else if (word == "holdings") {
            for (std::size_t& value : holdings->values) words >> value;
            holdings_read = true;
        } else if (word == "object") {
            holdings->objects.insert(line.substr(7));
        }
    }
    return holdings_read;
}

// A fresh folder of its own under the temporary folder; false (told) when
// none can be made.
bool MakeWorkFolder(fs::path* work) {
    std::string pattern = (fs::temp_directory_path() / "zelvo-fault-sweep.XXXXXX").string();
    const char* work_name = mkdtemp(pattern.data());
    if (work_name == nullptr) {
        std::perror("zelvo-fault-sweep: cannot make a work folder");
        return false;
    }
    *work = work_name;
    return true;
}

// One injection in this process, its result on the standard output.
int RunOnePoint(const Options& options) {
    fs::path work;
    if (!MakeWorkFolder(&work)) return 2;
    std::ostringstream clean;
    if (RunClean(options.paths, work / "clean", clean) != 0) {
        std::cerr << "zelvo-fault-sweep: " << clean.str();
        return 2;
    }
    std::map<std::pair<int, std::string>, Row> rows;
    Holdings holdings;
    std::string error;
    std::istringstream text(clean.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ReadClean(lines, &rows, &holdings, &error);
    const std::uint64_t calls = rows[{options.point.phase, options.point.function}].calls;
    if (options.point.call > calls) {
        // Nothing to inject: a usage error, not a finding.
        std::cerr << "zelvo-fault-sweep: the clean run's " << kPhases[options.point.phase].name << " phase makes "
                  << (calls == 0 ? "no" : std::to_string(calls)) << " call" << (calls == 1 ? "" : "s") << " of "
                  << options.point.function
                  << (calls == 0 ? ": there is no CALL to fail" : ": CALL is 1 to " + std::to_string(calls)) << ", not "
                  << options.point.call << "\n";
        if (!options.keep) fs::remove_all(work);
        return 2;
    }
    std::cout << "the clean run's " << kPhases[options.point.phase].name << " phase made "
              << rows[{options.point.phase, options.point.function}].calls << " calls of " << options.point.function
              << "\n";
    const Injected injected = RunPoint(options.paths, work / "point", options.point, holdings);
    WriteInjected(injected, std::cout);
    if (!options.keep) fs::remove_all(work);
    return injected.findings.empty() ? 0 : 1;
}

int Sweep(const Options& options) {
    fs::path work;
    if (!MakeWorkFolder(&work)) return 2;

    // The clean run.
    const fs::path clean_folder = work / "clean";
    pid_t clean = Start(clean_folder, options.host_limit_seconds,
                        [&](std::ostream& result) { return RunClean(options.paths, clean_folder, result); });
    int status = 0;
    waitpid(clean, &status, 0);
    std::map<std::pair<int, std::string>, Row> rows;  // (phase, function)
    Holdings holdings;
    std::string clean_error;
    const bool holdings_read = ReadClean(ReadLines(clean_folder / "result"), &rows, &holdings, &clean_error);
    if (!clean_error.empty()) {
        std::cerr << "zelvo-fault-sweep: " << clean_error << "\n";
        return 2;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !holdings_read) {
        std::cerr << "zelvo-fault-sweep: the clean run failed: " << Describe(status, options.host_limit_seconds)
                  << " " << ReportOf(clean_folder / "errors") << "\n";
        return 2;
    }
    if (!options.keep) fs::remove_all(clean_folder);

    for (const std::string& function : options.functions) {
        bool called = false;
        for (const auto& entry : rows) {
            called = called || (entry.first.second == function &&
                                (options.phases.empty() || options.phases.count(entry.first.first)));
        }
        if (!called) std::cerr << "zelvo-fault-sweep: " << function << " is not called in the phases swept\n";
    }

    // The points, in the table's order.
    std::vector<Point> points;
    for (auto& [key, row] : rows) {
        if (!options.phases.empty() && !options.phases.count(key.first)) continue;
        if (!options.functions.empty() && !options.functions.count(key.second)) continue;
        for (std::uint64_t call = 1; call <= row.calls; call += options.every) {
            points.push_back({key.first, key.second, call, options.persist});
        }
    }

    std::map<pid_t, std::size_t> running;  // child: its point
    std::vector<std::string> finding_lines;
    std::size_t next = 0, done = 0;
    auto folder_of = [&work](std::size_t index) { return work / ("point-" + std::to_string(index)); };
    auto collect = [&](pid_t pid, int child_status) {
        const std::size_t index = running[pid];
        running.erase(pid);
        const Point& point = points[index];
        Row& row = rows[{point.phase, point.function}];
        ++row.injections;
        const fs::path folder = folder_of(index);
        Outcome outcome = Outcome::kRefused;
        std::string message;
        std::vector<std::string> findings;
        for (const std::string& line : ReadLines(folder / "result")) {
            if (line.rfind("outcome ", 0) == 0) {
                const std::string name = line.substr(8);
                outcome = name == "tv" ? Outcome::kTv : name == "message" ? Outcome::kMessage : Outcome::kRefused;
            } else if (line.rfind("message ", 0) == 0) {
                message = line.substr(8);
            } else if (line.rfind("finding ", 0) == 0) {
                findings.push_back(line.substr(8));
            }
        }
        if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) {
            std::string report = ReportOf(folder / "errors");
            findings.push_back("the run ended abnormally: " + Describe(child_status, options.host_limit_seconds) +
                               (report.empty() ? "" : ": " + report));
        }
        ++row.outcomes[static_cast<int>(outcome)];
        const std::string name = std::string(kPhases[point.phase].name) + " " + point.function + " call " +
                                 std::to_string(point.call) + " (error " + std::to_string(ErrorFor(point.function)) +
                                 ")";
        if (!findings.empty()) ++row.findings;
        for (const std::string& text : findings) finding_lines.push_back(name + ": " + text);
        if (options.verbose) {
            std::cout << name << ": " << OutcomeName(outcome) << (message.empty() ? "" : " \"" + message + "\"")
                      << (findings.empty() ? "" : ", " + std::to_string(findings.size()) + " finding(s)") << "\n"
                      << std::flush;
        }
        if (!options.keep && findings.empty()) fs::remove_all(folder);
        ++done;
    };
    while (next < points.size() || !running.empty()) {
        while (next < points.size() && static_cast<int>(running.size()) < options.jobs) {
            const std::size_t index = next++;
            const fs::path folder = folder_of(index);
            const Point point = points[index];
            pid_t pid = Start(folder, options.host_limit_seconds, [&](std::ostream& result) {
                WriteInjected(RunPoint(options.paths, folder, point, holdings), result);
                return 0;
            });
            if (pid < 0) {
                std::perror("zelvo-fault-sweep: fork");
                return 2;
            }
            running[pid] = index;
        }
        int child_status = 0;
        pid_t pid = waitpid(-1, &child_status, 0);
        if (pid > 0 && running.count(pid)) collect(pid, child_status);
    }

    // The table.
    std::printf("%-9s %-24s %6s %10s %6s %8s %8s %9s\n", "phase", "function", "calls", "injections", "TV", "message",
                "refused", "findings");
    Row total;
    for (int phase = 0; phase < kPhaseCount; ++phase) {
        // A phase in which nothing that can fail is called has a row too.
        bool any = false;
        for (const auto& entry : rows) any = any || entry.first.first == phase;
        if (!any && (options.phases.empty() || options.phases.count(phase))) rows[{phase, "(none)"}];
    }
    for (const auto& [key, row] : rows) {
        if (!options.phases.empty() && !options.phases.count(key.first)) continue;
        if (!options.functions.empty() && !options.functions.count(key.second) && key.second != "(none)") continue;
        std::printf("%-9s %-24s %6llu %10llu %6llu %8llu %8llu %9llu\n", kPhases[key.first].name, key.second.c_str(),
                    static_cast<unsigned long long>(row.calls), static_cast<unsigned long long>(row.injections),
                    static_cast<unsigned long long>(row.outcomes[0]), static_cast<unsigned long long>(row.outcomes[1]),
                    static_cast<unsigned long long>(row.outcomes[2]), static_cast<unsigned long long>(row.findings));
        total.calls += row.calls;
        total.injections += row.injections;
        for (int i = 0; i < 3; ++i) total.outcomes[i] += row.outcomes[i];
        total.findings += row.findings;
    }
    std::printf("%-9s %-24s %6llu %10llu %6llu %8llu %8llu %9llu\n", "all", "", static_cast<unsigned long long>(total.calls),
                static_cast<unsigned long long>(total.injections), static_cast<unsigned long long>(total.outcomes[0]),
                static_cast<unsigned long long>(total.outcomes[1]), static_cast<unsigned long long>(total.outcomes[2]),
                static_cast<unsigned long long>(total.findings));
    for (const std::string& line : finding_lines) std::printf("finding: %s\n", line.c_str());
    if (options.keep || !finding_lines.empty()) {
        std::printf("the runs' folders are in %s\n", work.c_str());
    } else {
        fs::remove_all(work);
    }
    return finding_lines.empty() ? 0 : 1;
}

constexpr const char* kUsage =
    "usage: zelvo-fault-sweep [--phase NAME]... [--function NAME]... [--every N] [--jobs N]\n"
    "                         [--host-limit SECONDS] [--keep] [--verbose] [--profile qvga|vga]\n"
    "                         [--persist]\n"
    "                         [--driver LIB] [--viewer LIB] [--resources RES]\n"
    "       zelvo-fault-sweep --point PHASE FUNCTION CALL   (one injection, in this process)\n"
    "Makes every call of every failable platform function fail in turn, one run\n"
    "(one process) each, in the phases insert, picture, tuning, bookmark and remove,\n"
    "and prints a table: phase, function, its calls in the clean run's phase, the\n"
    "injections made, their outcomes (TV, message, refused) and the injections with\n"
    "findings, then one line per finding. --phase and --function (repeatable) choose;\n"
    "--every N fails calls 1, 1 + N, 1 + 2N, ... of each; --jobs runs N at a time;\n"
    "--profile vga sweeps the raw frame buffer's route to the screen (default qvga);\n"
    "--persist makes every call from the chosen one on fail until the phase ends.\n"
    "Exit status: 0 nothing found, 1 findings, 2 usage or a clean run that failed.\n";

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "zelvo-fault-sweep: " << arg << " needs a value\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](long low) {
            const std::string text = value();
            char* end = nullptr;
            long parsed = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || parsed < low) {
                std::cerr << "zelvo-fault-sweep: " << arg << " takes a number of at least " << low << ", not \""
                          << text << "\"\n";
                std::exit(2);
            }
            return parsed;
        };
        if (arg == "--phase") {
            const std::string name = value();
            const int phase = PhaseIndex(name);
            if (phase < 0) {
                std::cerr << "zelvo-fault-sweep: no phase \"" << name
                          << "\" (insert, picture, tuning, bookmark, remove)\n";
                return 2;
            }
            options.phases.insert(phase);
        } else if (arg == "--function") {
            options.functions.insert(value());
        } else if (arg == "--every") {
            options.every = static_cast<std::uint64_t>(number(1));
        } else if (arg == "--jobs") {
            options.jobs = static_cast<int>(number(1));
        } else if (arg == "--host-limit") {
            options.host_limit_seconds = static_cast<unsigned>(number(1));
        } else if (arg == "--point") {
            const std::string name = value();
            options.point.phase = PhaseIndex(name);
            if (options.point.phase < 0) {
                std::cerr << "zelvo-fault-sweep: no phase \"" << name << "\"\n";
                return 2;
            }
            options.point.function = value();
            options.point.call = static_cast<std::uint64_t>(number(1));
            options.one_point = true;
        } else if (arg == "--persist") {
            options.persist = true;
            options.point.persist = true;
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--profile") {
            const std::string name = value();
            if (name == "qvga") {
                options.paths.profile = handheld::DisplayProfile::kQvga;
            } else if (name == "vga") {
                options.paths.profile = handheld::DisplayProfile::kVga;
            } else {
                // qvga-indirect is refused by the driver in every clean run.
                std::cerr << "zelvo-fault-sweep: --profile takes qvga or vga, not \"" << name << "\"\n";
                return 2;
            }
        } else if (arg == "--driver") {
            options.paths.driver = value();
        } else if (arg == "--viewer") {
            options.paths.viewer = value();
        } else if (arg == "--resources") {
            options.paths.resources = value();
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "zelvo-fault-sweep: unknown argument \"" << arg << "\"\n" << kUsage;
            return 2;
        }
    }
    // A name the platform's failure injection does not know is a usage
    // error: no run could fail it.
    std::set<std::string> named = options.functions;
    if (options.one_point) named.insert(options.point.function);
    const std::vector<std::string> failable = handheld::Handheld::FailableFunctionNames();
    for (const std::string& name : named) {
        if (std::binary_search(failable.begin(), failable.end(), name)) continue;
        std::cerr << "zelvo-fault-sweep: \"" << name << "\" is no platform call that can fail; those that can "
                  << "(README's \"Faults on purpose\"):";
        for (const std::string& known : failable) std::cerr << " " << known;
        std::cerr << "\n";
        return 2;
    }
    return options.one_point ? RunOnePoint(options) : Sweep(options);
}
