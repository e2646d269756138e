// Recordings of the screen and sound, decoded again with the same libraries:
// the frame count, the picture size and the duration follow handheld time;
// the pictures are the screen's and the sound is the station's tone.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <cmath>
#include <cstdlib>

#include "emulator/png.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

struct Decoded {
    bool opened = false;
    int frames = 0;
    int width = 0, height = 0;
    double video_seconds = 0;  // from the first frame's start to the last one's end
    std::int64_t samples = 0;
    int sample_rate = 0;
    double sound_rms = 0;               // of every decoded sample, full scale 1
    std::vector<std::uint8_t> first_rgb, last_rgb;  // pictures, RGB24
};

// Decodes every frame of both streams.
Decoded Decode(const fs::path& path) {
    Decoded result;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return result;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return result;
    }
    int video_index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int audio_index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* codecs[2] = {nullptr, nullptr};
    int indices[2] = {video_index, audio_index};
    for (int k = 0; k < 2; ++k) {
        if (indices[k] < 0) continue;
        AVCodecParameters* parameters = format->streams[indices[k]]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
        codecs[k] = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codecs[k], parameters);
        codecs[k]->pkt_timebase = format->streams[indices[k]]->time_base;
        if (avcodec_open2(codecs[k], decoder, nullptr) < 0) avcodec_free_context(&codecs[k]);
    }
    result.opened = codecs[0] != nullptr && codecs[1] != nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    double square_sum = 0;
    std::int64_t last_end = 0, first_start = INT64_MAX;
    auto take = [&](int k) {
        while (avcodec_receive_frame(codecs[k], frame) == 0) {
            if (k == 0) {
                ++result.frames;
                result.width = frame->width;
                result.height = frame->height;
                last_end = std::max<std::int64_t>(last_end, frame->best_effort_timestamp + frame->pkt_duration);
                first_start = std::min<std::int64_t>(first_start, frame->best_effort_timestamp);
                SwsContext* to_rgb = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                                    frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                                    nullptr, nullptr);
                result.last_rgb.assign(static_cast<std::size_t>(frame->width) * frame->height * 3, 0);
                std::uint8_t* planes[1] = {result.last_rgb.data()};
                int strides[1] = {frame->width * 3};
                sws_scale(to_rgb, frame->data, frame->linesize, 0, frame->height, planes, strides);
                sws_freeContext(to_rgb);
                if (result.frames == 1) result.first_rgb = result.last_rgb;
            } else {
                result.sample_rate = frame->sample_rate;
                result.samples += frame->nb_samples;
                const auto* samples = reinterpret_cast<const float*>(frame->data[0]);  // planar float, mono
                for (int i = 0; i < frame->nb_samples; ++i) square_sum += samples[i] * samples[i];
            }
        }
    };
    while (result.opened && av_read_frame(format, packet) >= 0) {
        for (int k = 0; k < 2; ++k) {
            if (packet->stream_index == indices[k] && avcodec_send_packet(codecs[k], packet) >= 0) take(k);
        }
        av_packet_unref(packet);
    }
    for (int k = 0; k < 2 && result.opened; ++k) {
        avcodec_send_packet(codecs[k], nullptr);
        take(k);
    }
    if (video_index >= 0 && result.frames > 0) {
        result.video_seconds = static_cast<double>(last_end - first_start) * av_q2d(format->streams[video_index]->time_base);
    }
    if (result.samples > 0) result.sound_rms = std::sqrt(square_sum / static_cast<double>(result.samples));
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codecs[0]);
    avcodec_free_context(&codecs[1]);
    avformat_close_input(&format);
    return result;
}

// The mean difference in brightness of two RGB24 pictures. Brightness is
// kept at full resolution by the encoder; colour is halved each way, which
// smears the sharp edges of test bars.
// Only rows from `top` to `bottom` (exclusive) of pictures `width` wide.
double MeanBrightnessDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width,
                                int top, int bottom) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    const std::size_t end = std::min(a.size(), static_cast<std::size_t>(bottom) * width * 3);
    for (std::size_t i = static_cast<std::size_t>(top) * width * 3; i + 2 < end; i += 3) {
        int first = (77 * a[i] + 150 * a[i + 1] + 29 * a[i + 2]) >> 8;
        int second = (77 * b[i] + 150 * b[i + 1] + 29 * b[i + 2]) >> 8;
        sum += std::abs(first - second);
    }
    return sum / static_cast<double>(bottom - top) / width;
}

struct RecordingCase {
    const char* label;
    handheld::DisplayProfile profile;
    const char* before;  // played before the recording starts
    const char* file;
    int width, height;
    bool audible;
};

