#include "card/broadcast.h"

#include <algorithm>
#include <cstdlib>

namespace card {

namespace {

std::vector<Channel> BuildPlan() {
    static const char* const kUhf[] = {"S37", "S38", "S39", "S40", "S41", "21", "22", "23", "24",
                                       "25", "26", "27", "28", "29", "30", "31", "32", "33",
                                       "34", "35", "36", "37", "38", "39", "40", "41", "42",
                                       "43", "44", "45", "46", "47", "48", "49", "50", "51",
                                       "52", "53", "54", "55", "56", "57", "58", "59", "60",
                                       "61", "62", "63", "64", "65", "66", "67", "68", "69"};
    static const char* const kVhfHigh[] = {"S7",  "S8",  "S9",  "S10", "E5",  "E6",  "E7",  "E8",
                                           "E9",  "E10", "E11", "E12", "S11", "S12", "S13", "S14",
                                           "S15", "S16", "S17", "S18", "S19", "S20", "S21", "S22",
                                           "S23", "S24", "S25", "S26", "S27", "S28", "S29", "S30",
                                           "S31", "S32", "S33", "S34", "S35", "S36"};
    static const char* const kVhfLow[] = {"E2", "E3", "E4", "X",  "Y",  "Z",  "Z+1",
                                          "Z+2", "S1", "S2", "S3", "S4", "S5", "S6"};
    std::vector<Channel> plan;
    for (int i = 0; i < 54; ++i) plan.push_back({Band::kUhf, i, kUhf[i], 431250 + 8000 * i});
    for (int i = 0; i < 38; ++i) {
        std::int64_t khz = i < 22 ? 147250 + 7000 * i : 303250 + 8000 * (i - 22);
        plan.push_back({Band::kVhfHigh, i, kVhfHigh[i], khz});
    }
    for (int i = 0; i < 14; ++i) {
        std::int64_t khz = i < 8 ? 48250 + 7000 * i : 105250 + 7000 * (i - 8);
        plan.push_back({Band::kVhfLow, i, kVhfLow[i], khz});
    }
    return plan;
}

}  // namespace

const std::vector<Channel>& ChannelPlan() {
    static const std::vector<Channel> plan = BuildPlan();
    return plan;
}

const Channel* FindChannel(Band band, std::string_view name) {
    for (const Channel& channel : ChannelPlan()) {
        if (channel.band == band && name == channel.name) return &channel;
    }
    return nullptr;
}

const Channel* FindChannel(Band band, int index) {
    for (const Channel& channel : ChannelPlan()) {
        if (channel.band == band && channel.index == index) return &channel;
    }
    return nullptr;
}

Broadcast Broadcast::BuiltIn() {
    auto at = [](Band band, const char* name) { return FindChannel(band, name)->carrier_khz; };
    return Broadcast({
        {"ZELVO ONE", at(Band::kUhf, "S37"), 50, kSoundBG, PictureKind::kMotion, 0},
        {"NORDLICHT", at(Band::kUhf, "23"), 50, kSoundDK, PictureKind::kBars, 0},
        {"CITY 60", at(Band::kUhf, "41"), 60, kSoundI, PictureKind::kMotion, 0},
        {"ARCHIVE", at(Band::kUhf, "60"), 50, kSoundBG, PictureKind::kSolid, 0x2060C0},
        {"RIVER TV", at(Band::kVhfHigh, "E5"), 50, kSoundBG, PictureKind::kBars, 0},
        {"KABEL 21", at(Band::kVhfHigh, "S21"), 50, kSoundDK, PictureKind::kMotion, 0},
        {"ALPENBLICK", at(Band::kVhfHigh, "E10"), 50, kSoundBG, PictureKind::kSolid, 0x30A040},
        {"OLD THREE", at(Band::kVhfLow, "E3"), 50, kSoundBG, PictureKind::kBars, 0},
        {"LOWLAND", at(Band::kVhfLow, "S3"), 50, kSoundI, PictureKind::kMotion, 0},
    });
}

Reception Broadcast::Receive(std::int64_t tuned_khz) const {
    Reception best;
    std::int64_t best_distance = kCaptureRangeKhz + 1;
    for (const Station& station : stations_) {
        std::int64_t offset = tuned_khz - station.carrier_khz;
        if (std::llabs(offset) < best_distance) {
            best_distance = std::llabs(offset);
            best = Reception{&station, offset};
        }
    }
    return best;
}

std::uint8_t AfcValue(const Reception& reception) {
    if (reception.station == nullptr) return 7;
    std::int64_t step = std::min<std::int64_t>(5, std::llabs(reception.offset_khz) / 200);
    return static_cast<std::uint8_t>(reception.offset_khz >= 0 ? 10 + step : 5 - step);
}

}  // namespace card
