// Scenarios with the real viewer program and its resources: a channel search
// that stops on a station of a given line-up, and the bookmark dialog writing
// the bookmark file.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/lineup.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

namespace fs = std::filesystem;

class ViewerScenario : public Scenario {
protected:
    void StartViewer(const std::string& lineup) {
        emulator::SessionOptions options;
        options.viewer_library = ZELVO_VIEW_PATH;
        options.viewer_resources = ZELVO_VIEW_RES_PATH;
        if (!lineup.empty()) {
            emulator::LineupResult parsed = emulator::ParseLineup(lineup);
            ASSERT_TRUE(parsed.error.empty()) << parsed.error;
            options.stations = parsed.stations;
        }
        Start(options);
    }
};

// Buttons of the viewer's panel, at their centres.
constexpr const char* kNextButton = "tap 134 257\n";
constexpr const char* kBookmarkButton = "tap 116 277\n";

TEST_F(ViewerScenario, ASearchStopsOnTheNextStationOfTheLineUp) {
    StartViewer(
        "UHF S37 \"START\" 50 B/G bars\n"
        "UHF 25 \"FOUND\" 60 D/K solid:FF0000\n"
        "VHF-LOW E3 \"LOW\" 50 B/G motion\n");
    ASSERT_EQ(Play(std::string("insert\nwait 3000\n") + kNextButton + "wait 10000\n"), 0) << errors.str();
    EXPECT_EQ(session->card().TunedKilohertz(), 503250);  // UHF 25, nine steps above S37
    ASSERT_EQ(Play("wait 5000\n"), 0) << errors.str();
    EXPECT_EQ(session->card().TunedKilohertz(), 503250);  // the search stopped there
    EXPECT_TRUE(PictureShown(29));
}

TEST_F(ViewerScenario, TheBookmarkDialogWritesTheBookmarkFile) {
    StartViewer("");
    fs::path files = FreshFolder("files");
    ASSERT_EQ(Play(std::string("insert\nwait 3000\n") + kBookmarkButton +
                   "wait 500\ncontrol 8 click\nwait 200\ncontrol 8 click\nwait 200\ncontrol 9 click\nwait 500\n"
                   "files " + files.string() + "\n"),
              0)
        << errors.str();
    fs::path file;
    for (const auto& entry : fs::recursive_directory_iterator(files)) {
        if (entry.path().filename().string() == "chbkm_PAL.tvt") file = entry.path();
    }
    ASSERT_FALSE(file.empty()) << "no bookmark file";
    std::string bytes = ReadBytes(file);
    ASSERT_EQ(bytes.size(), 728u);
    auto long_at = [&](std::size_t offset) {
        std::int32_t value;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    };
    EXPECT_EQ(long_at(720), 2);  // two bookmarks
    EXPECT_EQ(long_at(724), 1);  // autoscan on
    for (std::size_t slot : {1u, 2u}) {
        EXPECT_EQ(long_at(slot * 36 + 0), 0) << slot;  // UHF
        EXPECT_EQ(long_at(slot * 36 + 4), 0) << slot;  // S37
        EXPECT_EQ(long_at(slot * 36 + 8), 0) << slot;  // B/G
    }
    // Capture is back on after the dialog: the picture shows again.
    ASSERT_EQ(Play("wait 500\n"), 0);
    EXPECT_TRUE(PictureShown(29));
}

}  // namespace