void PrintTo(const RecordingCase& recording, std::ostream* out) { *out << recording.label; }

class RecordingTest : public Scenario, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(RecordingTest, DecodesToTheHandheldsFramesSizeDurationAndSound) {
    const RecordingCase& param = GetParam();
    emulator::SessionOptions options;
    options.profile = param.profile;
    Start(options);
    fs::path folder = FreshFolder("out");
    fs::path video = folder / "later" / param.file, last = folder / "last.png";
    ASSERT_EQ(Play(std::string("insert\nwait 3000\n") + param.before + "record \"" + video.string() +
                   "\"\nwait 1980\nscreenshot \"" + last.string() + "\"\nwait 20\nrecord stop\n"),
              0)
        << errors.str();
    Decoded decoded = Decode(video);
    ASSERT_TRUE(decoded.opened) << video;
    // Two seconds of handheld time at thirty frames a second.
    EXPECT_EQ(decoded.frames, 60);
    EXPECT_EQ(decoded.width, param.width);
    EXPECT_EQ(decoded.height, param.height);
    EXPECT_NEAR(decoded.video_seconds, 2.0, 0.002);  // Matroska counts in milliseconds
    EXPECT_EQ(decoded.sample_rate, 22050);
    // AAC starts with one frame of priming and pads its last frame; MP4's
    // edit list hides both, Matroska's decoder output keeps them: at most
    // two frames of 1024 samples more.
    EXPECT_GE(decoded.samples, 2 * 22050 - 1);
    EXPECT_LE(decoded.samples, 2 * 22050 + 2 * 1024);
    // The last frame is the screen just before the stop; the screenshot 20 ms
    // earlier shows the same picture (a new one comes every 40 ms).
    int width = 0, height = 0;
    std::vector<std::uint8_t> screenshot;
    ASSERT_TRUE(emulator::ReadPng(last, &width, &height, &screenshot));
    // Compared where the station's picture shows its clock in tenths of a
    // second (rows 145 to 165 of the 240 x 320 screen): another picture has
    // other digits there, as the first frame, two seconds earlier, has.
    const int scale = param.width / 240;
    const double difference = MeanBrightnessDifference(decoded.last_rgb, screenshot, param.width, 145 * scale, 165 * scale);
    // (Measured: about 3.5 for the same picture, about 10 for the first frame.)
    EXPECT_LT(difference, 5.0);
    EXPECT_LT(difference * 2,
              MeanBrightnessDifference(decoded.first_rgb, screenshot, param.width, 145 * scale, 165 * scale));
    // The tone's amplitude is 3000 of 32768: its RMS is about 0.065.
    if (param.audible) {
        EXPECT_GT(decoded.sound_rms, 0.04);
    } else {
        EXPECT_LT(decoded.sound_rms, 0.005);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordingTest,
    ::testing::Values(RecordingCase{"QvgaMp4", handheld::DisplayProfile::kQvga, "", "tv.mp4", 240, 320, true},
                      RecordingCase{"VgaMatroska", handheld::DisplayProfile::kVga, "", "tv.mkv", 480, 640, true},
                      RecordingCase{"MutedByTheCardKey", handheld::DisplayProfile::kQvga,
                                    "key down\nwait 200\nkey up\nwait 1600\n", "muted.mp4", 240, 320, false}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.label); });

struct RecordError {
    const char* label;
    const char* script;  // "@" stands for the test's folder
    const char* message;
    bool records = false;  // a recording the row's script starts is in the folder
};

void PrintTo(const RecordError& error, std::ostream* out) { *out << error.label; }

class RecordErrorTest : public Scenario, public ::testing::WithParamInterface<RecordError> {};

