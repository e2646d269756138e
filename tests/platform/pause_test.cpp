// Pausing the handheld: a thread stopped at a pause point, the clock
// standing, and going on exactly as if it had never stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "handheld/handheld.h"

namespace {

using handheld::Handheld;
using handheld::Milliseconds;
using ::testing::ElementsAre;

struct Steps {
    std::vector<std::string> seen;
    void Note(const std::string& what) { seen.push_back(what + "@" + std::to_string(GetTickCount())); }
};

// Two threads of one priority and one of higher priority woken by a sleep's
// end: `pause_in_a` makes the first stop between its two steps.
void StartThreads(Handheld& hh, Steps& steps, bool pause_in_a) {
    hh.StartThread("a", 251, [&hh, &steps, pause_in_a] {
        steps.Note("a1");
        if (pause_in_a) hh.Pause("in a");
        steps.Note("a2");
        Sleep(10);
        steps.Note("a3");
    });
    hh.StartThread("b", 251, [&steps] { steps.Note("b"); });
    hh.StartThread("high", 100, [&steps] {
        Sleep(5);
        steps.Note("high");
    });
}

TEST(Pause, AThreadStoppedAtAPausePointHoldsTheWholeHandheldAndGoesOnAsIfItNeverStopped) {
    Steps plain;
    {
        Handheld hh;
        StartThreads(hh, plain, false);
        hh.RunFor(Milliseconds(50));
    }
    Steps paused;
    Handheld hh;
    StartThreads(hh, paused, true);
    hh.RunFor(Milliseconds(50));
    // Stopped inside "a": neither "b" (ready) nor "high" ran, the clock stood.
    EXPECT_THAT(paused.seen, ElementsAre("a1@0"));
    handheld::PauseState state = hh.Paused();
    EXPECT_TRUE(state.paused);
    EXPECT_EQ(state.reason, "in a");
    EXPECT_EQ(state.time, 0);
    EXPECT_EQ(state.thread, "a");
    EXPECT_EQ(hh.Now(), 0);
    EXPECT_NE(hh.DescribeThreads().find("a pause (in a)"), std::string::npos) << hh.DescribeThreads();
    // Every run returns at once while paused.
    hh.RunFor(Milliseconds(50));
    EXPECT_TRUE(hh.RunUntil([] { return true; }, Milliseconds(50)) == false);
    EXPECT_EQ(hh.Now(), 0);
    EXPECT_EQ(paused.seen.size(), 1u);

    hh.Continue();
    EXPECT_FALSE(hh.Paused().paused);
    hh.RunFor(Milliseconds(50));
    EXPECT_EQ(paused.seen, plain.seen);
    EXPECT_THAT(paused.seen, ElementsAre("a1@0", "a2@0", "b@0", "high@5", "a3@10"));
}

TEST(Pause, APauseFromOutsideStopsTheClockBetweenSteps) {
    Handheld hh;
    Steps steps;
    hh.StartThread("sleeper", 251, [&steps] {
        Sleep(20);
        steps.Note("woke");
    });
    hh.RunFor(Milliseconds(10));
    hh.Pause("by hand");
    EXPECT_EQ(hh.Paused().thread, "");
    EXPECT_EQ(hh.Paused().time, Milliseconds(10));
    hh.RunFor(Milliseconds(100));
    EXPECT_EQ(hh.Now(), Milliseconds(10));
    EXPECT_TRUE(steps.seen.empty());
    // A second pause while one holds changes nothing.
    hh.Pause("again");
    EXPECT_EQ(hh.Paused().reason, "by hand");
    hh.Continue();
    hh.RunFor(Milliseconds(100));
    EXPECT_THAT(steps.seen, ElementsAre("woke@20"));
    EXPECT_EQ(hh.Now(), Milliseconds(110));
}

TEST(Pause, TheWatchSeesAMessageBoxRecordedBeforeItIsShownAndCanStopItsThread) {
    Handheld hh;
    hh.AnswerMessageBoxes(IDOK);
    std::vector<std::u16string> told;
    hh.SetPauseWatch([&](const handheld::PausePoint& point) {
        ASSERT_EQ(point.kind, handheld::PausePoint::Kind::kMessageBox);
        told.push_back(point.caption + u"|" + point.text);
        hh.Pause("message");
    });
    int answer = 0;
    hh.StartThread("asker", 251, [&answer] { answer = MessageBoxW(nullptr, u"Body", u"Title", MB_OK); });
    hh.RunFor(Milliseconds(10));
    ASSERT_TRUE(hh.Paused().paused);
    EXPECT_EQ(hh.Paused().thread, "asker");
    EXPECT_THAT(told, ElementsAre(u"Title|Body"));
    // Looked at while the thread stands inside MessageBoxW.
    ASSERT_EQ(hh.MessageBoxes().size(), 1u);
    EXPECT_EQ(answer, 0);
    hh.SetPauseWatch(nullptr);
    hh.Continue();
    hh.RunFor(Milliseconds(10));
    EXPECT_EQ(answer, IDOK);
    EXPECT_FALSE(hh.Paused().paused);
}

TEST(Pause, AHandheldDestroyedWhileAThreadStandsPausedEndsIt) {
    auto hh = std::make_unique<Handheld>();
    bool unwound = false;
    hh->StartThread("stopped", 251, [&] {
        struct Guard {
            bool& flag;
            ~Guard() { flag = true; }
        } guard{unwound};
        hh->Pause("forever");
    });
    hh->RunFor(Milliseconds(1));
    ASSERT_TRUE(hh->Paused().paused);
    hh.reset();
    EXPECT_TRUE(unwound);
}

}  // namespace
