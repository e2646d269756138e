// The Game API over display memory. On the qvga profile it hands out display
// memory itself. On qvga-indirect, and on vga (where programs see a 240 x 320
// screen), it hands out a 240 x 320 buffer of its own that GXEndDraw copies to
// the screen, and GXIsDisplayDRAMBuffer says so.
#include <gx.h>

#include <cstring>
#include <vector>

#include "platform/display/display.h"
#include "platform/kernel/kernel.h"

namespace handheld {
namespace {

// Shared state behind the GX entry points, which each fetch it through the calling thread's
// kernel. The display and input flags are independent of each other. A frame runs GXOpenDisplay,
// GXBeginDraw, GXEndDraw: the first sets the flag the second requires, and the second sets the
// flag the third requires.
struct GameApi final : Subsystem {
    explicit GameApi(Kernel&) {}
    bool display_open = false;
    bool input_open = false;
    // True from a successful GXBeginDraw until GXEndDraw or GXCloseDisplay, so one begin gives at
    // most one copy to the screen.
    bool drawing = false;
    // Empty until the first indirect GXBeginDraw, then 76,800 pixels. It is not resized or freed
    // on close, so the pointer programs hold stays the same from frame to frame.
    std::vector<std::uint16_t> buffer;  // the indirect buffer, when there is one
};

// The screen size reported to programs on every profile. kWidth is also the row stride of the
// indirect buffer, so Present and the reported pitch depend on it.
constexpr int kWidth = 240;
constexpr int kHeight = 320;


// Every profile but kQvga counts as indirect, including any added later. GXBeginDraw and
// GXIsDisplayDRAMBuffer both ask here, so the answer matches the pointer handed out.
bool Indirect(Display& display) { return display.profile != DisplayProfile::kQvga; }

// Copies the indirect buffer to the screen, each pixel `scale` times each way.
void Present(Display& display, const GameApi& api) {
    // With no indirect buffer the program has drawn straight into display memory, and there is
    // nothing to copy.
    if (api.buffer.empty()) return;
    std::uint16_t* pixels = display.Pixels();
    // Walks screen pixels and divides back to buffer pixels. At scale 2, screen pixel (5, 3) reads
    // buffer pixel (2, 1), index 1 * 240 + 2 = 242. The screen may be at most 240 x 320 times the
    // scale, or the index would leave the buffer.
    for (int y = 0; y < display.height; ++y) {
        for (int x = 0; x < display.width; ++x) {
            pixels[static_cast<std::size_t>(y) * display.width + x] =
                api.buffer[static_cast<std::size_t>(y / display.scale) * kWidth + x / display.scale];
        }
    }
}

}  // namespace
}  // namespace handheld

using handheld::Begin;
using handheld::Display;
using handheld::GameApi;
using handheld::SimThread;

// Returns 1 only when it moves the display from closed to open. A second open returns 0 and leaves
// it open. The window and flags reach only the log.
HANDHELD_API int WINAPI GXOpenDisplay(HWND window, DWORD flags) {
    SimThread& self = Begin("GXOpenDisplay");
    GameApi& api = self.kernel->Get<GameApi>();
    DWORD error = 0;
    int result = 0;
    // TakeFailure comes first, so it is consulted even when the display is already open.
    if (!self.kernel->TakeFailure("GXOpenDisplay", &error) && !api.display_open) {
        api.display_open = true;
        result = 1;
    }
    // The log strings are built only while recording, so ordinary calls skip that work.
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "GXOpenDisplay",
                             handheld::Hex(reinterpret_cast<uintptr_t>(window)) + ", " + handheld::Hex(flags),
                             std::to_string(result));
    }
    return result;
}

// Returns 1 if the display was open, 0 otherwise. Closing in mid-frame drops the frame: a later
// GXEndDraw finds drawing false and copies nothing.
HANDHELD_API int WINAPI GXCloseDisplay(void) {
    SimThread& self = Begin("GXCloseDisplay");
    GameApi& api = self.kernel->Get<GameApi>();
    int result = api.display_open ? 1 : 0;
    api.display_open = false;
    api.drawing = false;
    if (self.kernel->Recording()) self.kernel->LogCall(&self, "GXCloseDisplay", "", std::to_string(result));
    return result;
}

