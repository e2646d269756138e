// The ten control codes, on the card's trace and the handheld's clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tvt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/colour_table.h"
#include "driver/control.h"
#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "tests/driver/card_fixture.h"

namespace {

using ::testing::ElementsAre;

// Sends control requests through TVT_IOControl on the fixture's handheld and checks what comes
// back: the result and last error, the ControlShadow bits, the transactions and control register
// writes on the card's trace, and the handheld time between them. SetUp loads the driver parts,
// points Surface at a buffer in memory, puts the driver's own colour table in flash and empties
// the trace, so a test starts from a known card. Tests that depend on an initialised card send
// TVT_IOCTL_INIT_HARDWARE first. The parameterised suites run one rule over many codes: unmuting,
// decoder reprogramming per display mode, and refusal of bad requests.
class ControlTest : public CardFixture {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        // Filled before Surface takes its address. The size agrees with the surface given below:
        // 240 units of two bytes make the 480-byte row, and there are 320 rows.
        screen.assign(240 * 320, 0);
        std::vector<USHORT> table(COLOUR_TABLE_WORDS);
        hh.Run([&] {
            ColourTableLoad();
            DisplayGeometryLoad();
            TransferThreadLoad();
            ComputeColourTable(table.data());
            Surface.kind = SURFACE_GAME_API;
            Surface.gameApi = {240, 320, 2, 480, 16, 0};
            Surface.baseAddress = screen.data();
        });
        // Flash starts out equal to the table the driver computes, so the table check in
        // initialisation finds a difference only where a test has spoiled a word.
        card.flash().SetWords(std::vector<std::uint16_t>(table.begin(), table.end()));
        // Must stay last in SetUp: tests that count transactions or expect an empty trace rely on
        // seeing their own requests alone.
        card.trace().Clear();
    }
    // Unloads in the reverse of the load order, before the base fixture takes its own part down.
    void TearDown() override {
        hh.Run([] {
            TransferThreadUnload();
            DisplayGeometryUnload();
        });
        CardFixture::TearDown();
    }

    struct Answer {
        BOOL result = FALSE;
        DWORD error = 0;
    };
    // No input bytes give a null input buffer; `in_length`, when given, is the
    // length passed with the bytes instead of their count.
    Answer Request(DWORD code, std::vector<BYTE> in, BYTE* out = nullptr, DWORD out_length = 0,
                   int in_length = -1) {
        Answer answer;
        // Zero is a real length here, which is why the default is -1: bytes {1} with in_length 0
        // pass a valid pointer and a length of 0, while in_length -1 passes 1.
        const DWORD length = in_length < 0 ? static_cast<DWORD>(in.size()) : static_cast<DWORD>(in_length);
        hh.Run([&] {
            // Clears what an earlier call left, so the error read below comes from this request.
            // It does not tell success from failure: accepted requests can leave
            // ERROR_INVALID_PARAMETER too, so look at the result as well.
            SetLastError(0);
            answer.result = TVT_IOControl(0, code, in.empty() ? nullptr : in.data(), length, out, out_length, nullptr);
            answer.error = GetLastError();
        });
        return answer;
    }
    // Handheld time of the first transaction described as `text` from `from` on.
    handheld::Micros TimeOf(const std::string& text, std::size_t* from) const {
        const auto& transactions = card.trace().transactions();
        // A match moves *from one past itself, so successive calls with the same variable find
        // transactions in trace order and never the same one twice.
        for (std::size_t i = *from; i < transactions.size(); ++i) {
            if (card::Trace::Describe(transactions[i]) == text) {
                *from = i + 1;
                return transactions[i].time;
            }
        }
        // ADD_FAILURE records the failure without stopping the test. The caller goes on with time
        // 0 and an unmoved *from, so time checks that follow may fail as well.
        ADD_FAILURE() << text << " not found";
        return 0;
    }

    // Surface.baseAddress points into this vector, so resizing it after SetUp would leave the
    // driver with a stale address.
    std::vector<USHORT> screen;
};

