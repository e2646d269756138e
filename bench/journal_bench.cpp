// Time travel in a ten-minute session of the viewer showing TV: a seek back
// to its last second (the whole journal replayed in virtual time) and a run
// started from its checkpoint (--from: the start written into a state
// folder and the journal replayed). The counter is handheld seconds
// replayed per host second; the goal is at least 60 (ten minutes in ten
// seconds).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "emulator/script.h"
#include "emulator/session.h"
#include "emulator/time_travel.h"

namespace {

constexpr handheld::Micros kSession = handheld::Seconds(600);
constexpr handheld::Micros kSeekTo = kSession - handheld::Seconds(1);

// A person's ten minutes: the card in, channels changed now and then, the
// sound standard switched.
constexpr const char kTenMinutes[] =
    "insert\nwait 60000\npress CH +\nwait 60000\npress >\nwait 120000\npress CH -\nwait 60000\n"
    "press PAL Sound\nwait 120000\npress <\nwait 180000\n";

std::filesystem::path FreshState(const char* name) {
    static int count = 0;
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   (std::string("journal_bench.") + name + "." + std::to_string(getpid()) + "." +
                                    std::to_string(++count));
    std::filesystem::remove_all(folder);
    return folder;
}

emulator::SessionOptions Options(const std::filesystem::path& state) {
    emulator::SessionOptions options;
    options.state = state;
    options.driver_library = CARVEX_DRIVER_PATH;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    return options;
}

// A session that has run the ten minutes, with its runner and time travel.
struct TenMinutes {
    explicit TenMinutes(const std::filesystem::path& folder)
        : state(folder),
          session(std::make_unique<emulator::Session>(Options(folder))),
          runner(std::make_unique<emulator::Runner>(
              *session, [this](handheld::Micros duration) { session->handheld().RunFor(duration); })),
          travel(std::make_unique<emulator::TimeTravel>(*session, *runner)) {
        emulator::ScriptParse script = emulator::ParseScript(kTenMinutes);
        if (!script.ok()) throw std::runtime_error(script.error);
        for (const emulator::Command& command : script.commands) {
            std::string error;
            if (!runner->Run(command, &error)) throw std::runtime_error(error);
        }
        if (session->handheld().Now() != kSession) throw std::runtime_error("the session is not ten minutes long");
    }
    ~TenMinutes() {
        travel.reset();
        runner.reset();
        session.reset();
        std::filesystem::remove_all(state);
    }
    std::filesystem::path state;
    std::unique_ptr<emulator::Session> session;
    std::unique_ptr<emulator::Runner> runner;
    std::unique_ptr<emulator::TimeTravel> travel;
};

void BM_SeekBackInATenMinuteSession(benchmark::State& state) {
    double replayed = 0;
    std::unique_ptr<TenMinutes> run;
    for (auto _ : state) {
        // The ten minutes played (and the last ones ended) outside the time.
        state.PauseTiming();
        run.reset();
        run = std::make_unique<TenMinutes>(FreshState("seek"));
        state.ResumeTiming();
        std::string error;
        if (!run->travel->Seek(kSeekTo, &error)) state.SkipWithError(error.c_str());
        replayed += static_cast<double>(kSeekTo) / 1e6;
    }
    run.reset();
    state.counters["handheld_s_per_s"] = benchmark::Counter(replayed, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SeekBackInATenMinuteSession)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

void BM_RunFromATenMinuteCheckpoint(benchmark::State& state) {
    const std::filesystem::path folder = FreshState("checkpoint");
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "checkpoint.txt";
    {
        TenMinutes run(folder / "made");
        std::string error;
        if (!run.travel->Checkpoint(file, &error)) throw std::runtime_error(error);
    }
    double replayed = 0;
    for (auto _ : state) {
        // What --from does: read the file, write its start into the run's
        // state folder, replay the journal to its time.
        emulator::Journal journal;
        handheld::Micros time = 0;
        std::string error;
        if (!emulator::ReadCheckpoint(file, &journal, &time, &error)) state.SkipWithError(error.c_str());
        emulator::SessionOptions options = Options(FreshState("from"));
        options.from = journal.start();
        auto session = std::make_unique<emulator::Session>(options);
        auto runner = std::make_unique<emulator::Runner>(
            *session, [&session](handheld::Micros duration) { session->handheld().RunFor(duration); });
        auto travel = std::make_unique<emulator::TimeTravel>(*session, *runner);
        if (!travel->Resume(journal, time, &error)) state.SkipWithError(error.c_str());
        replayed += static_cast<double>(time) / 1e6;
        // Its end is not the load's.
        state.PauseTiming();
        travel.reset();
        runner.reset();
        session.reset();
        std::filesystem::remove_all(options.state);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    state.counters["handheld_s_per_s"] = benchmark::Counter(replayed, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunFromATenMinuteCheckpoint)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
