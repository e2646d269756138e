// The raw frame-buffer escape. Only the vga profile's display driver answers
// it; elsewhere ExtEscape returns 0, the platform's "escape not provided".
#include <rawframebuffer.h>

#include <cstring>

#include "platform/display/display.h"
#include "platform/gwe/gwe.h"
#include "platform/kernel/kernel.h"

using handheld::Display;
using handheld::DisplayProfile;
using handheld::Kernel;
using handheld::SimThread;

// Returns 1 when the escape was answered, 0 when it is not provided and -1 on failure with the
// thread's last error set. The device context is checked first, so a bad one fails even for an
// escape that is not provided.
HANDHELD_API int WINAPI ExtEscape(HDC dc, int escape, int inputSize, LPCSTR, int outputSize, LPSTR output) {
    SimThread& self = handheld::Begin("ExtEscape");
    int result = 0;
    handheld::gwe::Gwe& gwe = self.kernel->Get<handheld::gwe::Gwe>();
    bool known_dc;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        known_dc = gwe.Dc(dc) != nullptr;
    }
    Display& display = self.kernel->Get<Display>();
    DWORD error = 0;
    if (!known_dc) {
        self.last_error = ERROR_INVALID_HANDLE;
        result = -1;
    } else if (escape == GETRAWFRAMEBUFFER && display.profile == DisplayProfile::kVga) {
        // Asked only once the request is one this profile answers, and before the buffer is
        // checked, so a failure taken here hides a buffer that is too small.
        if (self.kernel->TakeFailure("ExtEscape", &error)) {
            self.last_error = error;
            result = -1;
        } else if (output == nullptr || outputSize < static_cast<int>(sizeof(RawFrameBufferInfo))) {
            self.last_error = ERROR_INSUFFICIENT_BUFFER;
            result = -1;
        } else {
            RawFrameBufferInfo info{};
            info.wFormat = FORMAT_565;
            info.wBPP = 16;
            // Fetched through Pixels rather than Memory, so that handing out the address counts as
            // display activity.
            info.pFramePointer = display.Pixels();
            // Strides are in bytes: 2 from pixel to pixel and, at 480 pixels a row, 960 from row
            // to row.
            info.cxStride = 2;
            info.cyStride = display.width * 2;
            info.cxPixels = display.width;
            info.cyPixels = display.height;
            // Copied bytewise, because the caller's char buffer need not be aligned for the
            // structure.
            std::memcpy(output, &info, sizeof info);
            result = 1;
        }
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "ExtEscape",
                             handheld::Hex(reinterpret_cast<uintptr_t>(dc)) + ", " + handheld::Hex(static_cast<unsigned>(escape)) +
                                 ", " + std::to_string(inputSize) + ", " + std::to_string(outputSize),
                             std::to_string(result));
    }
    return result;
}
