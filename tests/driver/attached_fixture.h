// A handheld with the driver module installed for the tuner card, the
// emulator's test program (emulator/test_viewer.h) at "\Windows\ZelvoView"
// standing in for the viewer, and message boxes answered and recorded.
#ifndef TESTS_DRIVER_ATTACHED_FIXTURE_H
#define TESTS_DRIVER_ATTACHED_FIXTURE_H

#include <gtest/gtest.h>
#include <tvt.h>
#include <windows.h>

#include <string>
#include <vector>

#include "card/tuner_card.h"
#include "emulator/test_viewer.h"
#include "handheld/handheld.h"

class Attached : public ::testing::Test {
protected:
    explicit Attached(handheld::Options options = {}) : hh(options) {}

    void SetUp() override {
        emulator::SetTestViewerLog(&viewer);
        card.trace().SetKinds(card::Trace::Kinds::None());
        hh.AnswerMessageBoxes(IDOK, 1000);  // a user reads each box for a second
        hh.InstallModule("CarvexDrv.dll", CARVEX_DRIVER_PATH);
        hh.InstallCardDriver("CarvexDrv.dll", "TVT");
        hh.InstallProgram("\\Windows\\ZelvoView", emulator::TestViewerMain);
    }
    void TearDown() override { emulator::SetTestViewerLog(nullptr); }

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
    emulator::TestViewerLog viewer;  // what the stand-in viewer saw and did
};

#endif
