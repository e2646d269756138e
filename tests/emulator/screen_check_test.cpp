// The screen check's reference areas, its difference picture and taking the
// screen as the reference: on a small screen of known pixels, and end to end
// through the emulator, where an accepted change holds on the next run.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "emulator/png.h"
#include "emulator/script/screen_check.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

// Checks how a screen in memory is compared with a reference PNG, and how that PNG is rewritten
// when a new look is accepted. The fixture builds a tiny screen and an RGB copy of it; a test
// alters the copy, writes it out, optionally writes an areas file next to it, and then reads the
// verdict back as one string. Changes to the RGB copy or to the areas text reach a comparison only
// once they are on disk, so writing has to come before comparing. The last two tests run the
// emulator program on a script instead, and judge it by its exit status, its error text and the
// pictures it leaves behind.
constexpr int kWidth = 8, kHeight = 6;

// An 8 x 6 physical screen of grey, a reference PNG of it with some pixels
// changed, and the areas file beside that reference.
class ScreenCheck : public ::testing::Test {
protected:
    // Order matters: the display description keeps a pointer into `pixels`, so `pixels` gets its
    // full size first and must not be resized afterwards. The reference is taken from the display
    // last, so an untouched one matches the screen even though RGB565 cannot hold every 8-bit
    // colour.
    void SetUp() override {
        pixels.assign(kWidth * kHeight, handheld::Rgb565(128, 128, 128));
        pixels[1 * kWidth + 1] = handheld::Rgb565(0, 200, 0);  // differs from the grey in every picture
        // The third number is the length of a row in bytes: 8 pixels of 2 bytes make 16.
        display = handheld::DisplayMemory{kWidth, kHeight, kWidth * 2, pixels.data()};
        folder = FreshFolder("screen-check");
        picture.png = (folder / "ref.png").string();
        reference = emulator::ScreenRgb(display);
    }

