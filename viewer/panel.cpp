/*
 * Paints the panel from the state in Panel, Tuning and Bookmarks, using bitmaps from the program's
 * own resources. DrawPanel works from back to front: the background, then the buttons, then the
 * status line, whose text is composed afresh for each drawing. Changing a button's state draws
 * nothing by itself, so a caller follows it with DrawButton or DrawPanel. Where a device context
 * may be null, the one obtained is released in the same function, and a context passed in stays
 * the caller's.
 */
#include "panel.h"

#include <tvt.h>

#include "bookmarks.h"
#include "channels.h"
#include "tuning.h"
#include "viewer.h"

// Three columns (x 10-75, 84-149, 157-230) in rows from y 250, 270 and 290.
// The input button's rectangle reaches one row below its picture (266).
const ButtonRow buttonTable[BUTTON_COUNT] = {
    {157, 290, 230, 305, 125, 126},  // PAL Sound
    {84, 290, 149, 305, 106, 105},   // VHF/UHF
    {195, 250, 230, 265, 110, 109},  // CH +
    {157, 250, 192, 265, 108, 107},  // CH -
    {195, 270, 230, 285, 114, 113},  // F ++
    {157, 270, 192, 285, 112, 111},  // F --
    {119, 250, 149, 265, 118, 117},  // >
    {84, 250, 114, 265, 116, 115},   // <
    {84, 270, 149, 285, 123, 124},   // Bookmark
    {10, 250, 75, 266, 104, 103},    // TV/AV-IN
    {10, 270, 75, 285, 120, 119},    // Landscape
    {10, 290, 75, 305, 122, 121},    // Quality
};

PanelState Panel;

// This also sets initPending again, so the status line shows the waiting text until that flag is
// cleared.
void ResetPanel() { Panel = PanelState{}; }

// Overwrites a pressed state too, which is why HandlePen looks at the state again after running an
// action. The buttons after these, the input button among them, keep their state, so the way back
// from AV-IN stays available.
void ShowButtonsForInput() {
    LONG state = Tuning.avInput ? BUTTON_HIDDEN : BUTTON_NORMAL;
    for (int i = 0; i < INPUT_TOGGLED_BUTTONS; ++i) Panel.buttonState[i] = state;
}

