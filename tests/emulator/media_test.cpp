// Pictures and sound from files: the decoding on the handheld's schedule,
// stations and the external input that show files, searched to and watched
// on both screen profiles, the same on every run, and the refusal of files
// that cannot be decoded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "card/picture.h"
#include "emulator/lineup.h"
#include "emulator/media_source.h"
#include "emulator/png.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

constexpr handheld::Micros kSecond = 1000000;

// A video station on UHF 23 and a still picture on UHF 26, their files
// beside the line-up.
const char kLineupOfFiles[] =
    "UHF 23 FILM 50 B/G video:sample.mp4\n"
    "UHF 26 STILL 50 B/G \"image:sample picture.png\"\n";

std::shared_ptr<card::MediaSource> Open(const fs::path& path, emulator::MediaKind kind) {
    std::string error;
    std::shared_ptr<card::MediaSource> media = emulator::OpenFfmpegMedia(path, path.string(), kind, &error);
    EXPECT_NE(media, nullptr) << error;
    return media;
}

std::vector<card::Sample> Samples(card::MediaSource& media, handheld::Micros time, int columns = 240, int rows = 180) {
    card::Picture picture;
    EXPECT_TRUE(media.Draw(columns, rows, time, &picture));
    EXPECT_EQ(picture.columns, columns);
    EXPECT_EQ(picture.rows, rows);
    EXPECT_EQ(picture.samples.size(), static_cast<std::size_t>(columns) * rows);
    return picture.samples;
}

bool Same(const std::vector<card::Sample>& a, const std::vector<card::Sample>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const card::Sample& x, const card::Sample& y) {
               return x.y == y.y && x.u == y.u && x.v == y.v;
           });
}

// The sample is four seconds at 30 frames a second: the frame for a time is
// the time's, whatever was asked before, and the file loops.
TEST(MediaSource, TheFrameFollowsHandheldTimeAndTheFileLoops) {
    std::shared_ptr<card::MediaSource> media = Open(TVT_SAMPLE_VIDEO, emulator::MediaKind::kVideo);
    ASSERT_NE(media, nullptr);
    const std::vector<card::Sample> start = Samples(*media, 0);
    const std::vector<card::Sample> later = Samples(*media, kSecond + 5000);
    EXPECT_FALSE(Same(start, later)) << "the picture does not move";
    // Within one frame period (33.3 ms) the same frame.
    EXPECT_TRUE(Same(later, Samples(*media, kSecond + 20000)));
    // Back in time (the file read again from its start), then on round the loop.
    EXPECT_TRUE(Same(start, Samples(*media, 10000)));
    EXPECT_TRUE(Same(later, Samples(*media, 4 * kSecond + kSecond + 5000)));
    EXPECT_TRUE(Same(start, Samples(*media, 3600 * kSecond)));
    // A second source of the same file, asked in another order, agrees.
    std::shared_ptr<card::MediaSource> other = Open(TVT_SAMPLE_VIDEO, emulator::MediaKind::kVideo);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(Same(later, Samples(*other, 9 * kSecond + 5000)));
    // Scaled to whatever the capture asks.
    Samples(*media, 0, 360, 288);
    Samples(*media, 0, 1, 1);
}

// A piece of sound is the same however the stream is cut and in whatever
// order it is asked; the tune is heard.
TEST(MediaSource, TheSoundIsTheSameStreamHoweverItIsRead) {
    std::shared_ptr<card::MediaSource> media = Open(TVT_SAMPLE_VIDEO, emulator::MediaKind::kVideo);
    ASSERT_NE(media, nullptr);
    ASSERT_TRUE(media->HasSound());
    constexpr int kRate = 22050;
    std::vector<float> whole(3 * kRate);
    media->Sound(kRate, kRate, whole.data(), whole.size());
    double energy = 0;
    for (float sample : whole) {
        EXPECT_LE(std::fabs(sample), 1.0f);
        energy += sample * sample;
    }
    EXPECT_GT(std::sqrt(energy / whole.size()), 0.05) << "the tune is not heard";
    // Round the loop and back, then the same piece in pieces of odd sizes.
    std::vector<float> far(1000);
    media->Sound(36000ull * kRate, kRate, far.data(), far.size());
    std::vector<float> pieces(whole.size());
    for (std::size_t at = 0; at < pieces.size();) {
        std::size_t count = std::min<std::size_t>(pieces.size() - at, 777);
        media->Sound(kRate + at, kRate, pieces.data() + at, count);
        at += count;
    }
    EXPECT_TRUE(pieces == whole);
}

