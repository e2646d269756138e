// What the decoder sees on its input: each station's moving picture, the
// external source, or snow. Pictures are drawn at the decoder's output size,
// one sample per frame word, in YUV (BT.601, studio range).
#ifndef CARD_PICTURE_H
#define CARD_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "card/broadcast.h"
#include "handheld/time.h"

namespace card {

struct Sample {
    std::uint8_t y = 16;
    std::uint8_t u = 128;
    std::uint8_t v = 128;
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

Sample ToSample(Rgb colour);

// A picture of `columns` x `rows` samples, row after row.
struct Picture {
    int columns = 0;
    int rows = 0;
    std::vector<Sample> samples;
};

// The station's picture at handheld time `time`: its pattern, its name, and
// something that moves.
Picture DrawStation(const Station& station, int columns, int rows, handheld::Micros time);
// The external video input's own source: `source`'s picture when there is
// one (snow when it has none to show), else the built-in test pattern.
Picture DrawExternal(int columns, int rows, handheld::Micros time, MediaSource* source = nullptr);
// No signal: noise from a generator seeded with `seed`.
Picture DrawSnow(int columns, int rows, std::uint32_t seed);

// The same, drawn into `picture`, reusing its storage from field to field.
void DrawStation(const Station& station, int columns, int rows, handheld::Micros time, Picture* picture);
void DrawExternal(int columns, int rows, handheld::Micros time, Picture* picture, MediaSource* source = nullptr);
void DrawSnow(int columns, int rows, std::uint32_t seed, Picture* picture);

}  // namespace card

#endif
