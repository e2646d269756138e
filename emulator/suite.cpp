/*
 * Plays a folder of scripts on the chosen profiles, each script in its own process of this same
 * program, and gathers the outcomes into an HTML page, an optional JUnit file and one exit status.
 * RunSuite first lays out a Play per script and profile, then runs them as Jobs, several at a
 * time, and reads the results once the runs are over. Parent and child share no memory: a child
 * reports through its exit status and the files in its report folder. The vector of plays is
 * complete before the first process starts, so indexes and references into it stay good, and the
 * report follows its order.
 */
#include "emulator/suite.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <system_error>

#include "emulator/output_file.h"
#include "emulator/run_report.h"

namespace emulator {

namespace {

// The exit statuses are also ranks: RunSuite keeps the highest one it meets, so kUsage must stay
// above kFailed.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// One script on one profile.
struct Play {
    std::string name;     // NAME or NAME.restart
    std::string script;   // its file name in the suite's folder
    std::string profile;
    std::filesystem::path folder;  // its report folder
    std::filesystem::path state;   // its state folder
    // Also true when the process could not be started, so that such a play counts as failed and
    // not as skipped.
    bool played = false;
    // Filled during the layout when the script does not allow the profile; an empty text there is
    // what marks a play as one to prepare a folder for. Later it is filled for a restart whose
    // first script failed or did not start.
    std::string not_played;        // why not, when it was not
    // The child's exit status, or kFailed after a signal, or kUsage when no process could be made.
    // It is 0 for a play that never ran, so look at `played` first.
    int status = 0;
    std::string ended;             // how the process ended, when not by exit
};

// A script and its restart, played one after the other.
struct Job {
    // Indexes into RunSuite's vector of plays, the script before its restart. They are indexes
    // because that vector still grows while the jobs are made, which would invalidate pointers.
    std::vector<std::size_t> plays;
    // The position in `plays` of the script that is running or is to start next.
    std::size_t next = 0;
    pid_t pid = 0;
};

// The profiles a script's first line "# profiles: ..." names; without it
// the two that show TV.
std::vector<std::string> ScriptProfiles(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    constexpr std::string_view kProfiles = "# profiles: ";
    std::vector<std::string> profiles;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. A file that is empty or cannot be read gives an empty first line and gets the default
    // as well.
    if (first.rfind(kProfiles, 0) != 0) return {"qvga", "vga"};
    std::istringstream words(first.substr(kProfiles.size()));
    // Any white space separates the names. A line that names none gives an empty list, and the
    // script is then played on no profile.
    for (std::string word; words >> word;) profiles.push_back(word);
    return profiles;
}

// The size is compared first because the subtraction would wrap around for a text shorter than the
// tail.
bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The options the suite passes on to each script's process: all but its own
// and those it sets per script, with the paths of those naming a host file
// made absolute (the process runs in the suite's folder).
std::vector<std::string> PassedOn(const std::vector<std::string>& arguments) {
    const std::vector<std::string> own = {"--suite", "--jobs", "--profile", "--report", "--junit"};
    const std::vector<std::string> paths = {"--stations", "--viewer", "--viewer-resources"};
    std::vector<std::string> passed;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& item = arguments[at];
        const std::size_t equals = item.find('=');
        // Both spellings are understood, `--name=value` and `--name value`. Without an equals sign
        // the position is npos and the whole item is the name.
        const std::string name = item.substr(0, equals);
        const bool inline_value = equals != std::string::npos;
        // This one takes no value, so the item after it must not be skipped. Start gives each
        // child its own.
        if (name == "--headless") continue;
        if (std::find(own.begin(), own.end(), name) != own.end()) {
            // The value stands in the next item and has to go with its option, or the child would
            // get it as a stray argument.
            if (!inline_value) ++at;
            continue;
        }
        if (std::find(paths.begin(), paths.end(), name) != paths.end()) {
            // Either spelling leaves as one `--name=value` item. With the suite started in /work,
            // `--stations list.txt` becomes `--stations=/work/list.txt`, which still holds after
            // the child has changed folder.
            std::string value = inline_value ? item.substr(equals + 1) : at + 1 < arguments.size() ? arguments[++at] : "";
            std::error_code code;
            passed.push_back(name + "=" + std::filesystem::absolute(value, code).string());
            continue;
        }
        // An option not named above passes unchanged; if its value is a separate item, the next
        // turn of the loop passes that on right behind it.
        passed.push_back(item);
    }
    return passed;
}

// Starts the emulator itself on one script, in the suite's folder, its
// output into the report folder's output.txt; the process id, or -1.
pid_t Start(const std::string& program, const std::filesystem::path& suite, const Play& play,
            const std::vector<std::string>& passed) {
    std::vector<std::string> arguments = {program,           "--headless",
                                          "--script",        play.script,
                                          "--profile",       play.profile,
                                          "--state",         play.state.string(),
                                          "--failure-folder", play.folder.string(),
                                          "--report",        play.folder.string(),
                                          "--junit",         (play.folder / "junit.xml").string()};
    arguments.insert(arguments.end(), passed.begin(), passed.end());
    std::vector<char*> argv;
    // execv wants writable char pointers and a null at the end. They point into the strings of
    // `arguments`, which must not be changed or resized from here on.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Built before the fork because making a string allocates memory, which the child must not do
    // before exec.
    const std::string output = (play.folder / "output.txt").string();
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = fork();
    // The parent leaves here, with the child's id or with -1 and errno set by fork; the caller
    // reads errno straight away.
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls until exec.
    if (chdir(suite.c_str()) != 0) _exit(kUsage);
    // The descriptor itself closes at exec, while its copies made by dup2 do not inherit that flag
    // and stay open as the program's standard output and error.
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(kUsage);
    execv(argv[0], argv.data());
    // Reached only if execv fails. RunSuite takes 127 to mean that the program could not be
    // started.
    _exit(127);
}

// A file that is missing or cannot be opened reads as an empty text; ReadSuite relies on that to
// notice a child that wrote no JUnit file.
std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The <testsuite> elements of a script's JUnit file, and its figures.
struct Suite {
    std::string xml;
    int tests = 0, failures = 0, errors = 0;
};

// The space in front of the name keeps it from matching the end of a longer one, and atoi stops at
// the closing quote: ` tests="12"` gives 12. An absent attribute counts as 0.
int Attribute(const std::string& xml, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = xml.find(key);
    return at == std::string::npos ? 0 : std::atoi(xml.c_str() + at + key.size());
}

Suite ReadSuite(const Play& play) {
    Suite suite;
    const std::string xml = ReadWhole(play.folder / "junit.xml");
    // The space after the name keeps the enclosing <testsuites> from matching. The piece from here
    // to the last closing tag can therefore be put inside the suite's own <testsuites>.
    const std::size_t begin = xml.find("<testsuite ");
    const std::size_t end = xml.rfind("</testsuite>");
    if (begin != std::string::npos && end != std::string::npos && end > begin) {
        // 12 is the length of `</testsuite>`, so the closing tag is included.
        suite.xml = "  " + xml.substr(begin, end + 12 - begin) + "\n";
        // Only the first element's opening tag is searched, so that attributes of the test cases
        // inside are not taken for the figures.
        const std::string head = xml.substr(begin, xml.find('>', begin) - begin);
        suite.tests = Attribute(head, "tests");
        suite.failures = Attribute(head, "failures");
        suite.errors = Attribute(head, "errors");
        return suite;
    }
    // No JUnit file: the process ended before it could write one (unusable
    // input, a signal); its output says why.
    const std::string name = play.profile + "/" + play.script;
    std::string output = ReadWhole(play.folder / "output.txt");
    // Keeps the last 4000 bytes, since a process that stops early says why at the end: of 10000
    // bytes, those from 6000 on remain.
    if (output.size() > 4000) output = output.substr(output.size() - 4000);
    const std::string why = play.ended.empty() ? "exit status " + std::to_string(play.status) : play.ended;
    // The run counts as one test with one error, so a process that died without a file still shows
    // in the totals.
    suite.tests = suite.errors = 1;
    suite.xml = "  <testsuite name=\"" + EscapeMarkup(name) + "\" tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\">\n"
                "    <testcase classname=\"" + EscapeMarkup(play.profile + "." + play.name) + "\" name=\"run\">\n"
                "      <error type=\"run\" message=\"" + EscapeMarkup(why) + "\">" + EscapeMarkup(output) +
                "</error>\n    </testcase>\n  </testsuite>\n";
    return suite;
}

// `suites` runs parallel to `plays`: the same index is the same script, and a play that never ran
// has an entry of zeros.
std::string IndexPage(const std::filesystem::path& report, const std::vector<Play>& plays,
                      const std::vector<Suite>& suites, int worst) {
    int passed = 0, failed = 0, skipped = 0;
    for (const Play& play : plays) {
        // This has to be asked before the status, which is 0 for a play that never ran and would
        // count it as passed.
        if (!play.played) ++skipped;
        else if (play.status == 0) ++passed;
        else ++failed;
    }
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>suite: "
         << (worst == 0 ? "passed" : "failed") << "</title>\n<style>\n"
            "body { font: 14px/1.4 \"DejaVu Sans\", sans-serif; margin: 16px; color: #222; }\n"
            "h1 { font-size: 22px; margin: 0 0 8px; }\n"
            ".verdict { padding: 10px 14px; border-radius: 4px; margin-bottom: 12px; }\n"
            ".verdict.passed { background: #e3f4e1; border: 1px solid #6b6; }\n"
            ".verdict.failed { background: #fbe3e1; border: 1px solid #d66; }\n"
            "table { border-collapse: collapse; } td, th { border-bottom: 1px solid #ddd; padding: 3px 8px; "
            "text-align: left; }\n th { background: #f3f3f3; } tr.failed td { background: #fdeeee; }\n"
            "tr.skipped td { color: #888; } .verdict span { margin-right: 18px; }\n"
            "</style></head>\n<body>\n<div class=\"verdict "
         << (worst == 0 ? "passed" : "failed") << "\" id=\"verdict\"><h1>Suite " << (worst == 0 ? "passed" : "failed")
         << "</h1><span>scripts passed: " << passed << "</span><span>failed: " << failed
         << "</span><span>not played: " << skipped << "</span><span>exit status: " << worst << "</span></div>\n"
         << "<table id=\"scripts\"><tr><th>profile</th><th>script</th><th>verdict</th><th>tests</th>"
            "<th>failures</th><th>errors</th><th>report</th><th>output</th></tr>\n";
    for (std::size_t i = 0; i < plays.size(); ++i) {
        const Play& play = plays[i];
        // Links are relative to the page, such as `qvga/NAME.restart`, so the report folder can be
        // moved or copied whole.
        const std::string relative = std::filesystem::relative(play.folder, report).generic_string();
        const char* kind = !play.played ? "skipped" : play.status == 0 ? "passed" : "failed";
        page << "<tr class=\"" << kind << "\"><td>" << EscapeMarkup(play.profile) << "</td><td>"
             << EscapeMarkup(play.script) << "</td>";
        if (!play.played) {
            // Six columns are what remains of the eight after profile and script.
            page << "<td colspan=\"6\">not played: " << EscapeMarkup(play.not_played) << "</td></tr>\n";
            continue;
        }
        page << "<td>" << kind << (play.ended.empty() ? "" : " (" + EscapeMarkup(play.ended) + ")")
             << " (exit status " << play.status << ")</td><td>" << suites[i].tests << "</td><td>" << suites[i].failures
             << "</td><td>" << suites[i].errors << "</td><td>";
        // A child that ended early may have left no page; its output is linked in either case.
        if (std::filesystem::exists(play.folder / "index.html")) {
            page << "<a href=\"" << EscapeMarkup(relative) << "/index.html\">report</a>";
        }
        page << "</td><td><a href=\"" << EscapeMarkup(relative) << "/output.txt\">output</a></td></tr>\n";
    }
    page << "</table>\n</body></html>\n";
    return page.str();
}

}  // namespace

