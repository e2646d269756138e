// Scenarios with the real viewer program and its resources that look closer
// than a script's checks: the bookmark file's bytes, the picture drawn where
// the geometry says. The user's stories are scripts in tests/scenarios.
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
constexpr const char* kBookmarkButton = "tap 116 277\n";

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

namespace {

TEST_F(ViewerScenario, TheLandscapeAndQualityButtonsDrawThePictureWhereTheGeometrySays) {
    StartViewer("");
    // Landscape: the 320 x 240 picture turned a quarter turn over the whole screen.
    ASSERT_EQ(Play("insert\nwait 3000\ntap 42 277\nwait 3000\n"), 0) << errors.str();
    card::TunerCard& card = session->card();
    ASSERT_EQ(card.FrameColumns(), 320);
    ASSERT_EQ(card.FrameRows(), 240);
    const std::vector<std::uint16_t>& frame = card.frame_memory();
    for (int i = 0; i < 240; i += 7) {
        for (int j = 0; j < 320; j += 9) {
            ASSERT_EQ(session->handheld().PixelAt(i, 319 - j), frame[static_cast<std::size_t>(i * 320 + j)])
                << i << "," << j;
        }
    }
    // A tap leaves landscape; Quality then halves the rows of the portrait
    // picture, each source row drawn twice.
    ASSERT_EQ(Play("tap 120 160\nwait 3000\ntap 42 297\nwait 3000\n"), 0) << errors.str();
    ASSERT_EQ(card.FrameColumns(), 240);
    ASSERT_EQ(card.FrameRows(), 90);
    const std::vector<std::uint16_t>& half = card.frame_memory();
    for (int i = 0; i < 90; i += 7) {
        for (int x = 0; x < 240; x += 5) {
            std::uint16_t word = half[static_cast<std::size_t>(i * 240 + x)];
            ASSERT_EQ(session->handheld().PixelAt(x, 29 + 2 * i), word) << x << "," << i;
            ASSERT_EQ(session->handheld().PixelAt(x, 29 + 2 * i + 1), word) << x << "," << i;
        }
    }
}

// Input reaches the viewer's queue at once, but the viewer takes it only when
// it is done with what it does: after a search stops on a station it is still
// in the driver's tuning call, so a press right after waits there. `viewer
// settled` is the moment everything given to it has been handled.
struct SettledCase {
    const char* label;
    const char* script;  // after the viewer has come up
    const char* queries;  // what the script's queries print
};

void PrintTo(const SettledCase& settled, std::ostream* out) { *out << settled.label; }

class ViewerSettles : public ViewerScenario, public ::testing::WithParamInterface<SettledCase> {};

TEST_P(ViewerSettles, OnceItHasHandledEveryInputGivenBefore) {
    StartViewer("");
    ASSERT_EQ(Play("query viewer\ninsert\nwait-until window \"ZelvoTV\" 3000\nwait-until viewer settled 3000\n" +
                   std::string(GetParam().script)),
              0)
        << errors.str();
    EXPECT_EQ(out.str(), std::string("viewer none\n") + GetParam().queries);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ViewerSettles,
    ::testing::Values(
        // The press is queued behind the tuning call that ends the search;
        // 100 ms later it has not been taken yet.
        SettledCase{"APressRightAfterASearchWaitsForIt",
                    "press >\nquery viewer\nwait-until station \"NORDLICHT\" 15000\nquery viewer\npress CH +\n"
                    "wait 100\nquery tuned\nwait-until viewer settled 2000\nquery tuned\nquery viewer\n",
                    "viewer searching\nviewer searching\ntuned 487250\ntuned 495250\nviewer settled\n"},
        SettledCase{"TwoSoundPresses", "press PAL Sound\npress PAL Sound\nwait-until viewer settled 1000\nquery sound\n",
                    "sound D/K\n"},
        // Settled holds with a dialog in front too: its loop waits for input.
        SettledCase{"TheBookmarkDialog",
                    "press Bookmark\nwait-until viewer settled 1000\nquery dialog\ncontrol 9 click\n"
                    "wait-until viewer settled 1000\nquery dialog\n",
                    "dialog 127\ndialog none\n"}),
    [](const ::testing::TestParamInfo<SettledCase>& info) { return std::string(info.param.label); });


}  // namespace
