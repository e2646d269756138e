// Fuzz target for the driver's control requests: random codes with input and
// output buffers of random lengths, each allocated to exactly its length, on
// a simulated card. A request may neither crash nor touch memory beyond its
// buffers (the sanitizers watch), and refused requests leave the card alone.
//
// Each input is cheap and leaves nothing behind: one handheld, one card and
// one handheld thread serve every input; the card is put in (a power-on reset of its chips, the
// colour table intact in its flash) and taken out again around each input,
// and the driver's modules are loaded and unloaded, so every input starts the
// same way. The codes are 1 to 9 and unknown ones: code 0 (the card's whole
// initialisation, whose work no request byte changes: it has no buffers)
// reads the colour table word by word and would cost each input half a
// second; the driver's tests and the replay program cover it.
#include <tvt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "card/tuner_card.h"
#include "driver/card_bus.h"
#include "driver/colour_table.h"
#include "driver/control.h"
#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "driver/tuner.h"
#include "handheld/handheld.h"
#include "tests/fuzz/worker.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "iocontrol fuzz: %s\n", what);
    std::abort();
}

const std::vector<std::uint16_t>& Table() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<USHORT> words(COLOUR_TABLE_WORDS);
        ComputeColourTable(words.data());
        return std::vector<std::uint16_t>(words.begin(), words.end());
    }();
    return table;
}

struct Bench {
    handheld::Handheld hh{[] {
        handheld::Options options;
        options.record_calls = false;
        return options;
    }()};
    card::TunerCard card;
    std::vector<USHORT> screen = std::vector<USHORT>(240 * 320);
    fuzz::Worker worker{hh};
    Bench() { card.trace().SetKinds({false, false, false, false}); }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

}  // namespace

// Input: requests of [code byte][in length byte][out length byte][in bytes].
// Set TVT_FUZZ_WITH_INIT in the environment to let code 0 through as well
// (the replay program does).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool with_init = std::getenv("TVT_FUZZ_WITH_INIT") != nullptr;
    Bench& bench = TheBench();
    handheld::Handheld& hh = bench.hh;
    card::TunerCard& card = bench.card;
    std::vector<USHORT>& screen = bench.screen;
    card.flash().SetWords(Table());  // an intact table keeps code 0 short
    hh.InsertCard(card);
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    bench.worker.Run([&] {
        CardBusLoad();
        AttachRegisterWindow(window);
        TunerLoad();
        ColourTableLoad();
        DisplayGeometryLoad();
        TransferThreadLoad();
        Surface.kind = SURFACE_GAME_API;
        Surface.gameApi = {240, 320, 2, 480, 16, 0};
        Surface.baseAddress = screen.data();
        std::size_t position = 0;
        int requests = 0;
        while (position + 3 <= size && requests++ < 16) {
            const std::uint8_t choice = data[position];
            DWORD code = choice >= 0xF0 ? 0xFFFFFFF0u | choice
                         : with_init    ? choice % 12
                                        : 1 + choice % 11;  // 1 to 9, and the unknown 10 and 11
            std::size_t in_length = data[position + 1] % 4;
            std::size_t out_length = data[position + 2] % 3;
            position += 3;
            std::size_t available = std::min(in_length, size - position);
            std::unique_ptr<BYTE[]> in(available ? new BYTE[available] : nullptr);
            for (std::size_t i = 0; i < available; ++i) in[i] = data[position + i];
            position += available;
            std::unique_ptr<BYTE[]> out(out_length ? new BYTE[out_length]() : nullptr);
            std::uint8_t control_before = card.control();
            BOOL result = TVT_IOControl(0, code, in.get(), static_cast<DWORD>(available), out.get(),
                                        static_cast<DWORD>(out_length), nullptr);
            if (GetLastError() != ERROR_INVALID_PARAMETER) Fail("last error is not 87");
            if (code >= TVT_IOCTL_COUNT && result) Fail("an unknown code was served");
            if (!result && card.control() != control_before) Fail("a refused request moved a line");
        }
        TransferThreadUnload();
        DisplayGeometryUnload();
        CardBusUnload();
    });
    hh.UnmapCardWindow(window);
    hh.RemoveCard();
    return 0;
}
