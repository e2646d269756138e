// The bookmark list and the name entry dialog, worked by taps and typed text
// on the running viewer: every command, the check box and autoscan, capture
// off while the list is open, and the file after each change.
#include <gmock/gmock.h>

#include <filesystem>

#include "tests/viewer/viewer_fixture.h"
#include "viewer/resources/zelvoview_resources.h"

namespace {

using ::testing::ElementsAre;
using handheld::Milliseconds;

// What the file says, read independently of the product's code.
struct FileView {
    // The readers below do not check the length, so a test needs a whole file of 728 bytes before
    // it asks for a count or record.
    std::vector<std::uint8_t> bytes;
    // Puts the bytes together unsigned and converts at the end, so that the top byte is not
    // shifted into a sign bit.
    std::int32_t Long(std::size_t at) const {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    // The count follows 20 record places of 36 bytes, and the flag follows the count.
    std::int32_t Count() const { return Long(720); }
    std::int32_t Autoscan() const { return Long(724); }
    // Takes a record place, not a bookmark number. They agree for 1 to 19, but bookmark 20 is in
    // place 0 when the count is 20. The name ends at the first zero or after 12 units.
    StoredBookmark Record(int place) const {
        std::size_t at = static_cast<std::size_t>(place) * 36;
        StoredBookmark b{Long(at), Long(at + 4), Long(at + 8), u""};
        for (std::size_t i = 0; i < 12; ++i) {
            char16_t unit = static_cast<char16_t>(bytes[at + 12 + 2 * i] | (bytes[at + 13 + 2 * i] << 8));
            if (unit == 0) break;
            b.name.push_back(unit);
        }
        return b;
    }
};

class DialogsTest : public ViewerTest {
protected:
    // The device is attached before any test calls Start, so the viewer finds it when it comes up.
    void SetUp() override {
        ViewerTest::SetUp();
        AttachDevice();
    }
    // The file must be there before the viewer starts. The requests of the start are thrown away,
    // so a test sees only those it causes itself; with autoscan 0 they include recalling a
    // bookmark.
    void StartWith(const std::vector<StoredBookmark>& bookmarks, std::int32_t autoscan = 1) {
        WriteBookmarkFile(BookmarkFileOf(bookmarks, autoscan));
        Start();
        TakeRequests();
    }
    void Press(int button) {
        POINT p = ButtonCentre(button);
        TapAt(p.x, p.y);
    }
    void OpenList() {
        Press(B_BOOKMARK);
        hh.RunFor(Milliseconds(200));  // capture off, then 100 ms before the dialog
        // An ASSERT in a helper leaves only the helper. The test itself goes on and fails at its
        // next step.
        ASSERT_NE(Dialog(IDC_BOOKMARK_LIST), nullptr);
    }
    // The open dialog that holds control `id`, or null.
    HWND Dialog(int id) {
        // Only the foreground window is asked, so while the name dialog is in front the list
        // counts as not open.
        HWND found = nullptr;
        hh.Run([&] {
            HWND front = GetForegroundWindow();
            if (front != nullptr && GetDlgItem(front, id) != nullptr) found = front;
        });
        return found;
    }
    // GetWindowRect gives screen coordinates. If the control is missing the rectangle stays zero.
    RECT ControlRect(HWND dialog, int id) {
        RECT r{};
        hh.Run([&] { GetWindowRect(GetDlgItem(dialog, id), &r); });
        return r;
    }
    // Works a control by a tap at its centre, as a user would, instead of sending the command to
    // the dialog.
    void TapControl(int id) {
        HWND dialog = Dialog(id);
        ASSERT_NE(dialog, nullptr) << "no dialog with control " << id;
        RECT r = ControlRect(dialog, id);
        TapAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Finds the line by its height as the list box reports it, so the test does not depend on the
    // font. It counts from the top of the box and so reaches only lines visible without scrolling.
    void SelectLine(int line) {
        HWND dialog = Dialog(IDC_BOOKMARK_LIST);
        ASSERT_NE(dialog, nullptr);
        RECT list = ControlRect(dialog, IDC_BOOKMARK_LIST);
        int height = 0;
        hh.Run([&] {
            height = static_cast<int>(SendDlgItemMessageW(dialog, IDC_BOOKMARK_LIST, LB_GETITEMHEIGHT, 0, 0));
        });
        ASSERT_GT(height, 0);
        TapAt(list.left + 20, list.top + 1 + line * height + height / 2);
        ASSERT_EQ(Selection(), line);
    }
    // Without an open list the result is empty, and the caller's comparison reports it.
    std::vector<std::u16string> Lines() {
        std::vector<std::u16string> lines;
        HWND dialog = Dialog(IDC_BOOKMARK_LIST);
        if (dialog == nullptr) return lines;
        hh.Run([&] {
            LRESULT count = SendDlgItemMessageW(dialog, IDC_BOOKMARK_LIST, LB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                // LB_GETTEXT takes no buffer size, so a line including its terminator must fit in
                // these 80 units.
                WCHAR text[80] = {};
                SendDlgItemMessageW(dialog, IDC_BOOKMARK_LIST, LB_GETTEXT, static_cast<WPARAM>(i),
                                    reinterpret_cast<LPARAM>(text));
                lines.push_back(text);
            }
        });
        return lines;
    }
    int Selection() {
        HWND dialog = Dialog(IDC_BOOKMARK_LIST);
        // -2 is neither a line nor LB_ERR (-1), so a query that never ran is not mistaken for
        // "nothing selected".
        int selection = -2;
        hh.Run([&] { selection = static_cast<int>(SendDlgItemMessageW(dialog, IDC_BOOKMARK_LIST, LB_GETCURSEL, 0, 0)); });
        return selection;
    }
    // The box shows the opposite of the stored flag: checked means autoscan is 0.
    bool Checked() {
        HWND dialog = Dialog(IDC_BOOKMARK_LIST);
        UINT state = 0;
        hh.Run([&] { state = IsDlgButtonChecked(dialog, IDC_AUTOSCAN); });
        return state == BST_CHECKED;
    }
    // Reads the file afresh on each call, so it can be used again after every command.
    FileView File() { return FileView{BookmarkFileBytes()}; }
    // Used before a command to learn whether it writes: if the file is back afterwards, it did.
    void RemoveFile() { std::filesystem::remove(BookmarkHostPath()); }
    bool FileExists() { return std::filesystem::exists(BookmarkHostPath()); }
};

const std::vector<StoredBookmark> kThree = {{0, 5, 1, u""}, {2, 3, 2, u"News"}, {1, 22, 0, u"Film"}};

TEST_F(DialogsTest, WithNoFileTheListSaysNoBookmarkAndTheCommandsThatNeedOneDoNothing) {
    Start();
    TakeRequests();
    OpenList();
    EXPECT_THAT(TakeRequests(), ElementsAre(One(TVT_IOCTL_ENABLE_CAPTURE, 0)));
    EXPECT_THAT(Lines(), ElementsAre(u"NO BOOKMARK"));
    EXPECT_FALSE(Checked());
    EXPECT_EQ(Selection(), LB_ERR);
    // Selects the "NO BOOKMARK" line, so the commands cannot be refused merely for want of a
    // selection. They have to notice that the line is no bookmark.
    SelectLine(0);
    for (int id : {IDC_GOTO, IDC_RENAME, IDC_DELETE, IDC_UP, IDC_DOWN}) {
        TapControl(id);
        EXPECT_NE(Dialog(IDC_BOOKMARK_LIST), nullptr) << id;
    }
    EXPECT_FALSE(FileExists());
    EXPECT_TRUE(TakeRequests().empty());
    TapControl(IDC_EXIT);
    EXPECT_EQ(Dialog(IDC_BOOKMARK_LIST), nullptr);
    EXPECT_THAT(TakeRequests(), ElementsAre(One(TVT_IOCTL_ENABLE_CAPTURE, 1)));
    // Exit writes the file although nothing was changed, so even an empty table leaves a whole
    // file behind.
    ASSERT_EQ(BookmarkFileBytes().size(), 728u);
    EXPECT_EQ(File().Count(), 0);
    EXPECT_EQ(File().Autoscan(), 1);
}

TEST_F(DialogsTest, TheListDialogIsFullScreenWithTheInputPanelDown) {
    Start();
    hh.ClearCallLog();
    OpenList();
    bool init = false;
    for (const auto& record : hh.CallLog()) {
        // Later calls overwrite the answer of earlier ones, so the last SHInitDialog in the log
        // decides.
        if (record.function == "SHInitDialog") init = record.arguments.find("0x18") != std::string::npos;
    }
    EXPECT_TRUE(init);
    EXPECT_FALSE(hh.Shell().input_panel_up);
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, AddMakesABookmarkOfTheTunedChannelAndItsLineShowsTheChannelName) {
    Start();
    // The viewer starts at UHF index 0, so five steps lead to index 5.
    for (int i = 0; i < 5; ++i) Press(B_CHANNEL_UP);  // UHF 21
    Press(B_SOUND);                                   // I
    Press(B_FINE_UP);                                 // not recorded
    OpenList();
    TapControl(IDC_ADD);
    // The number shown is one more than the line's index. Without a name the line ends in the
    // channel name, but the stored name stays empty, as checked below.
    EXPECT_THAT(Lines(), ElementsAre(u"1  --- I   --- 471.25MHz --- 21"));
    EXPECT_EQ(Selection(), 0);
    FileView file = File();
    EXPECT_EQ(file.Count(), 1);
    StoredBookmark b = file.Record(1);
    EXPECT_EQ(b.band, 0);
    EXPECT_EQ(b.channel, 5);
    EXPECT_EQ(b.sound, 1);
    EXPECT_EQ(b.name, u"");
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, TwentyAddsFillTheTableAndTheTwentyFirstDoesNothing) {
    Start();
    // Band 1 makes the records differ from zero, so a place that was never written can be
    // recognised at the end.
    Press(B_BAND);  // VHF-HIGH S7
    OpenList();
    for (int i = 0; i < 20; ++i) TapControl(IDC_ADD);
    EXPECT_EQ(Lines().size(), 20u);
    EXPECT_EQ(Selection(), 19);
    // Kept to show that the refused add changed nothing: the file that Exit writes must have the
    // same bytes.
    std::vector<std::uint8_t> before = BookmarkFileBytes();
    RemoveFile();
    TapControl(IDC_ADD);
    EXPECT_EQ(Lines().size(), 20u);
    EXPECT_FALSE(FileExists());  // nothing written
    EXPECT_EQ(Bookmarks.bookmarkCount, 20);
    TapControl(IDC_EXIT);
    FileView file{BookmarkFileBytes()};
    EXPECT_EQ(file.bytes, before);
    EXPECT_EQ(file.Count(), 20);
    // Bookmark 20 is kept in the first record place.
    EXPECT_EQ(file.Record(0).band, 1);
    // Place 0 is included, so all 20 places hold a bookmark and none is left zero.
    for (int place = 0; place < 20; ++place) EXPECT_EQ(file.Record(place).band, 1) << place;
}

TEST_F(DialogsTest, UpAndDownExchangeNeighboursAndFollowTheMovedBookmark) {
    StartWith(kThree);
    OpenList();
    SelectLine(2);
    TapControl(IDC_UP);
    EXPECT_EQ(Selection(), 1);
    EXPECT_EQ(File().Record(2).name, u"Film");
    EXPECT_EQ(File().Record(3).name, u"News");
    SelectLine(0);
    TapControl(IDC_DOWN);
    EXPECT_EQ(Selection(), 1);
    EXPECT_EQ(File().Record(1).name, u"Film");
    EXPECT_EQ(File().Record(2).name, u"");
    std::vector<std::u16string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    // The columns are padded to the longest text, so "I" gets two blanks and "69.25" one before
    // "MHz".
    EXPECT_EQ(lines[0], u"1  --- B/G --- 303.25MHz --- Film");
    EXPECT_EQ(lines[1], u"2  --- I   --- 471.25MHz --- 21");
    EXPECT_EQ(lines[2], u"3  --- D/K --- 69.25 MHz --- News");
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, UpOnTheFirstAndDownOnTheLastChangeAndWriteNothing) {
    StartWith(kThree);
    OpenList();
    // Removed after the list is open, so the file can only come back if Up or Down writes it.
    RemoveFile();
    SelectLine(0);
    TapControl(IDC_UP);
    SelectLine(2);
    TapControl(IDC_DOWN);
    EXPECT_FALSE(FileExists());
    EXPECT_EQ(Selection(), 2);
    EXPECT_EQ(Bookmarks.bookmarkTable[1].band, 0);
    EXPECT_EQ(Bookmarks.bookmarkTable[3].band, 1);
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, DeleteClosesTheGapAndKeepsTheSelectionAtItsNumber) {
    StartWith(kThree);
    OpenList();
    SelectLine(1);
    TapControl(IDC_DELETE);
    EXPECT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Selection(), 1);
    EXPECT_EQ(File().Count(), 2);
    EXPECT_EQ(File().Record(2).name, u"Film");
    TapControl(IDC_DELETE);  // the last one: the selection goes to the new last line
    EXPECT_EQ(Selection(), 0);
    EXPECT_EQ(File().Count(), 1);
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, DeletingTheOnlyBookmarkShowsNoBookmarkAndPutsAutoscanBack) {
    StartWith({kThree[0]}, 0);  // autoscan off: the first paint recalls it
    OpenList();
    EXPECT_TRUE(Checked());
    SelectLine(0);
    TapControl(IDC_DELETE);
    EXPECT_THAT(Lines(), ElementsAre(u"NO BOOKMARK"));
    EXPECT_FALSE(Checked());
    EXPECT_EQ(Selection(), LB_ERR);
    EXPECT_EQ(File().Count(), 0);
    // The flag started as 0. With no bookmark left to recall it goes back to 1, and the delete has
    // already written that.
    EXPECT_EQ(File().Autoscan(), 1);
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, RenameKeepsTheFirstTenCharactersTyped) {
    StartWith(kThree);
    OpenList();
    SelectLine(1);
    hh.ClearCallLog();
    TapControl(IDC_RENAME);
    HWND name_dialog = Dialog(IDC_NAME);
    ASSERT_NE(name_dialog, nullptr);
    WCHAR offered[32] = {};
    hh.Run([&] { GetDlgItemTextW(name_dialog, IDC_NAME, offered, 32); });
    // The dialog opens with the current name, here all selected, so typing replaces it.
    EXPECT_EQ(std::u16string(offered), u"News");
    EXPECT_TRUE(hh.Shell().input_panel_up);
    EXPECT_TRUE(hh.Shell().input_panel_button_visible);
    hh.TypeText(u"Fourteen chars");  // replaces the selected text
    TapControl(IDOK);
    EXPECT_EQ(Dialog(IDC_NAME), nullptr);
    // Ten characters including the blank; the remaining "hars" is cut off.
    EXPECT_EQ(File().Record(2).name, u"Fourteen c");
    EXPECT_EQ(Selection(), 1);
    EXPECT_FALSE(hh.Shell().input_panel_button_visible);
    // The aygshell calls in their order.
    std::vector<std::string> shell;
    for (const auto& record : hh.CallLog()) {
        // rfind with position 0 can only match at the start, so it picks the names beginning with
        // "SH".
        if (record.function.rfind("SH", 0) == 0 || record.function == "DialogBoxParamW") {
            shell.push_back(record.function);
        }
    }
    // DialogBoxParamW returns only when the dialog has ended, and it stands behind the calls made
    // while that dialog was opening.
    EXPECT_THAT(shell, ElementsAre("SHFullScreen", "SHCreateMenuBar", "SHInitDialog", "SHSipPreference",
                                   "DialogBoxParamW", "SHFullScreen"));
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, RenameOfAnUnnamedBookmarkOffersItsChannelNameAndOkStoresIt) {
    StartWith(kThree);
    OpenList();
    SelectLine(0);
    TapControl(IDC_RENAME);
    TapControl(IDOK);
    // The offered channel name becomes a real name. OK without typing is thus not the same as
    // Cancel, which would leave the bookmark unnamed.
    EXPECT_EQ(File().Record(1).name, u"21");
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, RenameThenCancelKeepsTheNameAndStillRewritesTheFile) {
    StartWith(kThree);
    OpenList();
    SelectLine(2);
    RemoveFile();
    TapControl(IDC_RENAME);
    hh.TypeText(u"Other");
    TapControl(IDCANCEL);
    // The file was removed just before Rename, so its return shows that the cancelled dialog led
    // to a save as well.
    ASSERT_TRUE(FileExists());
    EXPECT_EQ(File().Record(3).name, u"Film");
    EXPECT_EQ(Selection(), 2);
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, TheCheckBoxSetsAutoscanOnlyWithBookmarksAndExitStoresIt) {
    StartWith(kThree);
    OpenList();
    EXPECT_FALSE(Checked());
    RemoveFile();
    TapControl(IDC_AUTOSCAN);
    EXPECT_TRUE(Checked());
    // The table changes at once, while the disk has to wait for Exit or another command that
    // saves.
    EXPECT_EQ(Bookmarks.autoscan, 0);
    EXPECT_FALSE(FileExists());  // not written by the box itself
    TapControl(IDC_EXIT);
    EXPECT_EQ(File().Autoscan(), 0);
    // The next start recalls bookmark 1 on its first paint.
    Close();
    Start();
    EXPECT_EQ(Tuning.currentBookmark, 1);
    // An unnamed bookmark shows "CH:" with the channel name; a named one has its name in the
    // brackets instead.
    EXPECT_EQ(StatusText(), u"1: I - UHF 471.25MHz (CH: 21)");
}

TEST_F(DialogsTest, CheckingTheBoxWithoutBookmarksIsUndoneAtOnce) {
    Start();
    OpenList();
    TapControl(IDC_AUTOSCAN);
    EXPECT_FALSE(Checked());
    // With nothing to recall at the start, the flag may not go to 0, and the box is cleared again
    // to match.
    EXPECT_EQ(Bookmarks.autoscan, 1);
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, GotoRecallsTheSelectedBookmarkSavesAndTurnsCaptureBackOn) {
    StartWith(kThree);
    OpenList();
    SelectLine(1);
    RemoveFile();
    // Discards the request that turned capture off when the list was opened.
    TakeRequests();
    TapControl(IDC_GOTO);
    EXPECT_EQ(Dialog(IDC_BOOKMARK_LIST), nullptr);
    EXPECT_TRUE(FileExists());
    EXPECT_EQ(Tuning.currentBookmark, 2);
    // Two tunes are expected in this order, first index 0 of the new band, then the bookmark's
    // index 3. Sound index 2 goes out as 3, and capture is turned on last, when channel and sound
    // are set.
    EXPECT_THAT(TakeRequests(), ElementsAre(Request{TVT_IOCTL_TUNE, {BAND_CODE_VHF_LOW, 0}},
                                            Request{TVT_IOCTL_TUNE, {BAND_CODE_VHF_LOW, 3}},
                                            One(TVT_IOCTL_SET_SOUND, 3), One(TVT_IOCTL_ENABLE_CAPTURE, 1)));
    EXPECT_EQ(StatusText(), u"2: D/K - VHF-LOW 69.25MHz (News)");
    // The button is back to normal and the viewer takes taps again.
    EXPECT_EQ(Panel.buttonState[B_BOOKMARK], BUTTON_NORMAL);
    Press(B_CHANNEL_UP);
    // One step up from index 3 gives 4, so the recalled channel is now the tuned one and not just
    // a text in the status line.
    EXPECT_THAT(TakeRequests(), ElementsAre(Request{TVT_IOCTL_TUNE, {BAND_CODE_VHF_LOW, 4}}));
}

TEST_F(DialogsTest, GotoWithoutASelectionDoesNothing) {
    StartWith(kThree);
    OpenList();
    // Removes the capture request of opening the list, so that the check for no requests sees only
    // what Goto did.
    TakeRequests();
    TapControl(IDC_GOTO);
    EXPECT_NE(Dialog(IDC_BOOKMARK_LIST), nullptr);
    EXPECT_TRUE(TakeRequests().empty());
    TapControl(IDC_EXIT);
}

TEST_F(DialogsTest, WithTwentyBookmarksARestartShowsNineteenAsSavedAndTheTwentieth) {
    Start();
    OpenList();
    // All nineteen are the start channel, UHF S37 with B/G. The twentieth is made different on
    // purpose, so it cannot be confused with them.
    for (int i = 0; i < 19; ++i) TapControl(IDC_ADD);
    TapControl(IDC_EXIT);
    Close();
    Start();
    for (int i = 0; i < 5; ++i) Press(B_CHANNEL_UP);
    Press(B_SOUND);
    OpenList();
    TapControl(IDC_ADD);  // bookmark 20: UHF 21 with I
    TapControl(IDC_EXIT);
    Close();
    Start();
    OpenList();
    std::vector<std::u16string> lines = Lines();
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0], u"1  --- B/G --- 431.25MHz --- S37");
    // Bookmark 20 was in the first record place of the file and still has to appear as the last
    // line of the list.
    EXPECT_EQ(lines[19], u"20 --- I   --- 471.25MHz --- 21");
    TapControl(IDC_EXIT);
}

}  // namespace
