// One copy pass of the transfer thread per display mode, through the card
// model's data port, beside a plain loop of 16-bit loads of the same number
// of words (the ratio printed at the end) and a memcpy; the platform's block
// read of the data port beside the same loop.
#include <benchmark/benchmark.h>
#include <ceddk.h>
#include <tvt.h>

#include <cstring>
#include <vector>

#include "bench/ratio.h"
#include "card/tuner_card.h"
#include "driver/card_bus.h"
#include "driver/colour_table.h"
#include "driver/decoder.h"
#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "driver/tuner.h"
#include "handheld/handheld.h"

namespace {

// Arg 0: the display mode; arg 1: 1 for the raw frame buffer.
void BM_CopyPass(benchmark::State& state) {
    const BYTE mode = static_cast<BYTE>(state.range(0));
    const bool raw = state.range(1) != 0;
    handheld::Handheld hh(handheld::Options{handheld::Execution::kSerial, handheld::ClockMode::kVirtual, false});
    card::TunerCard card;
    card.trace().SetKinds(card::Trace::Kinds::None());
    hh.InsertCard(card);
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    const int width = raw ? 480 : 240, height = raw ? 640 : 320;
    std::vector<USHORT> screen(static_cast<std::size_t>(width) * height);
    LONG words = 0;
    hh.Run([&] {
        CardBusLoad();
        AttachRegisterWindow(window);
        TunerLoad();
        DisplayGeometryLoad();
        TransferThreadLoad();
        if (raw) {
            Surface.kind = SURFACE_RAW_FRAME_BUFFER;
            Surface.raw = {1, 16, screen.data(), 2, 2 * width, width, height};
        } else {
            Surface.kind = SURFACE_GAME_API;
            Surface.gameApi = {static_cast<DWORD>(width), static_cast<DWORD>(height), 2, 2 * width, 16, 0};
        }
        Surface.baseAddress = screen.data();
        ApplyDisplayMode(mode);
        words = Geometry.sourceColumns * Geometry.sourceRows;
        DecoderProgram50Hz(static_cast<USHORT>(Geometry.sourceColumns), static_cast<USHORT>(Geometry.sourceRows));
        TunerTune(8, 0);
        EnableCapture(1);
        RunTransferPass();
    });
    hh.RunFor(handheld::Milliseconds(20));  // one frame in frame memory
    hh.Run([&] {
        RunTransferPass();  // the first copy; every later one reads the same frame again
        for (auto _ : state) {
            RunTransferPass();  // arm
            RunTransferPass();  // copy
            benchmark::DoNotOptimize(screen.data());
        }
        EnableCapture(0);
        TransferThreadUnload();
        DisplayGeometryUnload();
        CardBusUnload();
    });
    state.SetItemsProcessed(state.iterations() * words);
    state.SetLabel("items: source words");
}
BENCHMARK(BM_CopyPass)
    ->ArgsProduct({{0, 1, 2, 3, 8, 9, 10, 11}, {0}})
    ->Args({0, 1})
    ->Args({4, 1})
    ->Args({8, 1})
    ->Args({12, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The baseline: as many words, each one 16-bit load and one store.
void BM_PlainLoads(benchmark::State& state) {
    const std::size_t words = static_cast<std::size_t>(state.range(0));
    std::vector<USHORT> from(words, 0x1234), to(words);
    for (auto _ : state) {
        bench::PlainLoads(from.data(), to.data(), words);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words));
}
BENCHMARK(BM_PlainLoads)->Arg(240 * 180)->Arg(320 * 240)->Arg(120 * 90)->Unit(benchmark::kMicrosecond);

// READ_REGISTER_BUFFER_USHORT of a whole 240 x 180 frame from the data port,
// each word its own bus cycle, answered by the card in one block: what a
// block read costs beside the driver's word-by-word pass above.
void BM_BlockReadOfAFrame(benchmark::State& state) {
    handheld::Handheld hh(handheld::Options{handheld::Execution::kSerial, handheld::ClockMode::kVirtual, false});
    card::TunerCard card;
    card.trace().SetKinds(card::Trace::Kinds::None());
    hh.InsertCard(card);
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    volatile USHORT* data = window + card::kRegData / 2;
    auto control = [&](USHORT lines) { WRITE_REGISTER_USHORT(window + card::kRegControl / 2, lines); };
    std::vector<USHORT> frame(240 * 180 + 1);  // the stale word first
    hh.Run([&] {
        CardBusLoad();
        AttachRegisterWindow(window);
        TunerLoad();
        DecoderProgram50Hz(240, 180);
        TunerTune(8, 0);
        control(card::kFlashSelect | card::kCapture);  // frame memory on the capture side
    });
    hh.RunFor(handheld::Milliseconds(20));  // one frame in frame memory
    hh.Run([&] {
        for (auto _ : state) {
            // Each rise of host read starts over at the stale word.
            control(0);
            control(card::kHostRead);
            READ_REGISTER_BUFFER_USHORT(data, frame.data(), static_cast<ULONG>(frame.size()));
            benchmark::DoNotOptimize(frame.data());
        }
        CardBusUnload();
    });
    if (card.frame_memory().size() != frame.size() - 1) state.SkipWithError("no 240 x 180 frame was captured");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_BlockReadOfAFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same number of pixels copied from one buffer to another.
void BM_PlainCopy(benchmark::State& state) {
    const std::size_t words = static_cast<std::size_t>(state.range(0));
    std::vector<USHORT> from(words, 0x1234), to(words);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), words * sizeof(USHORT));
        benchmark::DoNotOptimize(to.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words));
}
BENCHMARK(BM_PlainCopy)->Arg(240 * 180)->Arg(320 * 240)->Arg(120 * 90)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::RunWithRatios(argc, argv,
                                {{"BM_CopyPass/0/0/real_time", "BM_PlainLoads/43200", "must reach at most 3x, aim 2x"},
                                 {"BM_CopyPass/8/0/real_time", "BM_PlainLoads/76800", "landscape, for reference"},
                                 {"BM_CopyPass/0/0/real_time", "BM_PlainCopy/43200", "memcpy, for reference"},
                                 {"BM_BlockReadOfAFrame/real_time", "BM_PlainLoads/43200", "block read, for reference"}});
}
