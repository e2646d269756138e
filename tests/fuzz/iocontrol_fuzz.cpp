// Fuzz target for the driver's control requests: random codes with input and
// output buffers of random lengths, each allocated to exactly its length, on
// a simulated card. A request may neither crash nor touch memory beyond its
// buffers (the sanitizers watch), and refused requests leave the card alone.
//
// Each input is cheap and leaves nothing behind: one handheld, one card and
// one handheld thread serve every input; the card is put in (a power-on reset
// of its chips, the colour table intact in its flash) and taken out again
// around each input, and the driver's modules are loaded and unloaded, so
// every input starts the same way. The codes are 1 to 9 and unknown ones:
// code 0 (the card's whole initialisation, whose work no request byte
// changes: it has no buffers) reads the colour table word by word, 339,000
// bus cycles; the driver's tests and the replay program cover it.
//
// What an input costs is the driver's I2C traffic: every line change is one
// register write and ten status reads, so one programming of the video
// decoder (display mode, input selection) is about 22,000 bus cycles and a
// tuning about 2,300. Two things keep a campaign fast:
// - runs of status reads are answered ahead (status_reads_ahead.h), so the
//   slot serves the ten reads of a line change from one bus cycle, with the
//   same values and the same card state as ten cycles of their own;
// - a campaign input makes at most kCampaignRequests requests, and none more
//   once its requests have used kCampaignBusCycles (a decoder programming and
//   a little more; the request that crosses the bound is made whole). Every
//   code with every buffer length stays reachable, and so does every order of
//   up to four requests whose earlier ones hold at most one decoder
//   programming and one tuning (capture on, a display mode and a tuning
//   before an input selection, for instance). Longer runs are left to the
//   replay program, which makes up to kReplayRequests requests of an input
//   with no bound on bus cycles.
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
#include "tests/fuzz/driver_start.h"
#include "tests/fuzz/status_reads_ahead.h"
#include "tests/fuzz/worker.h"

namespace {

// A campaign input's bounds (see the top of the file). The replay program
// lets code 0 through and runs up to kReplayRequests requests with no bus
// cycle bound.
constexpr int kCampaignRequests = 4;
constexpr std::uint64_t kCampaignBusCycles = 25000;
constexpr int kReplayRequests = 16;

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
    fuzz::StatusReadsAhead slot{card};
    std::vector<USHORT> screen = std::vector<USHORT>(240 * 320);
    fuzz::Worker worker{hh};
    Bench() {
        card.trace().SetKinds(card::Trace::Kinds::None());
        card.flash().SetWords(Table());
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

}  // namespace

// Input: requests of [code byte][in length byte][out length byte][in bytes].
// Set TVT_FUZZ_WITH_INIT in the environment to let code 0 through as well and
// lift the campaign's bus cycle bound (the replay program does).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool with_init = std::getenv("TVT_FUZZ_WITH_INIT") != nullptr;
    const int most_requests = with_init ? kReplayRequests : kCampaignRequests;
    const std::uint64_t most_cycles = with_init ? UINT64_MAX : kCampaignBusCycles;
    Bench& bench = TheBench();
    handheld::Handheld& hh = bench.hh;
    card::TunerCard& card = bench.card;
    std::vector<USHORT>& screen = bench.screen;
    // An intact table keeps code 0 short. Only an accepted erase or program
    // changes the flash array: it is written back only after one.
    const card::Flash::Counters flash_before = card.flash().counters();
    hh.InsertCard(bench.slot);
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    const std::uint64_t first_cycle = bench.slot.cycles();
    bench.worker.Run([&] {
        fuzz::StartDriver(window, screen.data());
        std::size_t position = 0;
        int requests = 0;
        while (position + 3 <= size && requests++ < most_requests &&
               bench.slot.cycles() - first_cycle < most_cycles) {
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
        fuzz::StopDriver();
    });
    hh.UnmapCardWindow(window);
    hh.RemoveCard();
    const card::Flash::Counters& flash_after = card.flash().counters();
    if (flash_after.block_erases != flash_before.block_erases ||
        flash_after.word_programs != flash_before.word_programs) {
        card.flash().SetWords(Table());
    }
    return 0;
}
