// The broadcast line-up file's fuzz target: any bytes parse to stations or to
// one error with a line number inside the text, and every station parsed
// lies near a channel of the plan with a valid rate, sound and picture.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "emulator/lineup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    emulator::LineupResult result = emulator::ParseLineup(text);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (!result.ok()) {
        if (result.error_line < 1 || static_cast<std::size_t>(result.error_line) > lines || result.error.empty() ||
            !result.stations.empty()) {
            std::abort();
        }
        return 0;
    }
    for (const card::Station& station : result.stations) {
        bool near_channel = false;
        for (const card::Channel& channel : card::ChannelPlan()) {
            near_channel |= std::llabs(station.carrier_khz - channel.carrier_khz) <= 4000;
        }
        if (!near_channel || station.name.empty() || (station.field_rate != 50 && station.field_rate != 60) ||
            station.sound < card::kSoundBG || station.sound > card::kSoundDK || station.colour > 0xFFFFFF ||
            station.level_dbuv < 0 || station.level_dbuv > 120 || station.channel == nullptr ||
            std::llabs(station.carrier_khz - station.channel->carrier_khz) > 4000) {
            std::abort();
        }
    }
    return 0;
}