    // Rows are stored one after another, 3 bytes a pixel: (5, 2) in an 8-wide picture starts at
    // byte (2 * 8 + 5) * 3 = 63. The caller passes the width because some pictures are only as
    // wide as a region. The pointer is good only until that vector grows or is reassigned.
    std::uint8_t* At(std::vector<std::uint8_t>& rgb, int width, int x, int y) {
        return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    }
    // The reference's pixel (x, y) brighter by `by` in every channel.
    void Brighten(int x, int y, int by) {
        // The bytes would wrap past 255; the mid grey leaves ample room for the 10 and 40 the
        // tests add.
        for (int k = 0; k < 3; ++k) At(reference, kWidth, x, y)[k] += static_cast<std::uint8_t>(by);
    }
    // The width and height must fit the bytes now in `reference`, so a region-sized reference
    // passes its own. A failed ASSERT leaves only this helper: the test is marked failed but goes
    // on to its next line.
    void Write(int width = kWidth, int height = kHeight) {
        std::string why;
        ASSERT_TRUE(emulator::WritePng(picture.png, width, height, reference, &why)) << why;
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next comparison. A second call replaces the earlier areas.
    void WriteAreas(const std::string& text) { std::ofstream(emulator::AreasPath(picture.png)) << text; }

    // CompareScreen's reading, or "error: ..." when it refused.
    std::string Compare() {
        // A refusal and a reading come back through the same string, so a test can expect either
        // with one comparison. The prefix keeps a refusal from passing for a reading.
        emulator::Reading reading;
        std::string error;
        if (!emulator::CompareScreen(display, picture, &reading, &error)) return "error: " + error;
        return reading.value;
    }

    std::vector<std::uint16_t> pixels;
    handheld::DisplayMemory display;
    fs::path folder;
    emulator::ScreenPicture picture;
    std::vector<std::uint8_t> reference;  // starts as the screen
};

TEST_F(ScreenCheck, WithoutAnAreasFileEveryPixelIsComparedWithTheChecksTolerance) {
    Brighten(5, 2, 40);
    Write();
    // Only the start of the reading is compared, which leaves the rest of its wording free.
    EXPECT_EQ(Compare().substr(0, 27), "1 pixels differing (first a");
    // The tolerance is inclusive: a difference of exactly 40 in each channel passes at 40.
    picture.tolerance = 40;
    EXPECT_EQ(Compare(), "the same screen");
}

// One areas file and what it should lead to. The label also becomes part of the test's name, so it
// may hold only letters, digits and underscores and must be unique in its suite.
struct AreasCase {
    const char* label;
    const char* areas;
    int tolerance;     // the check's
    // Compared as a prefix, so a case may stop after the count or go on to the first position.
    const char* seen;  // what the check reports
};

// GoogleTest finds this by the argument's type and prints the label where it would otherwise dump
// the struct's bytes.
void PrintTo(const AreasCase& c, std::ostream* out) { *out << c.label; }

// The fixture is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class Areas : public ScreenCheck, public ::testing::WithParamInterface<AreasCase> {};

// The reference differs from the screen at (5, 2) by 40 in each channel and
// at (0, 5) by 10.
TEST_P(Areas, DecideWhichPixelsAreComparedAndHowClosely) {
    Brighten(5, 2, 40);
    Brighten(0, 5, 10);
    Write();
    WriteAreas(GetParam().areas);
    picture.tolerance = GetParam().tolerance;
    const std::string seen = Compare();
    // The reading is cut to the expected text's length, which makes this a prefix comparison.
    EXPECT_EQ(seen.substr(0, std::min(seen.size(), std::string(GetParam().seen).size())), GetParam().seen);
}

// An area is X Y W H: `ignore 4 1 3 3` covers columns 4 to 6 and rows 1 to 3, so it hides (5, 2)
// but not (0, 5). With only ignores the other pixels are still compared; once there is a match,
// pixels outside the areas are not, so `match 0 0 4 5`, which ends at row 4, sees neither
// difference. An area's own tolerance replaces the check's even when it is stricter: 39 fails
// although the check allows 100. For a pixel in several areas the last line counts.
INSTANTIATE_TEST_SUITE_P(
    ScreenCheck, Areas,
    ::testing::Values(
        AreasCase{"CommentsAndBlankLinesOnly", "# nothing\n\n   # still nothing\n", 0, "2 pixels differing"},
        AreasCase{"IgnoredAreaOverTheDifferenceHolds", "ignore 4 1 3 3  # a clock\nignore 0 5 1 1\n", 0,
                  "the same screen"},
        AreasCase{"IgnoringOneLeavesTheOther", "ignore 4 1 3 3\n", 0, "1 pixels differing (first at 0, 5"},
        AreasCase{"MatchAreaAwayFromTheDifferencesHolds", "match 0 0 4 5\n", 0, "the same screen"},
        AreasCase{"MatchAreaOverADifferenceFails", "match 4 0 4 6\n", 0, "1 pixels differing (first at 5, 2"},
        AreasCase{"TheAreasToleranceAboveTheDifferenceHolds", "match 4 0 4 6 tolerance=40\n", 0,
                  "the same screen"},
        AreasCase{"TheAreasToleranceBelowItFails", "match 4 0 4 6 tolerance=39\n", 100, "1 pixels differing"},
        AreasCase{"WithoutItsOwnAMatchTakesTheChecks", "match 4 0 4 6\nmatch 0 5 1 1\n", 40, "the same screen"},
        AreasCase{"EachAreaItsOwnTolerance", "match 4 0 4 6 tolerance=40\nmatch 0 0 1 6 tolerance=9\n", 0,
                  "1 pixels differing (first at 0, 5"},
        AreasCase{"TheLaterLineDecidesWhereAreasOverlap", "match 0 0 8 6 tolerance=40\nmatch 5 2 1 1\n", 0,
                  "1 pixels differing (first at 5, 2"},
        AreasCase{"AMatchAfterAnIgnoreComparesAgain", "ignore 0 0 8 6\nmatch 0 5 2 1\n", 0,
                  "1 pixels differing (first at 0, 5"},
        AreasCase{"AnIgnoreInsideAMatch", "match 0 0 8 6\nignore 5 2 1 1\n", 10, "the same screen"}),
    [](const ::testing::TestParamInfo<AreasCase>& info) { return std::string(info.param.label); });

// Areas are in the reference's own pixels: for a picture of the region's
// size, from the region's top left.
TEST_F(ScreenCheck, AreasOfARegionSizedReferenceCountFromItsTopLeft) {
    // Columns 4 to 7 and rows 2 to 5, the bottom right of the screen.
    picture.region = emulator::ScreenRegion{4, 2, 4, 4};
    std::vector<std::uint8_t> screen = reference;
    reference.clear();
    for (int y = 2; y < 6; ++y) {
        // Copies three bytes a pixel, row by row. The source is a separate copy of the screen, so
        // its pointers stay good while `reference` grows.
        for (int x = 4; x < 8; ++x) reference.insert(reference.end(), At(screen, kWidth, x, y), At(screen, kWidth, x, y) + 3);
    }
    // One channel out of three is enough to make a pixel count as differing. Column 1, row 0 of
    // the picture lies at (4 + 1, 2 + 0) on the screen.
    At(reference, 4, 1, 0)[0] += 40;  // the screen's (5, 2)
    Write(4, 4);
    // The reading gives the position on the screen, while the areas file below has to use the
    // picture's own (1, 0) for the same pixel.
    EXPECT_EQ(Compare().substr(0, 34), "1 pixels differing (first at 5, 2:");
    WriteAreas("ignore 1 0 1 1\n");
    EXPECT_EQ(Compare(), "the same screen");
    WriteAreas("ignore 5 2 1 1\n");  // the screen's coordinates: outside the 4 x 4 picture
    EXPECT_EQ(Compare(), "error: " + emulator::AreasPath(picture.png) +
                             ":1: the area 1 x 1 at 5, 2 leaves the 4 x 4 picture");
}

// An areas file that must be refused, with the whole message expected after the path.
struct DamagedCase {
    const char* label;
    const char* areas;
    const char* error;  // after "PATH:"
};

void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.label; }

