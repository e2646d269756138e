#include "bookmark_dialogs.h"

#include <aygshell.h>
#include <tvt.h>

#include "bookmarks.h"
#include "channels.h"
#include "resources/zelvoview_resources.h"
#include "tuning.h"
#include "viewer.h"

namespace {

enum {
    LIST_LINE_CAPACITY = 64,
    NAME_READ_LIMIT = BOOKMARK_NAME_ENTERED + 1,  // at most 10 characters reach the name
    CAPTURE_SETTLE_MS = 100
};

struct DialogState {
    LONG renamed = 0;  // the bookmark the name entry dialog works on
};

DialogState Dialogs;

// A record's name as a terminated text; a damaged record may lack its terminator.
void CopyName(const ChannelBookmark& record, WCHAR* out) {
    int i = 0;
    // Stopping one short of BOOKMARK_NAME_LENGTH leaves room for the terminator; out must hold
    // BOOKMARK_NAME_LENGTH units.
    for (; i < BOOKMARK_NAME_LENGTH - 1 && record.name[i] != 0; ++i) out[i] = record.name[i];
    out[i] = 0;
}

void EnableCapture(BYTE on) { SendCode(TVT_IOCTL_ENABLE_CAPTURE, &on, 1, nullptr); }

// The bookmark the list's selection names: 1 to bookmarkCount, else 0.
LONG SelectedBookmark(HWND dialog) {
    LRESULT selection = SendDlgItemMessageW(dialog, IDC_BOOKMARK_LIST, LB_GETCURSEL, 0, 0);
    LONG number = selection == LB_ERR ? 0 : static_cast<LONG>(selection) + 1;
    // The upper bound also rules out the "NO BOOKMARK" line: selecting it gives number 1, which is
    // above a count of 0.
    return number >= 1 && number <= Bookmarks.bookmarkCount ? number : 0;
}

// Emptying the list loses its selection, so the caller names the bookmark to select afterwards. A
// number out of range, such as 0 once the last bookmark is deleted, selects nothing.
void Refill(HWND dialog, LONG select) {
    SendDlgItemMessageW(dialog, IDC_BOOKMARK_LIST, LB_RESETCONTENT, 0, 0);
    FillBookmarkList(dialog);
    if (select >= 1 && select <= Bookmarks.bookmarkCount) {
        SendDlgItemMessageW(dialog, IDC_BOOKMARK_LIST, LB_SETCURSEL, static_cast<WPARAM>(select - 1), 0);
    }
}

// Swaps whole records without checking the numbers; the callers make sure that both lie within the
// count.
void Exchange(LONG a, LONG b) {
    ChannelBookmark held = Bookmarks.bookmarkTable[a];
    Bookmarks.bookmarkTable[a] = Bookmarks.bookmarkTable[b];
    Bookmarks.bookmarkTable[b] = held;
}

// The handheld's dialog procedures return BOOL (the desktop's return INT_PTR).
BOOL CALLBACK NameDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            // The number arrives only with this message, so it is kept for the later IDOK.
            Dialogs.renamed = static_cast<LONG>(lparam);
            WCHAR name[BOOKMARK_NAME_LENGTH];
            if (Dialogs.renamed >= 1 && Dialogs.renamed <= BOOKMARK_MAX) {
                const ChannelBookmark& record = Bookmarks.bookmarkTable[Dialogs.renamed];
                CopyName(record, name);
                if (name[0] == 0) {
                    const WCHAR* channelName;
                    DescribeChannel(record.band, record.channel, nullptr, nullptr, &channelName);
                    // A bookmark without a name is offered its channel's name, cut to the buffer.
                    // Confirming it unchanged stores that text as the bookmark's own name.
                    FormatText(name, BOOKMARK_NAME_LENGTH, TEXT("%s"), &channelName, 1);
                }
            } else {
                name[0] = 0;
            }
            SetDlgItemTextW(dialog, IDC_NAME, name);
            SendDlgItemMessageW(dialog, IDC_NAME, EM_SETSEL, 0, static_cast<LPARAM>(-1));
            SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN};
            SHInitDialog(&info);
            SHSipPreference(dialog, SIP_UP);
            // The keyboard goes to the edit box, so that what is typed
            // replaces the selected text; FALSE keeps the focus set here.
            SetFocus(GetDlgItem(dialog, IDC_NAME));
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDOK: {
                    WCHAR text[NAME_READ_LIMIT] = {};
                    GetDlgItemTextW(dialog, IDC_NAME, text, NAME_READ_LIMIT);
                    if (Dialogs.renamed >= 1 && Dialogs.renamed <= BOOKMARK_MAX) {
                        ChannelBookmark& record = Bookmarks.bookmarkTable[Dialogs.renamed];
                        // The whole field is cleared first, so a shorter name leaves no tail of
                        // the old one and ends in a zero. An empty entry therefore removes the
                        // name, and the list shows the channel's name again.
                        for (int i = 0; i < BOOKMARK_NAME_LENGTH; ++i) record.name[i] = 0;
                        for (int i = 0; i < NAME_READ_LIMIT - 1 && text[i] != 0; ++i) record.name[i] = text[i];
                    }
                    EndDialog(dialog, IDOK);
                    return TRUE;
                }
                case IDCANCEL:
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

