// The desktop window's own behaviour: keys that press the viewer's panel
// buttons, the application buttons the viewer swallows, message boxes that
// wait on the screen for a tap, the card-out notice, and the window scaled
// to its size. In-process tests drive the same key table headless; the
// window itself runs under Xvfb when it is installed.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/keys.h"
#include "emulator/png.h"
#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

Picture Load(const fs::path& path) {
    Picture picture;
    EXPECT_TRUE(emulator::ReadPng(path, &picture.width, &picture.height, &picture.rgb)) << path;
    return picture;
}

// The emulator's window on a virtual X server of 1024 x 768.
Outcome InWindow(const fs::path& folder, std::vector<std::string> arguments) {
    std::vector<std::string> command = InXvfb(
        folder, {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                 "SDL_AUDIODRIVER=dummy", ZELVO_EMULATOR_PATH, "--virtual", "--state", (folder / "state").string()});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Spawn(command, folder);
}

emulator::SessionOptions RealViewer() {
    emulator::SessionOptions options;
    options.viewer_library = ZELVO_VIEW_PATH;
    options.viewer_resources = ZELVO_VIEW_RES_PATH;
    return options;
}

const emulator::KeyBinding& PanelKey(int button) {
    for (const emulator::KeyBinding& binding : emulator::KeyBindings()) {
        if (binding.action == emulator::KeyAction::kPanelButton && binding.index == button) return binding;
    }
    throw std::logic_error("no key for panel button " + std::to_string(button));
}

// The pen held on a button as long as `keyboard` holds a key.
std::string PressByPen(int button) {
    emulator::Point centre = emulator::PanelButtonCentre(button);
    std::string at = std::to_string(centre.x) + " " + std::to_string(centre.y);
    return "pen down " + at + "\nwait 100\npen up " + at + "\n";
}

// The driver's refusal of the qvga-indirect display, as a script expects it.
constexpr const char kExpectRefusal[] =
    "expect message \"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not available!\"\n";

// ---- Headless: each panel key is its button ------------------------------------

struct PanelKeyCase {
    const char* label;
    int button;
};

class PanelKeyTest : public Scenario, public ::testing::WithParamInterface<PanelKeyCase> {
protected:
    // Plays `before`, then `press`; the screen and what the card is tuned to.
    std::pair<std::vector<std::uint16_t>, std::int64_t> Outcome(const std::string& press) {
        Start(RealViewer());
        EXPECT_EQ(Play(std::string("insert\nwait 3000\n") + press + "wait 700\n"), 0)
            << errors.str();
        handheld::DisplayMemory display = session->handheld().Display();
        std::vector<std::uint16_t> screen;
        for (int y = 0; y < display.height; ++y) {
            const auto* row = reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(display.pixels) +
                                                                     static_cast<std::ptrdiff_t>(y) * display.stride);
            screen.insert(screen.end(), row, row + display.width);
        }
        std::int64_t tuned = session->card().TunedKilohertz();
        session.reset();
        return {screen, tuned};
    }
};

TEST_P(PanelKeyTest, DoesWhatATapOnItsButtonDoes) {
    const emulator::KeyBinding& key = PanelKey(GetParam().button);
    auto [untouched_screen, untouched_tuned] = Outcome("wait 100\n");
    auto [tapped_screen, tapped_tuned] = Outcome(PressByPen(GetParam().button));
    auto [keyed_screen, keyed_tuned] = Outcome("keyboard " + key.names.front() + "\n");
    EXPECT_EQ(keyed_tuned, tapped_tuned);
    EXPECT_TRUE(keyed_screen == tapped_screen) << "the key's screen differs from the tap's";
    // The button did something: the tap's outcome is not that of no press.
    EXPECT_TRUE(tapped_screen != untouched_screen || tapped_tuned != untouched_tuned);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, PanelKeyTest,
    ::testing::Values(PanelKeyCase{"Sound", 0}, PanelKeyCase{"Band", 1}, PanelKeyCase{"ChannelUp", 2},
                      PanelKeyCase{"ChannelDown", 3}, PanelKeyCase{"FineUp", 4},
                      PanelKeyCase{"FineDown", 5}, PanelKeyCase{"NextStation", 6},
                      PanelKeyCase{"PreviousStation", 7}, PanelKeyCase{"Bookmarks", 8},
                      PanelKeyCase{"Input", 9}, PanelKeyCase{"Landscape", 10},
                      PanelKeyCase{"Quality", 11}),
    [](const ::testing::TestParamInfo<PanelKeyCase>& info) { return std::string(info.param.label); });

// ---- Headless: with a dialog or message box in front ----------------------------

// The bookmark dialog, opened by its button; the name dialog for a bookmark
// of the channel tuned, opened from it (its box holds the channel's name,
// selected, to be replaced by what is typed).
constexpr const char kBookmarkDialog[] = "insert\nwait 3000\npress Bookmark\nwait 500\n";
constexpr const char kNameDialog[] = "control 8 click\nwait 200\ncontrol 6 click\nwait 500\nexpect dialog 128\n";

// No panel key reaches the viewer behind a dialog: the arrow and page keys
// are the handheld's own for the dialog's focused control (the list here,
// empty, so they move nothing), a letter key is refused (it types, in the
// window), and so is `press`: its button is not on the screen.
TEST_F(Scenario, WithADialogInFrontNoPanelKeyReachesTheViewer) {
    Start(RealViewer());
    ASSERT_EQ(Play(kBookmarkDialog), 0) << errors.str();
    const std::int64_t tuned = session->card().TunedKilohertz();
    ASSERT_EQ(Play("keyboard Up\nkeyboard PageUp\nkeyboard Left\nkeyboard Right\nwait 2000\nexpect dialog 127\n"), 0)
        << errors.str();
    EXPECT_EQ(session->card().TunedKilohertz(), tuned);
    EXPECT_EQ(Play("keyboard S\n"), 1);
    EXPECT_EQ(errors.str(), "s:1: the viewer's panel is not in front (a dialog is): a letter key types there in the "
                            "window; a script types with `type`\n");
    EXPECT_EQ(Play("press CH +\n"), 1);
    EXPECT_EQ(errors.str(), "s:1: the viewer's panel is not in front (a dialog is)\n");
    EXPECT_EQ(Play("wait 500\nexpect dialog 127\n"), 0) << errors.str();
    EXPECT_EQ(session->card().TunedKilohertz(), tuned);
}

