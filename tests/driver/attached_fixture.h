// A handheld with the driver module installed for the tuner card, a small
// test program at "\Windows\ZelvoView" standing in for the viewer, and
// message boxes answered and recorded.
#ifndef TESTS_DRIVER_ATTACHED_FIXTURE_H
#define TESTS_DRIVER_ATTACHED_FIXTURE_H

#include <gtest/gtest.h>
#include <tvt.h>
#include <windows.h>

#include <string>
#include <vector>

#include "card/tuner_card.h"
#include "handheld/handheld.h"

// What the stand-in viewer saw and did.
struct TestViewer {
    HANDLE device = INVALID_HANDLE_VALUE;
    int paints = 0;
    std::vector<BYTE> mute_answers;  // of each GET_MUTE poll
    bool closed = false;
    int runs = 0;
};

extern TestViewer* Viewer;

// The stand-in viewer: a window of class and title "ZelvoTV" that opens
// "TVT1:", initialises the card at its first paint, polls the mute state
// every 1500 ms and quits on WM_CLOSE.
int TestViewerMain(HINSTANCE instance);

class Attached : public ::testing::Test {
protected:
    explicit Attached(handheld::Options options = {}) : hh(options) {}

    void SetUp() override {
        Viewer = &viewer;
        card.trace().SetKinds({false, false, false, false});
        hh.AnswerMessageBoxes(IDOK, 1000);  // a user reads each box for a second
        hh.InstallModule("CarvexDrv.dll", CARVEX_DRIVER_PATH);
        hh.InstallCardDriver("CarvexDrv.dll", "TVT");
        hh.InstallProgram("\\Windows\\ZelvoView", TestViewerMain);
    }
    void TearDown() override { Viewer = nullptr; }

    void Insert(handheld::Micros settle = handheld::Milliseconds(1500)) {
        hh.InsertCard(card);
        hh.RunFor(settle);
    }
    void Remove() {
        hh.RemoveCard();
        hh.RunFor(handheld::Milliseconds(100));
    }
    std::vector<std::u16string> MessageTexts() const {
        std::vector<std::u16string> texts;
        for (const auto& box : hh.MessageBoxes()) texts.push_back(box.text);
        return texts;
    }
    std::size_t Calls(const std::string& function) const {
        std::size_t count = 0;
        for (const auto& call : hh.CallLog()) count += call.function == function;
        return count;
    }

    handheld::Handheld hh;
    card::TunerCard card;
    TestViewer viewer;
};

#endif
