// The control requests each tuning action sends, tapped on the panel of the
// running viewer with the recording driver behind "TVT1:": single taps from
// the start, sequences that wrap and keep state, the search and the
// bookmark stepping.
#include <gmock/gmock.h>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/tuning.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using handheld::Milliseconds;

// Builds the expected tune request: the band code byte first, then the zero-based channel index
// within that band. It is an index, not the channel's printed label, so UHF channel 21 is index 5.
Request Tune(BYTE band, BYTE channel) { return Request{TVT_IOCTL_TUNE, {band, channel}}; }

// Common base for the tap tests. It attaches the device but leaves starting the viewer to each
// test, so a test can first prepare stations or a bookmark file.
class ActionTest : public ViewerTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up before the device is attached to it, and both come
        // before a test calls Start.
        ViewerTest::SetUp();
        AttachDevice();
    }
    void StartClean() {
        Start();
        // Taking the requests also empties the record, so the requests sent during start-up are
        // dropped here and the next TakeRequests returns only what the test's own taps caused.
        TakeRequests();
    }
    // Goes through the touch panel at the middle of the button instead of calling an action
    // directly, so hit testing and button state are exercised too.
    void Press(int button) {
        POINT p = ButtonCentre(button);
        TapAt(p.x, p.y);
    }
};

// ---- One tap from the start state -----------------------------------------------------

struct TapCase {
    // Becomes the test name suffix through the generator passed to INSTANTIATE_TEST_SUITE_P, so it
    // must be unique and hold only characters valid in an identifier.
    const char* name;
    int button;
    // The complete list in sending order; an empty list demands that the tap sends nothing.
    std::vector<Request> sent;
    std::u16string status;
};

class OneTapTest : public ActionTest, public ::testing::WithParamInterface<TapCase> {};

// Compares the whole request list, so an extra or reordered request fails as well as a missing
// one.
TEST_P(OneTapTest, SendsItsBytesAndTheStatusLineFollows) {
    StartClean();
    Press(GetParam().button);
    EXPECT_THAT(TakeRequests(), ElementsAreArray(GetParam().sent));
    EXPECT_EQ(StatusText(), GetParam().status);
}

// The start state is UHF index 0 (S37) with sound B/G. UHF has 54 channels 8 MHz apart, so
// stepping down from 0 wraps to 53: 431.25 + 53 * 8 = 855.25 MHz. Fine tuning sends 0 for up and 1
// for down, and the status line marks the direction with ++ or --.
INSTANTIATE_TEST_SUITE_P(
    FromTheStart, OneTapTest,
    ::testing::Values(
        TapCase{"Sound", B_SOUND, {One(TVT_IOCTL_SET_SOUND, 2)}, u"TV(I) - UHF 431.25MHz (CH: S37)"},
        TapCase{"Band", B_BAND, {Tune(BAND_CODE_VHF_HIGH, 0)}, u"TV(B/G) - VHF-HIGH 147.25MHz (CH: S7)"},
        TapCase{"ChannelUp", B_CHANNEL_UP, {Tune(BAND_CODE_UHF, 1)}, u"TV(B/G) - UHF 439.25MHz (CH: S38)"},
        TapCase{"ChannelDownWrapsToTheLast", B_CHANNEL_DOWN, {Tune(BAND_CODE_UHF, 53)},
                u"TV(B/G) - UHF 855.25MHz (CH: 69)"},
        TapCase{"FineUp", B_FINE_UP, {One(TVT_IOCTL_FINE_TUNE, 0)}, u"TV(B/G) - UHF 431.25MHz (CH: S37++)"},
        TapCase{"FineDown", B_FINE_DOWN, {One(TVT_IOCTL_FINE_TUNE, 1)}, u"TV(B/G) - UHF 431.25MHz (CH: S37--)"},
        TapCase{"Quality", B_QUALITY, {One(TVT_IOCTL_SET_DISPLAY_MODE, 2)}, u"TV(B/G) - UHF 431.25MHz (CH: S37)"},
        TapCase{"Landscape", B_LANDSCAPE, {One(TVT_IOCTL_SET_DISPLAY_MODE, 8)},
                u"TV(B/G) - UHF 431.25MHz (CH: S37)"},
        TapCase{"Input", B_INPUT, {One(TVT_IOCTL_SELECT_INPUT, 0xC1)}, u"AV-IN"},
        // Search mode: only the timer starts; nothing is sent at the tap.
        TapCase{"NextStartsASearch", B_NEXT, {}, u"TV(B/G) - UHF 431.25MHz (CH: S37)"},
        TapCase{"PreviousStartsASearch", B_PREVIOUS, {}, u"TV(B/G) - UHF 431.25MHz (CH: S37)"}),
    [](const ::testing::TestParamInfo<TapCase>& info) { return std::string(info.param.name); });

