// What a control may use beside the window manager's calls: its view of its
// window, painting now or in answer to WM_PAINT, the colours, the state it
// keeps beside its window, the default window procedure, and the window
// procedures of the built-in control classes.
#ifndef HANDHELD_GWE_CONTROLS_H
#define HANDHELD_GWE_CONTROLS_H

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

// The window manager's answer to a message no window procedure handles
// (painting with GDI, closing, activation, text and font).
LRESULT DefWindowProcInternal(SimThread& self, HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The built-in control classes, as the component's set-up registers them.
void RegisterControlClasses(Gwe& gwe);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK MenuBarProc(HWND, UINT, WPARAM, LPARAM);

// What a control's drawing needs to know of its window.
struct ControlView {
    RECT client{};
    DWORD style = 0;
    std::u16string title;
    HFONT font = nullptr;
    bool focused = false;
    bool enabled = true;
};
ControlView ViewOf(SimThread& self, HWND window);
// Paints a control now, through a DC of its own, with `paint`.
void PaintNow(SimThread& self, HWND window, const std::function<void(HDC)>& paint);
// Handles WM_PAINT with `paint` (BeginPaint and EndPaint around it).
void PaintMessage(SimThread& self, HWND window, const std::function<void(HDC)>& paint);
constexpr COLORREF kHighlight = RGB(0, 0, 128);
constexpr COLORREF kFace = RGB(255, 255, 255);
constexpr COLORREF kInk = RGB(0, 0, 0);
constexpr COLORREF kShade = RGB(192, 192, 192);

template <class T>
std::shared_ptr<T> ControlOf(SimThread& self, HWND window) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr found = gwe.Find(window);
    if (!found) return nullptr;
    if (!found->control) found->control = std::make_shared<T>();
    return std::dynamic_pointer_cast<T>(found->control);
}

}  // namespace handheld::gwe

#endif