HANDHELD_API void* WINAPI GXBeginDraw(void) {
    SimThread& self = Begin("GXBeginDraw");
    GameApi& api = self.kernel->Get<GameApi>();
    Display& display = self.kernel->Get<Display>();
    void* result = nullptr;
    DWORD error = 0;
    // Here the open flag is tested first, so a call on a closed display returns null without
    // consulting TakeFailure.
    if (api.display_open && !self.kernel->TakeFailure("GXBeginDraw", &error)) {
        api.drawing = true;
        if (handheld::Indirect(display)) {
            // Cleared to zero once only. Later frames start with the pixels of the one before, so
            // a program may redraw just the parts that changed.
            if (api.buffer.empty()) api.buffer.assign(static_cast<std::size_t>(handheld::kWidth) * handheld::kHeight, 0);
            result = api.buffer.data();
        } else {
            result = display.Pixels();
        }
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "GXBeginDraw", "", result ? "display buffer" : "null");
    }
    return result;
}

// Returns 1 and presents only when a GXBeginDraw is pending. The result is taken before the flag
// is cleared.
HANDHELD_API int WINAPI GXEndDraw(void) {
    SimThread& self = Begin("GXEndDraw");
    GameApi& api = self.kernel->Get<GameApi>();
    int result = api.drawing ? 1 : 0;
    if (api.drawing) handheld::Present(self.kernel->Get<Display>(), api);
    api.drawing = false;
    if (self.kernel->Recording()) self.kernel->LogCall(&self, "GXEndDraw", "", std::to_string(result));
    return result;
}

// Needs no open display and does not look at the profile, so programs see the same geometry
// everywhere.
HANDHELD_API GXDisplayProperties WINAPI GXGetDisplayProperties(void) {
    SimThread& self = Begin("GXGetDisplayProperties");
    GXDisplayProperties properties{};
    properties.cxWidth = handheld::kWidth;
    properties.cyHeight = handheld::kHeight;
    // Pitches are in bytes: pixel (10, 3) lies at 10 * 2 + 3 * 480 = 1460 from the pointer
    // GXBeginDraw returns.
    properties.cbxPitch = 2;
    properties.cbyPitch = 2 * handheld::kWidth;
    properties.cBPP = 16;
    properties.ffFormat = kfDirect | kfDirect565;
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "GXGetDisplayProperties", "", "240 x 320, pitch 2 / 480, 16 bpp");
    }
    return properties;
}

// Returns 1 on the first open and 0 while input is already open. The display need not be open.
HANDHELD_API int WINAPI GXOpenInput(void) {
    SimThread& self = Begin("GXOpenInput");
    GameApi& api = self.kernel->Get<GameApi>();
    int result = api.input_open ? 0 : 1;
    api.input_open = true;
    if (self.kernel->Recording()) self.kernel->LogCall(&self, "GXOpenInput", "", std::to_string(result));
    return result;
}

HANDHELD_API int WINAPI GXCloseInput(void) {
    SimThread& self = Begin("GXCloseInput");
    GameApi& api = self.kernel->Get<GameApi>();
    int result = api.input_open ? 1 : 0;
    api.input_open = false;
    if (self.kernel->Recording()) self.kernel->LogCall(&self, "GXCloseInput", "", std::to_string(result));
    return result;
}

HANDHELD_API GXKeyList WINAPI GXGetDefaultKeys(int options) {
    SimThread& self = Begin("GXGetDefaultKeys");
    // The direction pad and the four application buttons of a portrait handheld.
    GXKeyList keys{};
    // Only the key codes are filled in; the pt fields keep the zeros of the initializer.
    keys.vkUp = 0x26;
    keys.vkDown = 0x28;
    keys.vkLeft = 0x25;
    keys.vkRight = 0x27;
    keys.vkA = 0xC1;
    keys.vkB = 0xC2;
    keys.vkC = 0xC3;
    keys.vkStart = 0xC4;
    // Turns the pad a quarter for a device held with its right edge up: the key that is right in
    // portrait (0x27) becomes up, and up (0x26) becomes left. The four buttons keep their codes.
    // Any other option value gets the portrait set.
    if (options == GX_LANDSCAPEKEYS) {
        keys.vkUp = 0x27;
        keys.vkDown = 0x25;
        keys.vkLeft = 0x26;
        keys.vkRight = 0x28;
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "GXGetDefaultKeys", handheld::Hex(static_cast<unsigned>(options)), "");
    }
    return keys;
}

HANDHELD_API BOOL WINAPI GXIsDisplayDRAMBuffer(void) {
    SimThread& self = Begin("GXIsDisplayDRAMBuffer");
    BOOL result = handheld::Indirect(self.kernel->Get<Display>()) ? TRUE : FALSE;
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "GXIsDisplayDRAMBuffer", "", std::to_string(result));
    }
    return result;
}
