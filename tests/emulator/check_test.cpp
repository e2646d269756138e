// The script's checks on the whole handheld with the real viewer: every kind
// of `expect` and `wait-until` passes with the value a person would see and
// fails with the script's line, what it expected and what it saw; a failed
// check stops the script unless it is told to keep going, and leaves the
// screen of that moment beside the script.
#include <gtest/gtest.h>

#include "emulator/observation.h"
#include "emulator/png.h"
#include "tests/emulator/claiming_png.h"
#include "tests/emulator/scenario_fixture.h"

namespace {

namespace fs = std::filesystem;

// The states the checks look at.
enum class Stage {
    kWatching,        // the viewer showing ZELVO ONE on UHF S37
    kBookmarkDialog,  // the bookmark list open with one bookmark added
    kRefused,         // the qvga-indirect profile: the driver's message box
};

// Gives the script that SetUp plays to bring a fresh handheld into the stage. For kRefused the
// script alone is not enough: SetUp must also choose the qvga-indirect profile before the session
// starts. A new stage needs a case here, and its script must end with status 0.
const char* Prelude(Stage stage) {
    switch (stage) {
        case Stage::kWatching: return "insert\nwait 3000\n";
        case Stage::kBookmarkDialog: return "insert\nwait 3000\npress Bookmark\nwait 500\ncontrol 8 click\nwait 200\n";
        case Stage::kRefused:
            return "insert\nwait 3000\n"
                   "expect message \"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not "
                   "available!\"\n";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "";
}

// The bookmark file after one Add on UHF S37 with B/G: twenty zero records
// (the new one is band 0, channel 0, sound 0, unnamed), a count of 1 and
// autoscan 1; its SHA-256 computed apart from the emulator.
std::string OneBookmarkFile() {
    // 720 bytes are twenty records of 36 bytes.
    std::string bytes(720, '\0');
    // Two 32-bit little-endian numbers, which bring the file to 728 bytes. The length 8 has to be
    // given, because the literal holds zero bytes and a string built without it would end after
    // the first \x01.
    bytes += std::string("\x01\0\0\0\x01\0\0\0", 8);
    return bytes;
}
// Belongs to the bytes of OneBookmarkFile: if those change, this must be computed anew, or
// FileSha256 fails while FileSame still passes.
constexpr const char* kOneBookmarkSha256 = "de9a3e58fdef4415f82b36bb470233cd26133af0b023314526c5bf6c2d9e19b4";

// One row of the table, played by both tests below. The right condition must hold as soon as the
// stage's prelude ends, and the wrong one must stay false, with the same value seen, for the 210
// ms that the wait-until test lets pass.
struct CheckCase {
    const char* label;
    Stage stage;
    std::string right;  // a condition that holds ("@" stands for the test's folder)
    std::string wrong;  // one that does not
    // Compared as exact text after "got "; an "@" in it is expanded as in the conditions, since
    // the picture and file reports name the reference's path.
    std::string got;    // what the wrong one reports having seen
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failure would print the raw bytes of the struct.
void PrintTo(const CheckCase& check, std::ostream* out) { *out << check.label; }

// Puts the folder's path in place of each "@": with the folder /tmp/refs, "screen @/blue.png"
// becomes "screen /tmp/refs/blue.png". Text without an "@" comes back unchanged.
std::string Expand(std::string text, const fs::path& folder) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, folder.string());
        // Goes on behind the inserted path. If the folder's own name held an "@", searching from
        // the same place would find it again and the loop would never end.
        at += folder.string().size();
    }
    return text;
}

// A picture of one colour.
void SolidPng(const fs::path& path, int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgb;
    // Three bytes a pixel, row after row: a 10 x 5 picture takes 150 bytes.
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
    std::string error;
    // ASSERT_TRUE returns without a value, so this helper has to stay void.
    ASSERT_TRUE(emulator::WritePng(path, width, height, rgb, &error)) << error;
}

