// Host cost of the card bus: one full decoder table write, and raw register
// accesses through a mapped window.
#include <benchmark/benchmark.h>
#include <ceddk.h>

#include <vector>

#include "card/tuner_card.h"
#include "driver/attachment.h"
#include "driver/card_bus.h"
#include "handheld/handheld.h"

namespace {

struct Bench {
    Bench() {
        hh.InsertCard(card);
        context.registerWindow = hh.MapCardWindow(0, 32);
        CurrentCard = &context;
        hh.Run([] { CardBusLoad(); });
    }
    ~Bench() {
        hh.Run([] { CardBusUnload(); });
        CurrentCard = nullptr;
    }
    handheld::Handheld hh{handheld::Options{handheld::Execution::kSerial, handheld::ClockMode::kVirtual, false}};
    card::TunerCard card;
    CardContext context{};
};

// The decoder's 192-register table in one 193-byte transaction, traced as a
// test would see it.
void BM_DecoderBlockWrite(benchmark::State& state) {
    Bench bench;
    std::vector<BYTE> table(192, 0x5A);
    bench.hh.Run([&] {
        for (auto _ : state) {
            DecoderWriteBlock(0x00, table.data(), 192);
            bench.card.trace().Clear();
        }
    });
    state.SetItemsProcessed(state.iterations() * 193);
    state.SetLabel("items: bytes on the bus");
}
BENCHMARK(BM_DecoderBlockWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DecoderBlockWriteUntraced(benchmark::State& state) {
    Bench bench;
    bench.card.trace().SetKinds({false, false, false, false});
    std::vector<BYTE> table(192, 0x5A);
    bench.hh.Run([&] {
        for (auto _ : state) DecoderWriteBlock(0x00, table.data(), 192);
    });
    state.SetItemsProcessed(state.iterations() * 193);
}
BENCHMARK(BM_DecoderBlockWriteUntraced)->UseRealTime()->Unit(benchmark::kMillisecond);

// Register reads per second through the window (items: bus cycles).
void BM_RegisterRead(benchmark::State& state) {
    Bench bench;
    bench.card.trace().SetKinds({false, false, false, false});
    volatile USHORT* status = bench.context.registerWindow + 1;
    bench.hh.Run([&] {
        for (auto _ : state) {
            for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(READ_REGISTER_USHORT(status));
        }
    });
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RegisterRead)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