// In the bookmark list a tap gives the list the keyboard, and Up then moves
// the selection from the second bookmark to the first, which Goto tunes.
TEST_F(Scenario, InTheBookmarkListTheArrowKeysMoveTheSelection) {
    Start(RealViewer());
    ASSERT_EQ(Play(std::string(kBookmarkDialog) +
                   "control 8 click\nwait 200\ncontrol 9 click\nwait 500\n"
                   "press CH +\nwait-until viewer settled 3000\nwait 2000\nexpect tuned 439250\n"
                   "press Bookmark\nwait 500\ncontrol 8 click\nwait 200\n"
                   "expect list 1000 1 \"2  --- B/G --- 439.25MHz --- S38\"\n"
                   "tap 60 43\n"),  // the second line, selected, and the list focused
              0)
        << errors.str();
    ASSERT_EQ(Play("keyboard Up\ncontrol 3 click\nwait 500\nwait-until viewer settled 3000\nwait 1000\n"
                   "expect tuned 431250\n"),
              0)
        << errors.str();
}

// The same behind the driver's message box, which stays in front of the
// viewer's window that opened after it: the viewer is the foreground window,
// yet no key or `press` reaches its panel while the box is shown.
TEST_F(Scenario, WithTheDriversBoxInFrontNoPanelKeyReachesTheViewer) {
    emulator::SessionOptions options = RealViewer();
    options.profile = handheld::DisplayProfile::kQvgaIndirect;
    Start(options);
    ASSERT_EQ(Play("insert\nwait 100\nexpect window \"ZelvoTV\"\n" + std::string(kExpectRefusal)), 0) << errors.str();
    const std::int64_t tuned = session->card().TunedKilohertz();
    ASSERT_EQ(Play("keyboard Up\nkeyboard PageUp\nwait 200\n"), 0) << errors.str();
    EXPECT_EQ(session->card().TunedKilohertz(), tuned);
    const std::string behind = "s:1: the viewer's panel is not in front (the message box \"Carvex driver\" is)";
    EXPECT_EQ(Play("keyboard S\n"), 1);
    EXPECT_EQ(errors.str(), behind + ": a letter key types there in the window; a script types with `type`\n");
    EXPECT_EQ(Play("press CH +\n"), 1);
    EXPECT_EQ(errors.str(), behind + "\n");
    EXPECT_EQ(session->card().TunedKilohertz(), tuned);
    ASSERT_EQ(session->handheld().MessageBoxes().size(), 1u);
    EXPECT_EQ(session->handheld().MessageBoxes()[0].answer, 0);  // the keys did not answer it either
}

// The handheld's keys in the bookmark name box, by `keyboard`, as on the
// handheld: each edits at the caret, and the proposed name ("S37", all
// selected) goes whole with the first Backspace or Delete.
struct NameBoxCase {
    const char* name;
    const char* keys;  // script lines
    const char* text;  // the name box's text afterwards
};

void PrintTo(const NameBoxCase& c, std::ostream* out) { *out << c.name; }

class NameBoxKeys : public Scenario, public ::testing::WithParamInterface<NameBoxCase> {};

TEST_P(NameBoxKeys, EditTheNameAtTheCaret) {
    Start(RealViewer());
    ASSERT_EQ(Play(std::string(kBookmarkDialog) + kNameDialog + "expect control 1002 \"S37\"\n"), 0) << errors.str();
    ASSERT_EQ(Play(std::string(GetParam().keys) + "expect control 1002 \"" + GetParam().text + "\"\nexpect dialog 128\n"),
              0)
        << errors.str();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, NameBoxKeys,
    ::testing::Values(
        NameBoxCase{"BackspaceEmptiesTheProposedName", "keyboard Backspace\n", ""},
        NameBoxCase{"DeleteEmptiesTheProposedName", "keyboard Delete\n", ""},
        NameBoxCase{"ATypoMendedWithBackspace",
                    "type Nordlixy\nkeyboard Backspace\nkeyboard Backspace\ntype cht\n", "Nordlicht"},
        NameBoxCase{"ArrowsHomeEndAndDelete",
                    "type Nrodlicht\nkeyboard Home\nkeyboard Right\nkeyboard Delete\nkeyboard Right\ntype r\n"
                    "keyboard End\ntype !\n",
                    "Nordlicht!"},
        NameBoxCase{"LeftFromTheEnd", "keyboard End\nkeyboard Left\ntype x\n", "S3x7"}),
    [](const ::testing::TestParamInfo<NameBoxCase>& info) { return std::string(info.param.name); });

