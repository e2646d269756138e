/*
 * Allocates a handheld's pixels once, at the size its profile gives, and hands out views of them
 * that point into the buffer itself, so what a program draws is seen without a copy.
 */
#include "platform/display/display.h"

namespace handheld {

namespace {
int PhysicalWidth(DisplayProfile profile) { return profile == DisplayProfile::kVga ? 480 : 240; }
int PhysicalHeight(DisplayProfile profile) { return profile == DisplayProfile::kVga ? 640 : 320; }
}  // namespace

Display::Display(Kernel& kernel)
    : profile(kernel.options().display),
      width(PhysicalWidth(profile)),
      height(PhysicalHeight(profile)),
      scale(profile == DisplayProfile::kVga ? 2 : 1),
      kernel_(kernel),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {
    // Programs write display memory directly (the raw frame-buffer escape,
    // GXBeginDraw), so its address is theirs to pass on.
    const auto start = reinterpret_cast<std::uintptr_t>(pixels_.data());
    // The range is captured as plain numbers, so the vector must never be resized: a new
    // allocation would leave the kernel with the old addresses.
    const std::uintptr_t end = start + pixels_.size() * sizeof pixels_[0];
    kernel.AddMemoryOwner([start, end](std::uintptr_t address) { return address >= start && address < end; });
}

DisplayMemory Display::Memory() {
    return DisplayMemory{width, height, width * 2, pixels_.data()};
}

DisplayMemory Handheld::Display() { return kernel().Get<handheld::Display>().Memory(); }

std::uint64_t Handheld::DisplayActivity() const { return kernel_->Activity(); }

// Coordinates are physical pixels; a point outside gives 0, which a black pixel gives too.
std::uint16_t Handheld::PixelAt(int x, int y) {
    DisplayMemory memory = Display();
    if (x < 0 || y < 0 || x >= memory.width || y >= memory.height) return 0;
    return memory.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(memory.width) +
                         static_cast<std::size_t>(x)];
}

}  // namespace handheld