TEST(MediaSource, AStillPictureIsTheSameAtEveryTimeAndSilent) {
    std::shared_ptr<card::MediaSource> media = Open(TVT_SAMPLE_IMAGE, emulator::MediaKind::kImage);
    ASSERT_NE(media, nullptr);
    EXPECT_FALSE(media->HasSound());
    const std::vector<card::Sample> start = Samples(*media, 0);
    EXPECT_TRUE(Same(start, Samples(*media, 17 * kSecond + 3)));
    // The top left square is light grey, the bottom right dark: the picture's own.
    EXPECT_GT(start[240 * 40 + 30].y, 180);
    EXPECT_LT(start[240 * 140 + 210].y, 60);
    std::vector<float> sound(100, 0.5f);
    media->Sound(0, 22050, sound.data(), sound.size());
    EXPECT_EQ(sound, std::vector<float>(100, 0.0f));
}

// A file that stops decoding after it was opened (here: gone when the loop
// must read it from its start again) is reported once, and the station
// shows snow from then on: no colour, a different field each time.
TEST(MediaSource, AFileThatStopsDecodingIsReportedOnceAndShowsSnow) {
    fs::path folder = FreshFolder("files");
    fs::copy_file(TVT_SAMPLE_VIDEO, folder / "going.mp4");
    std::shared_ptr<card::MediaSource> media = Open(folder / "going.mp4", emulator::MediaKind::kVideo);
    ASSERT_NE(media, nullptr);
    card::Station station;
    station.name = "GOING";
    station.picture = card::PictureKind::kVideo;
    station.media = media;
    card::Picture picture = card::DrawStation(station, 240, 180, 3 * kSecond);
    fs::remove(folder / "going.mp4");
    ::testing::internal::CaptureStderr();
    card::Picture first = card::DrawStation(station, 240, 180, kSecond);
    card::Picture second = card::DrawStation(station, 240, 180, kSecond + 20000);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find((folder / "going.mp4").string() + ": it cannot be read again: "), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "reported more than once: " << said;
    ASSERT_EQ(first.samples.size(), 240u * 180u);
    int lumas[256] = {};
    for (const card::Sample& sample : first.samples) {
        EXPECT_EQ(sample.u, 128);
        EXPECT_EQ(sample.v, 128);
        ++lumas[sample.y];
    }
    EXPECT_GT(std::count_if(std::begin(lumas), std::end(lumas), [](int n) { return n > 0; }), 100) << "not snow";
    EXPECT_FALSE(Same(first.samples, second.samples)) << "the snow stands still";
}

struct Refusal {
    const char* label;
    const char* file;  // "@" stands for the test's folder
    emulator::MediaKind kind;
    const char* message;
};
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.label; }

class MediaRefusal : public ::testing::TestWithParam<Refusal> {};

