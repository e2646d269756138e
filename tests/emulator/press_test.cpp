// Named places: the emulator's map of the viewer's panel buttons is the
// viewer's own layout, and `press LABEL` and `tap logical X Y` reach the same
// button on the 240 x 320 and on the 480 x 640 screen.
#include <gtest/gtest.h>

#include <set>

#include "emulator/buttons.h"
#include "tests/emulator/scenario_fixture.h"
#include "viewer/panel.h"
#include "viewer/tuning.h"

namespace {

TEST(ButtonMap, IsTheViewersButtonTableRowByRow) {
    auto buttons = emulator::PanelButtons();
    ASSERT_EQ(buttons.size(), static_cast<std::size_t>(BUTTON_COUNT));
    std::set<std::string> labels;
    for (int i = 0; i < BUTTON_COUNT; ++i) {
        const emulator::PanelButton& button = buttons[static_cast<std::size_t>(i)];
        const ButtonRow& row = buttonTable[i];
        EXPECT_EQ(button.left, row.left) << button.label;
        EXPECT_EQ(button.top, row.top) << button.label;
        EXPECT_EQ(button.right, row.right) << button.label;
        EXPECT_EQ(button.bottom, row.bottom) << button.label;
        EXPECT_EQ(emulator::FindPanelButton(button.label), &button);
        labels.insert(button.label);
    }
    EXPECT_EQ(labels.size(), buttons.size()) << "a label is used twice";
    EXPECT_EQ(emulator::FindPanelButton("CH+"), nullptr);
}

// What `viewer searching` looks for: the viewer's own search timers.
TEST(ButtonMap, TheSearchTimersAreTheViewers) {
    EXPECT_EQ(emulator::kSearchUpTimer, static_cast<std::uintptr_t>(TIMER_SCAN_UP));
    EXPECT_EQ(emulator::kSearchDownTimer, static_cast<std::uintptr_t>(TIMER_SCAN_DOWN));
}

struct Press {
    const char* label;
    const char* command;  // the line that presses it
    const char* check;    // what is true a second later
};

struct PressOnProfile {
    Press press;
    const char* profile_name;
    handheld::DisplayProfile profile;
};

void PrintTo(const PressOnProfile& press, std::ostream* out) { *out << press.press.label << " " << press.profile_name; }

class PressButton : public Scenario, public ::testing::WithParamInterface<PressOnProfile> {};

TEST_P(PressButton, ActsOnEveryProfile) {
    const PressOnProfile& param = GetParam();
    emulator::SessionOptions options;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    options.profile = param.profile;
    Start(options);
    ASSERT_EQ(Play("insert\nwait 3000\nexpect tuned 431250\nexpect sound B/G\nexpect dialog none\n"), 0) << errors.str();
    EXPECT_EQ(Play(std::string(param.press.command) + "\nwait 1000\nexpect " + param.press.check + "\n"), 0)
        << errors.str();
}

const Press kPresses[] = {
    {"ChannelUp", "press CH +", "tuned 439250"},
    {"ChannelDown", "press CH -", "tuned 855250"},
    {"FineUp", "press F ++", "tuned 431300"},
    {"FineDown", "press F --", "tuned 431200"},
    {"Sound", "press PAL Sound", "sound I"},
    {"Band", "press VHF/UHF", "tuned 147250"},
    // A search starts: a second is two of its steps.
    {"Next", "press >", "tuned 447250"},
    {"Previous", "press <", "tuned 847250"},
    {"Bookmark", "press Bookmark", "dialog 127"},
    {"Input", "press TV/AV-IN", "audible no"},
    {"LogicalTapOnChannelUp", "tap logical 212 257", "tuned 439250"},
    {"LogicalTapOnTheEdgeOfSound", "tap logical 230 305", "sound I"},
};

std::vector<PressOnProfile> AllPresses() {
    std::vector<PressOnProfile> all;
    for (const Press& press : kPresses) {
        all.push_back({press, "qvga", handheld::DisplayProfile::kQvga});
        all.push_back({press, "vga", handheld::DisplayProfile::kVga});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Labels, PressButton, ::testing::ValuesIn(AllPresses()),
                         [](const ::testing::TestParamInfo<PressOnProfile>& info) {
                             return std::string(info.param.press.label) + "_" + info.param.profile_name;
                         });

// The display-mode buttons change what the card captures.
TEST_F(Scenario, LandscapeAndQualityPressesReachTheDriverOnVga) {
    emulator::SessionOptions options;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    options.profile = handheld::DisplayProfile::kVga;
    Start(options);
    ASSERT_EQ(Play("insert\nwait 3000\npress Landscape\nwait 1000\n"), 0) << errors.str();
    EXPECT_EQ(session->card().FrameColumns(), 320);
    EXPECT_EQ(session->card().FrameRows(), 240);
    ASSERT_EQ(Play("tap logical 120 160\nwait 1000\npress Quality\nwait 1000\n"), 0) << errors.str();
    EXPECT_EQ(session->card().FrameColumns(), 240);
    EXPECT_EQ(session->card().FrameRows(), 90);
}

}  // namespace
