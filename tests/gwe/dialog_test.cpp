// Dialogs from the windres-compiled templates, worked with the pen and typed
// text, checked by the commands they send and by pixels of their controls.
#include <aygshell.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "handheld/handheld.h"
#include "tests/gwe/message_sequence.h"
#include "tests/gwe/resources/test_resources.h"

namespace {

using gwe_test::Expected;
using gwe_test::kLParam;
using gwe_test::kOptional;
using gwe_test::kWParam;
using gwe_test::Recorder;
using gwe_test::Sequence;
using handheld::Handheld;
using handheld::Milliseconds;
using handheld::Rgb565;

const HINSTANCE kDialogsModule = reinterpret_cast<HINSTANCE>(0x400000);

// What the dialog procedure saw and where its controls are on screen.
struct Probe {
    HWND dialog = nullptr;
    RECT dialog_rect{};
    std::map<int, RECT> controls;
    LPARAM init_parameter = 0;
    int items = 30;
    // Set, the owner records its enabling, activation and focus, and the
    // dialog its destruction; each activation notes whether the owner was
    // enabled when it came.
    bool watch_owner = false;
    std::vector<BOOL> enabled_when_activated;
    bool edit_updates = false;  // EN_UPDATE is recorded too
    bool focus_notices = false;  // the list box's and edit box's focus notices too
};
Probe probe;

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

BOOL CALLBACK AllControlsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            Recorder::Instance().Name(dialog, "dialog");
            Recorder::Instance().Record(dialog, message, wparam, lparam);
            probe.dialog = dialog;
            probe.init_parameter = lparam;
            GetWindowRect(dialog, &probe.dialog_rect);
            for (int id : {IDC_EXIT, IDC_UP, IDC_GOTO, IDC_LIST, IDC_CHECK, IDC_EDIT, IDC_LABEL}) {
                RECT r{};
                GetWindowRect(GetDlgItem(dialog, id), &r);
                probe.controls[id] = r;
            }
            for (int i = 0; i < probe.items; ++i) {
                std::u16string line = u"Line " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
                SendDlgItemMessageW(dialog, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
            }
            return TRUE;
        }
        case WM_COMMAND: {
            WORD code = HIWORD(wparam);
            // Focus notices of the edit box and the list box are not what most
            // of these tests are about.
            bool focus_notice = LOWORD(wparam) == IDC_LIST ? code == LBN_SETFOCUS || code == LBN_KILLFOCUS
                                                           : code == EN_SETFOCUS || code == EN_KILLFOCUS;
            if ((!focus_notice || probe.focus_notices) && (code != EN_UPDATE || probe.edit_updates)) {
                Recorder::Instance().Record(dialog, message, wparam, lparam);
            }
            if (LOWORD(wparam) == IDC_EXIT) EndDialog(dialog, IDC_EXIT);
            return TRUE;
        }
        case WM_DESTROY:
            if (probe.watch_owner) Recorder::Instance().Record(dialog, message, wparam, lparam);
            return FALSE;
        default:
            return FALSE;
    }
}

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_USER || message == WM_CLOSE || message == WM_TIMER) {
        Recorder::Instance().Record(window, message, wparam, lparam);
    }
    if (probe.watch_owner && (message == WM_ENABLE || message == WM_ACTIVATE || message == WM_SETFOCUS)) {
        Recorder::Instance().Record(window, message, wparam, lparam);
        if (message == WM_ACTIVATE && LOWORD(wparam) != WA_INACTIVE) {
            probe.enabled_when_activated.push_back(IsWindowEnabled(window));
        }
    }
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Recorder::Instance().Reset();
        probe = Probe{};
        std::string error;
        ASSERT_TRUE(hh.AttachResourceFile(kDialogsModule, TVT_TEST_RES, &error)) << error;
    }

    // The GUI thread: an owner window, the dialog over it, then the owner's
    // message loop until it is closed.
    void OpenDialog(int template_id = IDD_ALL_CONTROLS) {
        hh.StartThread("gui", 251, [this, template_id] {
            WNDCLASSW window_class{};
            window_class.lpfnWndProc = OwnerProc;
            window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            window_class.lpszClassName = u"Owner";
            RegisterClassW(&window_class);
            owner = CreateWindowExW(0, u"Owner", u"Owner", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, kDialogsModule,
                                    nullptr);
            Recorder::Instance().Name(owner, "owner");
            UpdateWindow(owner);
            result = DialogBoxParamW(kDialogsModule, MAKEINTRESOURCEW(template_id), owner, AllControlsProc, 0x1234);
            dialog_closed = true;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0)) DispatchMessageW(&message);
        });
        hh.RunUntilIdle();
    }

    void Tap(const RECT& r) {
        POINT p = Centre(r);
        hh.Tap(p.x, p.y);
        hh.RunUntilIdle();
    }

    void Close() {
        if (!dialog_closed) {
            Tap(probe.controls[IDC_EXIT]);
        }
        hh.Run([&] { SendMessageW(owner, WM_CLOSE, 0, 0); });
    }

    HWND GetDlgItemOf(int id) {
        HWND item = nullptr;
        hh.Run([&] { item = GetDlgItem(probe.dialog, id); });
        return item;
    }

    std::vector<gwe_test::Received> Commands() {
        std::vector<gwe_test::Received> commands;
        for (const auto& r : Recorder::Instance().Take()) {
            if (r.message == WM_COMMAND) commands.push_back(r);
        }
        return commands;
    }

    Handheld hh;
    HWND owner = nullptr;
    INT_PTR result = 0;
    bool dialog_closed = false;
};

TEST_F(DialogTest, TheTemplateBuildsTheDialogInDialogUnitsOfItsFont) {
    OpenDialog();
    ASSERT_NE(probe.dialog, nullptr);
    EXPECT_EQ(probe.init_parameter, 0x1234);
    // 160 x 210 units of a 7 point font: 1.5 pixels each way.
    EXPECT_EQ(probe.dialog_rect.right - probe.dialog_rect.left, 240);
    EXPECT_EQ(probe.dialog_rect.bottom - probe.dialog_rect.top, 315);
    RECT list = probe.controls[IDC_LIST];
    EXPECT_EQ(list.left, 3);  // 2 units
    EXPECT_EQ(list.top, 23);  // 15 units, rounded
    EXPECT_EQ(list.right - list.left, 185);  // 123 units
    EXPECT_EQ(list.bottom - list.top, 255);  // 170 units
    Close();
    EXPECT_EQ(result, IDC_EXIT);
}

