// The end of viewing in concurrent execution: a copy pass is in the middle of
// its frame when viewing ends, and no pixel of it may reach the display
// memory once the surface has been given back. The card holds the pass inside
// the frame until the ending thread has either asked the transfer thread to
// stop or given the surface back, whichever the driver does first.
#include <gtest/gtest.h>
#include <tvt.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "driver/attachment.h"
#include "driver/card_bus.h"
#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "handheld/handheld.h"
#include "handheld/slot.h"

namespace {

constexpr USHORT kFrameWord = 0x5A5A;
constexpr USHORT kGivenBack = 0x0F0F;  // what the screen shows once the surface is released
constexpr int kFramePixels = 240 * 180;

// Status 0 (no key, no request); every data word kFrameWord. The data read
// `holdAt` waits until Resume.
class HoldingCard : public handheld::SlotDevice {
public:
    explicit HoldingCard(int holdAt) : hold_at_(holdAt) {}

    std::uint16_t ReadRegister(std::uint32_t offset) override {
        if (offset != REG_DATA) return 0;
        std::unique_lock<std::mutex> lock(mutex_);
        if (++data_reads_ == hold_at_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return resumed_; });
        }
        return kFrameWord;
    }
    void WriteRegister(std::uint32_t, std::uint16_t) override {}
    void Inserted(handheld::SlotBus&) override {}
    void Removed() override {}

    void WaitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void Resume() {
        std::lock_guard<std::mutex> guard(mutex_);
        resumed_ = true;
        changed_.notify_all();
    }

private:
    const int hold_at_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int data_reads_ = 0;
    bool held_ = false;
    bool resumed_ = false;
};

// A Game API screen of 240 x 320 in host memory; its release paints it
// kGivenBack and lets the held pass go on.
struct GivenScreen {
    std::vector<USHORT> pixels = std::vector<USHORT>(240 * 320, 0);
    HoldingCard* card = nullptr;
    int framePixelsAtRelease = -1;
};
GivenScreen given;

int NoRawFrameBuffer(RawFrameBufferInfo*) { return 0; }
void OpenGivenScreen() {}
GXDisplayProperties GivenScreenProperties() { return GXDisplayProperties{240, 320, 2, 480, 16, 0}; }
void* BeginDrawOnGivenScreen() { return given.pixels.data(); }
bool Direct() { return false; }
void CloseGivenScreen() {
    given.framePixelsAtRelease =
        static_cast<int>(std::count(given.pixels.begin(), given.pixels.end(), kFrameWord));
    std::fill(given.pixels.begin(), given.pixels.end(), kGivenBack);
    given.card->Resume();
}
const DisplayRoutes kGivenRoutes = {NoRawFrameBuffer, OpenGivenScreen, GivenScreenProperties, BeginDrawOnGivenScreen, Direct,
                                    CloseGivenScreen};

TEST(EndOfViewing, StopsTheCopyPassBeforeTheSurfaceIsGivenBack) {
    handheld::Handheld hh(handheld::Options{handheld::Execution::kConcurrent, handheld::ClockMode::kVirtual, true});
    HoldingCard card(1 + 100);  // the frame's first word, then 100 pixels of it
    given = GivenScreen{};
    given.card = &card;
    hh.InsertCard(card);
    volatile USHORT* window = hh.MapCardWindow(0, 32);
    std::atomic<bool> ending{false};
    hh.SetCallListener([&](const handheld::CallRecord& call) {
        // The ending thread wakes the transfer thread to make it stop.
        if (ending.load() && call.thread == "ending" && call.function == "EventModify") card.Resume();
    });
    bool acquired = false;
    hh.Run([&] {
        CardBusLoad();
        AttachRegisterWindow(window);
        DisplayGeometryLoad();
        TransferThreadLoad();
        acquired = AcquireDisplaySurfaceFrom(&kGivenRoutes);
        ApplyDisplayMode(0);
        EnableCapture(true);
        StartTransferThread();
    });
    ASSERT_TRUE(acquired);
    hh.RunUntilIdle();
    hh.Run([] { FrameInterruptCallback(0); });  // the pass that arms a capture
    hh.RunUntilIdle();
    hh.Run(
        [&] {
            FrameInterruptCallback(0);  // the copy pass
            card.WaitHeld();            // it is inside the frame now
            ending.store(true);
            EndViewing();
        },
        handheld::kNormalPriority, "ending");
    hh.Run([] {
        TransferThreadUnload();
        DisplayGeometryUnload();
        CardBusUnload();
    });
    hh.SetCallListener(nullptr);

    // The whole frame reached the screen before it was given back, and
    // nothing after.
    EXPECT_EQ(given.framePixelsAtRelease, kFramePixels);
    EXPECT_TRUE(std::all_of(given.pixels.begin(), given.pixels.end(), [](USHORT p) { return p == kGivenBack; }))
        << std::count(given.pixels.begin(), given.pixels.end(), kFrameWord)
        << " pixels were written after the surface was given back";
}

}  // namespace