// A bookmark renamed to nothing is unnamed again: its file is byte for byte
// that of a bookmark never named, while keeping the proposed name names it.
TEST(NameBox, RenamingABookmarkToNothingLeavesItUnnamed) {
    auto bookmarks = [](const std::string& rename) {
        fs::path folder = FreshFolder("run");
        emulator::SessionOptions options = RealViewer();
        options.state = folder / "state";
        options.driver_library = CARVEX_DRIVER_PATH;
        emulator::Session session(options);
        handheld::Handheld& hh = session.handheld();
        std::ostringstream out, errors;
        EXPECT_EQ(emulator::PlayScript(session, "s",
                                       std::string(kBookmarkDialog) + "control 8 click\nwait 200\n" + rename +
                                           "control 9 click\nwait 500\n",
                                       [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors),
                  0)
            << errors.str();
        return ReadBytes(hh.FileRoot() / "Windows" / "chbkm_PAL.tvt");
    };
    const std::string never_named = bookmarks("");
    const std::string emptied = bookmarks("control 6 click\nwait 500\nkeyboard Backspace\nkeyboard Return\nwait 500\n"
                                          "expect dialog 127\n");
    const std::string kept = bookmarks("control 6 click\nwait 500\nkeyboard Return\nwait 500\nexpect dialog 127\n");
    ASSERT_FALSE(never_named.empty());
    EXPECT_EQ(emptied, never_named);
    EXPECT_NE(kept, never_named);  // "S37" is a name of its own
}

// Escape is Cancel for what is in front: the name dialog closes without a
// change, the bookmark dialog (whose program does nothing on Cancel) stays,
// and a message box is answered by it before its reading time is up.
TEST_F(Scenario, EscapeIsCancelForTheDialogOrBoxInFront) {
    Start(RealViewer());
    ASSERT_EQ(Play(std::string(kBookmarkDialog) + kNameDialog + "type Nordlicht\nkeyboard Escape\nwait 300\n"
                   "expect dialog 127\nexpect list 1000 0 \"1  --- B/G --- 431.25MHz --- S37\"\n"
                   "keyboard Escape\nwait 300\nexpect dialog 127\n"),
              0)
        << errors.str();
    emulator::SessionOptions options = RealViewer();
    options.profile = handheld::DisplayProfile::kQvgaIndirect;
    options.state = FreshFolder("boxed");
    Start(options);
    ASSERT_EQ(Play("insert\nwait 300\nkeyboard Escape\nwait 100\n" + std::string(kExpectRefusal)), 0) << errors.str();
    EXPECT_EQ(out.str(), "message box Carvex driver: This is a WM2003SE machine but direct video buffer is not "
                         "available!\nmessage box Carvex driver answered OK\n");
    ASSERT_EQ(session->handheld().MessageBoxes().size(), 1u);
    EXPECT_FALSE(session->handheld().MessageBoxes()[0].automatic);
}

TEST_F(Scenario, AKeyTheWindowAloneHasIsRefusedHeadless) {
    Start();
    EXPECT_EQ(Play("keyboard F11\n"), 1);
    EXPECT_EQ(errors.str(), "s:1: this key works in the window only\n");
    // With nothing in front Escape quits, which only the window can.
    EXPECT_EQ(Play("keyboard Escape\n"), 1);
    EXPECT_EQ(errors.str(), "s:1: this key works in the window only\n");
}

// The application buttons reach the viewer as its hot keys, which it leaves
// to the default procedure: its status line and panel stay as they were and
// the card stays tuned where it was.
TEST_F(Scenario, TheViewerSwallowsTheApplicationButtons) {
    emulator::SessionOptions options = RealViewer();
    Start(options);
    ASSERT_EQ(Play("insert\nwait 3000\n"), 0) << errors.str();
    // Below the picture: the status line from y 220 and the panel.
    auto viewer_part = [this] {
        std::vector<std::uint8_t> rgb = emulator::ScreenRgb(session->handheld().Display());
        return std::vector<std::uint8_t>(rgb.begin() + 220 * 240 * 3, rgb.end());
    };
    std::vector<std::uint8_t> before = viewer_part();
    const std::int64_t tuned = session->card().TunedKilohertz();
    session->handheld().SetCallRecording(true);
    session->handheld().ClearCallLog();
    ASSERT_EQ(Play("keyboard F5\nkeyboard F6\nkeyboard F7\nkeyboard F8\nwait 500\n"), 0) << errors.str();
    EXPECT_TRUE(viewer_part() == before);
    EXPECT_EQ(session->card().TunedKilohertz(), tuned);
    int hot_keys = 0;
    for (const handheld::CallRecord& call : session->handheld().CallLog()) {
        hot_keys += call.function == "DefWindowProcW" && call.arguments.find("0x312") != std::string::npos;
    }
    EXPECT_EQ(hot_keys, 4);  // WM_HOTKEY, once per button, to the default procedure
}

// ---- Message boxes waiting for a tap ---------------------------------------------

// Where the OK button of the box captioned `caption` is, in screen pixels.
bool OkButton(handheld::Handheld& hh, const char16_t* caption, RECT* ok) {
    bool found = false;
    hh.Run([&] {
        HWND box = FindWindowW(u"Dialog", caption);
        HWND button = box != nullptr ? GetDlgItem(box, IDOK) : nullptr;
        found = button != nullptr && GetWindowRect(button, ok);
    });
    return found;
}

TEST_F(Scenario, AShownBoxHoldsTheDriverUntilATapOnOkAnswersIt) {
    emulator::SessionOptions options = RealViewer();
    options.profile = handheld::DisplayProfile::kQvgaIndirect;  // the driver refuses it with a box
    options.message_box_answer = 0;
    Start(options);
    ASSERT_EQ(Play("insert\nwait 3000\n" + std::string(kExpectRefusal)), 0) << errors.str();
    EXPECT_EQ(out.str(), "message box Carvex driver: This is a WM2003SE machine but direct video buffer is not "
                         "available!\n");
    ASSERT_EQ(session->handheld().MessageBoxes().size(), 1u);
    EXPECT_EQ(session->handheld().MessageBoxes()[0].answer, 0);  // still waiting after three seconds
    RECT ok{};
    ASSERT_TRUE(OkButton(session->handheld(), u"Carvex driver", &ok));
    // In front of the viewer's window, which opened after it.
    EXPECT_EQ(session->handheld().PixelAt(ok.left, ok.top), 0x0000);
    EXPECT_EQ(session->handheld().PixelAt(ok.left + 3, ok.top + 3), 0xFFFF);
    ASSERT_EQ(Play("tap " + std::to_string((ok.left + ok.right) / 2) + " " + std::to_string((ok.top + ok.bottom) / 2) +
                   "\nwait 500\n"),
              0)
        << errors.str();
    EXPECT_EQ(out.str(), "message box Carvex driver answered OK\n");
    EXPECT_EQ(session->handheld().MessageBoxes()[0].answer, IDOK);
    EXPECT_FALSE(OkButton(session->handheld(), u"Carvex driver", &ok));
}

// Headless the box is on the screen for its reading time as in the window,
// in screenshots too, and a tap on its OK answers it then; the answer the
// handheld would give comes only when nothing answered first.
struct HeadlessBoxCase {
    const char* name;
    const char* answer;  // script lines while the box is shown; "TAP OK" is a tap on its button
    const char* said;    // what the run prints of the answer
    bool automatic;
};

void PrintTo(const HeadlessBoxCase& c, std::ostream* out) { *out << c.name; }

class HeadlessBox : public Scenario, public ::testing::WithParamInterface<HeadlessBoxCase> {};

TEST_P(HeadlessBox, IsShownUntilAnsweredAndSaysByWhom) {
    const HeadlessBoxCase& c = GetParam();
    emulator::SessionOptions options = RealViewer();
    options.profile = handheld::DisplayProfile::kQvgaIndirect;  // answered OK after 1000 ms
    Start(options);
    const fs::path shot = FreshFolder("shots") / "box.png";
    ASSERT_EQ(Play("insert\nwait 300\nscreenshot " + shot.string() + "\n" + kExpectRefusal), 0) << errors.str();
    EXPECT_EQ(out.str(), "message box Carvex driver: This is a WM2003SE machine but direct video buffer is not "
                         "available!\n");
    RECT ok{};
    ASSERT_TRUE(OkButton(session->handheld(), u"Carvex driver", &ok));
    // The OK button's black frame and white face, in display memory and in
    // the screenshot.
    EXPECT_EQ(session->handheld().PixelAt(ok.left, ok.top), 0x0000);
    EXPECT_EQ(session->handheld().PixelAt(ok.left + 3, ok.top + 3), 0xFFFF);
    Picture picture = Load(shot);
    ASSERT_EQ(picture.width, 240);
    EXPECT_EQ(picture.At(ok.left, ok.top)[0], 0);
    EXPECT_EQ(picture.At(ok.left + 3, ok.top + 3)[0], 255);
    std::string answer = c.answer;
    if (std::size_t at = answer.find("TAP OK"); at != std::string::npos) {
        answer.replace(at, 6, "tap " + std::to_string((ok.left + ok.right) / 2) + " " +
                                  std::to_string((ok.top + ok.bottom) / 2));
    }
    ASSERT_EQ(Play(answer + "wait 2000\n"), 0) << errors.str();
    EXPECT_EQ(out.str(), std::string("message box Carvex driver ") + c.said + "\n");
    ASSERT_EQ(session->handheld().MessageBoxes().size(), 1u);
    EXPECT_EQ(session->handheld().MessageBoxes()[0].answer, IDOK);
    EXPECT_EQ(session->handheld().MessageBoxes()[0].automatic, c.automatic);
    EXPECT_FALSE(OkButton(session->handheld(), u"Carvex driver", &ok));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HeadlessBox,
    ::testing::Values(HeadlessBoxCase{"ATapOnOk", "TAP OK\n", "answered OK", false},
                      HeadlessBoxCase{"Return", "keyboard Return\n", "answered OK", false},
                      HeadlessBoxCase{"Nothing", "", "answered OK automatically after 1000 ms", true}),
    [](const ::testing::TestParamInfo<HeadlessBoxCase>& info) { return std::string(info.param.name); });

// A box shown and answered by the handheld within one command says both on
// one line, as before the box was drawn.
TEST_F(Scenario, ABoxShownAndAnsweredWithinACommandIsOneLine) {
    emulator::SessionOptions options = RealViewer();
    options.profile = handheld::DisplayProfile::kQvgaIndirect;
    Start(options);
    ASSERT_EQ(Play("insert\nwait 3000\n" + std::string(kExpectRefusal)), 0) << errors.str();
    EXPECT_EQ(out.str(), "message box Carvex driver: This is a WM2003SE machine but direct video buffer is not "
                         "available! (answered OK automatically after 1000 ms)\n");
}

// ---- The window under Xvfb ------------------------------------------------------

// Every panel button's key in the window, one after another, against the
// same presses made by the pen headless: the screens agree step by step.
TEST(Window, EachPanelKeyInTheWindowDoesWhatItsButtonDoes) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    // A search started by < or > is stopped by the next tap, on the picture.
    const int order[] = {2, 3, 4, 5, 6, 7, 0, 1, 9, 9, 11, 10, 10, 8};
    std::string keys = "insert\nwait 3000\n", pens = keys;
    int step = 0;
    for (int button : order) {
        std::string shot = "wait 400\nscreenshot " + (folder / ("key" + std::to_string(step) + ".png")).string() + "\n";
        std::string pen_shot = "wait 400\nscreenshot " + (folder / ("pen" + std::to_string(step) + ".png")).string() + "\n";
        std::string stop = button == 6 || button == 7 ? "tap 120 100\nwait 200\n" : "";
        keys += "keyboard " + PanelKey(button).names.front() + "\n" + shot + stop;
        pens += PressByPen(button) + pen_shot + stop;
        ++step;
    }
    std::ofstream(folder / "keys.txt") << keys;
    Outcome outcome = InWindow(folder, {"--script", (folder / "keys.txt").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    {
        emulator::SessionOptions options = RealViewer();
        options.state = folder / "headless-state";
        options.driver_library = CARVEX_DRIVER_PATH;
        emulator::Session session(options);
        handheld::Handheld& hh = session.handheld();
        std::ostringstream out, errors;
        ASSERT_EQ(emulator::PlayScript(session, "pens", pens, [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors),
                  0)
            << errors.str();
    }
    for (int n = 0; n < step; ++n) {
        SCOPED_TRACE("step " + std::to_string(n) + ", button " + std::to_string(order[n]));
        Picture keyed = Load(folder / ("key" + std::to_string(n) + ".png"));
        Picture pen = Load(folder / ("pen" + std::to_string(n) + ".png"));
        EXPECT_TRUE(keyed.rgb == pen.rgb);
    }
    // And the steps show the buttons working: the status line changed after
    // channel up, the bookmark dialog covers the screen at the end.
    Picture start = Load(folder / "key0.png"), down = Load(folder / "key1.png"), last = Load(folder / "key13.png");
    std::size_t status_changed = 0;
    for (int x = 5; x < 235; ++x) status_changed += std::memcmp(start.At(x, 225), down.At(x, 225), 3) != 0;
    EXPECT_GT(status_changed, 10u);
    std::size_t white = 0;
    for (int y = 40; y < 300; y += 4) white += last.At(120, y)[0] == 255 && last.At(120, y)[1] == 255;
    EXPECT_GT(white, 40u);
}

TEST(Window, AMessageBoxIsDrawnInTheWindowAndATapAnswersIt) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    // Where the box's OK button is: the box is laid out the same in-process.
    RECT ok{};
    {
        emulator::SessionOptions options = RealViewer();
        options.profile = handheld::DisplayProfile::kQvgaIndirect;
        options.message_box_answer = 0;
        options.state = folder / "probe-state";
        options.driver_library = CARVEX_DRIVER_PATH;
        emulator::Session session(options);
        handheld::Handheld& hh = session.handheld();
        std::ostringstream out, errors;
        ASSERT_EQ(emulator::PlayScript(session, "p", "insert\nwait 3000\n" + std::string(kExpectRefusal),
                                       [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors),
                  0)
            << errors.str();
        ASSERT_TRUE(OkButton(hh, u"Carvex driver", &ok));
    }
    std::string tap = "tap " + std::to_string((ok.left + ok.right) / 2) + " " + std::to_string((ok.top + ok.bottom) / 2);
    std::ofstream(folder / "box.txt") << "insert\nwait 3000\n" << kExpectRefusal << "screenshot "
                                      << (folder / "box.png").string() << "\n"
                                      << tap << "\nwait 500\nscreenshot " << (folder / "answered.png").string()
                                      << "\n";
    Outcome outcome = InWindow(folder, {"--profile", "qvga-indirect", "--script", (folder / "box.txt").string(),
                                        "--window-shot", (folder / "window.png").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_NE(outcome.out.find("message box Carvex driver: This is a WM2003SE machine"), std::string::npos);
    EXPECT_EQ(outcome.out.find("automatically"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("message box Carvex driver answered OK\n"), std::string::npos) << outcome.out;
    Picture box = Load(folder / "box.png"), answered = Load(folder / "answered.png");
    // The OK button's black frame and white face while the box waits; gone after the tap.
    EXPECT_EQ(box.At(ok.left + 3, ok.top)[0], 0);
    EXPECT_EQ(box.At(ok.left + 3, ok.top + 3)[0], 255);
    EXPECT_TRUE(std::memcmp(box.At(ok.left + 3, ok.top), answered.At(ok.left + 3, ok.top), 3) != 0 ||
                std::memcmp(box.At(ok.left + 3, ok.top + 3), answered.At(ok.left + 3, ok.top + 3), 3) != 0);
    // The window showed the box too: the window's screen is twice the handheld's.
    Picture window = Load(folder / "window.png");
    ASSERT_GE(window.width, 480);
}

// A person's keys, as X key events, with a control socket asking what the
// handheld shows between them (keys_window.sh); the steps' answers, one a line.
struct KeysRun {
    Outcome outcome;
    std::vector<std::string> answers;
    std::string window_out, window_errors;
};

KeysRun KeysInWindow(const fs::path& folder, const std::string& steps, std::vector<std::string> options = {}) {
    std::ofstream(folder / "steps.txt") << steps;
    std::vector<std::string> command =
        InXvfb(folder, {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                        "SDL_AUDIODRIVER=dummy", "sh", KEYS_WINDOW_SCRIPT, ZELVO_EMULATOR_PATH, folder.string(),
                        (folder / "steps.txt").string()});
    command.insert(command.end(), options.begin(), options.end());
    KeysRun run;
    run.outcome = Spawn(command, folder);
    std::istringstream answers(ReadBytes(folder / "answers.txt"));
    for (std::string line; std::getline(answers, line);) run.answers.push_back(line);
    run.window_out = ReadBytes(folder / "window-out.txt");
    run.window_errors = ReadBytes(folder / "window-err.txt");
    return run;
}

// In the bookmark name box a person's Backspace, Delete, Left, Right, Home
// and End edit the name as on the handheld, and letters that are panel keys
// (the "i" and "l" of the name) type. Escape cancels the name dialog, does
// nothing to the bookmark dialog (its program ignores Cancel) and quits the
// window only once nothing is in front.
TEST(Window, TheNameBoxTakesTheEditingKeysAndEscapeQuitsOnlyWithNothingInFront) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    const std::string steps =
        "send wait-until window \"ZelvoTV\" 5000\n"
        "send wait 2500\n"
        "key b\n"
        "send wait-until dialog 127 3000\n"
        "send control 8 click\n"
        "send wait 200\n"
        "send control 6 click\n"
        "send wait-until dialog 128 3000\n"
        "send expect control 1002 \"S37\"\n"
        "key BackSpace\n"
        "send wait-until control 1002 \"\" 3000\n"
        "type Nrodlicht\n"
        "send wait-until control 1002 \"Nrodlicht\" 3000\n"
        "key Home Right Delete Right\n"
        "type r\n"
        "key End\n"
        "type !\n"
        "send wait-until control 1002 \"Nordlicht!\" 3000\n"
        "key Escape\n"
        "send wait-until dialog 127 3000\n"
        "send expect list 1000 0 \"1  --- B/G --- 431.25MHz --- S37\"\n"
        "key Escape\n"
        "send wait 500\n"
        "send expect dialog 127\n"
        "send control 9 click\n"
        "send wait-until dialog none 3000\n"
        "send wait 300\n"
        "key Escape\n";
    KeysRun run = KeysInWindow(folder, steps);
    // Closed by the last Escape: no `quit` was sent.
    EXPECT_EQ(run.outcome.status, 0) << run.outcome.errors << run.window_errors;
    EXPECT_EQ(run.answers, std::vector<std::string>(18, "ok")) << ReadBytes(folder / "answers.txt");
}

// Behind the driver's message box, in front of the viewer's window that
// opened after it, the panel keys press nothing: Up, S, Page Up, Down and
// Left leave the tuning and the sound as they were. Escape answers the box
// (Cancel, which a box with only OK takes as OK) and leaves the window open.
TEST(Window, NoPanelKeyActsBehindTheDriversBoxAndEscapeAnswersIt) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    const std::string steps =
        "send wait-until window \"ZelvoTV\" 5000\n"
        "send wait 500\n"
        "send query tuned\n"
        "send query sound\n"
        "key Up s Prior Down Left\n"
        "send wait 1500\n"
        "send query tuned\n"
        "send query sound\n"
        "send expect message \"Carvex driver\" \"This is a WM2003SE machine but direct video buffer is not available!\"\n"
        "key Escape\n"
        "send wait 500\n"
        "send query card\n"
        "key ctrl+q\n";
    KeysRun run = KeysInWindow(folder, steps, {"--profile", "qvga-indirect"});
    EXPECT_EQ(run.outcome.status, 0) << run.outcome.errors << run.window_errors;
    ASSERT_EQ(run.answers.size(), 10u) << ReadBytes(folder / "answers.txt");
    EXPECT_EQ(run.answers[5], run.answers[2]);  // tuned
    EXPECT_EQ(run.answers[6], run.answers[3]);  // sound
    EXPECT_EQ(run.answers[9], "in");            // still open after Escape
    EXPECT_NE(run.window_out.find("message box Carvex driver answered OK\n"), std::string::npos) << run.window_out;
}

// A window of another size shows the screen at the largest whole scale that
// fits beside the panel, centred; full screen does the same at the screen's
// size. A tap through the window's mouse lands on the button under it at
// either size: channel up, as the same tap headless.
TEST(Window, TheScreenIsScaledByWholeMultiplesToTheWindowsSize) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    const std::string tap = "wait 300\ntap 212 257\nwait 500\nscreenshot ";
    std::ofstream(folder / "size.txt") << "insert\nwait 2500\nwait 100\n" << tap << (folder / "screen.png").string() << "\n";
    std::ofstream(folder / "full.txt") << "insert\nwait 2500\nkeyboard F11\n" << tap
                                       << (folder / "full-screen.png").string() << "\n";
    {
        emulator::SessionOptions options = RealViewer();
        options.state = folder / "headless-state";
        options.driver_library = CARVEX_DRIVER_PATH;
        emulator::Session session(options);
        handheld::Handheld& hh = session.handheld();
        std::ostringstream out, errors;
        ASSERT_EQ(emulator::PlayScript(session, "h",
                                       "insert\nwait 2500\nwait 100\n" + tap + (folder / "headless.png").string() + "\n",
                                       [&hh](handheld::Micros d) { hh.RunFor(d); }, out, errors),
                  0)
            << errors.str();
    }
    Picture headless = Load(folder / "headless.png");
    struct Run {
        const char* script;
        std::vector<std::string> extra;
        const char* screen;
        int width, height, scale, left, top;
    };
    // 1000 x 800: 770 pixels beside the panel hold the 240 x 320 screen three
    // times across but 800 only twice down, so twice, centred. Full screen on
    // the 1024 x 768 server: twice again, at its own centre.
    const Run runs[] = {
        {"size.txt", {"--window-size", "1000x800"}, "screen.png", 1000, 800, 2, (770 - 480) / 2, (800 - 640) / 2},
        {"full.txt", {}, "full-screen.png", 1024, 768, 2, (794 - 480) / 2, (768 - 640) / 2},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.script);
        std::vector<std::string> arguments = {"--script", (folder / run.script).string(), "--window-shot",
                                              (folder / "window.png").string()};
        arguments.insert(arguments.end(), run.extra.begin(), run.extra.end());
        Outcome outcome = InWindow(folder, arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.errors;
        Picture window = Load(folder / "window.png"), screen = Load(folder / run.screen);
        ASSERT_EQ(window.width, run.width);
        ASSERT_EQ(window.height, run.height);
        std::size_t same = 0, compared = 0;
        for (int y = 0; y < 320; y += 3) {
            for (int x = 0; x < 240; x += 3) {
                const std::uint8_t* a = screen.At(x, y);
                // Each handheld pixel a whole block: both corners of its block agree.
                const std::uint8_t* b = window.At(run.left + x * run.scale, run.top + y * run.scale);
                const std::uint8_t* c =
                    window.At(run.left + x * run.scale + run.scale - 1, run.top + y * run.scale + run.scale - 1);
                same += std::abs(a[0] - b[0]) <= 8 && std::abs(a[1] - b[1]) <= 8 && std::abs(a[2] - b[2]) <= 8 &&
                        std::memcmp(b, c, 3) == 0;
                ++compared;
            }
        }
        EXPECT_GT(same, compared * 95 / 100);
        // The status line (rows 220 to 234) after the tap, as headless.
        EXPECT_EQ(std::memcmp(screen.At(0, 220), headless.At(0, 220), 240 * 15 * 3), 0);
    }
}

TEST(Window, WithTheCardOutTheScreenSaysHowToPutItBack) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "out.txt") << "insert\nwait 2500\nremove\nwait 300\nscreenshot " << (folder / "out.png").string()
                                      << "\n";
    Outcome outcome = InWindow(folder, {"--script", (folder / "out.txt").string(), "--window-shot",
                                        (folder / "window.png").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    Picture screen = Load(folder / "out.png"), window = Load(folder / "window.png");
    // The handheld's own screen is one colour with the viewer gone; the
    // window's picture of it carries the notice in the middle.
    std::size_t differ = 0, compared = 0;
    for (int y = 130; y < 190; y += 2) {
        for (int x = 20; x < 220; x += 2) {
            differ += std::memcmp(screen.At(x, y), window.At(x * 2, y * 2), 3) != 0;
            ++compared;
        }
    }
    EXPECT_GT(differ, compared / 2);
}

}  // namespace

namespace {

// A person's tap of the card key, a few milliseconds of an X key press, is
// held until the driver, which reads the key every second field, has seen
// it: every tap toggles the mute, and the recording has each release when
// the card got it, 60 ms of handheld time or more after the press.
TEST(Window, EveryShortTapOfTheCardKeyReachesTheDriver) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::vector<std::string> command = {"env", "ASAN_OPTIONS=detect_leaks=0",
                                        "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS, "SDL_AUDIODRIVER=dummy",
                                        "sh", CARD_KEY_WINDOW_SCRIPT, ZELVO_EMULATOR_PATH, folder.string()};
    Outcome outcome = Spawn(InXvfb(folder, command), folder);
    const std::string recording = ReadBytes(folder / "rec.txt");
    ASSERT_EQ(outcome.status, 0) << outcome.errors << ReadBytes(folder / "window-err.txt");
    std::istringstream lines(recording);
    int downs = 0, ups = 0;
    double held_ms = -1;  // since the last "key down"; -1: the key is up
    std::vector<std::string> mute;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("wait ", 0) == 0 && held_ms >= 0) held_ms += std::stod(line.substr(5));
        if (line == "key down") {
            ++downs;
            held_ms = 0;
        }
        if (line == "key up") {
            ++ups;
            EXPECT_GE(held_ms, 60.0) << recording;
            held_ms = -1;
        }
        if (line.rfind("expect mute ", 0) == 0) mute.push_back(line);
    }
    EXPECT_EQ(downs, 6) << recording;
    EXPECT_EQ(ups, 6) << recording;
    EXPECT_EQ(mute, (std::vector<std::string>{"expect mute on", "expect mute off"})) << recording;
}