void DrawPicture(HDC dc, int x, int y, WORD picture) {
    HBITMAP bitmap = LoadBitmapW(Viewer.instance, MAKEINTRESOURCEW(picture));
    if (bitmap == nullptr) return;  // a module without its pictures draws nothing
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BITMAP size{};
    // The size comes from the bitmap itself, so a button's right and bottom edges serve the hit
    // test and not the drawing.
    GetObjectW(bitmap, sizeof size, &size);
    BitBlt(dc, x, y, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory context before it is deleted, because GDI does not delete
    // a bitmap that is still selected.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

// A hidden button is skipped, not erased: its old picture goes away when DrawPanel paints the
// background over it.
void DrawButton(HDC dc, int button) {
    if (button < 0 || button >= BUTTON_COUNT) return;
    const ButtonRow& row = buttonTable[button];
    switch (Panel.buttonState[button]) {
        case BUTTON_NORMAL:
            DrawPicture(dc, row.left, row.top, row.normalPicture);
            break;
        case BUTTON_PRESSED:
            DrawPicture(dc, row.left, row.top, row.pressedPicture);
            break;
        default:
            break;  // hidden: the background shows
    }
}

void DrawPanel(HWND window, HDC dc) {
    HDC target = dc != nullptr ? dc : GetDC(window);
    DrawPicture(target, 0, 0, Panel.muteShown ? PICTURE_BACKGROUND_MUTED : PICTURE_BACKGROUND);
    for (int i = 0; i < BUTTON_COUNT; ++i) DrawButton(target, i);
    DrawStatusLine(window, target);
    if (dc == nullptr) ReleaseDC(window, target);
}

// The order of the tests sets the priority: the waiting text wins over AV-IN, and AV-IN wins over
// the channel texts.
void ComposeStatusText(WCHAR* text) {
    if (Panel.initPending) {
        FormatText(text, STATUS_TEXT_CAPACITY, TEXT("Please wait while initializing"), nullptr, 0);
        return;
    }
    if (Tuning.avInput) {
        FormatText(text, STATUS_TEXT_CAPACITY, TEXT("AV-IN"), nullptr, 0);
        return;
    }
    const WCHAR* bandName;
    const WCHAR* frequency;
    const WCHAR* channelName;
    // Tuning.bandIndex has to be a valid band already, since it indexes channelIndex before
    // DescribeChannel can map it.
    DescribeChannel(Tuning.bandIndex, Tuning.channelIndex[Tuning.bandIndex], &bandName, &frequency, &channelName);
    const WCHAR* mark = FineTuneMark(Tuning.fineTuneCount);
    const WCHAR* sound = SoundName(Tuning.soundIndex);
    bool named = Tuning.bookmarkShown && Tuning.currentBookmark >= 1 && Tuning.currentBookmark <= BOOKMARK_MAX;
    if (named) {
        WCHAR number[12];
        NumberText(number, Tuning.currentBookmark);
        // The name may lack a terminator in a damaged table: copy at most its 12 units.
        WCHAR name[BOOKMARK_NAME_LENGTH + 1] = {};
        const WCHAR* stored = Bookmarks.bookmarkTable[Tuning.currentBookmark].name;
        // At most 12 units are copied into 13 zeroed ones, so the copy ends in a terminator even
        // when the stored name has none.
        for (int i = 0; i < BOOKMARK_NAME_LENGTH && stored[i] != 0; ++i) name[i] = stored[i];
        WCHAR namePart[BOOKMARK_NAME_LENGTH + 8];
        if (name[0] == 0) {
            const WCHAR* args[] = {channelName};
            FormatText(namePart, BOOKMARK_NAME_LENGTH + 8, TEXT("CH: %s"), args, 1);
        } else {
            const WCHAR* args[] = {name};
            FormatText(namePart, BOOKMARK_NAME_LENGTH + 8, TEXT("%s"), args, 1);
        }
        // The arguments follow the order of the format's places, and all are texts, even the one
        // for %d. Bookmark 3 named News on UHF index 5 with sound 0 gives "3: B/G - UHF 471.25MHz
        // (News)"; without a name the bracket holds "CH: 21".
        const WCHAR* args[] = {number, sound, bandName, frequency, namePart, mark};
        FormatText(text, STATUS_TEXT_CAPACITY, TEXT("%d: %s - %s %sMHz (%s%s)"), args, 6);
        return;
    }
    const WCHAR* args[] = {sound, bandName, frequency, channelName, mark};
    FormatText(text, STATUS_TEXT_CAPACITY, TEXT("TV(%s) - %s %sMHz (CH: %s%s)"), args, 5);
}

void DrawStatusLine(HWND window, HDC dc) {
    WCHAR text[STATUS_TEXT_CAPACITY];
    ComposeStatusText(text);
    HDC target = dc != nullptr ? dc : GetDC(window);
    int length = TextLength(text);
    SIZE extent{};
    GetTextExtentPoint32W(target, text, length, &extent);
    // The box is as high as the measured text. It is filled black across its full width first, so
    // a shorter text leaves nothing of a longer one behind.
    RECT box{STATUS_LEFT, STATUS_TOP, STATUS_RIGHT, STATUS_TOP + extent.cy};
    HGDIOBJ previousBrush = SelectObject(target, GetStockObject(BLACK_BRUSH));
    Rectangle(target, box.left, box.top, box.right, box.bottom);
    SelectObject(target, previousBrush);
    SetBkMode(target, OPAQUE);
    SetBkColor(target, RGB(0, 0, 0));
    SetTextColor(target, RGB(255, 255, 255));
    DrawTextW(target, text, length, &box, DT_LEFT | DT_TOP | DT_SINGLELINE);
    if (dc == nullptr) ReleaseDC(window, target);
}

void PollMute(HWND window) {
    // Starts at 0, so a query that writes nothing counts as not muted.
    BYTE mute = 0;
    SendCode(TVT_IOCTL_GET_MUTE, nullptr, 0, &mute);
    if (mute != 0 && !Panel.muteShown) {
        // The flag changes before the redraw because DrawPanel picks the background by it. The
        // mark is part of that background, which covers the buttons, so the whole panel is drawn
        // again, but only when the state differs.
        Panel.muteShown = true;
        DrawPanel(window, nullptr);
    } else if (mute == 0 && Panel.muteShown) {
        Panel.muteShown = false;
        DrawPanel(window, nullptr);
    }
}