// Blocks until the name dialog closes. The input panel button is shown only for that time, and
// saving and refilling follow a cancel as well.
void Rename(HWND dialog, LONG number) {
    SHFullScreen(dialog, SHFS_SHOWSIPBUTTON);
    // An empty menu bar gives the input panel button its place.
    SHMENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    bar.hwndParent = dialog;
    bar.dwFlags = SHCMBF_EMPTYBAR;
    SHCreateMenuBar(&bar);
    DialogBoxParamW(Viewer.instance, MAKEINTRESOURCEW(IDD_BOOKMARK_NAME), dialog, NameDialogProc,
                    static_cast<LPARAM>(number));
    SHFullScreen(dialog, SHFS_HIDESIPBUTTON);
    // The handle stays null if the menu bar could not be made.
    if (bar.hwndMB != nullptr) DestroyWindow(bar.hwndMB);
    SaveBookmarks();
    Refill(dialog, number);
}

void Command(HWND dialog, WORD id) {
    LONG n = SelectedBookmark(dialog);
    switch (id) {
        case IDC_GOTO:
            if (n == 0) return;
            // RecallBookmark takes no argument, so the number has to be in Tuning before it is
            // called.
            Tuning.currentBookmark = n;
            SaveBookmarks();
            RecallBookmark();
            EnableCapture(1);
            EndDialog(dialog, IDC_GOTO);
            return;
        case IDC_EXIT:
            SaveBookmarks();
            EnableCapture(1);
            EndDialog(dialog, IDC_EXIT);
            return;
        case IDC_UP:
            // Covers both no selection (0) and the first bookmark, which has nothing above it.
            // With n = 3, records 2 and 3 change places and the selection follows to 2.
            if (n <= 1) return;
            Exchange(n - 1, n);
            Refill(dialog, n - 1);
            SaveBookmarks();
            return;
        case IDC_DOWN:
            if (n < 1 || n >= Bookmarks.bookmarkCount) return;
            Exchange(n, n + 1);
            Refill(dialog, n + 1);
            SaveBookmarks();
            return;
        case IDC_DELETE:
            if (n == 0) return;
            // Closes the gap by moving later records down: deleting 3 of 5 copies 4 to 3 and 5 to
            // 4, and the count becomes 4. Slot 5 keeps its old content, now beyond the count.
            for (LONG slot = n; slot < Bookmarks.bookmarkCount; ++slot) {
                Bookmarks.bookmarkTable[slot] = Bookmarks.bookmarkTable[slot + 1];
            }
            Bookmarks.bookmarkCount = Bookmarks.bookmarkCount - 1;
            // The same number stays selected and now names the next bookmark; after deleting the
            // last one, the new last is selected.
            Refill(dialog, n <= Bookmarks.bookmarkCount ? n : Bookmarks.bookmarkCount);
            SaveBookmarks();
            return;
        case IDC_ADD: {
            if (Bookmarks.bookmarkCount >= BOOKMARK_MAX) return;
            // A negative count is treated as an empty table, so the new record goes to slot 1.
            if (Bookmarks.bookmarkCount < 0) Bookmarks.bookmarkCount = 0;
            Bookmarks.bookmarkCount = Bookmarks.bookmarkCount + 1;
            ChannelBookmark& record = Bookmarks.bookmarkTable[Bookmarks.bookmarkCount];
            // The slot may still hold a deleted bookmark, whose name would otherwise return with
            // the new one.
            record = ChannelBookmark{};
            record.band = Tuning.bandIndex;
            record.channel = Tuning.channelIndex[Tuning.bandIndex];
            record.sound = Tuning.soundIndex;
            Refill(dialog, Bookmarks.bookmarkCount);
            SaveBookmarks();
            return;
        }
        case IDC_RENAME:
            if (n == 0) return;
            Rename(dialog, n);
            return;
        case IDC_AUTOSCAN:
            // The box means the opposite of the flag: ticked is autoscan off. That needs at least
            // one bookmark, so a tick on an empty table is taken back below.
            if (IsDlgButtonChecked(dialog, IDC_AUTOSCAN) == BST_CHECKED && Bookmarks.bookmarkCount > 0) {
                Bookmarks.autoscan = false;
            } else {
                Bookmarks.autoscan = true;
                CheckDlgButton(dialog, IDC_AUTOSCAN, BST_UNCHECKED);
            }
            return;
        default:
            return;
    }
}

