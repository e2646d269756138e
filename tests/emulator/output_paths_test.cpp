// What a script writes lands where it says: missing folders above the path
// are made alike for every writing command, and a path that cannot be
// written names itself and the system's reason.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "card/flash.h"

#include "tests/emulator/scenario_fixture.h"

namespace {

namespace fs = std::filesystem;

struct OutputCommand {
    const char* label;
    const char* verb;
    bool folder;         // the command makes a folder, not a file
    const char* reason;  // why it cannot write where a folder (a file) is
};

class OutputPath : public Scenario, public ::testing::WithParamInterface<OutputCommand> {};

TEST_P(OutputPath, MakesTheMissingFoldersAboveIt) {
    Start();
    fs::path target = FreshFolder("out") / "not" / "yet" / (GetParam().folder ? "files" : "out.bin");
    ASSERT_EQ(Play(std::string("insert\nwait 500\n") + GetParam().verb + " \"" + target.string() + "\"\nwait 100\n"), 0)
        << errors.str();
    EXPECT_EQ(fs::is_directory(target), GetParam().folder);
    if (!GetParam().folder) {
        EXPECT_GT(fs::file_size(target), 0u);
    }
}

TEST_P(OutputPath, BelowAFileIsRefusedWithTheSystemsReason) {
    Start();
    fs::path blocker = FreshFolder("out") / "plain-file";
    std::ofstream(blocker) << "x";
    fs::path target = blocker / "inside" / "out.bin";
    EXPECT_EQ(Play(std::string(GetParam().verb) + " \"" + target.string() + "\"\n"), 1);
    EXPECT_NE(errors.str().find("s:1: cannot make the folder " + (blocker / "inside").string() + " for " +
                                target.string() + ": Not a directory"),
              std::string::npos)
        << errors.str();
}

// A file's place taken by a folder, or a folder's by a file: the system says
// why the command cannot write there.
TEST_P(OutputPath, AnOccupiedTargetNamesTheSystemsReason) {
    Start();
    fs::path target = FreshFolder("out") / "taken";
    if (GetParam().folder) {
        std::ofstream(target) << "x";
    } else {
        fs::create_directories(target);
    }
    EXPECT_EQ(Play(std::string(GetParam().verb) + " \"" + target.string() + "\"\n"), 1);
    EXPECT_NE(errors.str().find(target.string() + ": " + GetParam().reason), std::string::npos) << errors.str();
}

INSTANTIATE_TEST_SUITE_P(Commands, OutputPath,
                         ::testing::Values(OutputCommand{"Screenshot", "screenshot", false, "Is a directory"},
                                           OutputCommand{"DumpFlash", "dump-flash", false, "Is a directory"},
                                           OutputCommand{"Trace", "trace", false, "Is a directory"},
                                           OutputCommand{"Vcd", "vcd", false, "Is a directory"},
                                           OutputCommand{"Files", "files", true, "Not a directory"}),
                         [](const ::testing::TestParamInfo<OutputCommand>& info) {
                             return std::string(info.param.label);
                         });

// The dump is the card's flash, word by word, little-endian.
TEST_F(Scenario, TheFlashDumpHoldsTheCardsWords) {
    Start();
    fs::path target = FreshFolder("out") / "flash.bin";
    ASSERT_EQ(Play("insert\nwait 3000\ndump-flash \"" + target.string() + "\"\n"), 0) << errors.str();
    std::string bytes = ReadBytes(target);
    std::optional<std::vector<std::uint16_t>> dumped = card::DecodeFlashImage(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(dumped.has_value()) << bytes.size() << " bytes";
    EXPECT_TRUE(*dumped == session->card().flash().words());
}

}  // namespace
