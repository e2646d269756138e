/*
 * Lays out the television channels of three bands with their carriers in kHz, and keeps the list
 * of stations on the air against that plan. The plan is built once and then stays put, so stations
 * and callers hold plain pointers into it and compare channels by address. A tuned frequency goes
 * through Receive, which picks the nearest station and the signed distance to it, and AfcValue
 * turns that result into a small number.
 */
#include "card/broadcast.h"

#include <algorithm>
#include <cstdlib>

namespace card {

namespace {

// Each band numbers its channels from 0 in the order of its name table, so a name's place in the
// table sets its carrier. The loop limits 54, 38 and 14 are the lengths of the three tables and
// must change with them.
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
    // Steps of 8 MHz: "21" is entry 5, so 431250 + 40000 = 471250 kHz.
    for (int i = 0; i < 54; ++i) plan.push_back({Band::kUhf, i, kUhf[i], 431250 + 8000 * i});
    for (int i = 0; i < 38; ++i) {
        // The first 22 channels are 7 MHz apart, the rest 8 MHz. S20, entry 21, lies at 294250 and
        // S21, entry 22, starts the second run at 303250.
        std::int64_t khz = i < 22 ? 147250 + 7000 * i : 303250 + 8000 * (i - 22);
        plan.push_back({Band::kVhfHigh, i, kVhfHigh[i], khz});
    }
    for (int i = 0; i < 14; ++i) {
        // Two runs of 7 MHz steps with a wider gap between them: Z+2, entry 7, is at 97250 and S1,
        // entry 8, at 105250.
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

// The index counts within the band, not within the whole plan: index 0 of kVhfHigh is S7, which
// follows the 54 UHF entries.
const Channel* FindChannel(Band band, int index) {
    for (const Channel& channel : ChannelPlan()) {
        if (channel.band == band && channel.index == index) return &channel;
    }
    return nullptr;
}

Broadcast Broadcast::BuiltIn() {
    struct Entry {
        Band band;
        const char* channel;
        const char* name;
        int rate;
        int sound;
        PictureKind picture;
        std::uint32_t colour = 0;
        std::int64_t offset_khz = 0;
        int level_dbuv = kDefaultLevelDbuv;
    };
    static const Entry kEntries[] = {
        {Band::kUhf, "S37", "ZELVO ONE", 50, kSoundBG, PictureKind::kMotion},
        {Band::kUhf, "23", "NORDLICHT", 50, kSoundDK, PictureKind::kBars},
        {Band::kUhf, "41", "CITY 60", 60, kSoundI, PictureKind::kMotion},
        {Band::kUhf, "60", "ARCHIVE", 50, kSoundBG, PictureKind::kSolid, 0x2060C0},
        {Band::kVhfHigh, "E5", "RIVER TV", 50, kSoundBG, PictureKind::kBars},
        {Band::kVhfHigh, "S21", "KABEL 21", 50, kSoundDK, PictureKind::kMotion},
        {Band::kVhfHigh, "E10", "ALPENBLICK", 50, kSoundBG, PictureKind::kSolid, 0x30A040},
        {Band::kVhfLow, "E3", "OLD THREE", 50, kSoundBG, PictureKind::kBars},
        {Band::kVhfLow, "S3", "LOWLAND", 50, kSoundI, PictureKind::kMotion},
        // 500 kHz above its channel: tuned to the channel it is noisy and
        // pale until fine tuning comes within 250 kHz of it.
        {Band::kUhf, "26", "SEASIDE", 50, kSoundBG, PictureKind::kBars, 0, 500},
        // A distant transmitter: noisy even when tuned exactly.
        {Band::kUhf, "28", "FAR HILL", 50, kSoundBG, PictureKind::kMotion, 0, 0, 45},
        // A crowded pair: the strong city transmitter bleeds into its weak neighbour.
        {Band::kUhf, "31", "METRO", 50, kSoundDK, PictureKind::kMotion, 0, 0, 95},
        {Band::kUhf, "32", "VILLAGE", 50, kSoundDK, PictureKind::kBars, 0, 0, 55},
        // A programme from a file: the emulator gives it the picture and sound.
        {Band::kUhf, "45", "MEADOW", 50, kSoundBG, PictureKind::kVideo},
    };
    std::vector<Station> stations;
    for (const Entry& entry : kEntries) {
        const Channel* channel = FindChannel(entry.band, entry.channel);
        // The lookup result is used unchecked, so an entry must name a channel of the plan in its
        // own band. SEASIDE gets 511250 + 500 = 511750 kHz but keeps its pointer to channel 26, so
        // FindOn still finds it there.
        stations.push_back({entry.name, channel->carrier_khz + entry.offset_khz, entry.rate, entry.sound,
                            entry.picture, entry.colour, entry.level_dbuv, channel});
    }
    return Broadcast(std::move(stations));
}

// The channel must be the plan's own element, since a copy has another address. A station without
// a channel counts only when its carrier matches exactly. The pointer returned goes stale when the
// list changes.
Station* Broadcast::FindOn(const Channel& channel) {
    for (Station& station : stations_) {
        if (station.channel == &channel || (station.channel == nullptr && station.carrier_khz == channel.carrier_khz)) {
            return &station;
        }
    }
    return nullptr;
}

// Keeps a channel to one station. A station with no channel of its own is added without this
// check.
bool Broadcast::Add(Station station) {
    if (station.channel != nullptr && FindOn(*station.channel) != nullptr) return false;
    stations_.push_back(std::move(station));
    return true;
}

bool Broadcast::Remove(const Channel& channel) {
    Station* station = FindOn(channel);
    if (station == nullptr) return false;
    // The pointer's distance from the start of the list is the station's index. Later stations
    // move down, so a Reception taken before this must not be used after it.
    stations_.erase(stations_.begin() + (station - stations_.data()));
    return true;
}

// Starting one past the range lets a station exactly kCaptureRangeKhz away still count. On equal
// distances the earlier station in the list wins, and signal level plays no part. The offset is
// positive when tuned above the carrier.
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

// Tuning at or above the carrier gives 10 to 15, below it 5 down to 0, one step per full 200 kHz
// and at most five. So +450 kHz gives 12, -450 gives 3 and -100 gives 5; 7 means no station.
std::uint8_t AfcValue(const Reception& reception) {
    if (reception.station == nullptr) return 7;
    std::int64_t step = std::min<std::int64_t>(5, std::llabs(reception.offset_khz) / 200);
    return static_cast<std::uint8_t>(reception.offset_khz >= 0 ? 10 + step : 5 - step);
}

}  // namespace card
