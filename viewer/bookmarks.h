// The channel bookmarks: the table in memory, the count, the autoscan flag,
// and the bookmark file that keeps them between runs.
#ifndef ZELVO_BOOKMARKS_H
#define ZELVO_BOOKMARKS_H

#include <windows.h>

enum {
    BOOKMARK_SLOTS = 21,        // slots 0 to 20; bookmark n lives in slot n
    BOOKMARK_MAX = 20,
    BOOKMARK_NAME_LENGTH = 12,  // UTF-16 units, terminator included
    BOOKMARK_NAME_ENTERED = 10, // the most characters ever entered
    BOOKMARK_RECORD_SIZE = 36,
    BOOKMARK_FILE_RECORDS = 20, // the file holds 20 record places
    BOOKMARK_FILE_SIZE = 728
};

// The bookmark file; a save is written beside it first (see SaveBookmarks).
#define BOOKMARK_FILE_PATH TEXT(".\\Windows\\chbkm_PAL.tvt")
#define BOOKMARK_NEW_FILE_PATH TEXT(".\\Windows\\chbkm_PAL.new")

// One bookmark, 36 bytes, the same in memory and in the file (integers
// little-endian in the file).
struct ChannelBookmark {
    LONG band;     // BandIndex
    LONG channel;  // channel index within the band
    LONG sound;    // SoundStandard
    WCHAR name[BOOKMARK_NAME_LENGTH];  // empty: unnamed
};
static_assert(sizeof(ChannelBookmark) == BOOKMARK_RECORD_SIZE);

struct BookmarkState {
    // Slot 0 is never a bookmark; slots above bookmarkCount carry no meaning.
    ChannelBookmark bookmarkTable[BOOKMARK_SLOTS] = {};
    LONG bookmarkCount = 0;  // 0 to 20
    bool autoscan = true;    // true: previous/next search; false: they step through the bookmarks (file: 1 and 0)
};

extern BookmarkState Bookmarks;

// Empties the table: no bookmarks, autoscan 1 (program start).
void ResetBookmarks();

// Starts from the empty table and reads the bookmark file over it. A missing
// file leaves the empty table; a short file leaves what it does not reach as
// it was; a damaged file's values are brought into range (see bookmarks.cpp).
void LoadBookmarks();

// Writes the bookmark file. Fails silently, and then leaves the file that was
// there before unchanged.
void SaveBookmarks();

#endif