BOOL CALLBACK ListDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIPDOWN | SHIDIF_FULLSCREENNOMENUBAR};
            SHInitDialog(&info);
            FillBookmarkList(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            Command(dialog, LOWORD(wparam));
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

// Only adds lines, so a list that already has some must be emptied first, as Refill does. An empty
// table also forces autoscan on and unticks the box.
void FillBookmarkList(HWND dialog) {
    if (!Bookmarks.autoscan) CheckDlgButton(dialog, IDC_AUTOSCAN, BST_CHECKED);
    if (Bookmarks.bookmarkCount <= 0) {
        Bookmarks.autoscan = true;
        CheckDlgButton(dialog, IDC_AUTOSCAN, BST_UNCHECKED);
        SendDlgItemMessageW(dialog, IDC_BOOKMARK_LIST, LB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(TEXT("NO BOOKMARK")));
        return;
    }
    // Keeps the loop inside the table even if the count is larger than BOOKMARK_MAX.
    LONG count = Bookmarks.bookmarkCount <= BOOKMARK_MAX ? Bookmarks.bookmarkCount : static_cast<LONG>(BOOKMARK_MAX);
    for (LONG n = 1; n <= count; ++n) {
        const ChannelBookmark& record = Bookmarks.bookmarkTable[n];
        const WCHAR* frequency;
        const WCHAR* channelName;
        DescribeChannel(record.band, record.channel, nullptr, &frequency, &channelName);
        WCHAR name[BOOKMARK_NAME_LENGTH];
        CopyName(record, name);
        WCHAR number[12];
        NumberText(number, n);
        const WCHAR* args[] = {number, SoundName(record.sound), frequency, name[0] != 0 ? name : channelName};
        WCHAR line[LIST_LINE_CAPACITY];
        // FormatText takes texts even for %d, hence NumberText above. The minus pads on the right
        // to keep the columns: "3" becomes "3 ", and a frequency "55.25" becomes "55.25 " before
        // MHz.
        FormatText(line, LIST_LINE_CAPACITY, TEXT("%-2d --- %-3s --- %-6sMHz --- %s"), args, 4);
        SendDlgItemMessageW(dialog, IDC_BOOKMARK_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    }
}

void ResetBookmarkDialogs() { Dialogs = DialogState{}; }

void OpenBookmarks(HWND window) {
    EnableCapture(0);
    // Gives the capture request 100 ms to take effect before the dialog covers the window; the
    // calling thread is held up meanwhile.
    Sleep(CAPTURE_SETTLE_MS);
    DialogBoxParamW(Viewer.instance, MAKEINTRESOURCEW(IDD_BOOKMARK_LIST), window, ListDialogProc, 0);
}