// What cannot be decoded is refused at once with the reason, never later.
TEST_P(MediaRefusal, IsRefusedWithItsReason) {
    fs::path folder = FreshFolder("files");
    std::ofstream(folder / "text.mp4") << "not a video at all\n";
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0) << "a FIFO without a writer";
    {
        // The sample cut in the middle.
        std::string bytes = ReadBytes(TVT_SAMPLE_VIDEO);
        std::ofstream(folder / "cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    std::string file = GetParam().file;
    if (file[0] == '@') file = folder.string() + file.substr(1);
    std::string message = GetParam().message;
    if (message[0] == '@') message = folder.string() + message.substr(1);
    std::string error;
    EXPECT_EQ(emulator::OpenFfmpegMedia(file, file, GetParam().kind, &error), nullptr);
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MediaRefusal,
    ::testing::Values(Refusal{"Missing", "@/none.mp4", emulator::MediaKind::kVideo,
                              "@/none.mp4: cannot be read (No such file or directory)"},
                      Refusal{"AFolder", "@", emulator::MediaKind::kImage, "@: cannot be read (it is a folder)"},
                      Refusal{"NotAVideo", "@/text.mp4", emulator::MediaKind::kVideo, "@/text.mp4: cannot be decoded: "},
                      Refusal{"CutInTheMiddle", "@/cut.mp4", emulator::MediaKind::kVideo,
                              "@/cut.mp4: cannot be decoded: "},
                      Refusal{"ADevice", "/dev/zero", emulator::MediaKind::kVideo,
                              "/dev/zero: cannot be read (it is a character device, not a regular file)"},
                      Refusal{"AFifo", "@/fifo", emulator::MediaKind::kInput,
                              "@/fifo: cannot be read (it is a FIFO, not a regular file)"},
                      Refusal{"NoSuchCamera", "/dev/video97", emulator::MediaKind::kInput,
                              "/dev/video97: no such device (No such file or directory)"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

// The mean distance of blue from red over the picture area of a screenshot
// (the capture's rows below the viewer's title): large for the sample's sky
// and its colour squares, small for snow, which has no colour.
double Colourfulness(const fs::path& png) {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    EXPECT_TRUE(emulator::ReadPng(png, &width, &height, &rgb)) << png;
    if (width == 0) return 0;
    double total = 0;
    int count = 0;
    for (int y = height * 12 / 100; y < height * 60 / 100; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            total += std::abs(pixel[2] - pixel[0]) + std::abs(pixel[1] - pixel[0]);
            ++count;
        }
    }
    return total / count;
}

// A line-up with a video station on UHF 23 and a still picture on UHF 26:
// the search from the start channel stops on each, the picture is the
// file's on the carrier and snow without colour 700 kHz off.
const char kLineup[] =
    "UHF 23 FILM 50 B/G video:sample.mp4\n"
    "UHF 26 STILL 50 B/G \"image:sample picture.png\"\n";
const char kScript[] =
    "record rec.mp4\n"
    "insert\nwait 3000\npress >\nwait 6000\n"
    "expect audible yes\n"
    "screenshot video-on.png\nwait 500\nscreenshot video-later.png\n"
    "station set UHF 23 offset=700\nwait 1000\nscreenshot video-700.png\n"
    "station set UHF 23 offset=0\npress >\nwait 5000\nscreenshot image-on.png\n"
    "station set UHF 26 offset=700\nwait 1000\nscreenshot image-700.png\nrecord stop\n";
const char* const kOutputs[] = {"video-on.png", "video-later.png", "video-700.png", "image-on.png", "image-700.png",
                                "rec.mp4"};

class WatchedStations : public ::testing::TestWithParam<const char*> {};

TEST_P(WatchedStations, ShowTheFilesOnTheCarrierAndSnowOffItTheSameOnEveryRun) {
    std::string outputs[2][std::size(kOutputs)];
    for (int run = 0; run < 2; ++run) {
        fs::path folder = FreshFolder("run" + std::to_string(run));
        fs::copy_file(TVT_SAMPLE_VIDEO, folder / "sample.mp4");
        fs::copy_file(TVT_SAMPLE_IMAGE, folder / "sample picture.png");
        std::ofstream(folder / "lineup.txt") << kLineup;
        std::ofstream(folder / "script.txt") << kScript;
        // The line-up's files are found beside it, the script's outputs in the working folder.
        Outcome outcome = Spawn({"sh", "-c", "cd \"$0\" && exec \"$1\" --headless --profile \"$2\" --state state "
                                             "--stations lineup.txt --script script.txt",
                                 folder.string(), ZELVO_EMULATOR_PATH, GetParam()},
                                folder);
        ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.errors;
        for (std::size_t i = 0; i < std::size(kOutputs); ++i) outputs[run][i] = ReadBytes(folder / kOutputs[i]);
        if (run == 1) continue;
        EXPECT_GT(Colourfulness(folder / "video-on.png"), 60);
        EXPECT_GT(Colourfulness(folder / "image-on.png"), 100);
        EXPECT_LT(Colourfulness(folder / "video-700.png"), 20);
        EXPECT_LT(Colourfulness(folder / "image-700.png"), 20);
        // The recording's sound is the file's tune, loud while the video station was on.
        std::string error;
        std::shared_ptr<card::MediaSource> recording =
            emulator::OpenFfmpegMedia(folder / "rec.mp4", "rec.mp4", emulator::MediaKind::kVideo, &error);
        ASSERT_NE(recording, nullptr) << error;
        ASSERT_TRUE(recording->HasSound());
        auto loudness = [&recording](double second) {
            std::vector<float> sound(11025);
            recording->Sound(static_cast<std::uint64_t>(second * 22050), 22050, sound.data(), sound.size());
            double energy = 0;
            for (float sample : sound) energy += sample * sample;
            return std::sqrt(energy / sound.size());
        };
        EXPECT_LT(loudness(0.5), 0.001) << "the card is still out";
        EXPECT_GT(loudness(8.5), 0.008) << "the video station's tune";
    }
    EXPECT_NE(outputs[0][0], outputs[0][1]) << "the video does not move";
    for (std::size_t i = 0; i < std::size(kOutputs); ++i) {
        EXPECT_GT(outputs[0][i].size(), 100u) << kOutputs[i];
        EXPECT_TRUE(outputs[0][i] == outputs[1][i]) << kOutputs[i] << " differs between the runs";
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, WatchedStations, ::testing::Values("qvga", "vga"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The external input shows the file given with --av-in, and the test
// pattern without it.
TEST(AvIn, TheExternalInputShowsTheFileGiven) {
    double colour[2] = {0, 0};
    for (int with = 0; with < 2; ++with) {
        fs::path folder = FreshFolder(with ? "with" : "without");
        std::ofstream(folder / "script.txt") << "insert\nwait 3000\npress TV/AV-IN\nwait 1000\nscreenshot " +
                                                    (folder / "av.png").string() + "\n";
        std::vector<std::string> arguments = {ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(),
                                              "--script", (folder / "script.txt").string()};
        if (with) arguments.insert(arguments.end(), {"--av-in", TVT_SAMPLE_IMAGE});
        Outcome outcome = Spawn(arguments, folder);
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        colour[with] = Colourfulness(folder / "av.png");
    }
    EXPECT_LT(colour[0], 40) << "the grey test pattern";
    EXPECT_GT(colour[1], 100) << "the colour squares of the picture";
}

// A line-up printed (--list-stations) names its files whole: saved in
// another folder than the one it was read from, it reads back the same.
TEST(LineupFiles, APrintedLineupReadsBackFromAnotherFolder) {
    fs::path from = FreshFolder("from"), elsewhere = FreshFolder("elsewhere") / "deeper";
    fs::create_directories(elsewhere);
    fs::copy_file(TVT_SAMPLE_VIDEO, from / "sample.mp4");
    fs::copy_file(TVT_SAMPLE_IMAGE, from / "sample picture.png");
    emulator::LineupResult read = emulator::ParseLineup(kLineupOfFiles, from);
    ASSERT_TRUE(read.ok()) << read.error_line << ": " << read.error;
    const std::string printed = emulator::FormatLineup(read.stations);
    emulator::LineupResult again = emulator::ParseLineup(printed, elsewhere);
    ASSERT_TRUE(again.ok()) << again.error_line << ": " << again.error << "\n" << printed;
    EXPECT_EQ(emulator::FormatLineup(again.stations), printed);
    ASSERT_EQ(again.stations.size(), 2u);
    EXPECT_EQ(fs::path(again.stations[0].media_file), fs::canonical(from / "sample.mp4"));
}

// On AV-IN the driver turns the tuner's audio line off, which puts the
// external input's own sound through: the file's tune is heard (and
// recorded) while mute is off; a still picture has none.
struct AvInSound {
    const char* name;
    const char* file;
    const char* audible;  // what `audible` says on AV-IN
};

class AvInHeard : public ::testing::TestWithParam<AvInSound> {};

TEST_P(AvInHeard, WithTheFilesOwnSoundOnly) {
    const AvInSound& c = GetParam();
    fs::path folder = FreshFolder("av");
    std::ofstream(folder / "script.txt") << "insert\nwait 3000\npress TV/AV-IN\nwait 1000\nrecord " +
                                                (folder / "rec.mp4").string() +
                                                "\nwait 2000\nrecord stop\nexpect audio off\nexpect mute off\n"
                                                "expect audible " +
                                                c.audible + "\n";
    Outcome outcome = Spawn({ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(), "--script",
                             (folder / "script.txt").string(), "--av-in", c.file},
                            folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    std::string error;
    std::shared_ptr<card::MediaSource> recording =
        emulator::OpenFfmpegMedia(folder / "rec.mp4", "rec.mp4", emulator::MediaKind::kVideo, &error);
    ASSERT_NE(recording, nullptr) << error;
    ASSERT_TRUE(recording->HasSound());
    std::vector<float> sound(22050);
    recording->Sound(11025, 22050, sound.data(), sound.size());
    double energy = 0;
    for (float sample : sound) energy += sample * sample;
    const double loudness = std::sqrt(energy / sound.size());
    if (std::string(c.audible) == "yes") {
        EXPECT_GT(loudness, 0.008) << "the file's tune";
    } else {
        EXPECT_LT(loudness, 0.001) << "silence";
    }
}

INSTANTIATE_TEST_SUITE_P(AvIn, AvInHeard,
                         ::testing::Values(AvInSound{"AVideoIsHeard", TVT_SAMPLE_VIDEO, "yes"},
                                           AvInSound{"AStillPictureIsSilent", TVT_SAMPLE_IMAGE, "no"}),
                         [](const ::testing::TestParamInfo<AvInSound>& info) { return std::string(info.param.name); });

// The built-in line-up's search, past the stations before it, stops on
// MEADOW (UHF 45), which shows the build's sample programme and plays its tune.
TEST(BuiltInLineup, TheSearchStopsOnMeadowWithItsProgramme) {
    fs::path folder = FreshFolder("run");
    std::string script = "insert\nwait 3000\n";
    for (int search = 0; search < 7; ++search) script += "tap 134 257\nwait 9000\n";  // the > button
    script += "expect station \"MEADOW\"\nexpect audible yes\nscreenshot " + (folder / "meadow.png").string() + "\n";
    std::ofstream(folder / "script.txt") << script;
    Outcome outcome = Spawn({ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(), "--script",
                             (folder / "script.txt").string()},
                            folder);
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.errors;
    EXPECT_GT(Colourfulness(folder / "meadow.png"), 60) << "the sample's sky and meadow";
}

struct Start {
    const char* label;
    std::vector<std::string> arguments;  // "@" stands for the test's folder
    const char* lineup;
    const char* message;  // a part of stderr
};
void PrintTo(const Start& start, std::ostream* out) { *out << start.label; }

class MediaAtStart : public ::testing::TestWithParam<Start> {};

// A file named in a line-up or at --av-in that cannot be used stops the
// program at the start, with the reason, exit status 2 (unusable input).
TEST_P(MediaAtStart, IsRefusedWithItsReasonAndStatus2) {
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "text.mp4") << "not a video at all\n";
    {
        std::string bytes = ReadBytes(TVT_SAMPLE_VIDEO);
        std::ofstream(folder / "cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    std::ofstream(folder / "script.txt") << "insert\nwait 1000\n";
    if (GetParam().lineup != nullptr) std::ofstream(folder / "lineup.txt") << GetParam().lineup;
    auto placed = [&folder](std::string text) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.string().size())) {
            text.replace(at, 1, folder.string());
        }
        return text;
    };
    std::vector<std::string> arguments = {ZELVO_EMULATOR_PATH, "--headless", "--state", (folder / "state").string(),
                                          "--script", (folder / "script.txt").string()};
    for (const std::string& argument : GetParam().arguments) arguments.push_back(placed(argument));
    Outcome outcome = Spawn(arguments, folder);
    EXPECT_EQ(outcome.status, 2) << outcome.errors;
    EXPECT_NE(outcome.errors.find(placed(GetParam().message)), std::string::npos) << outcome.errors;
    EXPECT_FALSE(fs::exists(folder / "state" / "flash.bin")) << "the session started";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, MediaAtStart,
    ::testing::Values(
        Start{"MissingVideoInLineup", {"--stations", "@/lineup.txt"}, "UHF S37 A 50 B/G bars\nUHF 23 B 50 B/G video:none.mp4\n",
              "zelvo-emulator: @/lineup.txt:2: @/none.mp4: cannot be read (No such file or directory)\n"},
        Start{"DamagedVideoInLineup", {"--stations", "@/lineup.txt"}, "UHF 23 B 50 B/G video:cut.mp4\n",
              "zelvo-emulator: @/lineup.txt:1: @/cut.mp4: cannot be decoded: "},
        Start{"MissingImageInLineup", {"--stations", "@/lineup.txt"}, "UHF 23 B 50 B/G image:none.png\n",
              "zelvo-emulator: @/lineup.txt:1: @/none.png: cannot be read (No such file or directory)\n"},
        Start{"NotAnImageInLineup", {"--stations", "@/lineup.txt"}, "UHF 23 B 50 B/G image:text.mp4\n",
              "zelvo-emulator: @/lineup.txt:1: @/text.mp4: cannot be decoded: "},
        Start{"NoFileInLineup", {"--stations", "@/lineup.txt"}, "UHF 23 B 50 B/G video:\n",
              "zelvo-emulator: @/lineup.txt:1: \"video:\" names no file\n"},
        Start{"MissingAvIn", {"--av-in", "@/none.mp4"}, nullptr,
              "zelvo-emulator: --av-in @/none.mp4: cannot be read (No such file or directory)\n"},
        Start{"DamagedAvIn", {"--av-in", "@/cut.mp4"}, nullptr, "zelvo-emulator: --av-in @/cut.mp4: cannot be decoded: "},
        Start{"NotAVideoAtAvIn", {"--av-in", "@/text.mp4"}, nullptr,
              "zelvo-emulator: --av-in @/text.mp4: cannot be decoded: "},
        Start{"NoSuchCameraAtAvIn", {"--av-in", "/dev/video97"}, nullptr,
              "zelvo-emulator: --av-in /dev/video97: no such device (No such file or directory)\n"}),
    [](const ::testing::TestParamInfo<Start>& info) { return std::string(info.param.label); });

// A script's station set gives a station a file's picture, found from the
// working folder; one that cannot be decoded is refused with the script's line.
TEST(StationSet, GivesAStationAFilesPictureOrNamesTheLine) {
    fs::path folder = FreshFolder("run");
    fs::copy_file(TVT_SAMPLE_IMAGE, folder / "still.png");
    std::ofstream(folder / "good.txt") << "insert\nwait 3000\nscreenshot before.png\nwait 500\nscreenshot before2.png\n"
                                          "station set UHF S37 picture=image:still.png\nwait 500\nscreenshot after.png\n"
                                          "wait 500\nscreenshot after2.png\nstation add UHF 50 B 50 B/G image:still.png\n";
    std::ofstream(folder / "bad.txt") << "insert\nstation set UHF S37 picture=video:none.mp4\n";
    Outcome good = Spawn({"sh", "-c", "cd \"$0\" && exec \"$1\" --headless --state state --script good.txt",
                          folder.string(), ZELVO_EMULATOR_PATH},
                         folder);
    ASSERT_EQ(good.status, 0) << good.errors;
    // ZELVO ONE's stripes move; the still picture does not.
    EXPECT_NE(ReadBytes(folder / "before.png"), ReadBytes(folder / "before2.png"));
    EXPECT_NE(ReadBytes(folder / "before.png"), ReadBytes(folder / "after.png"));
    EXPECT_EQ(ReadBytes(folder / "after.png"), ReadBytes(folder / "after2.png"));
    Outcome bad = Spawn({"sh", "-c", "cd \"$0\" && exec \"$1\" --headless --state state --script bad.txt",
                         folder.string(), ZELVO_EMULATOR_PATH},
                        folder);
    EXPECT_EQ(bad.status, 2) << bad.errors;
    EXPECT_NE(bad.errors.find("bad.txt:2: none.mp4: cannot be read (No such file or directory)"), std::string::npos)
        << bad.errors;
}

}  // namespace