// A machine without sound: the sound library's own complaints (eight lines
// from ALSA on this kind of machine) are not shown; one line says the
// emulator is silent. Where a sound device opens, nothing is said at all.
TEST(Window, WithoutASoundDeviceOneLineSaysTheEmulatorIsSilent) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::ofstream(folder / "s.txt") << "insert\nwait 500\n";
    // A desktop session always has a runtime folder; without one the window
    // system's client library may print a line of its own while SDL probes.
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    const std::string runtime = "XDG_RUNTIME_DIR=" + (folder / "runtime").string();
    Outcome outcome =
        Spawn(InXvfb(folder, {"env", "-u", "SDL_AUDIODRIVER", runtime, "ASAN_OPTIONS=detect_leaks=0",
                              "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS, ZELVO_EMULATOR_PATH, "--virtual",
                              "--state", (folder / "state").string(), "--script", (folder / "s.txt").string()}),
              folder);
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors.find("ALSA lib"), std::string::npos) << outcome.errors;
    std::size_t lines = 0, silent = 0;
    std::istringstream errors(outcome.errors);
    for (std::string line; std::getline(errors, line);) {
        ++lines;
        silent += line.rfind("zelvo-emulator: no sound device (", 0) == 0 &&
                  line.find("); the emulator is silent") != std::string::npos;
    }
    EXPECT_EQ(lines, silent) << outcome.errors;
    EXPECT_LE(silent, 1u) << outcome.errors;
}