class DamagedAreas : public ScreenCheck, public ::testing::WithParamInterface<DamagedCase> {};

// The reference is written unchanged, so a check that skipped the bad line and carried on would
// answer "the same screen" and fail here. The message is compared in full, not as a prefix.
TEST_P(DamagedAreas, AreRefusedWithTheirLineAndTheCheckWithThem) {
    Write();
    WriteAreas(GetParam().areas);
    EXPECT_EQ(Compare(), "error: " + emulator::AreasPath(picture.png) + ":" + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    ScreenCheck, DamagedAreas,
    ::testing::Values(
        DamagedCase{"UnknownWordOnItsLine", "# areas\nmatch 0 0 2 2\nclock 0 0 1 1\n",
                    "3: expected \"match X Y W H [tolerance=N]\" or \"ignore X Y W H\""},
        DamagedCase{"ThreeNumbers", "match 1 2 3\n", "1: expected \"match X Y W H [tolerance=N]\" or \"ignore X Y W H\""},
        DamagedCase{"ANegativeNumber", "ignore -1 0 2 2\n",
                    "1: expected \"match X Y W H [tolerance=N]\" or \"ignore X Y W H\""},
        DamagedCase{"ToleranceMisspelt", "match 0 0 2 2 tol=3\n",
                    "1: expected \"match X Y W H [tolerance=N]\" or \"ignore X Y W H\""},
        DamagedCase{"AWordAfterTheTolerance", "match 0 0 2 2 tolerance=3 x\n",
                    "1: expected \"match X Y W H [tolerance=N]\" or \"ignore X Y W H\""},
        DamagedCase{"AnEmptyArea", "\nmatch 0 0 0 2\n", "2: an empty area"},
        DamagedCase{"ToleranceAbove255", "match 0 0 2 2 tolerance=256\n", "1: the tolerance is 0 to 255"},
        DamagedCase{"ToleranceWithoutANumber", "match 0 0 2 2 tolerance=\n", "1: the tolerance is 0 to 255"},
        DamagedCase{"AnIgnoreWithATolerance", "ignore 0 0 2 2 tolerance=3\n", "1: an ignored area takes no tolerance"},
        DamagedCase{"AnAreaLeavingThePicture", "match 0 0 8 6\nmatch 6 0 3 1\n",
                    "2: the area 3 x 1 at 6, 0 leaves the 8 x 6 picture"}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.label); });