TEST_F(DialogTest, AllFiveControlKindsWorkByTapsAndTypedText) {
    OpenDialog();
    ASSERT_NE(probe.dialog, nullptr);
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(),
                         {{"dialog", WM_INITDIALOG, kLParam, 0, 0x1234}}));
    RECT list = probe.controls[IDC_LIST];
    int line_height = 0;
    hh.Run([&] { line_height = static_cast<int>(SendDlgItemMessageW(probe.dialog, IDC_LIST, LB_GETITEMHEIGHT, 0, 0)); });
    ASSERT_GT(line_height, 0);

    // The third line of the list.
    hh.Tap(list.left + 20, list.top + 1 + 2 * line_height + line_height / 2);
    hh.RunUntilIdle();
    // The check box, twice.
    Tap(probe.controls[IDC_CHECK]);
    UINT checked_once = 0, checked_twice = 0;
    hh.Run([&] { checked_once = IsDlgButtonChecked(probe.dialog, IDC_CHECK); });
    Tap(probe.controls[IDC_CHECK]);
    hh.Run([&] { checked_twice = IsDlgButtonChecked(probe.dialog, IDC_CHECK); });
    // The edit box: tap, type.
    Tap(probe.controls[IDC_EDIT]);
    hh.TypeText(u"Hi");
    hh.RunUntilIdle();
    // The Up button, then Exit.
    Tap(probe.controls[IDC_UP]);
    // The static text takes no taps.
    Tap(probe.controls[IDC_LABEL]);
    LRESULT selection = -1;
    WCHAR text[16] = {};
    hh.Run([&] {
        selection = SendDlgItemMessageW(probe.dialog, IDC_LIST, LB_GETCURSEL, 0, 0);
        GetDlgItemTextW(probe.dialog, IDC_EDIT, text, 16);
    });
    Tap(probe.controls[IDC_EXIT]);
    EXPECT_TRUE(dialog_closed);
    EXPECT_EQ(result, IDC_EXIT);
    EXPECT_EQ(selection, 2);
    EXPECT_EQ(checked_once, static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(checked_twice, static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(std::u16string(text), u"Hi");
    EXPECT_TRUE(Sequence(Commands(), {
                                         {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_LIST, LBN_SELCHANGE)},
                                         {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_CHECK, BN_CLICKED)},
                                         {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_CHECK, BN_CLICKED)},
                                         {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_EDIT, EN_CHANGE)},
                                         {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_EDIT, EN_CHANGE)},
                                         {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_UP, BN_CLICKED)},
                                         {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_EXIT, BN_CLICKED)},
                                     }));
    Close();
}

TEST_F(DialogTest, GetDlgItemTextKeepsWithinItsBufferLimitAndSelectAllIsReplacedByTyping) {
    OpenDialog();
    Tap(probe.controls[IDC_EDIT]);
    hh.TypeText(u"Fourteen chars");
    hh.RunUntilIdle();
    WCHAR limited[11] = {};
    UINT copied = 0;
    hh.Run([&] { copied = GetDlgItemTextW(probe.dialog, IDC_EDIT, limited, 11); });
    EXPECT_EQ(copied, 10u);
    EXPECT_EQ(std::u16string(limited), u"Fourteen c");
    hh.Run([&] { SendDlgItemMessageW(probe.dialog, IDC_EDIT, EM_SETSEL, 0, -1); });
    hh.TypeText(u"X");
    hh.RunUntilIdle();
    WCHAR replaced[32] = {};
    hh.Run([&] { GetDlgItemTextW(probe.dialog, IDC_EDIT, replaced, 32); });
    EXPECT_EQ(std::u16string(replaced), u"X");
    hh.TypeText(std::u16string(1, VK_BACK));
    hh.RunUntilIdle();
    hh.Run([&] { EXPECT_EQ(GetDlgItemTextW(probe.dialog, IDC_EDIT, replaced, 32), 0u); });
    Close();
}

// The handheld's keys in an edit box: each press reaches the box through the
// dialog's own loop, Backspace as the character its press makes, the others
// as key presses.
struct EditKeyStep {
    const char16_t* typed = nullptr;  // typed text, or
    UINT key = 0;                     // a key pressed (and released)
    bool select_all = false;          // or the whole text selected, as a dialog does for a name to replace
};

struct EditKeyCase {
    const char* name;
    std::vector<EditKeyStep> steps;
    const char16_t* text;  // the box's text afterwards
    friend void PrintTo(const EditKeyCase& c, std::ostream* out) { *out << c.name; }
};

EditKeyStep Typed(const char16_t* text) { return EditKeyStep{text, 0, false}; }
EditKeyStep Key(UINT key) { return EditKeyStep{nullptr, key, false}; }
const EditKeyStep kSelectAll{nullptr, 0, true};

class EditKeys : public DialogTest, public ::testing::WithParamInterface<EditKeyCase> {};