// Returns 0 when all that was played passed, otherwise 1 or 2. `arguments` are the raw ones behind
// `command_line`, needed to hand options on to the children.
int RunSuite(const CommandLine& command_line, const std::vector<std::string>& arguments) {
    std::error_code code;
    const std::filesystem::path suite = std::filesystem::absolute(command_line.suite_folder, code);
    if (!std::filesystem::is_directory(suite, code)) {
        std::cerr << "zelvo-emulator: " << command_line.suite_folder << " is not a folder\n";
        return kUsage;
    }
    std::vector<std::string> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(suite, code)) {
        const std::string name = entry.path().filename().string();
        // A restart script is not listed by itself but joins the chain of the script it belongs
        // to; without that script it is not played.
        if (!entry.is_regular_file() || !EndsWith(name, ".txt") || EndsWith(name, ".restart.txt") ||
            name == "CMakeLists.txt") {
            continue;
        }
        scripts.push_back(name);
    }
    // A folder is listed in no fixed order; sorting makes the runs start and the report read the
    // same each time.
    std::sort(scripts.begin(), scripts.end());
    if (scripts.empty()) {
        std::cerr << "zelvo-emulator: " << command_line.suite_folder << " holds no script (NAME.txt)\n";
        return kUsage;
    }
    const std::filesystem::path report = std::filesystem::absolute(command_line.report_folder, code);
    const std::vector<std::string> profiles =
        command_line.profiles.empty() ? std::vector<std::string>{"qvga"} : command_line.profiles;

    std::vector<Play> plays;
    std::vector<Job> jobs;
    for (const std::string& profile : profiles) {
        for (const std::string& script : scripts) {
            const std::string name = script.substr(0, script.size() - 4);
            const std::vector<std::string> allowed = ScriptProfiles(suite / script);
            const bool plays_here = std::find(allowed.begin(), allowed.end(), profile) != allowed.end();
            Job job;
            std::vector<std::string> chain = {script};
            if (std::filesystem::exists(suite / (name + ".restart.txt"))) chain.push_back(name + ".restart.txt");
            for (const std::string& file : chain) {
                Play play;
                play.name = file.substr(0, file.size() - 4);
                play.script = file;
                play.profile = profile;
                play.folder = report / profile / play.name;
                // Built from the first script's name for both, so NAME.restart starts with the
                // state NAME left behind. The folder lies inside NAME's report folder.
                play.state = report / profile / name / "state";
                if (!plays_here) {
                    std::string names;
                    for (const std::string& one : allowed) names += (names.empty() ? "" : " ") + one;
                    play.not_played = "its profiles are " + names;
                }
                // The size before the push is the index the new play is about to get.
                job.plays.push_back(plays.size());
                plays.push_back(std::move(play));
            }
            // A script that does not allow this profile gets no job, but its plays stay in the
            // list so that the report can say why.
            if (plays_here) jobs.push_back(std::move(job));
        }
    }
    // Each script's report folder starts empty, its state folder with it.
    for (const Play& play : plays) {
        if (!play.not_played.empty()) continue;
        // All folders are cleared before the first process starts: clearing NAME's folder later
        // would take away the state its restart needs. An error here is overwritten by the next
        // call, so only a folder that cannot be made stops the suite.
        std::filesystem::remove_all(play.folder, code);
        std::filesystem::create_directories(play.folder, code);
        if (code) {
            std::cerr << "zelvo-emulator: cannot make " << play.folder.string() << ": " << code.message() << "\n";
            return kUsage;
        }
    }

    char self[4096];
    // The link leads to the running program's own file, whatever name or search path it was
    // started by. readlink adds no terminating zero, so the length is what ends the text.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::cerr << "zelvo-emulator: cannot find the program itself: " << std::strerror(errno) << "\n";
        return kUsage;
    }
    const std::string program(self, static_cast<std::size_t>(length));
    const std::vector<std::string> passed = PassedOn(arguments);

    // N jobs at a time; a job's next script starts when its first passed.
    std::size_t waiting = 0;
    std::map<pid_t, std::size_t> running;  // process id: its job
    // Starts the play that the job's `next` points at, which must exist. When the fork fails,
    // nothing is added to `running`, so the job ends here and the rest of its chain is marked as
    // not played.
    auto start_next = [&](std::size_t job_index) {
        Job& job = jobs[job_index];
        Play& play = plays[job.plays[job.next]];
        const pid_t pid = Start(program, suite, play, passed);
        if (pid < 0) {
            play.played = true;
            play.status = kUsage;
            play.ended = std::string("cannot start: ") + std::strerror(errno);
            for (std::size_t rest = job.next + 1; rest < job.plays.size(); ++rest) {
                plays[job.plays[rest]].not_played = play.script + " could not be started";
            }
            return;
        }
        play.played = true;
        running[pid] = job_index;
    };
    while (waiting < jobs.size() || !running.empty()) {
        while (waiting < jobs.size() && static_cast<int>(running.size()) < command_line.jobs) start_next(waiting++);
        // Nothing runs although the inner loop has just tried to start jobs, so there is no child
        // to wait for.
        if (running.empty()) continue;
        int wait_status = 0;
        const pid_t pid = waitpid(-1, &wait_status, 0);
        if (pid < 0) {
            // A signal that interrupts the wait says nothing about the children, so the wait is
            // simply repeated.
            if (errno == EINTR) continue;
            break;
        }
        auto found = running.find(pid);
        // A child that was not started here is none of the suite's plays.
        if (found == running.end()) continue;
        const std::size_t job_index = found->second;
        // Removed before anything new starts: this frees the job's place, and the system may give
        // the same process id to the next child.
        running.erase(found);
        Job& job = jobs[job_index];
        Play& play = plays[job.plays[job.next]];
        if (WIFEXITED(wait_status)) {
            play.status = WEXITSTATUS(wait_status);
            if (play.status == 127) play.ended = "the program could not be started";
        } else {
            // waitpid is called without flags, so a child that did not exit was ended by a signal
            // and has no exit status of its own.
            play.status = kFailed;
            play.ended = std::string("ended by signal ") + std::to_string(WTERMSIG(wait_status));
        }
        const std::filesystem::path page = play.folder / "index.html";
        std::cout << (play.status == 0 ? "passed " : "FAILED ") << play.profile << "/" << play.script
                  << (play.status == 0                 ? ""
                      : std::filesystem::exists(page) ? ": see " + page.string()
                                                       : ": see " + (play.folder / "output.txt").string())
                  << std::endl;
        // Must come before start_next, which reads it to choose the play. `play` still refers to
        // the script that has just ended.
        ++job.next;
        if (job.next < job.plays.size()) {
            if (play.status == 0) {
                // The restart's process: started at once, in this job's place.
                start_next(job_index);
            } else {
                for (std::size_t rest = job.next; rest < job.plays.size(); ++rest) {
                    plays[job.plays[rest]].not_played = play.script + " failed before it";
                }
            }
        }
    }

    int worst = 0;
    std::vector<Suite> suites(plays.size());
    std::string testsuites;
    int tests = 0, failures = 0, errors = 0;
    // Goes by the layout and not by who finished first, so the number of parallel jobs does not
    // change the order of the report.
    for (std::size_t i = 0; i < plays.size(); ++i) {
        if (!plays[i].played) {
            // Not played: a skipped testcase says why, as CI lists it.
            const Play& play = plays[i];
            testsuites += "  <testsuite name=\"" + EscapeMarkup(play.profile + "/" + play.script) +
                          "\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"1\">\n    <testcase classname=\"" +
                          EscapeMarkup(play.profile + "." + play.name) + "\" name=\"run\">\n      <skipped message=\"" +
                          EscapeMarkup("not played: " + play.not_played) + "\"/>\n    </testcase>\n  </testsuite>\n";
            ++tests;
            continue;
        }
        // Higher statuses are capped at 2: children ending with 0, 1 and 127 make the suite end
        // with 2. Plays that were skipped do not affect it.
        worst = std::max(worst, std::min(plays[i].status, kUsage));
        suites[i] = ReadSuite(plays[i]);
        testsuites += suites[i].xml;
        tests += suites[i].tests;
        failures += suites[i].failures;
        errors += suites[i].errors;
    }
    std::string error;
    if (!WriteWholeFile(report / "index.html", IndexPage(report, plays, suites, worst), &error)) {
        std::cerr << "zelvo-emulator: " << error << "\n";
        // A report that cannot be written fails a suite that had passed, but does not lower a 2 to
        // a 1.
        worst = std::max(worst, kFailed);
    }
    if (!command_line.junit_path.empty()) {
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"zelvo-emulator suite\" tests=\"" +
                                std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
                                std::to_string(errors) + "\">\n" + testsuites + "</testsuites>\n";
        // The JUnit file is tried even if the page could not be written; each failure prints its
        // own message.
        if (!WriteWholeFile(command_line.junit_path, xml, &error)) {
            std::cerr << "zelvo-emulator: " << error << "\n";
            worst = std::max(worst, kFailed);
        }
    }
    std::cout << "the suite's report: " << (report / "index.html").string() << std::endl;
    return worst;
}

}  // namespace emulator
