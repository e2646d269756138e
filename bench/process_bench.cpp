// The emulator showing TV, measured as whole processes: each figure is one
// run of zelvo-emulator with a script (the built-in line-up, ZELVO ONE on UHF
// S37, or the line-up --stations names, qvga, the viewer the emulator starts
// by default), its CPU time being
// that of every thread of the process (wait4's resource usage).
//
//   virtual minute   host wall and CPU seconds for one handheld minute of TV
//                    in virtual time, beside the same process inserting the
//                    card and ending at once (start-up and shut-down alone)
//   headless         CPU of the process showing TV in real time, as a
//                    percentage of one core over its wall time; and the same
//                    with a run that ends at once taken out of both (its
//                    start-up and shut-down), which the goal is set on
//   window           the same in the window, under an Xvfb of its own (when
//                    Xvfb is installed), and the wall time of the same handheld
//                    seconds in the window with --virtual
//   memory           peak resident memory after 1 and after 10 handheld
//                    minutes of TV in virtual time
//   start-up         --help (wall, peak resident memory), and a headless run
//                    from its start to the first picture of TV on the screen:
//                    the script (insert, wait-until pictures-per-second 1,
//                    screenshot) writes the screenshot then, which an inotify
//                    watch of its folder sees closed; from a card whose flash
//                    holds its colour table (a second start) and from an
//                    erased one (the first). Each the median of 21 runs.
//
// Each line prints the figure, its ratio against its baseline from the same
// run, and what it must reach.
//
//   process_bench [--seconds N] [--emulator PATH] [--stations FILE] [--start-up]
//
// Real-time runs last N seconds (default 20); PATH names another build's
// zelvo-emulator to measure the same way; --start-up measures the start-up
// alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Usage {
    double wall = 0;  // seconds
    double cpu = 0;   // user and system, every thread
    long peak_kib = 0;
    int status = -1;
    double marked = -1;  // seconds from the start until the marker file was written; -1: never
};

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Runs `argv` with `environment` added, its output to `log`; its usage.
// With a `marker`, also when the program closed that file after writing it.
Usage Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const fs::path& log,
          const fs::path& marker = {}) {
    Usage usage;
    int watch = -1;
    if (!marker.empty()) {
        watch = inotify_init1(IN_CLOEXEC);
        if (watch >= 0 && inotify_add_watch(watch, marker.parent_path().c_str(), IN_CLOSE_WRITE) < 0) {
            close(watch);
            watch = -1;
        }
    }
    auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (child < 0) return usage;
    // The watch's events until the marker's, or until the program has ended
    // without writing it (looked at whenever the watch is quiet for 100 ms).
    while (watch >= 0 && usage.marked < 0) {
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            siginfo_t ended{};
            if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                ended.si_pid == child) {
                break;  // ended without the marker
            }
            continue;
        }
        alignas(inotify_event) char events[4096];
        ssize_t got = read(watch, events, sizeof events);
        const auto now = std::chrono::steady_clock::now();
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && marker.filename() == event->name) {
                usage.marked = std::chrono::duration<double>(now - started).count();
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (watch >= 0) close(watch);
    int status = 0;
    rusage resources{};
    if (wait4(child, &status, 0, &resources) != child) return usage;
    usage.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    usage.cpu = Seconds(resources.ru_utime) + Seconds(resources.ru_stime);
    usage.peak_kib = resources.ru_maxrss;
    usage.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return usage;
}

class Bench {
public:
    Bench(fs::path folder, std::string emulator) : folder_(std::move(folder)), emulator_(std::move(emulator)) {
        fs::create_directories(folder_);
    }
    ~Bench() {
        if (!keep_) fs::remove_all(folder_);
    }

    // One headless or windowed emulator run of `script`, from a fresh state
    // (or from the state the last run of the same name left, with
    // `keep_state`); `marker` as Run's, a file in the bench's folder.
    Usage Emulator(const std::string& name, const std::string& script, const std::vector<std::string>& options,
                   const std::vector<std::string>& environment = {}, bool keep_state = false,
                   const std::string& marker = {}) {
        fs::path script_file = folder_ / (name + ".script");
        std::ofstream(script_file) << script;
        fs::path state = folder_ / (name + ".state");
        if (!keep_state) fs::remove_all(state);
        std::vector<std::string> argv{emulator_, "--state", state.string(), "--script", script_file.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), extra_.begin(), extra_.end());
        if (!marker.empty()) fs::remove(folder_ / marker);
        Usage usage = Run(argv, environment, folder_ / (name + ".log"), marker.empty() ? fs::path() : folder_ / marker);
        if (usage.status != 0) {
            std::printf("%s: the emulator ended with status %d; see %s\n", name.c_str(), usage.status,
                        (folder_ / (name + ".log")).c_str());
            keep_ = true;
        }
        return usage;
    }
    // The program alone with `arguments` (no state, no script).
    Usage Program(const std::string& name, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{emulator_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Usage usage = Run(argv, {}, folder_ / (name + ".log"));
        if (usage.status != 0) keep_ = true;
        return usage;
    }
    const fs::path& folder() const { return folder_; }
    bool kept() const { return keep_; }
    // Options every emulator run gets besides its own (--stations FILE).
    void AddOptions(std::vector<std::string> options) { extra_ = std::move(options); }

private:
    fs::path folder_;
    std::string emulator_;
    bool keep_ = false;
    std::vector<std::string> extra_;
};