// ---- Sequences ---------------------------------------------------------------------------

TEST_F(ActionTest, QualityAndLandscapeGiveTheDisplayModeBytesInBothOrientations) {
    StartClean();
    std::vector<BYTE> modes;
    // Appends only the display mode bytes to modes and empties the request record, so other
    // requests cannot disturb the comparison.
    auto take = [&] {
        for (const Request& r : TakeRequests()) {
            if (r.code == TVT_IOCTL_SET_DISPLAY_MODE && r.in.size() == 1) modes.push_back(r.in[0]);
        }
    };
    // Three taps go once round the qualities, 2, 3 and back to 0, so the landscape tap below
    // starts from quality 0.
    for (int i = 0; i < 3; ++i) Press(B_QUALITY);
    take();
    EXPECT_THAT(modes, ElementsAre(2, 3, 0));
    modes.clear();
    Press(B_LANDSCAPE);  // 8
    // In landscape any tap returns to portrait; go round the qualities there.
    for (int i = 0; i < 3; ++i) {
        TapAt(120, 100);     // back to portrait
        Press(B_QUALITY);    // next quality
        Press(B_LANDSCAPE);  // landscape again
    }
    take();
    // Landscape sends the quality byte plus 8. After the first 8, each round gives three bytes:
    // portrait with the old quality, the next quality, then that quality plus 8. The first round
    // is 0, 2, 10, the second 2, 3, 11, and the third 3, 0, 8.
    EXPECT_THAT(modes, ElementsAre(8, 0, 2, 10, 2, 3, 11, 3, 0, 8));
}

TEST_F(ActionTest, EachBandKeepsItsChannelAcrossSwitches) {
    StartClean();
    for (int i = 0; i < 5; ++i) Press(B_CHANNEL_UP);  // UHF 21
    TakeRequests();
    // Three taps go round the bands, UHF to VHF-HIGH to VHF-LOW and back to UHF, where index 5
    // must have survived.
    Press(B_BAND);
    Press(B_BAND);
    Press(B_BAND);
    // One request per switch; a band whose remembered index is 0 tunes index 0.
    EXPECT_THAT(TakeRequests(), ElementsAre(Tune(BAND_CODE_VHF_HIGH, 0), Tune(BAND_CODE_VHF_LOW, 0),
                                            Tune(BAND_CODE_UHF, 5)));
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 471.25MHz (CH: 21)");
}

TEST_F(ActionTest, ChannelStepsWrapAtBothEndsOfTheBand) {
    StartClean();
    Press(B_BAND);
    Press(B_BAND);  // VHF-LOW E2
    TakeRequests();
    // VHF-LOW has 14 channels, so down from index 0 gives 13 and up from 13 gives 0 again.
    Press(B_CHANNEL_DOWN);
    EXPECT_EQ(StatusText(), u"TV(B/G) - VHF-LOW 140.25MHz (CH: S6)");
    Press(B_CHANNEL_UP);
    EXPECT_EQ(StatusText(), u"TV(B/G) - VHF-LOW 48.25MHz (CH: E2)");
    EXPECT_THAT(TakeRequests(), ElementsAre(Tune(BAND_CODE_VHF_LOW, 13), Tune(BAND_CODE_VHF_LOW, 0)));
}

TEST_F(ActionTest, AChannelIndexBeyondTheBandStepsDownToTheLastChannel) {
    StartClean();
    // Writes the viewer's own state directly. A plain decrement would give 59, still outside the
    // 54 UHF channels; the expected result is the last valid index, 53.
    Tuning.channelIndex[BAND_INDEX_UHF] = 60;  // no path stores one; the viewer idles in its loop
    Press(B_CHANNEL_DOWN);
    EXPECT_THAT(TakeRequests(), ElementsAre(Tune(BAND_CODE_UHF, 53)));
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 855.25MHz (CH: 69)");
}

