// The bookmark file, 728 bytes:
//
//   offset   0  720  20 record places of 36 bytes: the first, then bookmarks 1 to 19
//   offset 720    4  bookmarkCount, 32-bit little-endian
//   offset 724    4  autoscan, 32-bit little-endian
//
// Record: band (4), channel (4), sound (4), name (12 UTF-16 units).
//
// The first record place holds slot 0, which is never a bookmark and is zero
// in every file written before bookmark 20 was kept. When the count is 20 the
// place carries bookmark 20 instead: a file with 20 bookmarks and a zero first
// record still loads bookmark 20 as the all-zero record it always was, and a
// program that takes the place for slot 0 writes it back unchanged.
//
// A save never overwrites the file in place: the new contents go to a file
// beside it, which replaces the old one only once complete. The replacement
// is a delete and a move; when it is cut short between the two, the complete
// new file is taken up on the next load or save.
#include "bookmarks.h"

#include "channels.h"

BookmarkState Bookmarks;

namespace {

constexpr DWORD kTableBytes = BOOKMARK_FILE_RECORDS * BOOKMARK_RECORD_SIZE;  // 720
constexpr DWORD kCountOffset = kTableBytes;
constexpr DWORD kAutoscanOffset = kTableBytes + 4;

void PutLong(BYTE* at, LONG value) {
    DWORD bits = static_cast<DWORD>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(bits >> (8 * i));
}

LONG GetLong(const BYTE* at) {
    DWORD bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<DWORD>(at[i]) << (8 * i);
    return static_cast<LONG>(bits);
}

void PutRecord(BYTE* at, const ChannelBookmark& record) {
    PutLong(at, record.band);
    PutLong(at + 4, record.channel);
    PutLong(at + 8, record.sound);
    for (int i = 0; i < BOOKMARK_NAME_LENGTH; ++i) {
        at[12 + 2 * i] = static_cast<BYTE>(record.name[i] & 0xFF);
        at[13 + 2 * i] = static_cast<BYTE>(record.name[i] >> 8);
    }
}

void GetRecord(const BYTE* at, ChannelBookmark* record) {
    record->band = GetLong(at);
    record->channel = GetLong(at + 4);
    record->sound = GetLong(at + 8);
    for (int i = 0; i < BOOKMARK_NAME_LENGTH; ++i) {
        record->name[i] = static_cast<WCHAR>(at[12 + 2 * i] | (at[13 + 2 * i] << 8));
    }
}

// The file image of `state`.
void EncodeFile(const BookmarkState& state, BYTE* image) {
    const ChannelBookmark& first = state.bookmarkCount >= BOOKMARK_MAX
                                       ? state.bookmarkTable[BOOKMARK_MAX]
                                       : state.bookmarkTable[0];
    PutRecord(image, first);
    for (int slot = 1; slot < BOOKMARK_FILE_RECORDS; ++slot) {
        PutRecord(image + slot * BOOKMARK_RECORD_SIZE, state.bookmarkTable[slot]);
    }
    PutLong(image + kCountOffset, state.bookmarkCount);
    PutLong(image + kAutoscanOffset, state.autoscan ? 1 : 0);
}

// Brings a record that only a damaged file can hold into the tables, with the
// meaning a recall gives it: a band or sound outside its table is 0 (UHF,
// B/G); the channel is its low byte, and 0 where that lies beyond the band.
// A name without a terminator in its 12 units keeps its first 11.
void MendRecord(ChannelBookmark* record) {
    if (record->band < 0 || record->band >= BAND_INDEX_COUNT) record->band = BAND_INDEX_UHF;
    record->channel = ChannelInBand(record->band, record->channel);
    if (record->sound < 0 || record->sound >= SOUND_STANDARD_COUNT) record->sound = 0;
    bool terminated = false;
    for (WCHAR unit : record->name) terminated = terminated || unit == 0;
    if (!terminated) record->name[BOOKMARK_NAME_LENGTH - 1] = 0;
}

// The state a file image stands for.
void DecodeFile(const BYTE* image, BookmarkState* state) {
    for (int slot = 0; slot < BOOKMARK_FILE_RECORDS; ++slot) {
        GetRecord(image + slot * BOOKMARK_RECORD_SIZE, &state->bookmarkTable[slot]);
    }
    LONG count = GetLong(image + kCountOffset);
    // Only a damaged file holds a count outside 0 to 20.
    state->bookmarkCount = count < 0 ? 0 : count > BOOKMARK_MAX ? static_cast<LONG>(BOOKMARK_MAX) : count;
    if (state->bookmarkCount == BOOKMARK_MAX) state->bookmarkTable[BOOKMARK_MAX] = state->bookmarkTable[0];
    // Any value but 0 is taken as the start value 1, the search.
    state->autoscan = GetLong(image + kAutoscanOffset) != 0;
    for (LONG n = 1; n <= state->bookmarkCount; ++n) MendRecord(&state->bookmarkTable[n]);
}

bool WriteAll(HANDLE file, const BYTE* bytes, DWORD count) {
    DWORD written = 0;
    return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

// When a save was cut short after the old file was deleted and before the new
// one took its name, the new one is complete: it takes the name now.
void FinishInterruptedSave() {
    if (GetFileAttributesW(BOOKMARK_FILE_PATH) != INVALID_FILE_ATTRIBUTES) return;
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return;
    HANDLE file =
        CreateFileW(BOOKMARK_NEW_FILE_PATH, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD size = GetFileSize(file, nullptr);
    CloseHandle(file);
    // A new file cut short while being written is never this long.
    if (size == BOOKMARK_FILE_SIZE) MoveFileW(BOOKMARK_NEW_FILE_PATH, BOOKMARK_FILE_PATH);
}

}  // namespace

void ResetBookmarks() { Bookmarks = BookmarkState{}; }

void LoadBookmarks() {
    ResetBookmarks();
    FinishInterruptedSave();
    HANDLE file = CreateFileW(BOOKMARK_FILE_PATH, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // Each read lands on the image of the start values: what a short file
    // does not reach keeps its start value.
    BYTE image[BOOKMARK_FILE_SIZE];
    EncodeFile(Bookmarks, image);
    DWORD got = 0;
    ReadFile(file, image, kTableBytes, &got, nullptr);
    ReadFile(file, image + kCountOffset, 4, &got, nullptr);
    ReadFile(file, image + kAutoscanOffset, 4, &got, nullptr);
    CloseHandle(file);
    DecodeFile(image, &Bookmarks);
}

void SaveBookmarks() {
    FinishInterruptedSave();
    BYTE image[BOOKMARK_FILE_SIZE];
    EncodeFile(Bookmarks, image);
    HANDLE file =
        CreateFileW(BOOKMARK_NEW_FILE_PATH, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    bool complete = WriteAll(file, image, kTableBytes) &&
                    WriteAll(file, image + kCountOffset, 4) &&
                    WriteAll(file, image + kAutoscanOffset, 4) && FlushFileBuffers(file);
    complete = CloseHandle(file) && complete;
    if (!complete) {
        DeleteFileW(BOOKMARK_NEW_FILE_PATH);
        return;
    }
    if (!DeleteFileW(BOOKMARK_FILE_PATH) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        DeleteFileW(BOOKMARK_NEW_FILE_PATH);  // the old file stays as it was
        return;
    }
    MoveFileW(BOOKMARK_NEW_FILE_PATH, BOOKMARK_FILE_PATH);
}