std::string Tv(int milliseconds) { return "insert\nwait " + std::to_string(milliseconds) + "\n"; }

// An Xvfb of its own, on the display it chose; stopped when done.
class Xvfb {
public:
    Xvfb() {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(pipe_ends[0]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            std::string fd = std::to_string(pipe_ends[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipe_ends[1]);
        char text[16] = {};
        ssize_t got = pid_ > 0 ? read(pipe_ends[0], text, sizeof text - 1) : -1;
        close(pipe_ends[0]);
        if (got > 0) display_ = ":" + std::string(text, static_cast<std::size_t>(got - (text[got - 1] == '\n')));
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

bool InPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string entries(path);
    std::size_t start = 0;
    while (start <= entries.size()) {
        std::size_t end = entries.find(':', start);
        if (end == std::string::npos) end = entries.size();
        if (access((fs::path(entries.substr(start, end - start)) / program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

double Percent(const Usage& usage) { return usage.wall > 0 ? 100.0 * usage.cpu / usage.wall : 0; }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr int kStartRuns = 21;

// Start-up: --help, and a headless run to its first picture of TV.
void StartUp(Bench& bench) {
    std::vector<double> help_wall;
    long help_peak_kib = 0;
    for (int run = 0; run < kStartRuns; ++run) {
        Usage help = bench.Program("help", {"--help"});
        help_wall.push_back(help.wall);
        help_peak_kib = std::max(help_peak_kib, help.peak_kib);
    }
    std::printf("--help: %.1f ms wall (median of %d), peak memory %.1f MiB\n", Median(help_wall) * 1e3, kStartRuns,
                static_cast<double>(help_peak_kib) / 1024.0);
    std::printf("ratio --help / goal = %.2fx (must reach at most 20 ms)\n", Median(help_wall) * 1e3 / 20.0);

    const std::string script = "insert\nwait-until pictures-per-second 1 20000\nscreenshot \"" +
                               (bench.folder() / "first.png").string() + "\"\n";
    std::vector<double> erased, programmed, whole;
    long peak_kib = 0;
    for (int run = 0; run < kStartRuns; ++run) {
        // The first start programs the erased card's colour table; the second
        // starts with it in flash, as every later start does.
        Usage first = bench.Emulator("first-picture", script, {"--headless"}, {}, false, "first.png");
        Usage second = bench.Emulator("first-picture", script, {"--headless"}, {}, true, "first.png");
        if (first.marked < 0 || second.marked < 0) {
            std::printf("first picture: not seen; see %s\n", bench.folder().c_str());
            return;
        }
        erased.push_back(first.marked);
        programmed.push_back(second.marked);
        whole.push_back(second.wall);
        peak_kib = std::max(peak_kib, second.peak_kib);
    }
    std::printf("first picture, headless: %.1f ms wall (median of %d; the whole run %.1f ms, peak memory %.1f MiB); "
                "from an erased card %.1f ms\n",
                Median(programmed) * 1e3, kStartRuns, Median(whole) * 1e3, static_cast<double>(peak_kib) / 1024.0,
                Median(erased) * 1e3);
    std::printf("ratio first picture / goal = %.2fx (must reach at most 50 ms)\n", Median(programmed) * 1e3 / 50.0);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    std::string emulator = ZELVO_EMULATOR_PATH;
    bool start_up_only = false;
    std::string stations;  // the runs' line-up; empty: the built-in one
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(2, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--emulator") == 0 && i + 1 < argc) {
            emulator = argv[++i];
        } else if (std::strcmp(argv[i], "--stations") == 0 && i + 1 < argc) {
            stations = fs::absolute(argv[++i]).string();
        } else if (std::strcmp(argv[i], "--start-up") == 0) {
            start_up_only = true;
        } else {
            std::fprintf(stderr, "usage: process_bench [--seconds N] [--emulator PATH] [--stations FILE] [--start-up]\n");
            return 2;
        }
    }
    if (access(emulator.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "process_bench: %s is not a program\n", emulator.c_str());
        return 2;
    }
    std::printf("measuring %s\n", emulator.c_str());
    Bench bench(fs::temp_directory_path() / ("process_bench." + std::to_string(getpid())), emulator);
    if (!stations.empty()) {
        std::printf("on the line-up %s\n", stations.c_str());
        bench.AddOptions({"--stations", stations});
    }
    const std::vector<std::string> headless{"--headless"};

    StartUp(bench);
    if (start_up_only) return bench.kept() ? 1 : 0;

    // Start-up and shut-down alone, then one handheld minute of TV.
    Usage start = bench.Emulator("start", Tv(1), headless);
    Usage minute = bench.Emulator("minute", Tv(60000), headless);
    std::printf("virtual minute: %.2f s wall, %.2f s CPU; start-up and shut-down alone %.2f s wall, %.2f s CPU\n",
                minute.wall, minute.cpu, start.wall, start.cpu);
    std::printf("ratio virtual minute / handheld minute = %.3fx wall (must reach at most 0.25 s, %.2fx of it)\n",
                minute.wall / 60.0, minute.wall / 0.25);

    // Real time, headless: the script's own wait is the wall time.
    Usage headless_tv = bench.Emulator("headless", Tv(seconds * 1000), {"--headless", "--realtime"});
    // TV shown, without the start-up and shut-down that every run has (the
    // first figure above, measured alone): what a run costs while it shows TV.
    Usage showing{headless_tv.wall - start.wall, headless_tv.cpu - start.cpu, headless_tv.peak_kib};
    std::printf("headless, real time: %.1f %% of one core (%.2f s CPU over %.2f s); showing TV, start-up and "
                "shut-down (%.2f s CPU) taken out: %.1f %%\n",
                Percent(headless_tv), headless_tv.cpu, headless_tv.wall, start.cpu, Percent(showing));
    std::printf("ratio headless CPU showing TV / one core = %.3fx (must reach at most 1 %%, %.2fx of it)\n",
                Percent(showing) / 100.0, Percent(showing) / 1.0);

    if (InPath("Xvfb")) {
        Xvfb server;
        if (server.display().empty()) {
            std::printf("window: Xvfb did not start\n");
        } else {
            Usage window_start = bench.Emulator("window-start", Tv(1), {}, {"DISPLAY=" + server.display()});
            Usage window = bench.Emulator("window", Tv(seconds * 1000), {}, {"DISPLAY=" + server.display()});
            Usage shown{window.wall - window_start.wall, window.cpu - window_start.cpu, window.peak_kib};
            std::printf("window under Xvfb, real time: %.1f %% of one core (%.2f s CPU over %.2f s); showing TV, "
                        "start-up and shut-down (%.2f s CPU) taken out: %.1f %%\n",
                        Percent(window), window.cpu, window.wall, window_start.cpu, Percent(shown));
            std::printf("ratio window CPU showing TV / one core = %.3fx (must reach at most 4 %%, %.2fx of it)\n",
                        Percent(shown) / 100.0, Percent(shown) / 4.0);
            // Virtual time in the window is paced by nothing but the host:
            // it draws once a frame of host time and never waits for one.
            Usage fast = bench.Emulator("window-virtual", Tv(seconds * 1000), {"--virtual"},
                                        {"DISPLAY=" + server.display()});
            std::printf("window under Xvfb, virtual time: %d handheld s in %.2f s wall\n", seconds, fast.wall);
            std::printf("ratio window virtual / handheld time = %.3fx wall (must stay below 1.0x)\n",
                        fast.wall / seconds);
        }
    } else {
        std::printf("window: Xvfb is not installed; not measured\n");
    }

    // Peak memory: ten minutes against one, each from its own start.
    Usage ten = bench.Emulator("ten-minutes", Tv(600000), headless);
    const double growth_mib = static_cast<double>(ten.peak_kib - minute.peak_kib) / 1024.0;
    std::printf("peak memory: %.1f MiB after 1 handheld minute, %.1f MiB after 10 (%.2f s wall for the 10)\n",
                static_cast<double>(minute.peak_kib) / 1024.0, static_cast<double>(ten.peak_kib) / 1024.0, ten.wall);
    std::printf("ratio peak after 10 / after 1 = %.3fx, %+.2f MiB (must stay within 2 MiB)\n",
                minute.peak_kib > 0 ? static_cast<double>(ten.peak_kib) / static_cast<double>(minute.peak_kib) : 0,
                growth_mib);
    if (bench.kept()) {
        std::printf("logs kept in %s\n", bench.folder().c_str());
        return 1;
    }
    return 0;
}
