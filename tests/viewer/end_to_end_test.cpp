// The viewer program module end to end with the real driver module and the
// simulated card: inserting the card starts "\Windows\ZelvoView", which
// initialises the card, tunes what its bookmarks say, shows the card key's
// mute and finds the broadcast's stations.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "card/tuner_card.h"
#include "handheld/handheld.h"

namespace {

using handheld::Milliseconds;

constexpr std::uint16_t kRed = 0xF800;

// The program as the emulator installs it: its module, with its resources
// attached to the instance the handheld gives it.
class EndToEnd : public ::testing::Test {
protected:
    explicit EndToEnd(handheld::Options options = {}) : hh(options) {}

    void SetUp() override {
        card_.trace().SetKinds(card::Trace::Kinds::None());
        hh.AnswerMessageBoxes(IDOK);
        std::filesystem::create_directories(hh.FileRoot() / "Windows");
        hh.InstallModule("CarvexDrv.dll", CARVEX_DRIVER_PATH);
        hh.InstallCardDriver("CarvexDrv.dll", "TVT");
        hh.InstallProgram("\\Windows\\ZelvoView", [this](HINSTANCE instance) {
            if (!hh.AttachResourceFile(instance, ZELVO_RES_FILE)) return 1;
            void* module = dlopen(ZELVOVIEW_PATH, RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) return 1;
            auto entry = reinterpret_cast<PROGRAMENTRY>(dlsym(module, "WinMain"));
            int code = entry != nullptr ? entry(instance, nullptr, nullptr, SW_SHOW) : 1;
            dlclose(module);
            return code;
        });
    }

    void TearDown() override {
        if (hh.CardPresent()) {
            hh.RemoveCard();
            hh.RunFor(Milliseconds(500));
        }
    }

    // Inserts the card and lets the viewer start and initialise it.
    void InsertAndWaitFor(const std::string& status) {
        hh.InsertCard(card_);
        ASSERT_TRUE(hh.RunUntil([&] { return DrawIndex(status) >= 0; }, Milliseconds(120000)))
            << "the status line never showed " << status;
        hh.RunFor(Milliseconds(100));
    }

