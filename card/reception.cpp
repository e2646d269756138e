#include "card/reception.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace card {

namespace {

// A counter-based generator: the value for one position needs no other, so
// noise can be drawn for any sample of any field in any order.
std::uint32_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((value ^ (value >> 31)) >> 16);
}

// Weights on a scale of 256, the way the mixing below counts.
int Weight(double fraction) { return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 256)); }

std::uint8_t Byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

double OffsetFactor(std::int64_t offset_khz) {
    std::int64_t distance = std::llabs(offset_khz);
    if (distance <= kPerfectWindowKhz) return 1.0;
    if (distance >= kCaptureRangeKhz) return 0.0;
    return 1.0 - static_cast<double>(distance - kPerfectWindowKhz) / static_cast<double>(kCaptureRangeKhz - kPerfectWindowKhz);
}

double LevelFactor(int level_dbuv) {
    if (level_dbuv >= kCleanLevelDbuv) return 1.0;
    if (level_dbuv <= kSnowLevelDbuv) return 0.0;
    return static_cast<double>(level_dbuv - kSnowLevelDbuv) / (kCleanLevelDbuv - kSnowLevelDbuv);
}

Signal SignalFor(const Station& station, std::int64_t offset_khz) {
    Signal signal;
    signal.station = &station;
    signal.offset_khz = offset_khz;
    signal.level_dbuv = station.level_dbuv;
    signal.quality = OffsetFactor(offset_khz) * LevelFactor(station.level_dbuv);
    signal.noise = 1.0 - signal.quality;
    signal.saturation = std::clamp((signal.quality - 0.4) / 0.4, 0.0, 1.0);
    signal.lock = signal.quality >= 0.3 ? Lock::kLocked : signal.quality >= 0.15 ? Lock::kLineLost : Lock::kFieldLost;
    signal.tone = signal.quality;
    signal.hiss = 1.0 - signal.quality;
    return signal;
}

Signal Assess(const Broadcast& broadcast, std::int64_t tuned_khz) {
    Reception reception = broadcast.Receive(tuned_khz);
    if (reception.station == nullptr) return Signal{};
    Signal signal = SignalFor(*reception.station, reception.offset_khz);
    for (const Station& other : broadcast.stations()) {
        if (&other == reception.station || std::llabs(tuned_khz - other.carrier_khz) > kNeighbourRangeKhz) continue;
        double bleed = std::min(0.35, (other.level_dbuv - reception.station->level_dbuv - kBleedThresholdDb) / 40.0);
        if (bleed > signal.bleed) {
            signal.bleed = bleed;
            signal.neighbour = &other;
        }
    }
    return signal;
}

double SignalToHissDb(const Signal& signal) {
    if (signal.tone <= 0) return -std::numeric_limits<double>::infinity();
    if (signal.hiss <= 0) return std::numeric_limits<double>::infinity();
    // A sine's RMS is its amplitude over sqrt 2, uniform hiss's over sqrt 3.
    return 20 * std::log10((signal.tone / std::sqrt(2.0)) / (signal.hiss / std::sqrt(3.0)));
}