// Four kinds of pixel are told apart: outside the region the screen at a sixth of its brightness,
// a difference in pure red, an ignored pixel as a third of the reference with full blue, and a
// compared pixel that holds as a third of the reference.
TEST_F(ScreenCheck, TheDifferencePictureShowsEachPixelAsItWasCompared) {
    picture.region = emulator::ScreenRegion{0, 0, 8, 4};  // rows 4 and 5 are not compared
    Brighten(5, 2, 40);                                   // differs
    Brighten(2, 1, 40);                                   // differs, but ignored
    Brighten(6, 5, 40);                                   // differs, outside the region
    Write();
    WriteAreas("ignore 2 1 1 1\n");
    const std::string path = (folder / "story.diff.png").string();
    std::string why;
    ASSERT_TRUE(emulator::WriteScreenDifference(display, picture, path, &why)) << why;
    int width = 0, height = 0;
    std::vector<std::uint8_t> diff;
    ASSERT_TRUE(emulator::ReadPng(path, &width, &height, &diff));
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    std::vector<std::uint8_t> screen = emulator::ScreenRgb(display);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* got = At(diff, kWidth, x, y);
            const std::uint8_t* want = At(reference, kWidth, x, y);
            const std::uint8_t* seen = At(screen, kWidth, x, y);
            std::vector<int> expected;
            // Taken from the screen, not the reference, so the change made at (6, 5) must leave no
            // trace in the picture.
            if (y >= 4) expected = {seen[0] / 6, seen[1] / 6, seen[2] / 6};
            else if (x == 5 && y == 2) expected = {0xFF, 0, 0};
            else if (x == 2 && y == 1) expected = {want[0] / 3, want[1] / 3, 0xFF};
            else expected = {want[0] / 3, want[1] / 3, want[2] / 3};
            // The extra parentheses keep the commas in the braces from splitting the macro's
            // arguments. As ints the channels print as numbers on a failure, not as characters.
            EXPECT_EQ((std::vector<int>{got[0], got[1], got[2]}), expected) << "at " << x << ", " << y;
        }
    }
}

TEST_F(ScreenCheck, AcceptingARegionWritesOnlyTheRegionOfAWholeScreenReference) {
    picture.region = emulator::ScreenRegion{4, 2, 2, 2};
    // The value 7 occurs nowhere on the screen, so each written pixel shows which of the two
    // pictures it came from.
    std::fill(reference.begin(), reference.end(), std::uint8_t{7});
    Write();
    WriteAreas("ignore 0 0 1 1\n");
    std::string why;
    ASSERT_TRUE(emulator::AcceptScreen(display, picture, &why)) << why;
    int width = 0, height = 0;
    std::vector<std::uint8_t> written;
    ASSERT_TRUE(emulator::ReadPng(picture.png, &width, &height, &written));
    ASSERT_EQ(width, kWidth);
    std::vector<std::uint8_t> screen = emulator::ScreenRgb(display);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Four of the 48 pixels, columns 4 and 5 of rows 2 and 3; the other 44 must still be
            // 7.
            const bool inside = x >= 4 && x < 6 && y >= 2 && y < 4;
            const std::uint8_t* want = inside ? At(screen, kWidth, x, y) : At(reference, kWidth, x, y);
            EXPECT_TRUE(std::equal(want, want + 3, At(written, kWidth, x, y))) << "at " << x << ", " << y;
        }
    }
    // Accepting a screen must leave the areas file as it was.
    EXPECT_EQ(ReadBytes(emulator::AreasPath(picture.png)), "ignore 0 0 1 1\n");
    // Holds although 44 pixels still differ from the screen, because the check compares only its
    // region.
    EXPECT_EQ(Compare(), "the same screen");
}

TEST_F(ScreenCheck, AcceptingARegionWithoutAWholeScreenReferenceWritesTheRegion) {
    // Takes in the one green pixel, (1, 1) on the screen and (1, 0) in the picture, so a region
    // read from the wrong place would show.
    picture.region = emulator::ScreenRegion{0, 1, 3, 2};
    std::string why;
    ASSERT_TRUE(emulator::AcceptScreen(display, picture, &why)) << why;  // no reference yet
    int width = 0, height = 0;
    std::vector<std::uint8_t> written;
    ASSERT_TRUE(emulator::ReadPng(picture.png, &width, &height, &written));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(Compare(), "the same screen");
}

// ---- Through the emulator ----------------------------------------------------------

Outcome Emulator(std::vector<std::string> arguments, const fs::path& folder) {
    // The program's own path goes first, as in any argument list.
    arguments.insert(arguments.begin(), ZELVO_EMULATOR_PATH);
    return Spawn(std::move(arguments), folder);
}

// Counts the pixels marked as differing. An unreadable picture also gives 0, so a caller needs a
// separate check that the number it expects is above 0.
std::size_t CountRed(const fs::path& png) {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    if (!emulator::ReadPng(png, &width, &height, &rgb)) return 0;
    std::size_t red = 0;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        red += std::equal(rgb.begin() + i, rgb.begin() + i + 3, emulator::kDifferent);
    }
    return red;
}