// The mark shows the sign of the net count, not its size: up, up, down leaves +1 and shows ++. The
// channel step resets the count to 0, so a single down afterwards gives -1 and --.
TEST_F(ActionTest, TheFineTuneMarkFollowsTheCountAChannelStepClearsItASoundChangeKeepsIt) {
    StartClean();
    Press(B_FINE_UP);
    Press(B_FINE_UP);
    Press(B_FINE_DOWN);
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 431.25MHz (CH: S37++)");
    Press(B_CHANNEL_UP);
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 439.25MHz (CH: S38)");
    Press(B_FINE_DOWN);
    Press(B_SOUND);
    EXPECT_EQ(StatusText(), u"TV(I) - UHF 439.25MHz (CH: S38--)");
    // Nothing was taken since StartClean, so this one list covers the entire sequence. It also
    // shows that neither the channel step nor the sound change sends an extra fine tune request.
    EXPECT_THAT(TakeRequests(),
                ElementsAre(One(TVT_IOCTL_FINE_TUNE, 0), One(TVT_IOCTL_FINE_TUNE, 0), One(TVT_IOCTL_FINE_TUNE, 1),
                            Tune(BAND_CODE_UHF, 1), One(TVT_IOCTL_FINE_TUNE, 1), One(TVT_IOCTL_SET_SOUND, 2)));
}

// The sound byte is one more than the zero-based sound index: from B/G (1) the taps send 2 for I,
// 3 for D/K and 1 for B/G again.
TEST_F(ActionTest, SoundCyclesThroughTheThreeStandards) {
    StartClean();
    for (int i = 0; i < 3; ++i) Press(B_SOUND);
    EXPECT_THAT(TakeRequests(), ElementsAre(One(TVT_IOCTL_SET_SOUND, 2), One(TVT_IOCTL_SET_SOUND, 3),
                                            One(TVT_IOCTL_SET_SOUND, 1)));
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 431.25MHz (CH: S37)");
}

TEST_F(ActionTest, InputToggleSendsOnlyTheInputByteAndDoesNotRetune) {
    StartClean();
    Press(B_CHANNEL_UP);
    TakeRequests();
    Press(B_INPUT);
    EXPECT_EQ(StatusText(), u"AV-IN");
    // With the AV input selected, buttons 0 to 8 are hidden; the input button must stay reachable,
    // since the next tap uses it to switch back.
    for (int b = 0; b < 9; ++b) EXPECT_EQ(Panel.buttonState[b], BUTTON_HIDDEN) << b;
    Press(B_INPUT);
    for (int b = 0; b < 12; ++b) EXPECT_EQ(Panel.buttonState[b], BUTTON_NORMAL) << b;
    // Only the two input bytes are sent, with no tune request between or after them, yet the
    // status line returns to the channel chosen before the switch.
    EXPECT_THAT(TakeRequests(), ElementsAre(One(TVT_IOCTL_SELECT_INPUT, 0xC1), One(TVT_IOCTL_SELECT_INPUT, 0xC0)));
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 439.25MHz (CH: S38)");
}

// ---- The search ------------------------------------------------------------------------------

TEST_F(ActionTest, ASearchWithNoStationTurnsOnceRoundVhfLowInFourteenTicksAndStopsWhereItBegan) {
    StartClean();
    Press(B_BAND);
    Press(B_BAND);
    Press(B_CHANNEL_UP);
    Press(B_CHANNEL_UP);  // VHF-LOW E4, index 2
    TakeRequests();
    Press(B_NEXT);
    // Fourteen steps of 500 ms need 7 seconds, so 20 seconds leaves ample time for a search that
    // failed to stop to show itself as extra requests.
    hh.RunFor(Milliseconds(20000));
    std::vector<Request> sent = TakeRequests();
    std::vector<Request> expected;
    // Starting from index 2, step 1 tunes 3, step 11 tunes 13, step 12 wraps to 0 and step 14
    // tunes 2 again, where the search ends.
    for (int step = 1; step <= 14; ++step) expected.push_back(Tune(BAND_CODE_VHF_LOW, static_cast<BYTE>((2 + step) % 14)));
    EXPECT_THAT(sent, ElementsAreArray(expected));
    EXPECT_EQ(Tuning.scanning, 0);
    EXPECT_EQ(Tuning.scanStepsUp, 0);
    EXPECT_EQ(StatusText(), u"TV(B/G) - VHF-LOW 62.25MHz (CH: E4)");
    // The timer is gone: nothing more is tuned.
    hh.RunFor(Milliseconds(5000));
    EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(ActionTest, ASearchDownwardStopsOnTheFirstChannelWithASignal) {
    AddStation(BAND_CODE_UHF, 50);
    StartClean();
    Press(B_PREVIOUS);
    // Only four ticks, 2 seconds, are needed to reach index 50; the remaining time proves that the
    // search does not go on past the signal.
    hh.RunFor(Milliseconds(10000));
    // S37 (0) down: 53, 52, 51, 50 with the signal.
    EXPECT_THAT(TakeRequests(), ElementsAre(Tune(BAND_CODE_UHF, 53), Tune(BAND_CODE_UHF, 52), Tune(BAND_CODE_UHF, 51),
                                            Tune(BAND_CODE_UHF, 50)));
    EXPECT_EQ(Tuning.scanning, 0);
    EXPECT_EQ(Tuning.scanStepsDown, 0);
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 831.25MHz (CH: 66)");
}

TEST_F(ActionTest, TheSearchStepsEvery500Milliseconds) {
    StartClean();
    Press(B_NEXT);
    handheld::Micros started = hh.Now();
    std::vector<handheld::Micros> times;
    // Listens to the calls themselves because the request list carries no times. The lambda holds
    // times by reference.
    hh.SetCallListener([&](const handheld::CallRecord& record) {
        if (record.function == "DeviceIoControl" && record.arguments.rfind("4 ", 0) == 0) times.push_back(record.time);
    });
    // Long enough for the ticks at 500, 1000 and 1500 ms but not for the one at 2000, hence
    // exactly three.
    hh.RunFor(Milliseconds(1600));
    // Removed before the ASSERT, which can return early, so the listener never outlives the local
    // vector it refers to.
    hh.SetCallListener(nullptr);
    ASSERT_EQ(times.size(), 3u);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i] - started, Milliseconds(500) * (i + 1)) << i;
}