// ---- A person's insertions in the window ------------------------------------------

struct PersonCase {
    const char* name;
    const char* profile;
    std::vector<std::string> commands;  // sent over the control socket, then `quit`
    int status;
    const char* errors;  // a part of the window's error stream; empty: nothing of an insertion
};

void PrintTo(const PersonCase& c, std::ostream* out) { *out << c.name; }

// The window under Xvfb with a control socket (control_window.sh), in
// virtual time unless `clock` names another clock option: the commands to
// send and the window's options follow as its arguments.
std::vector<std::string> ControlledWindow(const fs::path& folder, const std::string& clock = "--virtual") {
    return InXvfb(folder, {"env", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=suppressions=" TVT_SUPPRESSIONS,
                           "SDL_AUDIODRIVER=dummy", "WINDOW_CLOCK=" + clock, "sh", CONTROL_WINDOW_SCRIPT,
                           ZELVO_EMULATOR_PATH, folder.string()});
}

class PersonsInsertion : public ::testing::TestWithParam<PersonCase> {};

// The window inserts the card at its start as a person would; a box after it
// that nobody's check expects makes the window's exit status 1 and is named.
TEST_P(PersonsInsertion, ThatABoxFollowedFailsTheWindowsRun) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    const PersonCase& c = GetParam();
    fs::path folder = FreshFolder("run");
    std::vector<std::string> command = ControlledWindow(folder);
    command.insert(command.end(), c.commands.begin(), c.commands.end());
    command.insert(command.end(), {"quit", "--", "--profile", c.profile});
    Outcome outcome = Spawn(command, folder);
    const std::string errors = ReadBytes(folder / "window-err.txt");
    EXPECT_EQ(outcome.status, c.status) << outcome.errors << errors;
    if (*c.errors != 0) {
        EXPECT_NE(errors.find(c.errors), std::string::npos) << errors;
    } else {
        EXPECT_EQ(errors.find("insertion"), std::string::npos) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, PersonsInsertion,
    ::testing::Values(
        PersonCase{"TvComesUp", "qvga", {"wait-until window \"ZelvoTV\" 3000"}, 0, ""},
        PersonCase{"TheDriverRefusesTheDisplay", "qvga-indirect", {"wait 3000"}, 1,
                   "zelvo-emulator: TV did not come up after the card went in at 0.000 s: the message box "
                   "\"Carvex driver\" said \"This is a WM2003SE machine but direct video buffer is not available!\" "
                   "at "},
        // A control client that checks for the box has expected the failure.
        PersonCase{"AControlClientExpectsTheRefusal", "qvga-indirect",
                   {"wait 3000", "expect message \"Carvex driver\" \"This is a WM2003SE machine but direct video "
                                 "buffer is not available!\""},
                   0, ""}),
    [](const ::testing::TestParamInfo<PersonCase>& info) { return std::string(info.param.name); });

