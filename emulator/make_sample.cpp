// The build's own sample programme for the video station and the tests:
//
//   zelvo-make-sample VIDEO.mp4 IMAGE.png
//
// writes four seconds of a picture and a sound made here (a ball bouncing
// over a sky and a meadow, a frame counter, a tune of four notes) as a video
// file, through the emulator's own recorder, and a still picture (a test card
// of colour squares) as a PNG. Nothing is read: the same build writes the
// same bytes.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/png.h"
#include "emulator/video_recorder.h"
#include "handheld/display.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr int kSeconds = 4;

// Digits 3 x 5, bit 2 the leftmost.
constexpr unsigned char kDigits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                          {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                          {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

void Frame(int number, std::vector<std::uint16_t>* pixels) {
    const double t = number / static_cast<double>(emulator::VideoRecorder::kFramesPerSecond);
    // The ball: across once in the four seconds, bouncing twice a second.
    const int ball_x = 20 + static_cast<int>((kWidth - 40) * t / kSeconds);
    const int ball_y = 150 - static_cast<int>(110 * std::fabs(std::sin(M_PI * 2 * t)));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int r, g, b;
            if (y < 170) {  // sky, lighter towards the horizon
                r = 60 + y / 2;
                g = 120 + y / 2;
                b = 230;
            } else {  // meadow, its stripes drifting
                bool stripe = ((x + y + number * 2) / 24) % 2 == 0;
                r = 40;
                g = stripe ? 170 : 140;
                b = 50;
            }
            const int dx = x - ball_x, dy = y - ball_y;
            if (dx * dx + dy * dy < 18 * 18) {
                r = 230;
                g = dx + dy < -6 ? 120 : 40;
                b = 40;
            }
            (*pixels)[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = handheld::Rgb565(r, g, b);
        }
    }
    // The frame number, large, at the top left, white on black.
    const std::string text = std::to_string(number);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char* rows = kDigits[text[i] - '0'];
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 3; ++column) {
                const bool ink = (rows[row] >> (2 - column)) & 1;
                for (int py = 0; py < 4; ++py) {
                    for (int px = 0; px < 4; ++px) {
                        int x = 8 + static_cast<int>(i) * 16 + column * 4 + px, y = 8 + row * 4 + py;
                        (*pixels)[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
                            ink ? handheld::Rgb565(255, 255, 255) : handheld::Rgb565(0, 0, 0);
                    }
                }
            }
        }
    }
}

// A tune of four notes a second round, each sounding with a decay.
void Sound(int frame, std::int16_t* out) {
    constexpr double kNotes[] = {523.25, 659.25, 783.99, 659.25};
    for (int i = 0; i < emulator::VideoRecorder::kSamplesPerFrame; ++i) {
        const long n = static_cast<long>(frame) * emulator::VideoRecorder::kSamplesPerFrame + i;
        const double t = n / static_cast<double>(emulator::VideoRecorder::kSampleRate);
        const int note = static_cast<int>(t * 4) % 4;
        const double within = t * 4 - std::floor(t * 4);
        const double value = std::sin(2 * M_PI * kNotes[note] * t) * std::exp(-3 * within);
        out[i] = static_cast<std::int16_t>(std::lround(value * 20000));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zelvo-make-sample VIDEO.mp4 IMAGE.png\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<emulator::VideoRecorder> recorder = emulator::VideoRecorder::Open(argv[1], kWidth, kHeight, &error);
    if (recorder == nullptr) {
        std::fprintf(stderr, "zelvo-make-sample: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    handheld::DisplayMemory display{kWidth, kHeight, kWidth * 2, pixels.data()};
    std::int16_t samples[emulator::VideoRecorder::kSamplesPerFrame];
    for (int frame = 0; frame < kSeconds * emulator::VideoRecorder::kFramesPerSecond; ++frame) {
        Frame(frame, &pixels);
        Sound(frame, samples);
        if (!recorder->AddFrame(display, samples, &error)) {
            std::fprintf(stderr, "zelvo-make-sample: %s\n", error.c_str());
            return 1;
        }
    }
    if (!recorder->Finish(&error)) {
        std::fprintf(stderr, "zelvo-make-sample: %s\n", error.c_str());
        return 1;
    }
    // The still picture: eight colour squares over two rows, a white frame.
    constexpr int kImageWidth = 320, kImageHeight = 240;
    constexpr unsigned char kColours[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                              {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {40, 40, 40}};
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kImageWidth) * kImageHeight * 3);
    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            const bool border = x < 8 || y < 8 || x >= kImageWidth - 8 || y >= kImageHeight - 8;
            const unsigned char* colour = kColours[(y * 2 / kImageHeight) * 4 + x * 4 / kImageWidth];
            for (int c = 0; c < 3; ++c) {
                rgb[(static_cast<std::size_t>(y) * kImageWidth + static_cast<std::size_t>(x)) * 3 +
                    static_cast<std::size_t>(c)] = border ? 255 : colour[c];
            }
        }
    }
    if (!emulator::WritePng(argv[2], kImageWidth, kImageHeight, rgb, &error)) {
        std::fprintf(stderr, "zelvo-make-sample: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