TEST_F(ActionTest, ATapDuringASearchOnlyStopsItAfterOneMoreStepAndASecondTapPresses) {
    StartClean();
    Press(B_NEXT);
    hh.RunFor(Milliseconds(1200));  // ticks at 500 and 1000
    EXPECT_THAT(TakeRequests(), ElementsAre(Tune(BAND_CODE_UHF, 1), Tune(BAND_CODE_UHF, 2)));
    Press(B_FINE_UP);  // only stops the search
    // The tap sends neither a fine tune request nor a tune request at once; the stop takes effect
    // at the next tick, which still tunes index 3.
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(Panel.buttonState[B_FINE_UP], BUTTON_NORMAL);
    hh.RunFor(Milliseconds(5000));
    EXPECT_THAT(TakeRequests(), ElementsAre(Tune(BAND_CODE_UHF, 3)));  // the one more step, then nothing
    EXPECT_EQ(StatusText(), u"TV(B/G) - UHF 455.25MHz (CH: S40)");
    Press(B_FINE_UP);
    EXPECT_THAT(TakeRequests(), ElementsAre(One(TVT_IOCTL_FINE_TUNE, 0)));
}

// ---- Bookmark mode ------------------------------------------------------------------------

const std::vector<StoredBookmark> kThreeWithARepeat = {
    {0, 5, 1, u""},       // UHF 21, I
    {2, 3, 2, u"News"},   // VHF-LOW X, D/K
    {0, 5, 1, u""},       // the same channel and sound as bookmark 1, unnamed too
};

class BookmarkModeTest : public ActionTest {
protected:
    // The file must exist before Start for the viewer to read it. The second argument, 0, makes
    // next and previous step through bookmarks instead of searching. Unlike StartClean, this keeps
    // the start-up requests so that a test can examine the first recall.
    void StartWith(const std::vector<StoredBookmark>& bookmarks) {
        WriteBookmarkFile(BookmarkFileOf(bookmarks, 0));
        Start();
    }
};

TEST_F(BookmarkModeTest, TheFirstPaintRecallsBookmarkOne) {
    StartWith(kThreeWithARepeat);
    EXPECT_THAT(TakeRequests(), ElementsAre(Request{TVT_IOCTL_INIT_HARDWARE, {}}, Tune(BAND_CODE_UHF, 5),
                                            One(TVT_IOCTL_SET_SOUND, 2)));
    EXPECT_EQ(Tuning.currentBookmark, 1);
    EXPECT_EQ(StatusText(), u"1: I - UHF 471.25MHz (CH: 21)");
}

TEST_F(BookmarkModeTest, NextAndPreviousStepThroughTheBookmarksAndWrap) {
    StartWith(kThreeWithARepeat);
    TakeRequests();
    Press(B_NEXT);
    EXPECT_EQ(Tuning.currentBookmark, 2);
    // A different band: the band's remembered channel first, then the bookmark's.
    EXPECT_THAT(TakeRequests(), ElementsAre(Tune(BAND_CODE_VHF_LOW, 0), Tune(BAND_CODE_VHF_LOW, 3),
                                            One(TVT_IOCTL_SET_SOUND, 3)));
    // A named bookmark shows its name in the brackets where an unnamed one shows the channel
    // label.
    EXPECT_EQ(StatusText(), u"2: D/K - VHF-LOW 69.25MHz (News)");
    Press(B_NEXT);
    EXPECT_EQ(Tuning.currentBookmark, 3);
    // Drops the requests of the step from 2 to 3, so the check after the next tap sees only the
    // step from 3 to 1.
    TakeRequests();
    Press(B_NEXT);
    EXPECT_EQ(Tuning.currentBookmark, 1);
    // Bookmark 3 and 1 are the same channel and sound: nothing is sent.
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(StatusText(), u"1: I - UHF 471.25MHz (CH: 21)");
    Press(B_PREVIOUS);
    EXPECT_EQ(Tuning.currentBookmark, 3);
    EXPECT_EQ(StatusText(), u"3: I - UHF 471.25MHz (CH: 21)");
    Press(B_FINE_UP);
    EXPECT_EQ(StatusText(), u"3: I - UHF 471.25MHz (CH: 21++)");
}

