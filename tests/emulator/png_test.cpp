// Reference pictures are read as the screen's size allows: the size in a
// PNG's header is checked before its pixels are, so a tiny file that claims a
// huge picture is refused at once, and a file that cannot be read says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/png.h"
#include "tests/emulator/claiming_png.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(ReferencePng, AHugeClaimedSizeIsRefusedBeforeItsPixelsAreRead) {
    const fs::path path = ClaimingPng(FreshFolder("png"), 30000, 30000);
    EXPECT_LT(fs::file_size(path), 100u);
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::string error;
    EXPECT_FALSE(emulator::ReadPng(path, 480, 640, &width, &height, &rgb, &error));
    EXPECT_EQ(error, "the picture is 30000 x 30000, larger than 480 x 640");
    EXPECT_TRUE(rgb.empty());
    EXPECT_EQ(rgb.capacity(), 0u) << "pixel memory was taken for a picture that was refused";
}

TEST(ReferencePng, APictureOfTheLargestSizeIsRead) {
    const fs::path path = FreshFolder("png") / "screen.png";
    std::vector<std::uint8_t> pixels(240 * 320 * 3, 0x5A);
    std::string error;
    ASSERT_TRUE(emulator::WritePng(path, 240, 320, pixels, &error)) << error;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(emulator::ReadPng(path, 240, 320, &width, &height, &rgb, &error)) << error;
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 320);
    EXPECT_EQ(rgb, pixels);
    EXPECT_FALSE(emulator::ReadPng(path, 239, 320, &width, &height, &rgb, &error));
    EXPECT_EQ(error, "the picture is 240 x 320, larger than 239 x 320");
}

TEST(ReferencePng, AFileThatCannotBeReadSaysWhy) {
    const fs::path folder = FreshFolder("png");
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::string error;
    EXPECT_FALSE(emulator::ReadPng(folder / "missing.png", 240, 320, &width, &height, &rgb, &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // A FIFO without a writer would hold the open forever.
    ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0644), 0);
    EXPECT_FALSE(emulator::ReadPng(folder / "fifo.png", 240, 320, &width, &height, &rgb, &error));
    EXPECT_EQ(error, "it is not a regular file");
    std::ofstream(folder / "text.png") << "not a picture";
    EXPECT_FALSE(emulator::ReadPng(folder / "text.png", 240, 320, &width, &height, &rgb, &error));
    EXPECT_NE(error, "");
}

}  // namespace
