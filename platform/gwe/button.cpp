// Push buttons (and the default button) and automatic check boxes.
//
// A push button shows black text on white in a black frame (two pixels for
// the default button) and turns black with white text while the pen holds
// it. A check box draws its box at the left and its text, wrapped when it is
// multi-line, beside it. Both act when the pen is lifted inside them.
#include <algorithm>

#include "platform/gwe/controls.h"
#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

// What a button keeps between messages; its type, text, font and enabled state are read from the
// window at each drawing.
struct ButtonState final : ControlState {
    int check = BST_UNCHECKED;
    bool pushed = false;
};

constexpr int kDialogCodeButton = 0x2000;
constexpr int kDialogCodeDefault = 0x0010;
constexpr int kDialogCodeNotDefault = 0x0020;

bool IsCheckBox(DWORD style) {
    DWORD type = style & BS_TYPEMASK;
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX;
}

void Draw(SimThread& self, HWND window, HDC dc, const ButtonState& state) {
    ControlView view = ViewOf(self, window);
    HGDIOBJ old_font = SelectInternal(self, dc, view.font);
    RECT r = view.client;
    if (IsCheckBox(view.style)) {
        FillRectInternal(self, dc, r, kFace);
        TextMetrics metrics = MetricsOf(self, view.font);
        // The box is two pixels lower than the text, but at least 8 and no higher than the button.
        // The inner max keeps clamp's upper bound from falling below its lower one, which clamp
        // does not allow. Text 14 high in a button 20 high gives a side of 12, placed 4 from the
        // top.
        int side = std::clamp(metrics.height - 2, 8, std::max(8, static_cast<int>(r.bottom - r.top)));
        RECT box{r.left, r.top + (r.bottom - r.top - side) / 2, r.left + side, 0};
        box.bottom = box.top + side;
        FrameRectInternal(self, dc, box, kInk, 1);
        if (state.check == BST_CHECKED) {
            FillRectInternal(self, dc, RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, kInk);
        }
        // A second frame just inside the first makes the outline two pixels thick while the box is
        // held.
        if (state.pushed) FrameRectInternal(self, dc, RECT{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1}, kInk, 1);
        RECT text{box.right + 4, r.top, r.right, r.bottom};
        UINT format = (view.style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER;
        if (view.style & BS_MULTILINE) {
            // Wrapped text is centred as a block.
            RECT measure = text;
            // Measured on a copy, since DT_CALCRECT changes the rectangle it is given.
            DrawTextInternal(self, dc, view.title, &measure, format | DT_CALCRECT);
            int height = measure.bottom - measure.top;
            // A block taller than the button starts at the top edge and loses its end, not its
            // beginning: 40 in a height of 30 would start at -5 and is held at 0.
            text.top = std::max(text.top, r.top + (r.bottom - r.top - height) / 2);
        }
        SetTextColours(self, dc, view.enabled ? kInk : kShade, kFace, TRANSPARENT);
        DrawTextInternal(self, dc, view.title, &text, format | DT_NOPREFIX);
    } else {
        COLORREF paper = state.pushed ? kInk : kFace;
        COLORREF ink = state.pushed ? kFace : (view.enabled ? kInk : kShade);
        FillRectInternal(self, dc, r, paper);
        int frame = (view.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? 2 : 1;
        FrameRectInternal(self, dc, r, kInk, frame);
        SetTextColours(self, dc, ink, paper, TRANSPARENT);
        RECT text{r.left + frame, r.top + frame, r.right - frame, r.bottom - frame};
        DrawTextInternal(self, dc, view.title, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (old_font != nullptr) SelectInternal(self, dc, old_font);
}

void Redraw(SimThread& self, HWND window, const ButtonState& state) {
    PaintNow(self, window, [&](HDC dc) { Draw(self, window, dc, state); });
}

// The box changes before the parent is told, so a parent that asks for the check while handling
// BN_CLICKED gets the new value. A plain BS_CHECKBOX is not changed here: its parent does that
// with BM_SETCHECK.
void Click(SimThread& self, HWND window, ButtonState& state) {
    if ((ViewOf(self, window).style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        state.check = state.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        Redraw(self, window, state);
    }
    NotifyParent(self, window, BN_CLICKED);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Kernel::Current("ButtonProc");
    auto state = ControlOf<ButtonState>(self, window);
    if (!state) return 0;
    switch (message) {
        case WM_PAINT:
            PaintMessage(self, window, [&](HDC dc) { Draw(self, window, dc, *state); });
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the paint covers the whole button
        case WM_LBUTTONDOWN:
            // With the capture the button gets the pen's release even when the pen is lifted
            // outside it, and so can show itself released.
            SetCapture(window);
            SetFocusInternal(self, window);
            state->pushed = true;
            Redraw(self, window, *state);
            return 0;
        case WM_LBUTTONUP: {
            // A release without the capture belongs to a press that began elsewhere and must not
            // click.
            if (GetCapture() != window) return 0;
            ReleaseCapture();
            // The press is remembered and cleared, and the button drawn released, before Click
            // tells the parent.
            bool was_pushed = state->pushed;
            state->pushed = false;
            Redraw(self, window, *state);
            RECT client = ViewOf(self, window).client;
            // The coordinates are signed: a pen lifted left of the button gives a negative x,
            // which then fails the test for being inside.
            int x = GET_X_LPARAM(lparam), y = GET_Y_LPARAM(lparam);
            if (was_pushed && Contains(client, x, y)) Click(self, window, *state);
            return 0;
        }
        case WM_KEYDOWN:
            if (wparam == VK_SPACE) Click(self, window, *state);
            return 0;
        case BM_GETCHECK:
            return state->check;
        case BM_SETCHECK:
            // Every value but BST_CHECKED counts as unchecked. The parent is not notified, unlike
            // after a click.
            state->check = wparam == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
            Redraw(self, window, *state);
            return 0;
        case BM_GETSTATE:
            // The values occupy separate bits, so they combine: checked (1), pushed (4) and
            // focused (8) give 13.
            return state->check | (state->pushed ? BST_PUSHED : 0) | (ViewOf(self, window).focused ? BST_FOCUS : 0);
        case BM_SETSTATE:
            state->pushed = wparam != 0;
            Redraw(self, window, *state);
            return 0;
        case BM_SETSTYLE: {
            LONG style = GetWindowLongW(window, GWL_STYLE);
            // Only the type bits are taken from wparam; the window's other style bits stay. The
            // new look waits for a later drawing unless lparam asks for one now.
            SetWindowLongW(window, GWL_STYLE, static_cast<LONG>((style & ~BS_TYPEMASK) | (wparam & BS_TYPEMASK)));
            if (lparam) Redraw(self, window, *state);
            return 0;
        }
        case BM_CLICK:
            // The button gets the pen's two messages, as the handheld
            // documents for BM_CLICK: it takes the focus, shows pushed and
            // acts on the release exactly as for a tap.
            SendInternal(self, window, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            // The lparam of 0 is the point (0, 0), the client's top left corner, so the release
            // lies inside and counts as a click.
            SendInternal(self, window, WM_LBUTTONUP, 0, 0);
            return 0;
        // Only push buttons say whether they are the default; a check box reports just that it is
        // a button.
        case WM_GETDLGCODE: {
            DWORD type = ViewOf(self, window).style & BS_TYPEMASK;
            if (type == BS_DEFPUSHBUTTON) return kDialogCodeButton | kDialogCodeDefault;
            if (type == BS_PUSHBUTTON) return kDialogCodeButton | kDialogCodeNotDefault;
            return kDialogCodeButton;
        }
        case WM_SETTEXT: {
            // The default handling goes first, because the drawing reads the title from the window
            // and would otherwise show the old text.
            LRESULT result = DefWindowProcInternal(self, window, message, wparam, lparam);
            Redraw(self, window, *state);
            return result;
        }
        case WM_ENABLE:
            Redraw(self, window, *state);
            return 0;
        default:
            return DefWindowProcInternal(self, window, message, wparam, lparam);
    }
}

}  // namespace handheld::gwe