struct StepCase {
    const char* name;
    LONG current;
    int button;
    LONG expected;
    // Found by GoogleTest through argument-dependent lookup; without it a failing case would be
    // printed as the raw bytes of the struct.
    friend void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }
};

class BookmarkStepTest : public BookmarkModeTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(BookmarkStepTest, GivesTheNextNumber) {
    StartWith(kThreeWithARepeat);
    // Starting has already recalled bookmark 1, so the number is overwritten to set up each case,
    // including values that stepping alone would not reach.
    Tuning.currentBookmark = GetParam().current;  // the viewer idles in its message loop
    Press(GetParam().button);
    EXPECT_EQ(Tuning.currentBookmark, GetParam().expected);
    EXPECT_EQ(Tuning.bookmarkShown, 1);
}

// With three bookmarks the valid numbers are 1 to 3, and 0 means none recalled yet. From 5,
// previous must give 3 and not 4, because 4 names no bookmark either.
INSTANTIATE_TEST_SUITE_P(Stepping, BookmarkStepTest,
                         ::testing::Values(StepCase{"NextFromTheLast", 3, B_NEXT, 1},
                                           StepCase{"PreviousFromTheFirst", 1, B_PREVIOUS, 3},
                                           StepCase{"NextBeforeAnyRecall", 0, B_NEXT, 1},
                                           StepCase{"PreviousBeforeAnyRecall", 0, B_PREVIOUS, 3},
                                           StepCase{"NextInTheMiddle", 2, B_NEXT, 3},
                                           StepCase{"PreviousInTheMiddle", 2, B_PREVIOUS, 1},
                                           // Bookmarks below the current one were deleted: the
                                           // number lies beyond the count and names no bookmark.
                                           StepCase{"NextFromBeyondTheLast", 5, B_NEXT, 1},
                                           StepCase{"PreviousFromBeyondTheLast", 5, B_PREVIOUS, 3},
                                           StepCase{"PreviousFromJustBeyondTheLast", 4, B_PREVIOUS, 3}),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST_F(BookmarkModeTest, WithNoBookmarksNextAndPreviousDoNothing) {
    // autoscan 0 with a count of 0: the buttons step through nothing.
    WriteBookmarkFile(BookmarkFileOf({}, 0));
    Start();
    TakeRequests();
    Press(B_NEXT);
    Press(B_PREVIOUS);
    // Time for six search ticks, so a search started by mistake would show up as tune requests.
    hh.RunFor(Milliseconds(3000));
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(Tuning.currentBookmark, 0);
    EXPECT_EQ(Tuning.scanning, 0);
}

// Checks ranges rather than exact values: the band falls back to UHF, the channel stays below 54
// and the sound index within 0 to 2. Both the bytes sent and the stored state are checked, since
// later steps start from that state.
TEST_F(BookmarkModeTest, OutOfRangeValuesInTheFileAreRecalledInsideTheTables) {
    // Band 7, channel 300 (low byte 44, beyond nothing in UHF) and sound 9.
    StartWith({{7, 300, 9, u""}});
    std::vector<Request> sent = TakeRequests();
    // Without this the loop below would pass on an empty list without checking anything.
    ASSERT_FALSE(sent.empty());
    for (const Request& r : sent) {
        if (r.code == TVT_IOCTL_TUNE) {
            EXPECT_EQ(r.in[0], BAND_CODE_UHF);
            EXPECT_LT(r.in[1], 54);
        }
        if (r.code == TVT_IOCTL_SET_SOUND) {
            EXPECT_GE(r.in[0], 1);
        }
    }
    EXPECT_EQ(Tuning.bandIndex, BAND_INDEX_UHF);
    EXPECT_LT(Tuning.channelIndex[0], 54);
    EXPECT_GE(Tuning.soundIndex, 0);
    EXPECT_LE(Tuning.soundIndex, 2);
}

}  // namespace