TEST_P(EditKeys, EditTheTextAtTheCaret) {
    OpenDialog();
    ASSERT_NE(probe.dialog, nullptr);
    Tap(probe.controls[IDC_EDIT]);
    for (const EditKeyStep& step : GetParam().steps) {
        if (step.typed != nullptr) hh.TypeText(step.typed);
        if (step.key != 0) hh.PressKey(step.key);
        if (step.select_all) hh.Run([&] { SendDlgItemMessageW(probe.dialog, IDC_EDIT, EM_SETSEL, 0, -1); });
        hh.RunUntilIdle();
    }
    WCHAR text[32] = {};
    hh.Run([&] { GetDlgItemTextW(probe.dialog, IDC_EDIT, text, 32); });
    EXPECT_EQ(std::u16string(text), GetParam().text);
    EXPECT_FALSE(dialog_closed);  // none of these keys is the dialog's
    Close();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EditKeys,
    ::testing::Values(
        EditKeyCase{"BackspaceTakesTheCharacterBeforeTheCaret", {Typed(u"Nordlixy"), Key(VK_BACK), Key(VK_BACK),
                                                                 Typed(u"cht")},
                    u"Nordlicht"},
        EditKeyCase{"BackspaceAtTheStartTakesNothing", {Typed(u"ab"), Key(VK_HOME), Key(VK_BACK)}, u"ab"},
        EditKeyCase{"DeleteTakesTheCharacterAfterTheCaret",
                    {Typed(u"Nrodlicht"), Key(VK_HOME), Key(VK_RIGHT), Key(VK_DELETE), Key(VK_RIGHT), Typed(u"r")},
                    u"Nordlicht"},
        EditKeyCase{"DeleteAtTheEndTakesNothing", {Typed(u"ab"), Key(VK_DELETE)}, u"ab"},
        EditKeyCase{"LeftMovesBackOneCharacter", {Typed(u"ac"), Key(VK_LEFT), Typed(u"b")}, u"abc"},
        EditKeyCase{"HomeAndEndGoToTheEnds", {Typed(u"ab"), Key(VK_HOME), Typed(u"x"), Key(VK_END), Typed(u"y")},
                    u"xaby"},
        EditKeyCase{"BackspaceTakesTheSelectedText", {Typed(u"S37"), kSelectAll, Key(VK_BACK)}, u""},
        EditKeyCase{"DeleteTakesTheSelectedText", {Typed(u"S37"), kSelectAll, Key(VK_DELETE)}, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, TheEditBoxScrollsSoThatTheCaretStaysInView) {
    OpenDialog();
    RECT edit = probe.controls[IDC_EDIT];
    Tap(edit);
    hh.TypeText(u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");  // far wider than the box
    hh.RunUntilIdle();
    // The caret, a one-pixel line, sits near the right edge; the text
    // crosses no border.
    int inside_right = edit.right - 2;
    bool caret_near_right = false;
    for (int x = inside_right - 3; x <= inside_right; ++x) {
        int dark = 0;
        for (int y = edit.top + 2; y < edit.bottom - 2; ++y) dark += hh.PixelAt(x, y) == 0;
        caret_near_right = caret_near_right || dark >= 6;
    }
    EXPECT_TRUE(caret_near_right);
    EXPECT_EQ(hh.PixelAt(edit.right, (edit.top + edit.bottom) / 2), 0xFFFF);  // dialog background beside it
    Close();
}

TEST_F(DialogTest, ThePressedButtonTurnsBlackWhileThePenHoldsIt) {
    OpenDialog();
    RECT up = probe.controls[IDC_UP];
    int x = up.left + 3, y = up.top + 3;  // inside the frame, clear of the text
    EXPECT_EQ(hh.PixelAt(x, y), 0xFFFF);
    POINT centre = Centre(up);
    hh.PenDown(centre.x, centre.y);
    hh.RunUntilIdle();
    EXPECT_EQ(hh.PixelAt(x, y), 0x0000);
    // Lifted outside: no command, back to normal.
    hh.PenUp(up.right + 20, centre.y);
    hh.RunUntilIdle();
    EXPECT_EQ(hh.PixelAt(x, y), 0xFFFF);
    EXPECT_TRUE(Commands().empty());
    Close();
}

TEST_F(DialogTest, TheSelectedLineShowsInTheHighlightAndTheScrollBarMovesTheList) {
    OpenDialog();
    RECT list = probe.controls[IDC_LIST];
    int line_height = 0;
    hh.Run([&] {
        line_height = static_cast<int>(SendDlgItemMessageW(probe.dialog, IDC_LIST, LB_GETITEMHEIGHT, 0, 0));
        SendDlgItemMessageW(probe.dialog, IDC_LIST, LB_SETCURSEL, 0, 0);
    });
    EXPECT_EQ(hh.PixelAt(list.left + 1, list.top + 1), Rgb565(0, 0, 128));
    EXPECT_EQ(hh.PixelAt(list.left + 1, list.top + 1 + line_height), 0xFFFF);
    LRESULT top_after_arrow = -1, top_after_page = -1, selection_after_scroll = -1;
    // The down arrow at the bottom of the bar, then the trough below the thumb.
    hh.Tap(list.right - 7, list.bottom - 5);
    hh.RunUntilIdle();
    hh.Run([&] { top_after_arrow = SendDlgItemMessageW(probe.dialog, IDC_LIST, LB_GETTOPINDEX, 0, 0); });
    hh.Tap(list.right - 7, list.bottom - 20);
    hh.RunUntilIdle();
    hh.Run([&] {
        top_after_page = SendDlgItemMessageW(probe.dialog, IDC_LIST, LB_GETTOPINDEX, 0, 0);
        selection_after_scroll = SendDlgItemMessageW(probe.dialog, IDC_LIST, LB_GETCURSEL, 0, 0);
    });
    int whole_lines = (list.bottom - list.top - 2) / line_height;
    EXPECT_EQ(top_after_arrow, 1);
    EXPECT_EQ(top_after_page, std::min<LRESULT>(1 + whole_lines, probe.items - whole_lines));
    EXPECT_EQ(selection_after_scroll, 0);  // scrolling does not select
    Close();
}

TEST_F(DialogTest, ListBoxMessagesKeepTheirDocumentedResults) {
    OpenDialog();
    hh.Run([&] {
        HWND list = GetDlgItem(probe.dialog, IDC_LIST);
        EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), probe.items);
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);  // nothing selected at first
        EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 29, 0), 29);
        EXPECT_GT(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);  // scrolled to show it
        EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 30, 0), LB_ERR);
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 29);  // an index past the end changes nothing
        EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
        WCHAR text[16];
        EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text)), 6);
        EXPECT_EQ(std::u16string(text), u"Line B");
        EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 99, reinterpret_cast<LPARAM>(text)), LB_ERR);
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
        // Not sorted: lines stay in the order added.
        EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"zeta")), 0);
        EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"alpha")), 1);
        EXPECT_EQ(GetDlgItem(probe.dialog, 4242), nullptr);
        EXPECT_EQ(SendDlgItemMessageW(probe.dialog, 4242, LB_GETCOUNT, 0, 0), 0);
        EXPECT_TRUE(CheckDlgButton(probe.dialog, IDC_CHECK, BST_CHECKED));
        EXPECT_EQ(IsDlgButtonChecked(probe.dialog, IDC_CHECK), static_cast<UINT>(BST_CHECKED));
        EXPECT_TRUE(SetDlgItemTextW(probe.dialog, IDC_LABEL, u"Renamed"));
        WCHAR label[16];
        EXPECT_EQ(GetDlgItemTextW(probe.dialog, IDC_LABEL, label, 16), 7u);
    });
    Close();
}

// Every way of changing an edit box's text tells its parent EN_UPDATE first,
// then EN_CHANGE, each once.
struct EditChangeCase {
    const char* name;
    void (*change)(HWND dialog);  // on the dialog's thread's handheld
    const char16_t* text;         // the box's text afterwards
    friend void PrintTo(const EditChangeCase& c, std::ostream* out) { *out << c.name; }
};

class EditChange : public DialogTest, public ::testing::WithParamInterface<EditChangeCase> {};