// Joins the handheld session of Scenario with one row of the table. Each test of each row gets its
// own session, already brought to the row's stage, so rows cannot disturb one another.
class Check : public Scenario, public ::testing::WithParamInterface<CheckCase> {
protected:
    void SetUp() override {
        const CheckCase& check = GetParam();
        folder = FreshFolder("refs");
        // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
        // before a script compares them.
        std::ofstream(folder / "bookmarks.bin", std::ios::binary) << OneBookmarkFile();
        std::string other = OneBookmarkFile();
        // Changes the first byte after the records, the low byte of the count. The length stays
        // 728, so FileSame has to find a difference in content, and finds it at byte 720.
        other[720] = 2;
        std::ofstream(folder / "other.bin", std::ios::binary) << other;
        SolidPng(folder / "blue.png", 10, 5, 0, 0, 255);
        // Blue is 240 (F0) here against 255 (FF) on the screen, a difference of 15: a tolerance of
        // 15 accepts it and 14 does not.
        SolidPng(folder / "near-blue.png", 10, 5, 0, 0, 240);
        SolidPng(folder / "black.png", 10, 5, 0, 0, 0);
        emulator::SessionOptions options;
        options.viewer_library = ZELVO_VIEW_PATH;
        options.viewer_resources = ZELVO_VIEW_RES_PATH;
        // The profile is part of the options the session is started with, so it is set before
        // Start.
        if (check.stage == Stage::kRefused) options.profile = handheld::DisplayProfile::kQvgaIndirect;
        Start(options);
        // A fatal failure in SetUp keeps the test body from running, so a prelude that goes wrong
        // is reported as itself and not as a failed check.
        ASSERT_EQ(Play(Prelude(check.stage)), 0) << errors.str();
    }
    fs::path folder;
};

TEST_P(Check, ExpectPassesWithTheRightValueAndFailsWithTheWrongOneNamingLineAndValue) {
    const CheckCase& check = GetParam();
    EXPECT_EQ(Play("# the check\n\nexpect " + Expand(check.right, folder) + "\n"), 0) << errors.str();
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(Play("# the check\n\nexpect " + Expand(check.wrong, folder) + "\n"), 1);
    // The whole message is compared, so the condition must come back word for word as the row
    // spells it.
    EXPECT_EQ(errors.str(), "s:3: expected " + Expand(check.wrong, folder) + ", got " + Expand(check.got, folder) + "\n");
}

TEST_P(Check, WaitUntilReturnsAtOnceWhenItHoldsAndFailsAfterItsTime) {
    const CheckCase& check = GetParam();
    handheld::Handheld& hh = session->handheld();
    const handheld::Micros start = hh.Now();
    EXPECT_EQ(Play("wait-until " + Expand(check.right, folder) + " 500\n"), 0) << errors.str();
    // A condition that holds already costs no handheld time, not even one slice.
    EXPECT_EQ(hh.Now(), start);
    EXPECT_EQ(Play("wait 10\nwait-until " + Expand(check.wrong, folder) + " 200\n"), 1);
    EXPECT_EQ(errors.str(),
              "s:2: expected " + Expand(check.wrong, folder) + " within 200 ms, got " + Expand(check.got, folder) + "\n");
    // 10 ms of wait and the full limit of 200 ms: a failing wait-until uses up its time exactly
    // and does not overrun it. The first script added nothing, so the start still serves.
    EXPECT_EQ(hh.Now(), start + handheld::Milliseconds(210));
}

