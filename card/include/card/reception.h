// How well the tuner receives the station it is tuned to, and what that does
// to the picture and the sound.
//
// Two things decide the quality q, from 1 (perfect) down to 0 (nothing):
//
//   the tuned offset o (tuned frequency minus the picture carrier):
//     |o| <= 250 kHz                  1            (the AFC's central steps
//                                                    and a little more)
//     250 kHz < |o| <= 1000 kHz       1 - (|o| - 250) / 750, down to 0 at the
//                                                    edge of the capture range
//   the signal level L at the antenna, in dBuV:
//     L >= 60                         1
//     30 < L < 60                     (L - 30) / 30
//     L <= 30                         0            (too weak: snow)
//
//   q = offset factor x level factor
//
// From q:
//   noise      1 - q                  snow mixed into every sample's luma
//   saturation (q - 0.4) / 0.4, from 0 to 1: the colour goes before the picture
//                                     (full colour at q >= 0.8, none at q <= 0.4)
//   lock       q >= 0.3 locked; below, line lock lost (rows tear sideways);
//              below 0.15 field lock lost too (the picture rolls)
//   sound      tone gain q, hiss gain 1 - q: signal to hiss
//              20 log10((q / sqrt 2) / ((1 - q) / sqrt 3)) dB, endless at q = 1
//
// A station on a neighbouring channel (carrier within 9 MHz of the tuned
// frequency) that is more than 10 dB stronger than the received one bleeds
// in: its luma mixed in at (difference - 10) / 40 (at most 0.35), shifted a
// third of the picture sideways, with a beat pattern of diagonal bars.
//
// None of this reaches the chips' bus answers: the AFC byte, the decoder's
// field rate and lock bits and the demodulator's carrier bit depend only on
// which station is nearest within the capture range (see broadcast.h).
// Noise comes from generators seeded by station and field number, so the same
// run gives the same pictures and sound.
#ifndef CARD_RECEPTION_H
#define CARD_RECEPTION_H

#include <cstddef>
#include <cstdint>

#include "card/broadcast.h"
#include "card/picture.h"

namespace card {

constexpr std::int64_t kPerfectWindowKhz = 250;
constexpr int kCleanLevelDbuv = 60;  // at and above: no noise from the level
constexpr int kSnowLevelDbuv = 30;   // at and below: nothing but snow
constexpr std::int64_t kNeighbourRangeKhz = 9000;
constexpr int kBleedThresholdDb = 10;

enum class Lock {
    kLocked,
    kLineLost,   // horizontal lock lost: rows tear sideways
    kFieldLost,  // vertical lock lost too: the picture rolls
};

// What the tuner makes of the broadcast at one tuned frequency.
struct Signal {
    const Station* station = nullptr;  // the station received (nearest in capture range)
    std::int64_t offset_khz = 0;
    int level_dbuv = 0;
    double quality = 0;     // 0 to 1
    double noise = 1;       // fraction of snow in each sample's luma
    double saturation = 0;  // fraction of the colour kept
    Lock lock = Lock::kFieldLost;
    double tone = 0;  // gain of the station's tone
    double hiss = 0;  // gain of the hiss
    const Station* neighbour = nullptr;  // a stronger station bleeding in, or null
    double bleed = 0;                    // fraction of its luma mixed in

    // A clean picture: the station's own samples, untouched.
    bool clean() const { return station != nullptr && quality >= 1.0 && bleed == 0.0; }
};

double OffsetFactor(std::int64_t offset_khz);
double LevelFactor(int level_dbuv);
// The curve above for one station at one offset, without neighbours.
Signal SignalFor(const Station& station, std::int64_t offset_khz);
// The station received at `tuned_khz` and its neighbours' bleed.
Signal Assess(const Broadcast& broadcast, std::int64_t tuned_khz);

// Signal to hiss of the sound, in dB; +infinity when clean, -infinity without tone.
double SignalToHissDb(const Signal& signal);

// The seed of a station's noise in one field: the same station and field
// always give the same snow.
std::uint32_t NoiseSeed(const Station& station, std::uint64_t field);

// The received picture: `clean` as the station sends it, `neighbour` the
// neighbour's (may be null when signal.neighbour is), degraded as `signal`
// says. `field` moves the tearing and rolling from field to field. A clean
// signal returns `clean` unchanged.
Picture DrawReceived(const Picture& clean, const Picture* neighbour, const Signal& signal, std::uint64_t field);
// The same into `out` (not `clean`), reusing its storage from field to field.
void DrawReceived(const Picture& clean, const Picture* neighbour, const Signal& signal, std::uint64_t field,
                  Picture* out);

// The sound at the tuner's audio output, 16-bit at `rate` Hz: the station's
// tone at `hertz` (0: none) scaled by signal.tone, hiss by signal.hiss.
// `first_sample` is the position in the stream: the tone's phase and the
// hiss follow it, so a stream cut into pieces is the same stream.
constexpr int kSoundRate = 22050;
constexpr double kSoundAmplitude = 3000;
void MixSound(int hertz, const Signal& signal, std::uint32_t seed, std::uint64_t first_sample, std::int16_t* out,
              std::size_t count, int rate = kSoundRate);

}  // namespace card

#endif
