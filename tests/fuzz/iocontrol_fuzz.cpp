// Fuzz target for the driver's control requests: random codes with input and
// output buffers of random lengths, each allocated to exactly its length, on
// a simulated card. A request may neither crash nor touch memory beyond its
// buffers (the sanitizers watch), and refused requests leave the card alone.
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

}  // namespace

// Input: requests of [code byte][in length byte][out length byte][in bytes].
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    handheld::Handheld hh;
    card::TunerCard card;
    card.trace().SetKinds({false, false, false, false});
    card.flash().SetWords(Table());  // an intact table keeps code 0 short
    hh.InsertCard(card);
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    std::vector<USHORT> screen(240 * 320);
    hh.Run([&] {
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
            DWORD code = data[position] < 0xF0 ? data[position] % 12 : 0xFFFFFFF0u | data[position];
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
    return 0;
}