TEST_P(RecordErrorTest, StopsTheScriptWithItsReason) {
    Start();
    fs::path folder = FreshFolder("out");
    std::string script = GetParam().script;
    for (std::size_t at = script.find('@'); at != std::string::npos; at = script.find('@')) {
        script.replace(at, 1, folder.string());
    }
    EXPECT_EQ(Play(script), 1);
    std::string message = GetParam().message;
    for (std::size_t at = message.find('@'); at != std::string::npos; at = message.find('@')) {
        message.replace(at, 1, folder.string());
    }
    EXPECT_NE(errors.str().find(message), std::string::npos) << errors.str();
    if (!GetParam().records) {
        EXPECT_TRUE(fs::is_empty(folder)) << "a refused recording left files in " << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RecordErrorTest,
    ::testing::Values(
        RecordError{"UnknownContainer", "record @/tv.unknown\n",
                    "s:1: cannot record to @/tv.unknown: the name does not say which container"},
        // Containers the library would take from the name but the emulator
        // does not offer; the two streaming ones would write segment files
        // beside the path.
        RecordError{"Avi", "record @/tv.avi\n",
                    "s:1: cannot record to @/tv.avi: the name does not say which container (.mp4, .mkv or .mov)"},
        RecordError{"Flv", "record @/tv.flv\n", "s:1: cannot record to @/tv.flv: the name does not say which"},
        RecordError{"HlsPlaylist", "record @/tv.m3u8\n",
                    "s:1: cannot record to @/tv.m3u8: the name does not say which"},
        RecordError{"DashManifest", "record @/tv.mpd\n", "s:1: cannot record to @/tv.mpd: the name does not say which"},
        RecordError{"StopWithoutRecording", "wait 10\nrecord stop\n", "s:2: no recording is running"},
        RecordError{"TwoAtOnce", "record @/a.mp4\nrecord @/b.mp4\n",
                    "s:2: a recording to @/a.mp4 is running already", true},
        RecordError{"IntoAFolder", "record @\n", "s:1: cannot record to @: "},
        RecordError{"NoFile", "record\n", "s:1: expected \"record FILE\" or \"record stop\""}),
    [](const ::testing::TestParamInfo<RecordError>& info) { return std::string(info.param.label); });

// A recording left running ends with the script and is a whole file.
TEST_F(Scenario, ARecordingStillRunningEndsWithTheScript) {
    Start();
    fs::path video = FreshFolder("out") / "tv.mp4";
    ASSERT_EQ(Play("insert\nwait 1000\nrecord \"" + video.string() + "\"\nwait 500\n"), 0) << errors.str();
    Decoded decoded = Decode(video);
    ASSERT_TRUE(decoded.opened);
    EXPECT_EQ(decoded.frames, 15);
}

// Virtual time: the same script makes the same file, byte for byte, in each
// container (none may stamp a creation time, a random id or a version).
class SameRecording : public ::testing::TestWithParam<const char*> {};

TEST_P(SameRecording, TheSameScriptRecordsTheSameBytes) {
    const std::string name = std::string("tv.") + GetParam();
    std::string bytes[2];
    for (int run = 0; run < 2; ++run) {
        fs::path folder = FreshFolder("run" + std::to_string(run));
        emulator::SessionOptions options;
        options.state = folder / "state";
        options.driver_library = CARVEX_DRIVER_PATH;
        emulator::Session session(options);
        handheld::Handheld& hh = session.handheld();
        std::ostringstream out, errors;
        ASSERT_EQ(emulator::PlayScript(session, "s",
                                       "insert\nwait 2500\nrecord \"" + (folder / name).string() +
                                           "\"\nwait 1000\nrecord stop\n",
                                       [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors),
                  0)
            << errors.str();
        bytes[run] = ReadBytes(folder / name);
    }
    EXPECT_GT(bytes[0].size(), 1000u);
    ASSERT_EQ(bytes[0].size(), bytes[1].size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < bytes[0].size(); ++i) differ += bytes[0][i] != bytes[1][i];
    EXPECT_EQ(differ, 0u) << "bytes of the two recordings differ";
}

INSTANTIATE_TEST_SUITE_P(Containers, SameRecording, ::testing::Values("mp4", "mkv", "mov"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// F10 in the window under Xvfb: the recording lands in the screenshot folder.
TEST(Recording, F10InTheWindowRecordsIntoTheScreenshotFolder) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    // F10 goes down at 2500 ms (start), is held 100 ms, and goes down again
    // 1000 ms after its release (stop): 1100 ms, 33 frames.
    std::ofstream(folder / "script.txt") << "insert\nwait 2500\nkeyboard F10\nwait 1000\nkeyboard F10\n";
    Outcome outcome =
        Spawn(InXvfb(folder,
                     {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                      "SDL_AUDIODRIVER=dummy", ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string(),
                      "--screenshots", (folder / "shots").string(), "--script", (folder / "script.txt").string()}),
              folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    fs::path video = folder / "shots" / "recording-0001.mp4";
    EXPECT_NE(outcome.out.find("recording to " + video.string()), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("recording written to " + video.string()), std::string::npos) << outcome.out;
    Decoded decoded = Decode(video);
    ASSERT_TRUE(decoded.opened) << video;
    EXPECT_EQ(decoded.frames, 33);
    EXPECT_EQ(decoded.width, 240);
    EXPECT_EQ(decoded.height, 320);
    EXPECT_NEAR(decoded.video_seconds, 1.1, 0.001);
}

}  // namespace
