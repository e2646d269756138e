#include "viewer/panel.h"

#include <tvt.h>

#include "viewer/bookmark_dialogs.h"
#include "viewer/bookmarks.h"
#include "viewer/channels.h"
#include "viewer/tuning.h"
#include "viewer/viewer.h"

// Three columns (x 10-75, 84-149, 157-230) in rows from y 250, 270 and 290.
// The input button's rectangle reaches one row below its picture (266).
const ButtonRow buttonTable[BUTTON_COUNT] = {
    {157, 290, 230, 305, 125, 126, CycleSound},       // PAL Sound
    {84, 290, 149, 305, 106, 105, CycleBand},         // VHF/UHF
    {195, 250, 230, 265, 110, 109, ChannelUp},        // CH +
    {157, 250, 192, 265, 108, 107, ChannelDown},      // CH -
    {195, 270, 230, 285, 114, 113, FineTuneUp},       // F ++
    {157, 270, 192, 285, 112, 111, FineTuneDown},     // F --
    {119, 250, 149, 265, 118, 117, NextChannel},      // >
    {84, 250, 114, 265, 116, 115, PreviousChannel},   // <
    {84, 270, 149, 285, 123, 124, OpenBookmarks},     // Bookmark
    {10, 250, 75, 266, 104, 103, ToggleInput},        // TV/AV-IN
    {10, 270, 75, 285, 120, 119, ToggleLandscape},    // Landscape
    {10, 290, 75, 305, 122, 121, CycleQuality},       // Quality
};

PanelState Panel;

void ResetPanel(void) { Panel = PanelState{}; }

void DrawPicture(HDC dc, int x, int y, WORD picture) {
    HBITMAP bitmap = LoadBitmapW(Viewer.instance, MAKEINTRESOURCEW(picture));
    if (bitmap == nullptr) return;  // a module without its pictures draws nothing
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BITMAP size{};
    GetObjectW(bitmap, sizeof size, &size);
    BitBlt(dc, x, y, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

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
    DrawPicture(target, 0, 0, Panel.muteShown == 1 ? PICTURE_BACKGROUND_MUTED : PICTURE_BACKGROUND);
    for (int i = 0; i < BUTTON_COUNT; ++i) DrawButton(target, i);
    DrawStatusLine(window, target);
    if (dc == nullptr) ReleaseDC(window, target);
}

void ComposeStatusText(WCHAR* text) {
    if (Panel.initPending == 1) {
        FormatText(text, STATUS_TEXT_CAPACITY, TEXT("Please wait while initializing"), nullptr, 0);
        return;
    }
    if (Tuning.avInput == 1) {
        FormatText(text, STATUS_TEXT_CAPACITY, TEXT("AV-IN"), nullptr, 0);
        return;
    }
    const WCHAR* bandName;
    const WCHAR* frequency;
    const WCHAR* channelName;
    const WCHAR* mark;
    DescribeChannel(Tuning.bandIndex, Tuning.channelIndex[Tuning.bandIndex], &bandName, &frequency,
                    &channelName, &mark);
    const WCHAR* sound = SoundName(Tuning.soundIndex);
    bool named = Tuning.bookmarkShown == 1 && Tuning.currentBookmark >= 1 && Tuning.currentBookmark <= BOOKMARK_MAX;
    if (named) {
        WCHAR number[12];
        NumberText(number, Tuning.currentBookmark);
        // The name may lack a terminator in a damaged table: copy at most its 12 units.
        WCHAR name[BOOKMARK_NAME_LENGTH + 1] = {};
        const WCHAR* stored = Bookmarks.bookmarkTable[Tuning.currentBookmark].name;
        for (int i = 0; i < BOOKMARK_NAME_LENGTH && stored[i] != 0; ++i) name[i] = stored[i];
        WCHAR namePart[BOOKMARK_NAME_LENGTH + 8];
        if (name[0] == 0) {
            const WCHAR* args[] = {channelName};
            FormatText(namePart, BOOKMARK_NAME_LENGTH + 8, TEXT("CH: %s"), args, 1);
        } else {
            const WCHAR* args[] = {name};
            FormatText(namePart, BOOKMARK_NAME_LENGTH + 8, TEXT("%s"), args, 1);
        }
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

void HandlePen(HWND window, DWORD x, DWORD y, PenAction pen) {
    if (pen != PEN_DOWN) return;  // the press, the action and the release all happen at pen-down
    if (Tuning.scanning == 1) {
        Tuning.scanning = 0;  // the search stops after its next step
        return;
    }
    if (Tuning.displayMode >= DM_LANDSCAPE) {
        ToggleLandscape(window);
        DrawPanel(window, nullptr);
        return;
    }
    LONG px = static_cast<LONG>(x);
    LONG py = static_cast<LONG>(y);
    for (int i = 0; i < BUTTON_COUNT; ++i) {
        const ButtonRow& row = buttonTable[i];
        if (px < row.left || px > row.right || py < row.top || py > row.bottom) continue;
        if (Panel.buttonState[i] == BUTTON_HIDDEN) continue;
        HDC dc = GetDC(window);
        Panel.buttonState[i] = BUTTON_PRESSED;
        DrawButton(dc, i);
        row.action(window);
        DrawStatusLine(window, nullptr);
        // The action may have hidden or shown buttons (the input toggle): only
        // a button still pressed returns to normal.
        if (Panel.buttonState[i] == BUTTON_PRESSED) Panel.buttonState[i] = BUTTON_NORMAL;
        DrawButton(dc, i);
        ReleaseDC(window, dc);
    }
}

void PollMute(HWND window) {
    BYTE mute = 0;
    SendCode(TVT_IOCTL_GET_MUTE, nullptr, 0, &mute);
    if (mute != 0 && Panel.muteShown == 0) {
        Panel.muteShown = 1;
        DrawPanel(window, nullptr);
    } else if (mute == 0 && Panel.muteShown == 1) {
        Panel.muteShown = 0;
        DrawPanel(window, nullptr);
    }
}