TEST_F(ControlTest, InitialisationLeavesTheShadowAt0x8DWhateverTheTableCheckDid) {
    card.flash().SetWord(0x1234, 0x0000);  // one wrong word: erase and reprogram
    Answer answer = Request(TVT_IOCTL_INIT_HARDWARE, {});
    EXPECT_TRUE(answer.result);
    // Success and error 87 go together here: the result carries the outcome, and the last error is
    // pinned as callers see it.
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ControlShadow, 0x008D);
    // The last byte written to the control register has to agree with the shadow, so later changes
    // made from the shadow start from what the card really holds.
    EXPECT_EQ(Writes(card::kRegControl).back(), 0x8D);
    EXPECT_EQ(LastColourTableCheck.outcome, static_cast<DWORD>(COLOUR_TABLE_PROGRAMMED));
    // The tuner on the first UHF channel, B/G sound, the decoder for 240 x 180.
    std::vector<std::string> transactions = Transactions();
    EXPECT_NE(std::find(transactions.begin(), transactions.end(), "W C0 24 BB C8 08"), transactions.end());
    EXPECT_NE(std::find(transactions.begin(), transactions.end(), "W 84 00 D6 50 09"), transactions.end());
    EXPECT_EQ(card.FrameColumns(), 240);
    EXPECT_EQ(card.FrameRows(), 180);
}

TEST_F(ControlTest, InitialisationClearsMuteEvenWhenTheKeyMutedAndKeepsTheMuteState) {
    // Sets the state directly, as the key would. Initialisation clears the CTRL_MUTE bit but must
    // leave this value alone, so the GET_MUTE request below still answers 1 while the line is
    // open.
    MuteState.store(1);
    Request(TVT_IOCTL_INIT_HARDWARE, {});
    EXPECT_EQ(ControlShadow & CTRL_MUTE, 0);
    BYTE mute = 0;
    Request(TVT_IOCTL_GET_MUTE, {}, &mute, 1);
    EXPECT_EQ(mute, 1);
}

struct MuteCase {
    const char* name;
    DWORD code;
    std::vector<BYTE> in;
    // Stored in MuteState after initialisation, just before the request under test.
    LONG mute_state;
    bool mute_after;
    friend void PrintTo(const MuteCase& c, std::ostream* out) { *out << c.name; }
};

class UnmuteRule : public ControlTest, public ::testing::WithParamInterface<MuteCase> {};

