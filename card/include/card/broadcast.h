// What the card's antenna receives: stations on channels of the channel plan,
// each with its picture, field rate and sound standard.
#ifndef CARD_BROADCAST_H
#define CARD_BROADCAST_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace card {

enum class Band { kUhf, kVhfHigh, kVhfLow };

struct Channel {
    Band band;
    int index;            // within the band, from 0
    const char* name;
    std::int64_t carrier_khz;  // picture carrier
};

// The plan's 106 channels, UHF first, each band in index order.
const std::vector<Channel>& ChannelPlan();
const Channel* FindChannel(Band band, std::string_view name);
const Channel* FindChannel(Band band, int index);

enum class PictureKind { kBars, kSolid, kMotion };

// Sound standards as the IF demodulator is set for them.
enum SoundValue : int { kSoundBG = 1, kSoundI = 2, kSoundDK = 3 };

struct Station {
    std::string name;
    std::int64_t carrier_khz = 0;
    int field_rate = 50;  // Hz
    int sound = kSoundBG;
    PictureKind picture = PictureKind::kMotion;
    std::uint32_t colour = 0;  // 0xRRGGBB, for a solid picture
};

// How far from a carrier the tuner still receives it; beyond, only noise.
constexpr std::int64_t kCaptureRangeKhz = 1000;

struct Reception {
    const Station* station = nullptr;  // null: nothing received
    std::int64_t offset_khz = 0;       // tuned minus the station's carrier
};

class Broadcast {
public:
    Broadcast() = default;
    explicit Broadcast(std::vector<Station> stations) : stations_(std::move(stations)) {}

    // Nine stations across the three bands, one on UHF S37; one at 60 Hz;
    // every sound standard used.
    static Broadcast BuiltIn();

    const std::vector<Station>& stations() const { return stations_; }
    Reception Receive(std::int64_t tuned_khz) const;

private:
    std::vector<Station> stations_;
};

// The 4-bit AFC value the IF demodulator reports: outside 6 to 9 when a
// carrier is in lock (10 to 15 at or above it, 5 down to 0 below it, a step
// per 200 kHz of distance), 7 when none is.
std::uint8_t AfcValue(const Reception& reception);

}  // namespace card

#endif
