// The controls' paint helpers: what a control shows (client size, style,
// title, font, focus, enabled) and painting now or in answer to WM_PAINT.
#include <functional>

#include "platform/gwe/controls.h"
#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

ControlView ViewOf(SimThread& self, HWND handle) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    ControlView view;
    WindowPtr window = gwe.Find(handle);
    if (!window) return view;
    view.client = RECT{0, 0, window->Width(), window->Height()};
    view.style = window->style;
    view.title = window->title;
    view.font = window->font != nullptr ? window->font : static_cast<HFONT>(gwe.stock[SYSTEM_FONT]);
    view.focused = gwe.focus == handle;
    view.enabled = window->enabled;
    return view;
}

void PaintNow(SimThread& self, HWND window, const std::function<void(HDC)>& paint) {
    HDC dc = GetDcInternal(self, window);
    if (dc == nullptr) return;
    paint(dc);
    ReleaseDcInternal(self, dc);
}

void PaintMessage(SimThread& self, HWND window, const std::function<void(HDC)>& paint) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaintInternal(self, window, &ps);
    if (dc != nullptr) paint(dc);
    EndPaintInternal(self, window, &ps);
}

}  // namespace handheld::gwe