TEST_P(UnmuteRule, TheKeysMuteHoldsAndOtherwiseTheSoundComesBack) {
    const MuteCase& c = GetParam();
    Request(TVT_IOCTL_INIT_HARDWARE, {});
    // The order matters: initialisation has already cleared CTRL_MUTE, so a set bit at the end can
    // come only from the request, acting on this state.
    MuteState.store(c.mute_state);
    // Passed with every code because TVT_IOCTL_TUNE is refused without an output byte; the other
    // codes here accept it.
    BYTE out = 0;
    Answer answer = Request(c.code, c.in, &out, 1);
    EXPECT_TRUE(answer.result);
    EXPECT_EQ((ControlShadow & CTRL_MUTE) != 0, c.mute_after);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, UnmuteRule,
    ::testing::Values(MuteCase{"InputMuted", TVT_IOCTL_SELECT_INPUT, {0xC0}, 1, true},
                      MuteCase{"InputUnmuted", TVT_IOCTL_SELECT_INPUT, {0xC0}, 0, false},
                      MuteCase{"TuneMuted", TVT_IOCTL_TUNE, {8, 3}, 1, true},
                      MuteCase{"TuneUnmuted", TVT_IOCTL_TUNE, {8, 3}, 0, false},
                      MuteCase{"FineTuneMuted", TVT_IOCTL_FINE_TUNE, {0}, 1, true},
                      MuteCase{"FineTuneUnmuted", TVT_IOCTL_FINE_TUNE, {1}, 0, false},
                      // These never touch the mute line: it stays clear from initialisation.
                      MuteCase{"SoundLeavesIt", TVT_IOCTL_SET_SOUND, {2}, 1, false},
                      MuteCase{"ModeLeavesIt", TVT_IOCTL_SET_DISPLAY_MODE, {3}, 1, false},
                      MuteCase{"CaptureLeavesIt", TVT_IOCTL_ENABLE_CAPTURE, {0}, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, InputWaitsASecondBeforeTheDecoderIsReprogrammed) {
    Request(TVT_IOCTL_INIT_HARDWARE, {});
    // Skips the transactions of initialisation, which also program the decoder and could match the
    // texts searched for.
    std::size_t from = card.trace().transactions().size();
    handheld::Micros start = hh.Now();
    Request(TVT_IOCTL_SELECT_INPUT, {0xC1});
    handheld::Micros input = TimeOf("W 42 02 C1", &from);
    handheld::Micros off = TimeOf("W 42 80 00", &from);
    // The input register is written before any handheld time passes, so the whole second lies
    // between that write and switching the decoder output off, the first step of reprogramming.
    EXPECT_EQ(input, start);
    EXPECT_EQ(off - input, handheld::Milliseconds(1000));
    EXPECT_EQ(ControlShadow & CTRL_TUNER_AUDIO, 0);  // the external input's own sound
    Request(TVT_IOCTL_SELECT_INPUT, {0x37});
    EXPECT_NE(ControlShadow & CTRL_TUNER_AUDIO, 0);  // anything but 0xC1 keeps the tuner's
}

TEST_F(ControlTest, TuningAndFineTuningWait400MsBeforeTheAfcAnswers) {
    Request(TVT_IOCTL_INIT_HARDWARE, {});
    std::size_t from = card.trace().transactions().size();
    // The 0xAA filler shows how far the driver writes, even though the length passed allows four
    // bytes.
    BYTE out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    Answer answer = Request(TVT_IOCTL_TUNE, {8, 0}, out, sizeof out);
    handheld::Micros tune = TimeOf("W C0 24 BB C8 08", &from);
    // The last transaction of the request belongs to the AFC answer, so its distance from the
    // tuner write is the wait itself.
    handheld::Micros afc = card.trace().transactions().back().time;
    EXPECT_EQ(afc - tune, handheld::Milliseconds(400));
    EXPECT_TRUE(answer.result);
    EXPECT_THAT(out, ElementsAre(1, 0xAA, 0xAA, 0xAA));  // S37 carries a station; one byte written
    Request(TVT_IOCTL_TUNE, {8, 1}, out, 1);
    EXPECT_EQ(out[0], 0);
    from = card.trace().transactions().size();
    Request(TVT_IOCTL_FINE_TUNE, {0});
    // Fine tuning is timed from its first transaction to the moment the request returns.
    handheld::Micros fine = card.trace().transactions()[from].time;
    EXPECT_EQ(hh.Now() - fine, handheld::Milliseconds(400));
}

TEST_F(ControlTest, LandscapeThenAnInputChangeProgramTheDecoderFor320By240BothTimes) {
    Request(TVT_IOCTL_INIT_HARDWARE, {});
    card.trace().Clear();
    Request(TVT_IOCTL_SET_DISPLAY_MODE, {DM_LANDSCAPE});
    // The input request names no size, so it has to take the landscape geometry left by the mode
    // request rather than go back to 240 x 180.
    Request(TVT_IOCTL_SELECT_INPUT, {0xC0});
    std::vector<std::string> windows;
    for (const std::string& text : Transactions()) {
        // rfind with position 0 tests for a prefix. The last 11 characters are four bytes with
        // three spaces between them, low byte first: 80 02 is 0x0280, or 640.
        if (text.rfind("W 42 94 ", 0) == 0) windows.push_back(text.substr(text.size() - 11));
    }
    EXPECT_THAT(windows, ElementsAre("80 02 F0 00", "80 02 F0 00"));  // 640 wide (2 x 320), 240 high
    EXPECT_EQ(Geometry.sourceColumns, 320);
    EXPECT_EQ(Geometry.sourceRows, 240);
}

struct ReprogramCase {
    BYTE mode;
    std::uint8_t status;
};

class Reprogramming : public ControlTest, public ::testing::WithParamInterface<ReprogramCase> {};

TEST_P(Reprogramming, ADisplayModeReprogramsTheDecoderForItsSizeOnTheDetectedRate) {
    const ReprogramCase& c = GetParam();
    card.ForceDecoderStatus(c.status);
    Request(TVT_IOCTL_SET_DISPLAY_MODE, {c.mode});
    bool sixty = c.status & 0x20;
    // Landscape with half columns gives 320 / 2 = 160 columns. The window below then carries twice
    // that, 320 or 0x0140, as 40 01.
    int columns = (c.mode & DM_LANDSCAPE ? 320 : 240) / (c.mode & DM_HALF_COLUMNS ? 2 : 1);
    int rows = (c.mode & DM_LANDSCAPE ? 240 : 180) / (c.mode & DM_HALF_ROWS ? 2 : 1);
    char status[16], window[64];
    std::snprintf(status, sizeof status, "R 43 -> %02X", c.status);
    std::snprintf(window, sizeof window, "W 42 94 24 00 %s %02X %02X %02X %02X", sixty ? "A0 02 16 00 EC 00" : "8E 02 1C 00 16 01",
                  (2 * columns) & 0xFF, (2 * columns) >> 8, rows & 0xFF, rows >> 8);
    std::vector<std::string> t = Transactions();
    // Five transactions up to the status read, four standard registers, the window, two levels,
    // the horizontal and vertical scales, then three to reset and switch on. An ASSERT, because
    // the fixed indexes below need them all.
    ASSERT_EQ(t.size(), 17u);
    EXPECT_THAT(std::vector<std::string>(t.begin(), t.begin() + 6),
                ElementsAre("W 42 80 00", "W 42 88 58", "W 42 88 78", "W 42 1F", status,
                            sixty ? "W 42 0E 89" : "W 42 0E 81"));
    EXPECT_EQ(t[9], window);
    EXPECT_EQ(t[10].substr(0, 8), "W 42 A5 ");
    EXPECT_EQ(t[12].substr(0, 8), "W 42 A8 ");
    EXPECT_EQ(t[13].substr(0, 8), "W 42 B0 ");
    // The output comes back on only after the second reset, as the final write.
    EXPECT_THAT(std::vector<std::string>(t.end() - 3, t.end()), ElementsAre("W 42 88 58", "W 42 88 78", "W 42 80 10"));
    EXPECT_EQ(card.FrameColumns(), columns);
    EXPECT_EQ(card.FrameRows(), rows);
}

std::vector<ReprogramCase> EveryModeBothRates() {
    std::vector<ReprogramCase> cases;
    for (std::uint8_t status : {0x00, 0x20}) {
        // Modes 0 to 15 are every setting of the low four bits, so with two status bytes there are
        // 32 cases.
        for (int mode = 0; mode < 16; ++mode) cases.push_back({static_cast<BYTE>(mode), status});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Geometries, Reprogramming, ::testing::ValuesIn(EveryModeBothRates()),
                         [](const auto& info) {
                             return std::string(info.param.status ? "Sixty" : "Fifty") + "Mode" +
                                    std::to_string(info.param.mode);
                         });

TEST_F(ControlTest, SelectLineClearsTheLineGivenUpBeforeSettingTheOther) {
    Request(TVT_IOCTL_SELECT_LINE, {1});
    Request(TVT_IOCTL_SELECT_LINE, {2});
    Request(TVT_IOCTL_SET_LINE2, {0});
    Request(TVT_IOCTL_SET_LINE2, {9});
    // Selecting 1 writes 0x18, then 0x1A; selecting 2 drops bit 0x02 first (0x18), then sets 0x01
    // (0x19), so the two bits are never on together. SET_LINE2 makes one write each time: 0 leaves
    // 0x19, and 9, like any nonzero value would as a flag, adds 0x04 to give 0x1D.
    EXPECT_THAT(Writes(card::kRegControl), ElementsAre(0x18, 0x1A, 0x18, 0x19, 0x19, 0x1D));
}

struct RefusedCase {
    const char* name;
    DWORD code;
    std::vector<BYTE> in;
    // Chooses between a one-byte output buffer and a null one of length 0.
    bool with_out;
    int in_length = -1;  // the length passed with `in`; -1: its size
    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
};

class RefusedRequest : public ControlTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRequest, ReturnsFalseWithError87AndTouchesNothing) {
    const RefusedCase& c = GetParam();
    BYTE out = 0x5A;
    Answer answer = Request(c.code, c.in, c.with_out ? &out : nullptr, c.with_out ? 1 : 0, c.in_length);
    EXPECT_FALSE(answer.result);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Checks the bus cycles, not just the decoded transactions, so a lone register access would
    // fail the test too.
    EXPECT_TRUE(card.trace().cycles().empty());
    EXPECT_EQ(out, 0x5A);
}

// Code10 comes with input and output bytes, so the code itself is the reason for refusal. The
// ZeroLength cases pass a valid pointer, which shows that the length is checked and not only the
// pointer.
INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequest,
    ::testing::Values(RefusedCase{"Code10", 10, {1, 2}, true}, RefusedCase{"CodeMax", 0xFFFFFFFF, {}, true},
                      RefusedCase{"TuneOneByte", TVT_IOCTL_TUNE, {8}, true},
                      RefusedCase{"TuneNoOutput", TVT_IOCTL_TUNE, {8, 0}, false},
                      RefusedCase{"InputNoByte", TVT_IOCTL_SELECT_INPUT, {}, false},
                      RefusedCase{"MuteNoOutput", TVT_IOCTL_GET_MUTE, {}, false},
                      RefusedCase{"CaptureNoByte", TVT_IOCTL_ENABLE_CAPTURE, {}, false},
                      // Without their one input byte: no buffer, or a buffer
                      // holding a byte the length does not give.
                      RefusedCase{"SoundNoByte", TVT_IOCTL_SET_SOUND, {}, false},
                      RefusedCase{"SoundZeroLength", TVT_IOCTL_SET_SOUND, {SOUND_VALUE_BG}, false, 0},
                      RefusedCase{"LineNoByte", TVT_IOCTL_SELECT_LINE, {}, false},
                      RefusedCase{"LineZeroLength", TVT_IOCTL_SELECT_LINE, {1}, false, 0},
                      RefusedCase{"Line2NoByte", TVT_IOCTL_SET_LINE2, {}, false},
                      RefusedCase{"Line2ZeroLength", TVT_IOCTL_SET_LINE2, {1}, false, 0},
                      RefusedCase{"FineTuneNoByte", TVT_IOCTL_FINE_TUNE, {}, false},
                      RefusedCase{"FineTuneZeroLength", TVT_IOCTL_FINE_TUNE, {0}, false, 0},
                      RefusedCase{"DisplayModeNoByte", TVT_IOCTL_SET_DISPLAY_MODE, {}, false},
                      RefusedCase{"DisplayModeZeroLength", TVT_IOCTL_SET_DISPLAY_MODE, {DM_HALF_COLUMNS}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, AFreshDriverReportsNoMute) {
    // Neither 0 nor 1, so reading 0 afterwards proves that the driver wrote the answer.
    BYTE mute = 0xEE;
    Answer answer = Request(TVT_IOCTL_GET_MUTE, {}, &mute, 1);
    EXPECT_TRUE(answer.result);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(mute, 0);
}

}  // namespace