// The panel's reference starts black: the first run fails and shows where,
// --accept takes the panel as it is, and the next run holds.
TEST(ScreenCheckProgram, AnAcceptedScreenIsTheReferenceTheNextRunHolds) {
    const fs::path folder = FreshFolder("accept");
    const fs::path ref = folder / "panel.png";
    std::string why;
    ASSERT_TRUE(emulator::WritePng(ref, 240, 85, std::vector<std::uint8_t>(240 * 85 * 3, 0), &why)) << why;
    const fs::path story = folder / "story.txt";
    std::ofstream(story) << "insert\nwait 3000\nexpect screen \"" << ref.string()
                         << "\" logical 0 235 240 85\nwait-until screen \"" << ref.string()
                         << "\" logical 0 235 240 85 100\nexpect card in\n";
    const std::string name = story.string(), stem = (folder / "story").string();
    // Each run gets a state folder of its own, so the story and the reference are what carries
    // over from one run to the next. The option goes in after --headless; null means a plain run.
    auto run = [&](const char* state, const char* option) {
        std::vector<std::string> arguments = {"--headless", "--state", (folder / state).string(), "--script", name};
        if (option != nullptr) arguments.insert(arguments.begin() + 1, option);
        return Emulator(arguments, folder);
    };

    const Outcome failed = run("s1", "--keep-going");
    EXPECT_EQ(failed.status, 1);
    std::smatch differing;
    ASSERT_TRUE(std::regex_search(failed.errors, differing, std::regex(":3: expected screen .* got ([0-9]+) pixels")))
        << failed.errors;
    EXPECT_NE(failed.errors.find(name + ":3: the screen is in " + stem + ".failure.png\n" + name +
                                 ":3: the difference is in " + stem + ".diff.png\n"),
              std::string::npos)
        << failed.errors;
    // Every pixel the check found differing, and no other, is marked.
    EXPECT_EQ(CountRed(stem + ".diff.png"), std::stoul(differing[1]));
    // Without this, a missing difference picture and a count of 0 would agree.
    EXPECT_GT(std::stoul(differing[1]), 0u);
    EXPECT_NE(failed.errors.find(name + ":4: the difference is in " + stem + ".4.diff.png\n"), std::string::npos)
        << failed.errors;
    EXPECT_EQ(CountRed(stem + ".4.diff.png"), std::stoul(differing[1]));

    const Outcome accepted = run("s2", "--accept");
    EXPECT_EQ(accepted.status, 0) << accepted.errors;
    EXPECT_NE(accepted.errors.find(name + ":3: accepted: the screen is now " + ref.string() + "\n"),
              std::string::npos)
        << accepted.errors;
    EXPECT_NE(accepted.errors.find(name + ": 1 screen check accepted\n"), std::string::npos) << accepted.errors;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(emulator::ReadPng(ref, &width, &height, &rgb));
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 85);

    const Outcome holds = run("s3", nullptr);
    EXPECT_EQ(holds.status, 0) << holds.errors;
    // A run whose checks hold prints nothing at all to its errors.
    EXPECT_EQ(holds.errors, "");
}

// --accept takes screens only: any other failed check still fails the run.
TEST(ScreenCheckProgram, AcceptLeavesOtherFailedChecksFailed) {
    const fs::path folder = FreshFolder("accept-other");
    // The folder `new` is missing too, so accepting has to create it before it can write the
    // picture.
    const fs::path ref = folder / "new" / "panel.png";  // not there yet
    const fs::path story = folder / "story.txt";
    std::ofstream(story) << "insert\nwait 3000\nexpect screen \"" << ref.string()
                         << "\" logical 0 235 240 85\nexpect not screen \"" << ref.string()
                         << "\" logical 0 235 240 85\nexpect card out\n";
    const Outcome outcome = Emulator(
        {"--headless", "--accept", "--keep-going", "--state", (folder / "s").string(), "--script", story.string()},
        folder);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.errors.find(":3: accepted: the screen is now " + ref.string() + "\n"), std::string::npos)
        << outcome.errors;
    EXPECT_NE(outcome.errors.find(":4: expected not screen"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find(":5: expected card out, got in\n"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find("story.txt: 2 checks failed\n"), std::string::npos) << outcome.errors;
    EXPECT_TRUE(fs::exists(ref));
    // Neither a reference that was not there nor a `not screen` has a
    // difference to show.
    const std::string stem = (folder / "story").string();
    EXPECT_TRUE(fs::exists(stem + ".failure.png"));
    EXPECT_TRUE(fs::exists(stem + ".4.failure.png"));
    EXPECT_FALSE(fs::exists(stem + ".diff.png"));
    EXPECT_FALSE(fs::exists(stem + ".4.diff.png"));
}

}  // namespace