// Condition words are written exactly as the script's reader prints them back.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Check,
    ::testing::Values(
        CheckCase{"Station", Stage::kWatching, "station \"ZELVO ONE\"", "station \"RIVER TV\"", "\"ZELVO ONE\""},
        CheckCase{"StationNone", Stage::kWatching, "station \"ZELVO ONE\"", "station none", "\"ZELVO ONE\""},
        CheckCase{"Tuned", Stage::kWatching, "tuned 431250", "tuned 503250", "431250"},
        // Tuned exactly on the carrier: an AFC byte outside 6 to 9.
        CheckCase{"Afc", Stage::kWatching, "afc 10", "afc 7", "10"},
        CheckCase{"Sound", Stage::kWatching, "sound B/G", "sound D/K", "B/G"},
        CheckCase{"Audible", Stage::kWatching, "audible yes", "audible no", "yes"},
        CheckCase{"Audio", Stage::kWatching, "audio on", "audio off", "on"},
        CheckCase{"Mute", Stage::kWatching, "mute off", "mute on", "off"},
        CheckCase{"Card", Stage::kWatching, "card in", "card out", "in"},
        CheckCase{"WindowByTitle", Stage::kWatching, "window \"ZelvoTV\"", "window \"Dialog\"", "\"ZelvoTV\""},
        CheckCase{"NoDialog", Stage::kWatching, "dialog none", "dialog 127", "none"},
        CheckCase{"NoMessage", Stage::kWatching, "message none", "message \"Zelvo TV\" \"Hardware not found!\"",
                  "none"},
        CheckCase{"PicturesPerSecond", Stage::kWatching, "pictures-per-second 20",
                  "pictures-per-second 26", "25"},
        // "At least N": the rate itself holds, one more does not.
        CheckCase{"PicturesPerSecondAtItsEdge", Stage::kWatching, "pictures-per-second 25",
                  "pictures-per-second 26", "25"},
        CheckCase{"ScreenRegion", Stage::kWatching, "screen @/blue.png 200 240 10 5", "screen @/black.png 200 240 10 5",
                  "50 pixels differing (first at 200, 240: the screen has 0000FF where @/black.png has 000000)"},
        CheckCase{"ScreenTolerance", Stage::kWatching, "screen @/near-blue.png 200 240 10 5 tolerance 15",
                  "screen @/near-blue.png 200 240 10 5 tolerance 14",
                  "50 pixels differing (first at 200, 240: the screen has 0000FF where @/near-blue.png has 0000F0)"},
        CheckCase{"FileMissing", Stage::kWatching, "station \"ZELVO ONE\"",
                  "file \\Windows\\chbkm_PAL.tvt same @/bookmarks.bin", "no file"},
        CheckCase{"WindowByClass", Stage::kBookmarkDialog, "window \"Dialog\"", "window \"ZelvoTV\"", "\"Dialog\""},
        CheckCase{"Dialog", Stage::kBookmarkDialog, "dialog 127", "dialog 128", "127"},
        CheckCase{"Control", Stage::kBookmarkDialog, "control 9 \"Exit\"", "control 9 \"Goto\"", "\"Exit\""},
        CheckCase{"ControlMissing", Stage::kBookmarkDialog, "control 3 \"Goto\"", "control 77 \"Goto\"",
                  "no control 77"},
        CheckCase{"ListLine", Stage::kBookmarkDialog, "list 1000 0 \"1  --- B/G --- 431.25MHz --- S37\"",
                  "list 1000 0 \"NO BOOKMARK\"", "\"1  --- B/G --- 431.25MHz --- S37\""},
        CheckCase{"ListLineMissing", Stage::kBookmarkDialog, "list 1000 0 \"1  --- B/G --- 431.25MHz --- S37\"",
                  "list 1000 1 \"2\"", "no line 1 in a list 1000"},
        CheckCase{"FileSha256", Stage::kBookmarkDialog,
                  std::string("file \\Windows\\chbkm_PAL.tvt sha256 ") + kOneBookmarkSha256,
                  "file /Windows/chbkm_PAL.tvt sha256 " + std::string(64, '0'), kOneBookmarkSha256},
        CheckCase{"FileSame", Stage::kBookmarkDialog, "file \\Windows\\chbkm_PAL.tvt same @/bookmarks.bin",
                  "file \\Windows\\chbkm_PAL.tvt same @/other.bin",
                  "728 bytes, the first difference at byte 720 (@/other.bin has 728)"},
        CheckCase{"Message", Stage::kRefused,
                  "message \"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not available!\"",
                  "message \"Carvex driver\" \"Hardware not found!\"",
                  "\"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not available!\""},
        CheckCase{"NoWindow", Stage::kRefused, "window none", "window \"ZelvoTV\"", "none"},
        CheckCase{"WindowNone", Stage::kWatching, "window \"ZelvoTV\"", "window none", "\"ZelvoTV\""},
        CheckCase{"Negated", Stage::kWatching, "not mute on", "not mute off", "off"},
        // Everything given to the viewer handled, in front and behind a dialog.
        CheckCase{"ViewerSettled", Stage::kWatching, "viewer settled", "viewer searching", "settled"},
        CheckCase{"ViewerSettledBehindADialog", Stage::kBookmarkDialog, "viewer settled", "viewer busy", "settled"},
        CheckCase{"ViewerNone", Stage::kRefused, "viewer none", "viewer settled", "none"},
        CheckCase{"NegatedScreen", Stage::kWatching, "not screen @/black.png 200 240 10 5",
                  "not screen @/blue.png 200 240 10 5", "the same screen"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

// Checks that cannot be looked at at all are errors of the command, named too.
struct BrokenCheck {
    const char* label;
    std::string line;
    // The two picture rows differ in the system's reason at the end: /proc/version is a file, so a
    // path below it gives "Not a directory", while a folder that does not exist gives "No such
    // file or directory".
    const char* message;  // after "s:1: "
};

void PrintTo(const BrokenCheck& check, std::ostream* out) { *out << check.label; }

class CheckBroken : public Scenario, public ::testing::WithParamInterface<BrokenCheck> {};

TEST_P(CheckBroken, IsReportedWithItsLine) {
    Start();
    // Gives the handheld's side of "file x same" something to read, so that the host's file is the
    // one that cannot be read.
    std::ofstream(session->handheld().FileRoot() / "x") << "a file of the handheld's";
    EXPECT_EQ(Play(GetParam().line), 1);
    EXPECT_EQ(errors.str(), std::string("s:1: ") + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CheckBroken,
    ::testing::Values(
        BrokenCheck{"PathLeavingTheRoot", "expect file \\Windows\\..\\..\\etc\\passwd sha256 " + std::string(64, 'a'),
                    "\"\\Windows\\..\\..\\etc\\passwd\" is refused by the handheld's file system: \"..\" climbs "
                    "above the root"},
        BrokenCheck{"MissingReferencePicture", "expect screen /proc/version/ref.png",
                    "cannot read /proc/version/ref.png as an 8-bit RGB PNG: Not a directory"},
        BrokenCheck{"ReferencePictureThatIsNotThere", "expect screen /nonexistent-zelvo-folder/ref.png",
                    "cannot read /nonexistent-zelvo-folder/ref.png as an 8-bit RGB PNG: No such file or directory"},
        BrokenCheck{"MissingHostFile", "expect file x same /proc/version/x.bin", "cannot read /proc/version/x.bin"}),
    [](const ::testing::TestParamInfo<BrokenCheck>& info) { return std::string(info.param.label); });

// A reference of a few bytes whose header claims 30000 x 30000 pixels is
// refused by its header alone, before memory for the picture is taken.
TEST_F(Scenario, AReferenceClaimingAPictureLargerThanTheScreenIsRefusedAtOnce) {
    Start();
    // At three bytes a pixel the claimed picture would need 2.7 billion bytes, while the file
    // itself holds a single pixel.
    const fs::path png = ClaimingPng(FreshFolder("png"), 30000, 30000);
    // The path is quoted for the script's reader; the message below names it without the quotes.
    EXPECT_EQ(Play("expect screen \"" + png.string() + "\""), 1);
    EXPECT_EQ(errors.str(), "s:1: cannot read " + png.string() +
                                " as an 8-bit RGB PNG: the picture is 30000 x 30000, larger than 240 x 320\n");
}

TEST_F(Scenario, AFailedCheckStopsTheScriptAndLeavesTheScreenBesideIt) {
    Start();
    fs::path folder = FreshFolder("out");
    out.str("");
    // The messages are compared whole below, so the streams start empty.
    errors.str("");
    handheld::Handheld& hh = session->handheld();
    emulator::PlayOptions options;
    options.failure_stem = (folder / "story").string();
    // Calls PlayScript directly to pass options. "story.txt" is just the name used in messages,
    // the text being given here, and the lambda is how the script lets handheld time pass.
    int status = emulator::PlayScript(*session, "story.txt", "insert\nwait 2000\nexpect card out\nremove\n",
                                      [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors, options);
    EXPECT_EQ(status, 1);
    // The script's last line would have taken the card out, so a card still in shows that it never
    // ran.
    EXPECT_TRUE(session->CardIn()) << "the line after the failed check ran";
    EXPECT_EQ(errors.str(), "story.txt:3: expected card out, got in\nstory.txt:3: the screen is in " +
                                (folder / "story").string() + ".failure.png\n");
    int width = 0, height = 0;
    std::vector<std::uint8_t> picture;
    ASSERT_TRUE(emulator::ReadPng(folder / "story.failure.png", &width, &height, &picture));
    // No handheld time has passed since the failure, so the display still shows what was saved and
    // the two must agree in every pixel.
    EXPECT_EQ(picture, emulator::ScreenRgb(hh.Display()));
}

TEST_F(Scenario, KeepGoingReportsEveryFailedCheckAndExitsOneAtTheEnd) {
    Start();
    fs::path folder = FreshFolder("out");
    handheld::Handheld& hh = session->handheld();
    emulator::PlayOptions options;
    options.keep_going = true;
    options.failure_stem = (folder / "story").string();
    int status = emulator::PlayScript(
        *session, "story.txt", "insert\nwait 2000\nexpect card out\nexpect card in\nwait-until mute on 100\nremove\n",
        [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors, options);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(session->CardIn()) << "the script did not run to its end";
    const std::string stem = (folder / "story").string();
    // The first failure's picture takes the plain name and the second has its line number put in,
    // so that it does not overwrite the first. The count of failed checks comes last.
    EXPECT_EQ(errors.str(), "story.txt:3: expected card out, got in\nstory.txt:3: the screen is in " + stem +
                                ".failure.png\nstory.txt:5: expected mute on within 100 ms, got off\n"
                                "story.txt:5: the screen is in " + stem + ".5.failure.png\nstory.txt: 2 checks failed\n");
    EXPECT_TRUE(fs::exists(stem + ".failure.png"));
    EXPECT_TRUE(fs::exists(stem + ".5.failure.png"));
}

TEST_F(Scenario, KeepGoingStillStopsAtACommandThatCannotRun) {
    Start();
    handheld::Handheld& hh = session->handheld();
    emulator::PlayOptions options;
    options.keep_going = true;
    // The card is out from the start, so "remove" is a command that cannot run, not a check that
    // fails; keep_going covers the latter alone.
    int status = emulator::PlayScript(*session, "s", "remove\ninsert\n", [&hh](handheld::Micros d) { hh.RunFor(d); },
                                      out, errors, options);
    EXPECT_EQ(status, 1);
    // A card in the slot would mean that the script had gone on to "insert".
    EXPECT_FALSE(session->CardIn());
    EXPECT_EQ(errors.str(), "s:1: the card is out already\n");
}

TEST_F(Scenario, WaitUntilLetsTimePassOnlyUntilTheConditionHolds) {
    Start();
    ASSERT_EQ(Play("insert\nwait 2000\nkey down\nwait 100\nkey up\n"), 0) << errors.str();
    handheld::Handheld& hh = session->handheld();
    // Taken after the key lines have run, so that it measures the wait-until alone.
    const handheld::Micros start = hh.Now();
    ASSERT_EQ(Play("wait-until mute on 5000\n"), 0) << errors.str();
    // The driver answers the key within its poll; far less than the limit.
    EXPECT_GT(hh.Now(), start);
    EXPECT_LT(hh.Now(), start + handheld::Milliseconds(2000));
    // Reads the card's control bits directly, so the result does not rest on the script's own idea
    // of mute.
    EXPECT_NE(session->card().control() & card::kMute, 0);
}

TEST_F(Scenario, QueryPrintsWhatTheCheckWouldSeeInTheCheckForm) {
    Start();
    ASSERT_EQ(Play("query card\ninsert\nwait 3000\nquery tuned\nquery station\nquery file \\x sha256\n"), 0)
        << errors.str();
    // Each line has the kind of check before the value, where the control socket answers with the
    // value alone. A file that is missing is an answer here, "no file", and not an error: the
    // script still ends with 0.
    EXPECT_EQ(out.str(), "card out\ntuned 431250\nstation \"ZELVO ONE\"\nfile \\x sha256 no file\n");
}

// The rate check reads the observation's picture rate, which the window's
// panel reads too: the number the observation holds is the one the check
// reports, and it falls to 0 a second after pictures stop reaching the screen.
TEST_F(Scenario, ThePictureRateCheckReportsTheObservationsRate) {
    Start();
    ASSERT_EQ(Play("insert\nwait 3000\n"), 0) << errors.str();
    // Handheld time stands still between scripts, so the check below sees the same rate as this
    // reading.
    const int watching = emulator::Observe(*session).pictures_per_second;
    EXPECT_GT(watching, 10);
    // The check means "at least", so one more than the rate is the smallest number that fails: at
    // 25 it asks for 26 and is told 25.
    const std::string beyond = "pictures-per-second " + std::to_string(watching + 1);
    EXPECT_EQ(Play("expect " + beyond + "\n"), 1);
    EXPECT_EQ(errors.str(), "s:1: expected " + beyond + ", got " + std::to_string(watching) + "\n");
    // 1500 ms is longer than the second after which the rate has fallen to 0.
    ASSERT_EQ(Play("remove\nwait 1500\n"), 0) << errors.str();
    EXPECT_EQ(emulator::Observe(*session).pictures_per_second, 0);
    // 1 is the lowest rate that a screen without new pictures fails to reach.
    EXPECT_EQ(Play("expect pictures-per-second 1\n"), 1);
    EXPECT_EQ(errors.str(), "s:1: expected pictures-per-second 1, got 0\n");
}

}  // namespace
