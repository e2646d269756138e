// What drawing the received picture costs per field: the station's own
// picture per kind, and the same degraded by noise, lost lock and a
// neighbour's bleed, at the viewer's usual frame and at the decoder's largest.
#include <benchmark/benchmark.h>

#include "card/picture.h"
#include "card/reception.h"

namespace {

card::Station MakeStation(card::PictureKind kind, int level = card::kDefaultLevelDbuv) {
    card::Station station{"BENCH", 503250, 50, card::kSoundBG, kind, 0x2060C0};
    station.level_dbuv = level;
    return station;
}

// Arg 0: picture kind (0 bars, 1 solid, 2 motion); arg 1: columns; arg 2: rows.
void BM_DrawStation(benchmark::State& state) {
    card::Station station = MakeStation(static_cast<card::PictureKind>(state.range(0)));
    const int columns = static_cast<int>(state.range(1)), rows = static_cast<int>(state.range(2));
    handheld::Micros time = 0;
    card::Picture picture;  // as the card does, one picture's storage field after field
    for (auto _ : state) {
        card::DrawStation(station, columns, rows, time, &picture);
        benchmark::DoNotOptimize(picture.samples.data());
        time += 20000;
    }
    state.SetItemsProcessed(state.iterations() * columns * rows);
    state.SetLabel("items: samples");
}
BENCHMARK(BM_DrawStation)
    ->ArgsProduct({{0, 1, 2}, {240}, {180}})
    ->ArgsProduct({{0, 1, 2}, {360}, {576}})
    ->Unit(benchmark::kMicrosecond);

// Arg 0: tuned offset in kHz; arg 1: 1 with a strong neighbour bleeding in.
void BM_DrawReceived(benchmark::State& state) {
    card::Station station = MakeStation(card::PictureKind::kMotion, 55);
    card::Station neighbour = MakeStation(card::PictureKind::kBars, 100);
    neighbour.carrier_khz += 8000;
    card::Broadcast broadcast(state.range(1) != 0 ? std::vector<card::Station>{station, neighbour}
                                                  : std::vector<card::Station>{station});
    card::Signal signal = card::Assess(broadcast, station.carrier_khz + state.range(0));
    card::Picture clean = card::DrawStation(station, 240, 180, 0);
    card::Picture ghost = card::DrawStation(neighbour, 240, 180, 0);
    std::uint64_t field = 0;
    card::Picture picture;
    for (auto _ : state) {
        card::DrawReceived(clean, signal.neighbour != nullptr ? &ghost : nullptr, signal, field++, &picture);
        benchmark::DoNotOptimize(picture.samples.data());
    }
    state.SetItemsProcessed(state.iterations() * 240 * 180);
    state.SetLabel("items: samples");
}
BENCHMARK(BM_DrawReceived)->Args({0, 0})->Args({500, 0})->Args({900, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
