// The emulator showing TV: host seconds per minute of handheld time in
// virtual time, and pictures per second reaching display memory against the
// card's field rate, in virtual and in real time (with the host CPU used);
// and what one sample of the session's picture meter costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "emulator/lineup.h"
#include "emulator/session.h"

namespace {

struct Tv {
    explicit Tv(handheld::ClockMode clock, const char* lineup = nullptr) {
        emulator::SessionOptions options;
        options.clock = clock;
        if (lineup != nullptr) {
            emulator::LineupResult parsed = emulator::ParseLineup(lineup);
            if (!parsed.ok()) throw std::runtime_error(parsed.error);
            options.stations = parsed.stations;
        }
        options.state = std::filesystem::temp_directory_path() /
                        ("emulator_bench." + std::to_string(getpid()) + "." + std::to_string(++count));
        std::filesystem::remove_all(options.state);
        options.driver_library = CARVEX_DRIVER_PATH;
        state = options.state;
        session = std::make_unique<emulator::Session>(options);
        session->InsertCard();
        session->handheld().RunFor(handheld::Seconds(3));  // initialised, pictures flowing
    }
    ~Tv() {
        session.reset();
        std::filesystem::remove_all(state);
    }
    // A hash of the picture area (the 240 x 180 rows below the status line).
    std::uint64_t PictureHash() {
        handheld::DisplayMemory display = session->handheld().Display();
        std::uint64_t hash = 1469598103934665603ull;
        for (int y = 29; y < 29 + 180; ++y) {
            const auto* row = reinterpret_cast<const std::uint8_t*>(display.pixels) + y * display.stride;
            for (int x = 0; x < 480; x += 2) hash = (hash ^ row[x]) * 1099511628211ull;
        }
        return hash;
    }
    // Runs `duration` in 5 ms slices (a field is 20 ms), counting the
    // pictures that changed display memory.
    std::uint64_t CountPictures(handheld::Micros duration) {
        std::uint64_t pictures = 0, last = PictureHash();
        for (handheld::Micros passed = 0; passed < duration; passed += handheld::Milliseconds(5)) {
            session->handheld().RunFor(handheld::Milliseconds(5));
            std::uint64_t now = PictureHash();
            pictures += now != last;
            last = now;
        }
        return pictures;
    }
    static inline int count = 0;
    std::filesystem::path state;
    std::unique_ptr<emulator::Session> session;
};

void BM_VirtualMinuteOfTv(benchmark::State& state) {
    Tv tv(handheld::ClockMode::kVirtual);
    for (auto _ : state) tv.session->handheld().RunFor(handheld::Seconds(60));
    state.SetLabel("time per iteration: host time for one handheld minute of TV");
}
BENCHMARK(BM_VirtualMinuteOfTv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same minute with a file's picture on the start channel: the build's
// sample programme (decoded a frame for each field, with its sound asked
// for nothing here: no recording, no window), and a still picture.
void BM_VirtualMinuteOfVideoTv(benchmark::State& state) {
    Tv tv(handheld::ClockMode::kVirtual, "UHF S37 FILM 50 B/G video:" TVT_SAMPLE_VIDEO "\n");
    for (auto _ : state) tv.session->handheld().RunFor(handheld::Seconds(60));
    state.SetLabel("time per iteration: host time for one handheld minute of a video station");
}
BENCHMARK(BM_VirtualMinuteOfVideoTv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_VirtualMinuteOfImageTv(benchmark::State& state) {
    Tv tv(handheld::ClockMode::kVirtual, "UHF S37 STILL 50 B/G image:" TVT_SAMPLE_IMAGE "\n");
    for (auto _ : state) tv.session->handheld().RunFor(handheld::Seconds(60));
    state.SetLabel("time per iteration: host time for one handheld minute of a still-picture station");
}
BENCHMARK(BM_VirtualMinuteOfImageTv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void PicturesPerSecond(benchmark::State& state, handheld::ClockMode clock) {
    Tv tv(clock);
    const handheld::Micros span = handheld::Seconds(clock == handheld::ClockMode::kVirtual ? 10 : 4);
    double pictures = 0, fields = 0, cpu = 0, wall = 0, seconds = 0;
    for (auto _ : state) {
        handheld::Micros started = tv.session->handheld().Now();
        std::uint64_t fields_before = tv.session->card().frames_captured();
        std::clock_t cpu_before = std::clock();
        auto wall_before = std::chrono::steady_clock::now();
        pictures += static_cast<double>(tv.CountPictures(span));
        cpu += static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        fields += static_cast<double>(tv.session->card().frames_captured() - fields_before);
        seconds += static_cast<double>(tv.session->handheld().Now() - started) / 1e6;  // handheld time
    }
    state.counters["pictures_per_s"] = pictures / seconds;
    state.counters["card_frames_per_s"] = fields / seconds;
    state.counters["field_rate_hz"] = 1e6 / static_cast<double>(tv.session->card().FieldPeriod());
    state.counters["host_cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}

void BM_PicturesPerSecondVirtual(benchmark::State& state) { PicturesPerSecond(state, handheld::ClockMode::kVirtual); }
BENCHMARK(BM_PicturesPerSecondVirtual)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_PicturesPerSecondRealTime(benchmark::State& state) { PicturesPerSecond(state, handheld::ClockMode::kRealTime); }
BENCHMARK(BM_PicturesPerSecondRealTime)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One sample of the session's picture meter on a screen of the profile's
// size (arg 0: 0 qvga, 1 vga): arg 1 0 for a screen as it was (the whole
// screen compared), 1 for a new picture in the TV area at every sample (the
// compare stops at its first row, the rest is copied).
void BM_PictureMeterSample(benchmark::State& state) {
    const int width = state.range(0) != 0 ? 480 : 240, height = state.range(0) != 0 ? 640 : 320;
    const bool moving = state.range(1) != 0;
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(width) * height, 0x1234);
    const handheld::DisplayMemory display{width, height, width * 2, pixels.data()};
    emulator::PictureMeter meter;
    handheld::Micros now = 0;
    for (auto _ : state) {
        if (moving) ++pixels[static_cast<std::size_t>(height / 10) * width];
        meter.Sample(now += handheld::Milliseconds(10), display);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["pictures_last_second"] = meter.LastSecond(now);
}
BENCHMARK(BM_PictureMeterSample)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
