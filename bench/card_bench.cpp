// Host cost of the card bus: one full decoder table write, raw register
// accesses through a mapped window, and the colour table: computing it, and
// checking it against an intact flash through the card model.
#include <benchmark/benchmark.h>
#include <ceddk.h>

#include <vector>

#include "bench/ratio.h"
#include "card/tuner_card.h"
#include "driver/card_bus.h"
#include "driver/colour_table.h"
#include "handheld/handheld.h"

namespace {

struct Bench {
    Bench() {
        hh.InsertCard(card);
        registerWindow = hh.MapCardWindow(0, 32);
        hh.Run([this] {
            CardBusLoad();
            AttachRegisterWindow(registerWindow);
        });
    }
    ~Bench() {
        hh.Run([] { CardBusUnload(); });
    }
    handheld::Handheld hh{handheld::Options{handheld::Execution::kSerial, handheld::ClockMode::kVirtual, false}};
    card::TunerCard card;
    volatile USHORT* registerWindow = nullptr;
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
    bench.card.trace().SetKinds(card::Trace::Kinds::None());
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
    bench.card.trace().SetKinds(card::Trace::Kinds::None());
    volatile USHORT* status = bench.registerWindow + 1;
    bench.hh.Run([&] {
        for (auto _ : state) {
            for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(READ_REGISTER_USHORT(status));
        }
    });
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RegisterRead)->UseRealTime();

// The baseline of the register reads: as many plain 16-bit loads.
void BM_PlainLoads(benchmark::State& state) {
    std::vector<std::uint16_t> from(1000, 0x0020), to(1000);
    for (auto _ : state) {
        bench::PlainLoads(from.data(), to.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PlainLoads);

// The 65536 words in double precision, rounded step by step.
void BM_ComputeColourTable(benchmark::State& state) {
    std::vector<USHORT> table(COLOUR_TABLE_WORDS);
    for (auto _ : state) {
        ComputeColourTable(table.data());
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COLOUR_TABLE_WORDS);
    state.SetLabel("items: table words");
}
BENCHMARK(BM_ComputeColourTable)->Unit(benchmark::kMillisecond);

// The check of control code 0 on a card whose flash already holds the table:
// the table computed, 65536 address writes in three pieces and 65536 data
// reads, nothing written.
void BM_CheckColourTableIntact(benchmark::State& state) {
    Bench bench;
    bench.card.trace().SetKinds(card::Trace::Kinds::None());
    std::vector<USHORT> table(COLOUR_TABLE_WORDS);
    ComputeColourTable(table.data());
    bench.card.flash().SetWords(std::vector<std::uint16_t>(table.begin(), table.end()));
    bench.hh.Run([&] {
        ColourTableLoad();
        for (auto _ : state) CheckColourTable();
    });
    if (LastColourTableCheck.outcome != COLOUR_TABLE_INTACT) state.SkipWithError("the flash was not intact");
    state.SetItemsProcessed(state.iterations() * COLOUR_TABLE_WORDS);
    state.SetLabel("items: flash words compared");
}
BENCHMARK(BM_CheckColourTableIntact)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // 60 million reads a second is 16.7 ns a read, 16.7 us for the 1000.
    return bench::RunWithRatios(argc, argv,
                                {{"BM_RegisterRead/real_time", "BM_PlainLoads",
                                  "per second must reach at least 60M (see items_per_second)"}});
}
