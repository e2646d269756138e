// Fuzz target: any bytes as the bookmark file. Loading must leave a table
// inside its bounds, every bookmark describable, and a save of what was
// loaded must load back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handheld/handheld.h"
#include "tests/fuzz/worker.h"
#include "viewer/bookmarks.h"
#include "viewer/channels.h"

namespace {

#define CHECK(condition)                                                              \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "bookmarks_fuzz: %s failed at line %d\n", #condition, \
                         __LINE__);                                                   \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

handheld::Handheld& Device() {
    // One handheld for every input; its file root goes away at exit. Each
    // save flushes the file to storage: the root is kept in memory where the
    // host has it (/dev/shm), so that the flush costs an input nothing.
    static const bool in_memory = [] {
        std::error_code error;
        return std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", error) &&
               setenv("TMPDIR", "/dev/shm", 0) == 0;
    }();
    (void)in_memory;
    static handheld::Handheld device([] {
        handheld::Options options;
        options.record_calls = false;
        return options;
    }());
    return device;
}

void CheckTable() {
    CHECK(Bookmarks.bookmarkCount >= 0 && Bookmarks.bookmarkCount <= BOOKMARK_MAX);
    for (LONG n = 1; n <= Bookmarks.bookmarkCount; ++n) {
        const ChannelBookmark& slot = Bookmarks.bookmarkTable[n];
        CHECK(slot.band >= 0 && slot.band < BAND_INDEX_COUNT);
        CHECK(slot.channel >= 0 && slot.channel < BandTable[slot.band].channelCount);
        CHECK(slot.sound >= 0 && slot.sound < SOUND_STANDARD_COUNT);
        bool terminated = false;
        for (WCHAR unit : slot.name) terminated = terminated || unit == 0;
        CHECK(terminated);
        const WCHAR* texts[3] = {};
        DescribeChannel(slot.band, slot.channel, &texts[0], &texts[1], &texts[2]);
        for (const WCHAR* text : texts) CHECK(text != nullptr);
        CHECK(SoundName(slot.sound) != nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    handheld::Handheld& device = Device();
    // The bookmark file on the host, found once: the harness writes the input
    // there and reads the saved file back with plain system calls, so that
    // an input costs the harness nothing beside what the viewer does.
    static const std::string path = (device.FileRoot() / "Windows" / "chbkm_PAL.tvt").string();
    {
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        CHECK(file >= 0);
        CHECK(size == 0 || write(file, data, size) == static_cast<ssize_t>(size));
        CHECK(close(file) == 0);
    }
    bool autoscan = false;
    static fuzz::Worker worker(device);
    worker.Run([&autoscan] {
        LoadBookmarks();
        CheckTable();
        BookmarkState loaded = Bookmarks;
        autoscan = loaded.autoscan;
        SaveBookmarks();
        ResetBookmarks();
        LoadBookmarks();
        CheckTable();
        CHECK(Bookmarks.bookmarkCount == loaded.bookmarkCount);
        CHECK(Bookmarks.autoscan == loaded.autoscan);
        for (LONG n = 1; n <= loaded.bookmarkCount; ++n) {
            CHECK(std::memcmp(&Bookmarks.bookmarkTable[n], &loaded.bookmarkTable[n],
                              sizeof(ChannelBookmark)) == 0);
        }
    });
    // The saved file has its full size, and its flag is written as 1 or 0,
    // whatever the loaded file held.
    int saved = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    CHECK(saved >= 0);
    struct stat info {};
    CHECK(fstat(saved, &info) == 0 && info.st_size == BOOKMARK_FILE_SIZE);
    unsigned char flag[4] = {};
    CHECK(pread(saved, flag, sizeof flag, 724) == static_cast<ssize_t>(sizeof flag));
    CHECK(close(saved) == 0);
    CHECK(flag[0] == (autoscan ? 1 : 0) && flag[1] == 0 && flag[2] == 0 && flag[3] == 0);
    return 0;
}