TEST_P(EditChange, TheParentHearsEnUpdateThenEnChange) {
    const EditChangeCase& c = GetParam();
    OpenDialog();
    ASSERT_NE(probe.dialog, nullptr);
    probe.edit_updates = true;
    Recorder::Instance().Take();
    hh.Run([&] { c.change(probe.dialog); });
    hh.RunUntilIdle();
    WCHAR text[32] = {};
    hh.Run([&] { GetDlgItemTextW(probe.dialog, IDC_EDIT, text, 32); });
    EXPECT_EQ(std::u16string(text), c.text);
    EXPECT_TRUE(Sequence(Commands(), {{"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_EDIT, EN_UPDATE)},
                                      {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_EDIT, EN_CHANGE)}}));
    probe.edit_updates = false;
    Close();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EditChange,
    ::testing::Values(
        EditChangeCase{"SetDlgItemText", [](HWND d) { SetDlgItemTextW(d, IDC_EDIT, u"Set"); }, u"Set"},
        EditChangeCase{"SetWindowText", [](HWND d) { SetWindowTextW(GetDlgItem(d, IDC_EDIT), u"Window"); }, u"Window"},
        EditChangeCase{"ReplaceSelection",
                       [](HWND d) {
                           SendDlgItemMessageW(d, IDC_EDIT, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u"Put"));
                       },
                       u"Put"},
        EditChangeCase{"TypedCharacter", [](HWND d) { SendDlgItemMessageW(d, IDC_EDIT, WM_CHAR, u'K', 0); }, u"K"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Fonts --------------------------------------------------------------------------------

// A control of the test's own class in a template that names its font, and a
// dialog procedure, both recording the messages of the dialog's making.
LRESULT CALLBACK FontProbeProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CREATE) Recorder::Instance().Name(window, "probe");
    if (message == WM_CREATE || message == WM_SETFONT) Recorder::Instance().Record(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

BOOL CALLBACK FontDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SETFONT || message == WM_INITDIALOG) {
        Recorder::Instance().Name(dialog, "dialog");
        Recorder::Instance().Record(dialog, message, wparam, lparam);
    }
    if (message == WM_INITDIALOG) probe.dialog = dialog;
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The dialog procedure hears of the template's font before any control is
// made, and each control gets the same font once it exists.
TEST_F(DialogTest, ATemplatesFontReachesTheDialogBeforeItsControlsAndEachControlAfterItsCreation) {
    HFONT dialog_font = nullptr, control_font = nullptr;
    hh.Run([&] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = FontProbeProc;
        window_class.lpszClassName = u"FontProbe";
        ASSERT_NE(RegisterClassW(&window_class), 0);
        HWND dialog = CreateDialogParamW(kDialogsModule, MAKEINTRESOURCEW(IDD_FONT_PROBE), nullptr, FontDialogProc, 0);
        ASSERT_NE(dialog, nullptr);
        dialog_font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
        control_font = reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_PROBE, WM_GETFONT, 0, 0));
        DestroyWindow(dialog);
    });
    ASSERT_NE(dialog_font, nullptr);
    EXPECT_EQ(control_font, dialog_font);
    std::vector<std::string> seen;
    for (const auto& r : Recorder::Instance().Take()) {
        std::string what = r.message == WM_SETFONT ? "WM_SETFONT" : r.message == WM_CREATE ? "WM_CREATE" : "WM_INITDIALOG";
        if (r.message == WM_SETFONT) what += reinterpret_cast<HFONT>(r.wparam) == dialog_font ? " font" : " other";
        seen.push_back(r.window + " " + what);
    }
    EXPECT_THAT(seen, ::testing::ElementsAre("dialog WM_SETFONT font", "probe WM_CREATE", "probe WM_SETFONT font",
                                             "dialog WM_INITDIALOG"));
}

// A tap on a button and a BM_CLICK posted to it, the way automation works a
// dialog, end the same: the button has the focus (taken from the edit box),
// its parent has one BN_CLICKED, and a check box has changed its state.
struct ClickCase {
    const char* name;
    int id;
    bool posted;  // BM_CLICK instead of a tap
    UINT check;   // IsDlgButtonChecked afterwards
    friend void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }
};

class ButtonClick : public DialogTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ButtonClick, AClickMessageEndsLikeATap) {
    const ClickCase& c = GetParam();
    OpenDialog();
    ASSERT_NE(probe.dialog, nullptr);
    Tap(probe.controls[IDC_EDIT]);
    HWND focus_before = nullptr, button = nullptr;
    hh.Run([&] {
        focus_before = GetFocus();
        button = GetDlgItem(probe.dialog, c.id);
    });
    ASSERT_EQ(focus_before, GetDlgItemOf(IDC_EDIT));
    Recorder::Instance().Take();
    if (c.posted) {
        hh.Run([&] { PostMessageW(button, BM_CLICK, 0, 0); });
        hh.RunUntilIdle();
    } else {
        Tap(probe.controls[c.id]);
    }
    HWND focus = nullptr;
    UINT check = 0;
    hh.Run([&] {
        focus = GetFocus();
        check = IsDlgButtonChecked(probe.dialog, c.id);
    });
    EXPECT_EQ(focus, button);
    EXPECT_EQ(check, c.check);
    EXPECT_TRUE(Sequence(Commands(), {{"dialog", WM_COMMAND, kWParam | kLParam, MAKEWPARAM(c.id, BN_CLICKED),
                                       reinterpret_cast<LPARAM>(button)}}));
    Close();
}

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonClick,
                         ::testing::Values(ClickCase{"TappedPushButton", IDC_UP, false, BST_UNCHECKED},
                                           ClickCase{"ClickedPushButton", IDC_UP, true, BST_UNCHECKED},
                                           ClickCase{"TappedCheckBox", IDC_CHECK, false, BST_CHECKED},
                                           ClickCase{"ClickedCheckBox", IDC_CHECK, true, BST_CHECKED}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tapped, the list box takes the focus and says so before the selection
// changes; tapping a button then takes the focus away from it.
TEST_F(DialogTest, TheListBoxTellsItsParentWhenItGainsAndLosesTheFocus) {
    OpenDialog();
    ASSERT_NE(probe.dialog, nullptr);
    probe.focus_notices = true;
    Recorder::Instance().Take();
    RECT list = probe.controls[IDC_LIST];
    hh.Tap(list.left + 20, list.top + 5);
    hh.RunUntilIdle();
    Tap(probe.controls[IDC_UP]);
    HWND list_box = GetDlgItemOf(IDC_LIST);
    EXPECT_TRUE(Sequence(Commands(),
                         {{"dialog", WM_COMMAND, kWParam | kLParam, MAKEWPARAM(IDC_LIST, LBN_SETFOCUS),
                           reinterpret_cast<LPARAM>(list_box)},
                          {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_LIST, LBN_SELCHANGE)},
                          {"dialog", WM_COMMAND, kWParam | kLParam, MAKEWPARAM(IDC_LIST, LBN_KILLFOCUS),
                           reinterpret_cast<LPARAM>(list_box)},
                          {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_UP, BN_CLICKED)}}));
    probe.focus_notices = false;
    Close();
}

