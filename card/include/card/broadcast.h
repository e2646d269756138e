// What the card's antenna receives: stations on channels of the channel plan,
// each with its picture, field rate and sound standard.
#ifndef CARD_BROADCAST_H
#define CARD_BROADCAST_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "handheld/time.h"

namespace card {

struct Picture;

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

// kVideo and kImage: a file's picture, drawn by the station's MediaSource.
enum class PictureKind { kBars, kSolid, kMotion, kVideo, kImage };

// A picture (and perhaps a sound) that comes from outside the card model: a
// video file, a still picture, a camera. The emulator makes them; the card
// only asks. Every call may come from any thread; an implementation guards
// its own state.
class MediaSource {
public:
    virtual ~MediaSource() = default;
    // The picture shown at handheld time `time`, scaled to `columns` x
    // `rows`, into `picture`. False when there is no picture to show (the
    // file stopped decoding): the caller draws snow.
    virtual bool Draw(int columns, int rows, handheld::Micros time, Picture* picture) = 0;
    // Whether the source has a sound of its own.
    virtual bool HasSound() const = 0;
    // `count` samples of that sound, each -1 to 1, at `rate` Hz from stream
    // position `first_sample` (counted from handheld time 0); silence where
    // there is none.
    virtual void Sound(std::uint64_t first_sample, int rate, float* out, std::size_t count) = 0;
    // The file as it was named, for messages and for writing a line-up back.
    virtual const std::string& name() const = 0;
};

// Sound standards as the IF demodulator is set for them.
enum SoundValue : int { kSoundBG = 1, kSoundI = 2, kSoundDK = 3 };

// A level at the antenna that receives cleanly, in dBuV.
constexpr int kDefaultLevelDbuv = 70;

struct Station {
    std::string name;
    std::int64_t carrier_khz = 0;
    int field_rate = 50;  // Hz
    int sound = kSoundBG;
    PictureKind picture = PictureKind::kMotion;
    std::uint32_t colour = 0;  // 0xRRGGBB, for a solid picture
    int level_dbuv = kDefaultLevelDbuv;  // signal level at the antenna
    // The channel whose nominal carrier the station's offset is counted
    // from; null when the station was placed by frequency alone.
    const Channel* channel = nullptr;
    // The file of a video or image picture; its source draws it (null: not
    // opened, and the picture is black with the station's name).
    std::string media_file{};
    std::shared_ptr<MediaSource> media{};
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

    // Fourteen stations across the three bands, one on UHF S37; one at 60 Hz;
    // every sound standard used. Four of them show reception: a station
    // 500 kHz above its channel (fine tuning brings it in), a weak one, and a
    // strong station beside a weak neighbour it bleeds into. The last, on UHF
    // 45, shows a video file, which its `media` (left null here) is to draw.
    static Broadcast BuiltIn();

    const std::vector<Station>& stations() const { return stations_; }
    Reception Receive(std::int64_t tuned_khz) const;

    // The broadcast changing while the handheld runs. A station is found by
    // its channel (or, placed by frequency alone, by a carrier on that
    // channel's nominal frequency). Pointers into stations() do not survive
    // a change.
    Station* FindOn(const Channel& channel);
    // False when a station is on that channel already.
    bool Add(Station station);
    // False when no station is on that channel.
    bool Remove(const Channel& channel);

private:
    std::vector<Station> stations_;
};

// The 4-bit AFC value the IF demodulator reports: outside 6 to 9 when a
// carrier is in lock (10 to 15 at or above it, 5 down to 0 below it, a step
// per 200 kHz of distance), 7 when none is.
std::uint8_t AfcValue(const Reception& reception);

}  // namespace card

#endif
