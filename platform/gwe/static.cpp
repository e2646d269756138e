// Static text: left, centred or right aligned, wrapped at words unless it is
// the no-wrap kind. It takes no input.
#include "platform/gwe/controls.h"
#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

// Paints the whole client area from a fresh view of the control, so style, font, title and enabled
// state are those of the moment. The font selected before is put back at the end, since the DC
// belongs to the caller.
void Draw(SimThread& self, HWND window, HDC dc) {
    ControlView view = ViewOf(self, window);
    HGDIOBJ old_font = SelectInternal(self, dc, view.font);
    FillRectInternal(self, dc, view.client, kFace);
    DWORD kind = view.style & SS_TYPEMASK;
    UINT format = DT_NOPREFIX;
    // Left alignment needs no flag, so any kind other than centre, right and no-wrap ends up left
    // aligned with word wrap.
    if (kind == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
    else if (kind == SS_RIGHT) format |= DT_RIGHT | DT_WORDBREAK;
    else if (kind != SS_LEFTNOWORDWRAP) format |= DT_WORDBREAK;
    SetTextColours(self, dc, view.enabled ? kInk : kShade, kFace, TRANSPARENT);
    RECT text = view.client;
    DrawTextInternal(self, dc, view.title, &text, format);
    if (old_font != nullptr) SelectInternal(self, dc, old_font);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Kernel::Current("StaticProc");
    switch (message) {
        case WM_PAINT:
            PaintMessage(self, window, [&](HDC dc) { Draw(self, window, dc); });
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, because Draw fills the client area itself; erasing
            // here too would only add flicker.
            return 1;
        case WM_SETTEXT: {
            // The default handling stores the new text, so it must run before the repaint reads
            // the title.
            LRESULT result = DefWindowProcInternal(self, window, message, wparam, lparam);
            PaintNow(self, window, [&](HDC dc) { Draw(self, window, dc); });
            return result;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            return 0;
        default:
            return DefWindowProcInternal(self, window, message, wparam, lparam);
    }
}

}  // namespace handheld::gwe