// DM_GETDEFID answers the default push button's id with DC_HASDEFID in the
// high word, and zero once no button is the default any more.
struct DefaultIdCase {
    const char* name;
    int template_id;
    int demoted;  // a default button made a plain push button first; 0: none
    LRESULT answer;
    friend void PrintTo(const DefaultIdCase& c, std::ostream* out) { *out << c.name; }
};

class DefaultId : public DialogTest, public ::testing::WithParamInterface<DefaultIdCase> {};

TEST_P(DefaultId, TheDialogNamesItsDefaultButton) {
    const DefaultIdCase& c = GetParam();
    OpenDialog(c.template_id);
    ASSERT_NE(probe.dialog, nullptr);
    LRESULT answer = -1;
    hh.Run([&] {
        if (c.demoted != 0) SendDlgItemMessageW(probe.dialog, c.demoted, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        answer = SendMessageW(probe.dialog, DM_GETDEFID, 0, 0);
    });
    EXPECT_EQ(answer, c.answer);
    hh.Run([&] { EndDialog(probe.dialog, IDCANCEL); });
    hh.RunUntilIdle();
    EXPECT_TRUE(dialog_closed);
    Close();
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DefaultId,
    ::testing::Values(DefaultIdCase{"ExitOfTheListDialog", IDD_ALL_CONTROLS, 0, MAKELRESULT(IDC_EXIT, DC_HASDEFID)},
                      DefaultIdCase{"OkOfTheNameDialog", IDD_NAME, 0, MAKELRESULT(IDOK, DC_HASDEFID)},
                      DefaultIdCase{"NoneOnceExitIsPlain", IDD_ALL_CONTROLS, IDC_EXIT, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// LB_SETCURSEL from a selection of line 5 of 30: only -1 clears it; any other
// index outside the list is refused and the selected line stays highlighted.
struct SelectCase {
    const char* name;
    INT_PTR index;
    LRESULT result;
    LRESULT selection;  // LB_GETCURSEL afterwards
    friend void PrintTo(const SelectCase& c, std::ostream* out) { *out << c.name; }
};

class ListSelection : public DialogTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(ListSelection, OnlyMinusOneClearsTheSelection) {
    const SelectCase& c = GetParam();
    OpenDialog();
    ASSERT_NE(probe.dialog, nullptr);
    RECT list = probe.controls[IDC_LIST];
    LRESULT result = 0, selection = 0;
    int line_height = 0;
    hh.Run([&] {
        HWND box = GetDlgItem(probe.dialog, IDC_LIST);
        line_height = static_cast<int>(SendMessageW(box, LB_GETITEMHEIGHT, 0, 0));
        SendMessageW(box, LB_SETCURSEL, 5, 0);
        result = SendMessageW(box, LB_SETCURSEL, static_cast<WPARAM>(c.index), 0);
        selection = SendMessageW(box, LB_GETCURSEL, 0, 0);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(selection, c.selection);
    // Line 5 shows in the highlight exactly while it is selected.
    std::uint16_t line5 = hh.PixelAt(list.left + 1, list.top + 1 + 5 * line_height + line_height / 2);
    EXPECT_EQ(line5 == Rgb565(0, 0, 128), c.selection == 5);
    Close();
}

INSTANTIATE_TEST_SUITE_P(Indexes, ListSelection,
                         ::testing::Values(SelectCase{"InTheList", 7, 7, 7}, SelectCase{"TheLastLine", 29, 29, 29},
                                           SelectCase{"JustPastTheEnd", 30, LB_ERR, 5},
                                           SelectCase{"FarPastTheEnd", 1000, LB_ERR, 5},
                                           SelectCase{"MinusTwo", -2, LB_ERR, 5},
                                           SelectCase{"MinusOneClears", -1, LB_ERR, LB_ERR}),
                         [](const auto& info) { return std::string(info.param.name); });

// The focused list box of 30 lines takes the arrow, page and end keys:
// each moves the selection within the list, scrolls it into view and tells
// the parent; a key that leaves it where it is tells nothing. A page is the
// lines the box shows whole.

struct ListKeyCase {
    const char* name;
    LRESULT from;  // the selection before; LB_ERR: none
    std::vector<UINT> keys;
    LRESULT selection;  // LB_GETCURSEL afterwards: this line,
    int pages = 0;      // and this many pages on from it
    friend void PrintTo(const ListKeyCase& c, std::ostream* out) { *out << c.name; }
};

class ListKeys : public DialogTest, public ::testing::WithParamInterface<ListKeyCase> {};

TEST_P(ListKeys, MoveTheSelectionWithinTheList) {
    const ListKeyCase& c = GetParam();
    OpenDialog();
    ASSERT_NE(probe.dialog, nullptr);
    HWND list_box = GetDlgItemOf(IDC_LIST);
    LRESULT page = 0;
    hh.Run([&] {
        SetFocus(list_box);
        SendMessageW(list_box, LB_SETCURSEL, static_cast<WPARAM>(c.from), 0);
        RECT client{};
        GetClientRect(list_box, &client);
        page = (client.bottom - client.top) / SendMessageW(list_box, LB_GETITEMHEIGHT, 0, 0);
    });
    hh.RunUntilIdle();
    ASSERT_GT(page, 1);
    ASSERT_LT(page, 29);  // the list is longer than a page
    Recorder::Instance().Take();
    for (UINT key : c.keys) {
        hh.PressKey(key);
        hh.RunUntilIdle();
    }
    LRESULT selection = 0, top = 0;
    hh.Run([&] {
        selection = SendMessageW(list_box, LB_GETCURSEL, 0, 0);
        top = SendMessageW(list_box, LB_GETTOPINDEX, 0, 0);
    });
    const LRESULT wanted = c.selection + c.pages * page;
    EXPECT_EQ(selection, wanted);
    EXPECT_LE(top, selection);  // the selected line is in view
    EXPECT_LT(selection, top + page + 1);
    const std::vector<gwe_test::Received> commands = Commands();
    const auto changes = std::count_if(commands.begin(), commands.end(), [](const gwe_test::Received& m) {
        return m.wparam == MAKEWPARAM(IDC_LIST, LBN_SELCHANGE);
    });
    EXPECT_EQ(changes > 0, wanted != c.from);
    EXPECT_FALSE(dialog_closed);  // none of these keys is the dialog's
    Close();
}

INSTANTIATE_TEST_SUITE_P(Keys, ListKeys,
                         ::testing::Values(ListKeyCase{"DownMovesALine", 5, {VK_DOWN, VK_DOWN}, 7},
                                           ListKeyCase{"UpMovesALine", 5, {VK_UP}, 4},
                                           ListKeyCase{"UpStopsAtTheFirstLine", 1, {VK_UP, VK_UP, VK_UP}, 0},
                                           ListKeyCase{"DownStopsAtTheLastLine", 28, {VK_DOWN, VK_DOWN, VK_DOWN}, 29},
                                           ListKeyCase{"EndGoesToTheLastAndScrollsIt", 0, {VK_END}, 29},
                                           ListKeyCase{"HomeGoesToTheFirst", 20, {VK_HOME}, 0},
                                           ListKeyCase{"PageDownMovesAPage", 0, {VK_NEXT}, 0, 1},
                                           ListKeyCase{"PageUpMovesAPageBack", 29, {VK_PRIOR}, 29, -1},
                                           ListKeyCase{"PageUpStopsAtTheFirstLine", 2, {VK_PRIOR}, 0},
                                           ListKeyCase{"PageDownStopsAtTheLastLine", 27, {VK_NEXT}, 29},
                                           ListKeyCase{"AKeySelectsTheFirstLineWhenNoneIs", LB_ERR, {VK_DOWN}, 0},
                                           ListKeyCase{"TheFirstLineTakesNoUp", 0, {VK_UP}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, TheOwnerTakesNoTapsWhileItsModalDialogIsUpButItsTimersTick) {
    OpenDialog(IDD_NAME);  // a short dialog: the owner shows below it
    hh.Run([&] { SetTimer(owner, 1, 1500, nullptr); });
    hh.RunFor(Milliseconds(1600));
    hh.Tap(120, 300);
    hh.RunUntilIdle();
    std::vector<UINT> seen;
    for (const auto& r : Recorder::Instance().Take()) {
        if (r.window == "owner") seen.push_back(r.message);
    }
    EXPECT_THAT(seen, ::testing::ElementsAre(static_cast<UINT>(WM_TIMER)));
    hh.Run([&] { EndDialog(probe.dialog, IDCANCEL); });
    hh.RunUntilIdle();
    EXPECT_TRUE(dialog_closed);
    EXPECT_EQ(result, IDCANCEL);
    hh.Run([&] { SendMessageW(owner, WM_CLOSE, 0, 0); });
}

// Destroying the active dialog hands activation and the focus to its owner:
// by then the owner is enabled again, so it is activated as a window that
// takes input, its WM_ENABLE ahead of everything the dialog's going brings.
TEST_F(DialogTest, TheOwnerIsEnabledAgainBeforeTheClosingDialogHandsItActivationAndFocus) {
    OpenDialog();
    ASSERT_NE(probe.dialog, nullptr);
    BOOL enabled_while_up = TRUE;
    hh.Run([&] { enabled_while_up = IsWindowEnabled(owner); });
    EXPECT_FALSE(enabled_while_up);
    probe.watch_owner = true;
    Recorder::Instance().Take();
    Tap(probe.controls[IDC_EXIT]);
    ASSERT_TRUE(dialog_closed);
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(),
                         {
                             {"dialog", WM_COMMAND, kWParam, MAKEWPARAM(IDC_EXIT, BN_CLICKED)},
                             {"owner", WM_ENABLE, kWParam, TRUE},
                             {"dialog", WM_DESTROY},
                             {"owner", WM_ACTIVATE, kWParam, WA_ACTIVE},
                             {"owner", WM_SETFOCUS},
                         }));
    EXPECT_THAT(probe.enabled_when_activated, ::testing::ElementsAre(TRUE));
    HWND active = nullptr, focus = nullptr;
    hh.Run([&] {
        active = GetForegroundWindow();
        focus = GetFocus();
    });
    EXPECT_EQ(active, owner);
    EXPECT_EQ(focus, owner);
    probe.watch_owner = false;
    Close();
}

TEST_F(DialogTest, ASendFromAnotherThreadIsAnsweredFromInsideTheModalLoop) {
    OpenDialog();
    Recorder::Instance().Take();
    std::vector<std::string> journal;
    hh.Run(
        [&] {
            journal.push_back("send");
            SendMessageW(owner, WM_USER, 1, 2);
            journal.push_back("answered");
        },
        100, "card services");
    EXPECT_THAT(journal, ::testing::ElementsAre("send", "answered"));
    EXPECT_FALSE(dialog_closed);  // the dialog is still up
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(), {{"owner", WM_USER, kWParam | kLParam, 1, 2}}));
    // A close from that thread while the dialog is up quits the program: the
    // modal loop gives way to the quit message.
    hh.Run([&] { SendMessageW(owner, WM_CLOSE, 0, 0); }, 100, "card services");
    hh.RunUntilIdle();
    EXPECT_TRUE(dialog_closed);
    EXPECT_EQ(hh.LiveThreads(), 0u);
}

TEST_F(DialogTest, TheOwnersDrawingStaysBehindTheDialogAndItsAreaIsRepaintedWhenItCloses) {
    OpenDialog();
    RECT list = probe.controls[IDC_LIST];
    ASSERT_EQ(hh.PixelAt(list.left, list.top), 0x0000);  // the list's border
    // The owner draws over its whole window while the dialog is up, as the
    // viewer does when the mute state changes.
    hh.Run([&] {
        HDC dc = GetDC(owner);
        RECT all{0, 0, 240, 320};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        ReleaseDC(owner, dc);
    });
    EXPECT_EQ(hh.PixelAt(list.left, list.top), 0x0000);
    EXPECT_EQ(hh.PixelAt(list.left + 1, list.top + 1), 0xFFFF);
    EXPECT_EQ(hh.PixelAt(120, 318), Rgb565(128, 128, 128));  // below the 315-pixel dialog
    Tap(probe.controls[IDC_EXIT]);
    // Gone: the owner painted its background where the dialog was.
    EXPECT_EQ(hh.PixelAt(list.left, list.top), 0xFFFF);
    EXPECT_EQ(hh.PixelAt(120, 318), Rgb565(128, 128, 128));  // never covered, not repainted
    Close();
}

TEST_F(DialogTest, AMissingTemplateFailsWithoutADialog) {
    INT_PTR missing = 0;
    DWORD error = 0;
    hh.Run([&] {
        missing = DialogBoxParamW(kDialogsModule, MAKEINTRESOURCEW(555), nullptr, AllControlsProc, 0);
        error = GetLastError();
    });
    EXPECT_EQ(missing, -1);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(hh.LiveWindows(), 0u);
}

// ---- Message boxes ------------------------------------------------------------------------

TEST(MessageBox, AnAnsweringHandheldRecordsEachBoxAndReturnsItsAnswer) {
    Handheld hh;
    hh.AnswerMessageBoxes(IDOK);
    int answer = 0;
    hh.Run([&] { answer = MessageBoxW(nullptr, u"Hardware not found!", u"Zelvo TV", MB_ICONINFORMATION); });
    EXPECT_EQ(answer, IDOK);
    auto boxes = hh.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Zelvo TV");
    EXPECT_EQ(boxes[0].text, u"Hardware not found!");
    EXPECT_EQ(boxes[0].type, static_cast<std::uint32_t>(MB_ICONINFORMATION));
    EXPECT_EQ(boxes[0].answer, IDOK);
    bool logged = false;
    for (const auto& call : hh.CallLog()) logged = logged || call.function == "MessageBoxW";
    EXPECT_TRUE(logged);
}

TEST(MessageBox, AShownBoxIsDrawnAndHoldsItsThreadUntilItsButtonIsTapped) {
    Handheld hh;
    bool returned = false;
    int answer = 0;
    hh.StartThread("driver", 251, [&] {
        answer = MessageBoxW(nullptr, u"Error in loading PCMCIA.DLL!", u"Carvex driver", MB_ICONINFORMATION);
        returned = true;
    });
    hh.RunFor(Milliseconds(5000));
    EXPECT_FALSE(returned);
    RECT ok{}, frame{};
    hh.Run([&] {
        HWND box = FindWindowW(u"Dialog", u"Carvex driver");
        ASSERT_NE(box, nullptr);
        GetWindowRect(box, &frame);
        GetWindowRect(GetDlgItem(box, IDOK), &ok);
    });
    ASSERT_GT(ok.right, ok.left);
    // Drawn: the caption strip in the highlight, the OK button framed in black.
    EXPECT_EQ(hh.PixelAt(frame.left + 3, frame.top + 3), Rgb565(0, 0, 128));
    EXPECT_EQ(hh.PixelAt(ok.left, ok.top), 0x0000);
    EXPECT_EQ(hh.PixelAt(ok.left + 3, ok.top + 3), 0xFFFF);
    hh.Tap((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
    hh.RunUntilIdle();
    EXPECT_TRUE(returned);
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(hh.MessageBoxes().at(0).answer, IDOK);
    EXPECT_EQ(hh.LiveWindows(), 0u);
}

// An answering handheld shows the box for its reading time: a tap or a key
// meanwhile answers it; otherwise the handheld gives its answer when the time
// is up. Either way the caller waits until then.
struct BoxAnswerCase {
    const char* name;
    UINT type;
    int automatic;  // the handheld's answer
    enum Act { kNothing, kTapCancel, kEscape, kReturn } act;
    int answer;
    bool answered_automatically;
    int returned_at_ms;  // the box is answered (if at all) at 300 ms; the reading time is 1000 ms
    friend void PrintTo(const BoxAnswerCase& c, std::ostream* out) { *out << c.name; }
};

class BoxAnswer : public ::testing::TestWithParam<BoxAnswerCase> {};

TEST_P(BoxAnswer, ComesFromWhatAnsweredFirst) {
    const BoxAnswerCase& c = GetParam();
    Handheld hh;
    hh.AnswerMessageBoxes(c.automatic, 1000);
    int answer = 0;
    handheld::Micros returned = 0;
    hh.StartThread("driver", 251, [&] {
        answer = MessageBoxW(nullptr, u"Error in loading PCMCIA.DLL!", u"Carvex driver", c.type | MB_ICONINFORMATION);
        returned = hh.Now();
    });
    hh.RunFor(Milliseconds(300));
    RECT frame{}, cancel{};
    hh.Run([&] {
        HWND box = FindWindowW(u"Dialog", u"Carvex driver");
        ASSERT_NE(box, nullptr);
        GetWindowRect(box, &frame);
        GetWindowRect(GetDlgItem(box, IDCANCEL), &cancel);
    });
    // On the screen meanwhile: the caption strip in the highlight.
    EXPECT_EQ(hh.PixelAt(frame.left + 3, frame.top + 3), Rgb565(0, 0, 128));
    EXPECT_EQ(answer, 0);
    switch (c.act) {
        case BoxAnswerCase::kNothing: break;
        case BoxAnswerCase::kTapCancel: hh.Tap((cancel.left + cancel.right) / 2, (cancel.top + cancel.bottom) / 2); break;
        case BoxAnswerCase::kEscape: hh.PressKey(VK_ESCAPE); break;
        case BoxAnswerCase::kReturn: hh.PressKey(VK_RETURN); break;
    }
    hh.RunFor(Milliseconds(2000));
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(returned, Milliseconds(c.returned_at_ms));
    ASSERT_EQ(hh.MessageBoxes().size(), 1u);
    EXPECT_EQ(hh.MessageBoxes()[0].answer, c.answer);
    EXPECT_EQ(hh.MessageBoxes()[0].automatic, c.answered_automatically);
    EXPECT_EQ(hh.LiveWindows(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BoxAnswer,
    ::testing::Values(
        BoxAnswerCase{"NothingSoTheHandheldAnswersOk", MB_OK, IDOK, BoxAnswerCase::kNothing, IDOK, true, 1000},
        BoxAnswerCase{"NothingSoTheHandheldAnswersCancel", MB_OKCANCEL, IDCANCEL, BoxAnswerCase::kNothing, IDCANCEL,
                      true, 1000},
        BoxAnswerCase{"ATapOnCancelFirst", MB_OKCANCEL, IDOK, BoxAnswerCase::kTapCancel, IDCANCEL, false, 300},
        BoxAnswerCase{"EscapeFirstIsCancel", MB_OKCANCEL, IDOK, BoxAnswerCase::kEscape, IDCANCEL, false, 300},
        BoxAnswerCase{"EscapeOnABoxWithOnlyOkIsOk", MB_OK, IDOK, BoxAnswerCase::kEscape, IDOK, false, 300},
        BoxAnswerCase{"ReturnFirstIsTheFirstButton", MB_YESNO, IDNO, BoxAnswerCase::kReturn, IDYES, false, 300}),
    [](const auto& info) { return std::string(info.param.name); });

// A box stays in front of a window that opened after it, and it keeps the
// keyboard as well: the keys and the typed text are the box's, not those of
// the window that is active beneath it.
TEST(MessageBox, ABoxInFrontOfALaterWindowTakesTheKeys) {
    Recorder::Instance().Reset();
    probe = Probe{};
    Handheld hh;
    int answer = 0;
    hh.StartThread("driver", 251, [&] {
        answer = MessageBoxW(nullptr, u"Error in loading PCMCIA.DLL!", u"Carvex driver", MB_ICONINFORMATION);
    });
    hh.RunUntilIdle();
    HWND later = nullptr;
    hh.StartThread("gui", 251, [&] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = OwnerProc;
        window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        window_class.lpszClassName = u"Owner";
        RegisterClassW(&window_class);
        later = CreateWindowExW(0, u"Owner", u"Later", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, kModule, nullptr);
        Recorder::Instance().Name(later, "later");
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0)) {
            if (message.message == WM_KEYDOWN || message.message == WM_CHAR) {
                Recorder::Instance().Record(message.hwnd, message.message, message.wParam, message.lParam);
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    });
    hh.RunUntilIdle();
    ASSERT_EQ(hh.Foreground().title, u"Later");
    EXPECT_TRUE(hh.Foreground().message_box_in_front);
    EXPECT_EQ(hh.Foreground().message_box_caption, u"Carvex driver");
    hh.TypeText(u"x");
    hh.PressKey(VK_ESCAPE);
    hh.RunUntilIdle();
    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(Recorder::Instance().Take().empty());  // the later window heard none of it
    EXPECT_FALSE(hh.Foreground().message_box_in_front);
    // With the box gone the keys are the focus's again.
    hh.PressKey(VK_ESCAPE);
    hh.RunUntilIdle();
    EXPECT_TRUE(Sequence(Recorder::Instance().Take(),
                         {{"later", WM_KEYDOWN, kWParam, VK_ESCAPE}, {"later", WM_CHAR, kWParam, 0x1B}}));
    hh.Run([&] { SendMessageW(later, WM_CLOSE, 0, 0); });
}

// ---- The shell -----------------------------------------------------------------------------

LRESULT CALLBACK DefaultingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST(Shell, FullScreenHidesTheBarsAndTheWorkAreaGrows) {
    Handheld hh;
    EXPECT_EQ(hh.Shell().work_area_top, 26);
    EXPECT_EQ(hh.Shell().work_area_bottom, 294);
    hh.Run([&] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefaultingProc;
        window_class.lpszClassName = u"Plain";
        RegisterClassW(&window_class);
        HWND window = CreateWindowExW(0, u"Plain", u"", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(SHFullScreen(window, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON));
        handheld::ShellState hidden = hh.Shell();
        EXPECT_FALSE(hidden.task_bar_visible);
        EXPECT_FALSE(hidden.input_panel_button_visible);
        EXPECT_EQ(hidden.work_area_top, 0);
        EXPECT_EQ(hidden.work_area_bottom, 320);
        EXPECT_TRUE(SHFullScreen(window, SHFS_SHOWSIPBUTTON));
        EXPECT_TRUE(hh.Shell().input_panel_button_visible);
        EXPECT_EQ(hh.Shell().work_area_bottom, 294);
        EXPECT_FALSE(SHFullScreen(reinterpret_cast<HWND>(0x4444), SHFS_SHOWTASKBAR));
        EXPECT_FALSE(hh.Shell().task_bar_visible);  // a refused call changes nothing

        EXPECT_TRUE(SHSipPreference(window, SIP_UP));
        EXPECT_TRUE(hh.Shell().input_panel_up);
        EXPECT_TRUE(SHSipPreference(window, SIP_DOWN));
        EXPECT_FALSE(hh.Shell().input_panel_up);
    });
}

TEST(Shell, InitDialogSizesTheDialogToTheFullScreen) {
    Handheld hh;
    ASSERT_TRUE(hh.AttachResourceFile(kDialogsModule, TVT_TEST_RES, nullptr));
    RECT sized{};
    hh.Run([&] {
        HWND dialog = CreateDialogParamW(kDialogsModule, MAKEINTRESOURCEW(IDD_NAME), nullptr, nullptr, 0);
        ASSERT_NE(dialog, nullptr);
        SHFullScreen(dialog, SHFS_HIDETASKBAR);
        SHSipPreference(dialog, SIP_UP);
        SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIPDOWN | SHIDIF_FULLSCREENNOMENUBAR};
        EXPECT_TRUE(SHInitDialog(&info));
        GetWindowRect(dialog, &sized);
        EXPECT_FALSE(hh.Shell().input_panel_up);
        SHINITDLGINFO bad{0, dialog, SHIDIF_SIZEDLGFULLSCREEN};
        EXPECT_FALSE(SHInitDialog(&bad));
        EXPECT_FALSE(SHInitDialog(nullptr));
        DestroyWindow(dialog);
    });
    EXPECT_EQ(sized.left, 0);
    EXPECT_EQ(sized.top, 0);
    EXPECT_EQ(sized.right, 240);
    EXPECT_EQ(sized.bottom, 320);
}

TEST(Shell, TheEmptyMenuBarSitsAtTheBottomUntilDestroyed) {
    Handheld hh;
    hh.Run([&] {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = DefaultingProc;
        window_class.lpszClassName = u"Plain";
        RegisterClassW(&window_class);
        HWND window = CreateWindowExW(0, u"Plain", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
        SHMENUBARINFO info{};
        info.cbSize = 36;  // the record's size on the device, not this host's
        info.hwndParent = window;
        info.dwFlags = SHCMBF_EMPTYBAR;
        if (sizeof(SHMENUBARINFO) != 36) {
            EXPECT_FALSE(SHCreateMenuBar(&info));
        }
        info.cbSize = sizeof(SHMENUBARINFO);
        ASSERT_TRUE(SHCreateMenuBar(&info));
        ASSERT_NE(info.hwndMB, nullptr);
        RECT bar{};
        GetWindowRect(info.hwndMB, &bar);
        EXPECT_EQ(bar.top, 294);
        EXPECT_EQ(bar.bottom, 320);
        EXPECT_EQ(GetForegroundWindow(), window);  // the bar does not take the front
        EXPECT_TRUE(DestroyWindow(info.hwndMB));
        EXPECT_FALSE(IsWindow(info.hwndMB));
    });
}

}  // namespace