    int DrawIndex(const std::string& text) {
        std::vector<handheld::CallRecord> log = hh.CallLog();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].function == "DrawTextW" && log[i].arguments.find(", \"" + text + "\", ") != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    void WriteBookmarks(const std::vector<std::vector<std::int32_t>>& records, std::int32_t autoscan) {
        std::vector<std::uint8_t> file(728, 0);
        auto put = [&](std::size_t at, std::int32_t value) {
            for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
        };
        for (std::size_t n = 1; n <= records.size(); ++n) {
            put(n * 36, records[n - 1][0]);
            put(n * 36 + 4, records[n - 1][1]);
            put(n * 36 + 8, records[n - 1][2]);
        }
        put(720, static_cast<std::int32_t>(records.size()));
        put(724, autoscan);
        std::FILE* out = std::fopen((hh.FileRoot() / "Windows" / "chbkm_PAL.tvt").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }

    int RedPixelsOfTheMuteMark() {
        int red = 0;
        for (int y = 8; y < 22; ++y) {
            for (int x = 140; x < 180; ++x) red += hh.PixelAt(x, y) == kRed;
        }
        return red;
    }

    void Tap(int x, int y) {
        hh.Tap(x, y);
        hh.RunUntilIdle();
    }

    handheld::Handheld hh;
    card::TunerCard card_;
};

TEST_F(EndToEnd, StartUpShowsTheWaitingTextThenTheChannelAndRemovalEndsTheViewer) {
    InsertAndWaitFor("TV(B/G) - UHF 431.25MHz (CH: S37)");
    int waiting = DrawIndex("Please wait while initializing");
    ASSERT_GE(waiting, 0);
    EXPECT_LT(waiting, DrawIndex("TV(B/G) - UHF 431.25MHz (CH: S37)"));
    EXPECT_TRUE(hh.MessageBoxes().empty());
    EXPECT_EQ(card_.TunerReception().station != nullptr ? card_.TunerReception().station->name : "", "ZELVO ONE");
    EXPECT_EQ(hh.LiveWindows(), 1u);
    hh.RemoveCard();
    hh.RunFor(Milliseconds(500));
    EXPECT_EQ(hh.LiveWindows(), 0u);
    EXPECT_EQ(hh.LoadedModules(), 0u);
}

TEST_F(EndToEnd, WithAutoscanOffAndTwoBookmarksTheFirstPaintTunesBookmarkOne) {
    // Bookmark 1: UHF 41 (index 25) with sound I; bookmark 2: VHF-HIGH E5.
    WriteBookmarks({{0, 25, 1}, {1, 4, 0}}, 0);
    InsertAndWaitFor("1: I - UHF 631.25MHz (CH: 41)");
    ASSERT_NE(card_.TunerReception().station, nullptr);
    EXPECT_EQ(card_.TunerReception().station->name, "CITY 60");
    // Next steps to bookmark 2; each tuning request waits for the tuner to settle.
    Tap(134, 258);
    hh.RunFor(Milliseconds(1500));
    EXPECT_GE(DrawIndex("2: B/G - VHF-HIGH 175.25MHz (CH: E5)"), 0);
    ASSERT_NE(card_.TunerReception().station, nullptr);
    EXPECT_EQ(card_.TunerReception().station->name, "RIVER TV");
}

TEST_F(EndToEnd, TheMuteMarkFollowsTheCardKeyWithin1500Ms) {
    InsertAndWaitFor("TV(B/G) - UHF 431.25MHz (CH: S37)");
    EXPECT_EQ(RedPixelsOfTheMuteMark(), 0);
    card_.PressKey();
    hh.RunFor(Milliseconds(100));
    card_.ReleaseKey();
    hh.RunFor(Milliseconds(1500));
    EXPECT_GT(RedPixelsOfTheMuteMark(), 10);
    card_.PressKey();
    hh.RunFor(Milliseconds(100));
    card_.ReleaseKey();
    hh.RunFor(Milliseconds(1500));
    EXPECT_EQ(RedPixelsOfTheMuteMark(), 0);
}

TEST_F(EndToEnd, ASearchFindsTheNextStationOfTheBroadcast) {
    InsertAndWaitFor("TV(B/G) - UHF 431.25MHz (CH: S37)");
    Tap(134, 258);  // >: from S37 upward, the next station is on 23
    ASSERT_TRUE(hh.RunUntil([&] { return DrawIndex("TV(B/G) - UHF 487.25MHz (CH: 23)") >= 0; }, Milliseconds(30000)));
    hh.RunFor(Milliseconds(3000));
    ASSERT_NE(card_.TunerReception().station, nullptr);
    EXPECT_EQ(card_.TunerReception().station->name, "NORDLICHT");
    // The search stopped there: nothing further was drawn.
    EXPECT_LT(DrawIndex("TV(B/G) - UHF 495.25MHz (CH: 24)"), 0);
    // Downward it finds S37 again.
    Tap(99, 258);
    ASSERT_TRUE(hh.RunUntil([&] { return card_.TunerReception().station != nullptr &&
                                         card_.TunerReception().station->name == "ZELVO ONE"; },
                            Milliseconds(30000)));
}

// ---- Concurrent execution -----------------------------------------------------------------

// Every handheld thread at once on the host: the viewer's GUI thread, the
// driver's transfer thread and Card Services, for ThreadSanitizer.
class ConcurrentEndToEnd : public EndToEnd {
protected:
    ConcurrentEndToEnd() : EndToEnd(Concurrent()) {}
    static handheld::Options Concurrent() {
        handheld::Options options;
        options.execution = handheld::Execution::kConcurrent;
        return options;
    }
};

// The mute mark is left out here: showing it redraws the whole background,
// picture area included, which the transfer thread writes at the same time
// by design (both reach display memory directly, as on the device).
TEST_F(ConcurrentEndToEnd, TapsMutePollsAndARemovalDuringASearchRunCleanly) {
    InsertAndWaitFor("TV(B/G) - UHF 431.25MHz (CH: S37)");
    Tap(212, 258);  // CH +
    Tap(193, 298);  // sound
    Tap(212, 278);  // F ++
    hh.RunFor(Milliseconds(3100));  // two mute polls
    Tap(134, 258);                  // a search, cut short by the removal
    hh.RunFor(Milliseconds(1200));
    hh.RemoveCard();
    hh.RunFor(Milliseconds(1000));
    EXPECT_GE(DrawIndex("TV(I) - UHF 439.25MHz (CH: S38++)"), 0);
    EXPECT_EQ(hh.LiveWindows(), 0u);
    EXPECT_EQ(hh.LoadedModules(), 0u);
}

}  // namespace
