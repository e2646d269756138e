// Fuzz target: any bytes as the bookmark file. Loading must leave a table
// inside its bounds, every bookmark describable, and a save of what was
// loaded must load back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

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
    {
        std::ofstream file(device.FileRoot() / "Windows" / "chbkm_PAL.tvt",
                           std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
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
    std::error_code error;
    CHECK(std::filesystem::file_size(device.FileRoot() / "Windows" / "chbkm_PAL.tvt", error) ==
          BOOKMARK_FILE_SIZE);
    // The saved flag is written as 1 or 0, whatever the loaded file held.
    std::ifstream saved(device.FileRoot() / "Windows" / "chbkm_PAL.tvt", std::ios::binary);
    saved.seekg(724);
    unsigned char flag[4] = {};
    saved.read(reinterpret_cast<char*>(flag), 4);
    CHECK(saved.good());
    CHECK(flag[0] == (autoscan ? 1 : 0) && flag[1] == 0 && flag[2] == 0 && flag[3] == 0);
    return 0;
}