// A control client's `keyboard` in the window goes through the window's own
// keys, as a script's does: F12 writes the window's screenshot.
TEST(Window, AControlClientsKeysAreTheWindowsOwn) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::vector<std::string> command = ControlledWindow(folder);
    command.insert(command.end(), {"wait-until window \"ZelvoTV\" 3000", "keyboard F12", "keyboard \"Page Up\"",
                                   "quit", "--", "--screenshots", (folder / "shots").string()});
    Outcome outcome = Spawn(command, folder);
    EXPECT_EQ(outcome.status, 0) << outcome.errors << ReadBytes(folder / "window-err.txt");
    EXPECT_EQ(outcome.errors.find("failed"), std::string::npos) << outcome.errors;
    EXPECT_TRUE(fs::is_regular_file(folder / "shots" / "screenshot-0001.png"));
    EXPECT_NE(ReadBytes(folder / "window-out.txt").find("screenshot "), std::string::npos)
        << ReadBytes(folder / "window-out.txt");
}

}  // namespace

namespace {

// Paused at a breakpoint, the window keeps drawing and answering: a query
// is answered, the window's own F12 writes its picture, and continue goes on.
TEST(Window, PausedAtABreakpointItStillDrawsAndAnswers) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::vector<std::string> command = ControlledWindow(folder);
    command.insert(command.end(), {"wait-until window \"ZelvoTV\" 3000", "break register I2C write", "press >",
                                   "wait 3000", "query tuned", "keyboard F12", "unbreak 1", "continue", "quit", "--",
                                   "--screenshots", (folder / "shots").string()});
    Outcome outcome = Spawn(command, folder);
    EXPECT_EQ(outcome.status, 0) << outcome.errors << ReadBytes(folder / "window-err.txt");
    EXPECT_NE(outcome.out.find(": register I2C write 0x0007\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("\n431250\n"), std::string::npos) << outcome.out;
    EXPECT_TRUE(fs::is_regular_file(folder / "shots" / "screenshot-0001.png")) << outcome.out;
}

// The window's keys at a breakpoint are the client's pausing commands:
// Ctrl+. steps a field as `step field` does, and the Pause key goes on as
// `continue` does, the rest of the paused `wait-until` running to its limit
// and telling its failed check on the window's error output. The person's
// pause first holds the clock between the commands, so the break's time is
// still ahead: in real time, where only milliseconds pass before it (in
// virtual time seconds of handheld time pass while a command is sent), and
// the client's commands then let their time pass at once.
TEST(Window, AtABreakpointCtrlPeriodStepsAndThePauseKeyRunsTheRestOfThePausedCommand) {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is not installed";
    fs::path folder = FreshFolder("run");
    std::vector<std::string> command = ControlledWindow(folder, "--realtime");
    command.insert(command.end(),
                   {"wait-until window \"ZelvoTV\" 10000", "keyboard Pause", "break time 20000",
                    "wait-until station \"NOWHERE\" 30000", "keyboard Ctrl+.", "expect time 20020",
                    "expect not time 20021", "keyboard Pause", "expect time 30000", "quit"});
    Outcome outcome = Spawn(command, folder);
    EXPECT_EQ(outcome.status, 0) << outcome.errors << ReadBytes(folder / "window-err.txt");
    EXPECT_NE(outcome.out.find("paused at 20000.000: time 20000\n"), std::string::npos) << outcome.out;
    const std::string window_errors = ReadBytes(folder / "window-err.txt");
    EXPECT_NE(window_errors.find("zelvo-emulator: the paused command, gone on by the Pause key: expected station "
                                 "\"NOWHERE\" within 30000 ms"), std::string::npos)
        << window_errors << outcome.out;
    // The check (no query, so it waited for the rest's end) found the time
    // past the wait-until's limit, 30000 ms after a start later than 0.
    EXPECT_EQ(outcome.errors.find("failed"), std::string::npos) << outcome.errors << outcome.out;
}

}  // namespace
