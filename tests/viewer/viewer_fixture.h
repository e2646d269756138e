// The viewer on a whole handheld: its compiled resources attached to the
// program's instance, the recording stand-in driver behind "TVT1:", the
// bookmark file written beforehand as a test wants it, and the viewer's GUI
// thread started and closed as the card driver would.
#ifndef TESTS_VIEWER_VIEWER_FIXTURE_H
#define TESTS_VIEWER_VIEWER_FIXTURE_H

#include <gtest/gtest.h>
#include <tvt.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "handheld/handheld.h"
#include "tests/viewer/recording_driver.h"
#include "viewer/bookmarks.h"
#include "viewer/channels.h"
#include "viewer/panel.h"
#include "viewer/shell.h"
#include "viewer/tuning.h"

// A card that answers nothing: it only makes the device manager load the
// stand-in driver.
class NullCard : public handheld::SlotDevice {
public:
    std::uint16_t ReadRegister(std::uint32_t) override { return 0; }
    void WriteRegister(std::uint32_t, std::uint16_t) override {}
    void Inserted(handheld::SlotBus&) override {}
    void Removed() override {}
};

// A bookmark as the file spells it.
struct StoredBookmark {
    std::int32_t band = 0, channel = 0, sound = 0;
    std::u16string name;
};

// The 728-byte file: bookmarks 1 to 19 in record places 1 to 19.
inline std::vector<std::uint8_t> BookmarkFileOf(const std::vector<StoredBookmark>& bookmarks, std::int32_t autoscan) {
    std::vector<std::uint8_t> file(728, 0);
    auto put = [&](std::size_t at, std::int32_t value) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
    };
    for (std::size_t n = 1; n <= bookmarks.size() && n < 20; ++n) {
        const StoredBookmark& b = bookmarks[n - 1];
        std::size_t at = n * 36;
        put(at, b.band);
        put(at + 4, b.channel);
        put(at + 8, b.sound);
        for (std::size_t i = 0; i < b.name.size() && i < 11; ++i) {
            file[at + 12 + 2 * i] = static_cast<std::uint8_t>(b.name[i] & 0xFF);
            file[at + 13 + 2 * i] = static_cast<std::uint8_t>(b.name[i] >> 8);
        }
    }
    put(720, static_cast<std::int32_t>(bookmarks.size()));
    put(724, autoscan);
    return file;
}

class ViewerTest : public ::testing::Test {
protected:
    explicit ViewerTest(handheld::Options options = {}) : hh(options) {}

    static inline const HINSTANCE kInstance = reinterpret_cast<HINSTANCE>(0x7000000);

    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(Recorder().mutex);
            Recorder().requests.clear();
            Recorder().stations.clear();
            Recorder().mute = 0;
            Recorder().opens = 0;
        }
        std::filesystem::create_directories(hh.FileRoot() / "Windows");
        hh.AnswerMessageBoxes(IDOK);
        std::string error;
        ASSERT_TRUE(hh.AttachResourceFile(kInstance, ZELVO_RES_FILE, &error)) << error;
    }

    void TearDown() override {
        if (running_) Close();
    }

    void AttachDevice() {
        hh.InstallModule("RecTvt.dll", RECORDING_DRIVER_PATH);
        hh.InstallCardDriver("RecTvt.dll", "TVT");
        hh.InsertCard(card_);
        hh.RunFor(handheld::Milliseconds(10));
        ASSERT_TRUE(hh.DevicePresent("TVT1:"));
    }

    void WriteBookmarkFile(const std::vector<std::uint8_t>& bytes) {
        std::FILE* out = std::fopen(BookmarkHostPath().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }

    std::filesystem::path BookmarkHostPath() { return hh.FileRoot() / "Windows" / "chbkm_PAL.tvt"; }

    std::vector<std::uint8_t> BookmarkFileBytes() {
        std::vector<std::uint8_t> bytes;
        std::FILE* in = std::fopen(BookmarkHostPath().c_str(), "rb");
        if (in == nullptr) return bytes;
        int c;
        while ((c = std::fgetc(in)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
        std::fclose(in);
        return bytes;
    }

    // Starts the program as the card driver does, as "\\Windows\\ZelvoView",
    // and lets it reach its message loop after the first paint.
    void Start() {
        exit_code_ = -1;
        hh.InstallProgram("\\Windows\\ZelvoView", [this](HINSTANCE) {
            int code = WinMain(kInstance, nullptr, nullptr, SW_SHOW);
            exit_code_ = code;
            return code;
        });
        BOOL started = FALSE;
        hh.Run([&] {
            PROCESS_INFORMATION information{};
            started = CreateProcessW(u"\\Windows\\ZelvoView", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     nullptr, &information);
            if (started) {
                CloseHandle(information.hProcess);
                CloseHandle(information.hThread);
            }
        });
        ASSERT_TRUE(started);
        running_ = true;
        hh.RunUntilIdle();
    }

    // The card driver's close on removal.
    void Close() {
        hh.Run(
            [] {
                HWND window = FindWindowW(u"ZelvoTV", u"ZelvoTV");
                if (window != nullptr) SendMessageW(window, WM_CLOSE, 0, 0);
            },
            100, "card services");
        hh.RunUntilIdle();
        running_ = false;
    }

    bool Finished() { return exit_code_ != -1; }
    int ExitCode() const { return exit_code_; }

    // The requests since the last call, without the mute polls.
    std::vector<Request> TakeRequests(bool with_mute_polls = false) {
        std::lock_guard<std::mutex> guard(Recorder().mutex);
        std::vector<Request> taken;
        for (const Request& request : Recorder().requests) {
            if (with_mute_polls || request.code != TVT_IOCTL_GET_MUTE) taken.push_back(request);
        }
        Recorder().requests.clear();
        return taken;
    }

    void AddStation(BYTE band_code, BYTE channel) {
        std::lock_guard<std::mutex> guard(Recorder().mutex);
        Recorder().stations.insert({band_code, channel});
    }
    void SetMute(BYTE mute) {
        std::lock_guard<std::mutex> guard(Recorder().mutex);
        Recorder().mute = mute;
    }

    void TapAt(int x, int y) {
        hh.Tap(x, y);
        hh.RunUntilIdle();
    }

    std::u16string StatusText() {
        WCHAR text[STATUS_TEXT_CAPACITY];
        ComposeStatusText(text);
        return std::u16string(text);
    }

    // Whether the status line was drawn with `text`, from the call log.
    bool DrewText(const std::string& text) { return DrawIndex(text) >= 0; }
    // Position of the first drawing of `text` in the call log, -1 when none.
    int DrawIndex(const std::string& text) {
        std::vector<handheld::CallRecord> log = hh.CallLog();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].function == "DrawTextW" && log[i].arguments.find(", \"" + text + "\", ") != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    std::size_t CountCalls(const std::string& function) {
        std::size_t count = 0;
        for (const auto& record : hh.CallLog()) count += record.function == function;
        return count;
    }

    handheld::Handheld hh;

private:
    NullCard card_;
    std::atomic<int> exit_code_{-1};
    bool running_ = false;
};

// Centres of the buttons by their number in the panel's table.
inline POINT ButtonCentre(int button) {
    const ButtonRow& row = buttonTable[button];
    return POINT{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
}

enum {
    B_SOUND = 0, B_BAND, B_CHANNEL_UP, B_CHANNEL_DOWN, B_FINE_UP, B_FINE_DOWN, B_NEXT, B_PREVIOUS,
    B_BOOKMARK, B_INPUT, B_LANDSCAPE, B_QUALITY
};

#endif