std::uint32_t NoiseSeed(const Station& station, std::uint64_t field) {
    std::uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a over the name, then the carrier
    for (char c : station.name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    hash = (hash ^ static_cast<std::uint64_t>(station.carrier_khz)) * 0x100000001B3ull;
    return Mix(hash ^ (field * 0xD6E8FEB86659FD93ull));
}

void DrawReceived(const Picture& clean, const Picture* neighbour, const Signal& signal, std::uint64_t field,
                  Picture* out) {
    out->columns = clean.columns;
    out->rows = clean.rows;
    if (signal.clean()) {
        out->samples = clean.samples;
        return;
    }
    out->samples.resize(clean.samples.size());
    if (clean.columns <= 0 || clean.rows <= 0 ||
        clean.samples.size() != static_cast<std::size_t>(clean.columns) * static_cast<std::size_t>(clean.rows)) {
        return;
    }
    const int columns = clean.columns, rows = clean.rows;

    // Per-field tables: the picture's share of each luma value, and each
    // chroma value pulled towards grey by the colour lost.
    const int keep = Weight(1.0 - signal.noise);
    const int colour = Weight(signal.saturation);
    std::array<int, 256> kept_luma{};
    std::array<std::uint8_t, 256> chroma{};
    for (int value = 0; value < 256; ++value) {
        kept_luma[static_cast<std::size_t>(value)] = value * keep;
        chroma[static_cast<std::size_t>(value)] = Byte(128 + (value - 128) * colour / 256);
    }
    const bool bleeding = neighbour != nullptr && signal.bleed > 0 && neighbour->columns == columns &&
                          neighbour->rows == rows && neighbour->samples.size() == clean.samples.size();
    const int bleed = bleeding ? Weight(signal.bleed) : 0;
    const int ghost_shift = columns / 3;
    // Lock: tearing shifts each row sideways by up to a quarter of the width,
    // harder the weaker the signal; rolling moves the picture a tenth of its
    // height each field with the blanking interval showing as a black bar.
    const double tear = signal.lock == Lock::kLocked ? 0.0 : 0.5 + 0.5 * std::clamp((0.3 - signal.quality) / 0.3, 0.0, 1.0);
    const auto unsigned_rows = static_cast<std::uint64_t>(rows);
    const int roll = signal.lock == Lock::kFieldLost
                         ? static_cast<int>((unsigned_rows / 3 + field * unsigned_rows / 10) % unsigned_rows)
                         : 0;
    const int blanking = signal.lock == Lock::kFieldLost ? std::max(1, rows / 25) : 0;
    const std::uint32_t seed = signal.station != nullptr ? NoiseSeed(*signal.station, field) : Mix(field);
    const Sample blank_sample{16, 128, 128};

    std::uint32_t state = seed | 1u;
    std::vector<int> snow(static_cast<std::size_t>(columns));
    for (int y = 0; y < rows; ++y) {
        int source_row = (y + roll) % rows;
        int shift = 0;
        if (tear > 0) {
            int phase = static_cast<int>((static_cast<std::uint64_t>(y) * 5 + field * 17) % 97);
            shift = static_cast<int>(tear * columns / 4 * phase / 97) % columns;
        }
        const bool blank = blanking > 0 && source_row >= rows - blanking;
        const Sample* row = &clean.samples[static_cast<std::size_t>(source_row) * columns];
        const Sample* ghost_row = bleeding ? &neighbour->samples[static_cast<std::size_t>(source_row) * columns] : nullptr;
        Sample* target = &out->samples[static_cast<std::size_t>(y) * columns];
        // The row's snow, 16 to 235 weighted by its share: four grains from
        // each step of a xorshift32 generator, a fixed sequence per field.
        for (int x = 0; x < columns; x += 4) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            for (int grain = 0; grain < 4 && x + grain < columns; ++grain) {
                std::uint32_t byte = (state >> (8 * grain)) & 0xFF;
                snow[static_cast<std::size_t>(x + grain)] = (16 + static_cast<int>((byte * 220u) >> 8)) * (256 - keep);
            }
        }
        int source = shift;  // the column read, wrapping around the row
        int ghost_source = ghost_shift;
        for (int x = 0; x < columns; ++x) {
            const Sample& sample = blank ? blank_sample : row[source];
            if (++source == columns) source = 0;
            int luma = sample.y;
            if (bleed > 0) {
                // The neighbour's picture, faint and offset, beating with ours
                // in slanting bars eight samples apart.
                int ghost = ghost_row[ghost_source].y;
                int beat = ((x + 2 * y + static_cast<int>(field % 8)) & 7) < 4 ? 24 : -24;
                luma = std::clamp((luma * (256 - bleed) + (ghost + beat) * bleed) / 256, 0, 255);
            }
            if (++ghost_source == columns) ghost_source = 0;
            luma = (kept_luma[static_cast<std::size_t>(luma)] + snow[static_cast<std::size_t>(x)]) >> 8;
            target[x] = Sample{static_cast<std::uint8_t>(luma), chroma[sample.u], chroma[sample.v]};
        }
    }
}

Picture DrawReceived(const Picture& clean, const Picture* neighbour, const Signal& signal, std::uint64_t field) {
    Picture out;
    DrawReceived(clean, neighbour, signal, field, &out);
    return out;
}

void MixSound(int hertz, const Signal& signal, std::uint32_t seed, std::uint64_t first_sample, std::int16_t* out,
              std::size_t count, int rate) {
    if (rate <= 0) {  // no stream to speak of: silence
        std::fill(out, out + count, static_cast<std::int16_t>(0));
        return;
    }
    const double step = hertz > 0 ? 2 * M_PI * hertz / rate : 0;
    const double tone = hertz > 0 ? signal.tone : 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t position = first_sample + i;
        double value = 0;
        if (tone > 0) {
            // The phase from the position within one period keeps long streams exact.
            std::uint64_t period_samples = static_cast<std::uint64_t>(rate);
            value += tone * std::sin(step * static_cast<double>(position % period_samples));
        }
        if (signal.hiss > 0) {
            double hiss = (Mix(seed ^ (position * 0x9E3779B97F4A7C15ull)) & 0xFFFF) / 32767.5 - 1.0;
            value += signal.hiss * hiss;
        }
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(value, -2.0, 2.0) * kSoundAmplitude));
    }
}

}  // namespace card
