// Single-line edit boxes: typed characters go in at the caret or replace the
// selection; with the horizontal-scroll style the text moves left so that the
// caret stays in view, without it typing stops at the right edge.
#include <algorithm>

#include "platform/gwe/controls.h"
#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

constexpr std::size_t kDefaultLimit = 30000;
// Bits of the answer to WM_GETDLGCODE, ORed together to 0x89, so that arrows and typed characters
// reach the box instead of steering the dialog.
constexpr int kDialogCodeWantArrows = 0x0001;
constexpr int kDialogCodeHasSetSel = 0x0008;
constexpr int kDialogCodeWantChars = 0x0080;

// The anchor and the caret are positions between characters, from 0 to text.size() inclusive. Keep
// both in that range whenever the text changes: Draw and Replace use them as start positions for
// substr, which throws when a start lies past the end.
struct EditState final : ControlState {
    std::u16string text;
    int anchor = 0;  // the selection runs from anchor to caret
    int caret = 0;
    int scroll = 0;  // pixels of text hidden at the left
    std::size_t limit = kDefaultLimit;

    bool Text(std::u16string* out) const override {
        *out = text;
        return true;
    }
};

// Keeps one pixel free at the left and right, inside the border if there is one: a client area 100
// wide gives 2 to 98 with WS_BORDER and 1 to 99 without. Drawing, hit testing, scrolling and the
// fit test share this rectangle and so agree.
RECT TextArea(const ControlView& view) {
    int border = (view.style & WS_BORDER) ? 1 : 0;
    return RECT{view.client.left + border + 1, view.client.top + border, view.client.right - border - 1,
                view.client.bottom - border};
}

// Pixels from the start of the text to position index, before scrolling. The whole prefix is
// measured at once. TextWidth takes the window manager's lock, so do not call this with that lock
// held.
int XOf(SimThread& self, const ControlView& view, const EditState& state, int index) {
    return TextWidth(self, view.font, state.text.substr(0, static_cast<std::size_t>(index)));
}

// Moves scroll as little as needed and leaves the caret alone. It belongs after a change to the
// text or caret and before the redraw.
void KeepCaretVisible(SimThread& self, const ControlView& view, EditState& state) {
    RECT area = TextArea(view);
    int width = std::max(1, static_cast<int>(area.right - area.left));
    int x = XOf(self, view, state, state.caret);
    // The caret is one pixel wide and must fit too: with width 50 and the caret at 60, scroll
    // becomes 11 and the caret lands on the last column, 49.
    if (x - state.scroll > width - 1) state.scroll = x - width + 1;
    if (x < state.scroll) state.scroll = x;
    state.scroll = std::max(0, state.scroll);
}

// Paints the whole client area from scratch, so nothing needs erasing first. It reads the view
// anew, so a changed focus or font shows at the next redraw.
void Draw(SimThread& self, HWND window, HDC dc, const EditState& state) {
    ControlView view = ViewOf(self, window);
    HGDIOBJ old_font = SelectInternal(self, dc, view.font);
    FillRectInternal(self, dc, view.client, kFace);
    if (view.style & WS_BORDER) FrameRectInternal(self, dc, view.client, kInk, 1);
    RECT area = TextArea(view);
    TextMetrics metrics = MetricsOf(self, view.font);
    // Centres the line: an area 20 high and a line of 14 leave 3 pixels above. A line taller than
    // the area starts at its top.
    int top = area.top + std::max(0, static_cast<int>(area.bottom - area.top) - metrics.height) / 2;
    int origin = area.left - state.scroll;
    // The whole text, then the selected part over it in the highlight, each
    // cut at the edges of the text area.
    auto draw = [&](const std::u16string& text, int x, COLORREF ink, COLORREF paper, bool fill) {
        int width = TextWidth(self, view.font, text);
        RECT visible = Intersection(RECT{x, top, x + width, top + metrics.height}, area);
        if (IsEmpty(visible)) return;
        if (fill) FillRectInternal(self, dc, visible, paper);
        SetTextColours(self, dc, ink, paper, TRANSPARENT);
        TextOutClipped(self, dc, x, top, text, area);
    };
    draw(state.text, origin, kInk, kFace, false);
    // The anchor may lie on either side of the caret, so the two ends are sorted first.
    int from = std::min(state.anchor, state.caret), to = std::max(state.anchor, state.caret);
    if (from != to) {
        std::u16string selected = state.text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        draw(selected, origin + XOf(self, view, state, from), kFace, kHighlight, true);
    } else if (view.focused) {
        int x = origin + XOf(self, view, state, state.caret);
        // The fill is cut by the DC and not by the text area, so a caret outside the area has to
        // be left out here.
        if (x >= area.left && x < area.right) FillRectInternal(self, dc, RECT{x, top, x + 1, top + metrics.height}, kInk);
    }
    if (old_font != nullptr) SelectInternal(self, dc, old_font);
}

void Redraw(SimThread& self, HWND window, const EditState& state) {
    PaintNow(self, window, [&](HDC dc) { Draw(self, window, dc, state); });
}

// The parent hears EN_UPDATE once the new text is laid out, before it is
// shown, and EN_CHANGE once it shows; for typed text and for a text set
// alike.
void Changed(SimThread& self, HWND window, EditState& state) {
    KeepCaretVisible(self, ViewOf(self, window), state);
    NotifyParent(self, window, EN_UPDATE);
    Redraw(self, window, state);
    NotifyParent(self, window, EN_CHANGE);
}

// Replaces the selection with `insert`; false when it would not fit.
bool Replace(SimThread& self, HWND window, EditState& state, const std::u16string& insert) {
    // In "hello" with anchor 1 and caret 3, inserting "X" gives "hXlo" with the caret at 2.
    // Without a selection this is a plain insertion; with an empty insert it is a deletion.
    int from = std::min(state.anchor, state.caret), to = std::max(state.anchor, state.caret);
    std::u16string next = state.text.substr(0, static_cast<std::size_t>(from)) + insert +
                          state.text.substr(static_cast<std::size_t>(to));
    // Text that is too long is refused whole, not cut to fit, and the state stays as it was.
    if (next.size() > state.limit) {
        NotifyParent(self, window, EN_MAXTEXT);
        return false;
    }
    ControlView view = ViewOf(self, window);
    if (!(view.style & ES_AUTOHSCROLL)) {
        RECT area = TextArea(view);
        // Without horizontal scrolling the text must fit the box.
        if (TextWidth(self, view.font, next) > area.right - area.left) {
            NotifyParent(self, window, EN_MAXTEXT);
            return false;
        }
    }
    // Nothing is redrawn or reported here; the caller follows with Changed.
    state.text = next;
    state.caret = state.anchor = from + static_cast<int>(insert.size());
    return true;
}

// Turns a client x into the nearest caret position. With characters 10 pixels wide and no
// scrolling, a target of 14 gives 1 and a target of 15 gives 2. A click before the text gives 0,
// one past it the end.
int IndexAt(SimThread& self, const ControlView& view, const EditState& state, int x) {
    RECT area = TextArea(view);
    int target = x - area.left + state.scroll;
    int best = 0;
    for (int i = 0; i <= static_cast<int>(state.text.size()); ++i) {
        int here = XOf(self, view, state, i);
        if (here <= target) best = i;
        // Past the middle of a character, the caret goes after it.
        if (i < static_cast<int>(state.text.size())) {
            int next = XOf(self, view, state, i + 1);
            if (target >= (here + next) / 2) best = i + 1;
        }
    }
    return std::min(best, static_cast<int>(state.text.size()));
}

}  // namespace

LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Kernel::Current("EditProc");
    auto state = ControlOf<EditState>(self, window);
    // A window without an EditState gets 0 for each message, with nothing passed on to
    // DefWindowProcInternal.
    if (!state) return 0;
    int length = static_cast<int>(state->text.size());
    switch (message) {
        case WM_CREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            // The window's name becomes the first text, with the caret at 0 and no notice to the
            // parent.
            if (create != nullptr && create->lpszName != nullptr) state->text = create->lpszName;
            return 0;
        }
        case WM_PAINT:
            PaintMessage(self, window, [&](HDC dc) { Draw(self, window, dc, *state); });
            return 0;
        case WM_ERASEBKGND:
            // Draw covers the whole client area, so the erase is reported as done, and
            // BeginPaintInternal then leaves fErase FALSE.
            return 1;
        case WM_SETFOCUS:
            // The caret is drawn in a focused box alone, so gaining or losing the focus needs a
            // redraw. SetFocusInternal stores the new focus before it sends either message.
            Redraw(self, window, *state);
            NotifyParent(self, window, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            Redraw(self, window, *state);
            NotifyParent(self, window, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            // Taking the focus may run this procedure again and redraw with the old caret; the
            // caret of the click is set after that.
            SetFocusInternal(self, window);
            state->caret = state->anchor = IndexAt(self, ViewOf(self, window), *state, GET_X_LPARAM(lparam));
            KeepCaretVisible(self, ViewOf(self, window), *state);
            Redraw(self, window, *state);
            return 0;
        }
        case WM_CHAR: {
            if (ViewOf(self, window).style & ES_READONLY) return 0;
            auto c = static_cast<char16_t>(wparam);
            // Backspace is a character below 0x20, so it must be handled before the test that
            // drops control characters.
            if (c == VK_BACK) {
                if (state->anchor == state->caret) {
                    if (state->caret == 0) return 0;
                    // Selecting the character before the caret lets Replace remove it: in "abc"
                    // with the caret at 2 the anchor becomes 1, and "ac" remains with the caret at
                    // 1.
                    state->anchor = state->caret - 1;
                }
                Replace(self, window, *state, u"");
                Changed(self, window, *state);
                return 0;
            }
            // Enter, Escape and Tab belong to the dialog.
            if (c < 0x20) return 0;
            if (Replace(self, window, *state, std::u16string(1, c))) Changed(self, window, *state);
            return 0;
        }
        case WM_KEYDOWN: {
            switch (wparam) {
                case VK_LEFT: state->caret = std::max(0, state->caret - 1); break;
                case VK_RIGHT: state->caret = std::min(length, state->caret + 1); break;
                case VK_HOME: state->caret = 0; break;
                case VK_END: state->caret = length; break;
                case VK_DELETE:
                    if (state->anchor == state->caret && state->caret < length) state->anchor = state->caret + 1;
                    Replace(self, window, *state, u"");
                    Changed(self, window, *state);
                    return 0;
                default: return 0;
            }
            // Moving the caret drops the selection.
            state->anchor = state->caret;
            KeepCaretVisible(self, ViewOf(self, window), *state);
            Redraw(self, window, *state);
            return 0;
        }
        case EM_SETSEL: {
            // Going through the signed type keeps a wparam of -1 equal to -1.
            int start = static_cast<int>(static_cast<INT_PTR>(wparam));
            int end = static_cast<int>(lparam);
            if (start == -1) {
                state->anchor = state->caret;  // no selection
            } else {
                // A negative end, or one past the text, means the end of the text: 0 and -1 select
                // everything and leave the caret last.
                if (end < 0 || end > length) end = length;
                state->anchor = std::clamp(start, 0, length);
                state->caret = end;
            }
            KeepCaretVisible(self, ViewOf(self, window), *state);
            Redraw(self, window, *state);
            return 0;
        }
        case EM_GETSEL: {
            DWORD from = static_cast<DWORD>(std::min(state->anchor, state->caret));
            DWORD to = static_cast<DWORD>(std::max(state->anchor, state->caret));
            if (wparam != 0) *reinterpret_cast<DWORD*>(wparam) = from;
            if (lparam != 0) *reinterpret_cast<DWORD*>(lparam) = to;
            // The packed answer has 16 bits for each position; the two pointers receive them in
            // full.
            return MAKELRESULT(from, to);
        }
        case EM_REPLACESEL: {
            std::u16string insert = lparam ? std::u16string(reinterpret_cast<LPCWSTR>(lparam)) : std::u16string();
            if (Replace(self, window, *state, insert)) Changed(self, window, *state);
            return 0;
        }
        case EM_LIMITTEXT:
            // Text that is already longer stays; Replace applies the limit at the next edit.
            state->limit = wparam == 0 ? kDefaultLimit : static_cast<std::size_t>(wparam);
            return 0;
        case WM_SETTEXT:
            state->text = lparam ? std::u16string(reinterpret_cast<LPCWSTR>(lparam)) : std::u16string();
            // Reset before Changed runs, because the old positions may lie past the end of the new
            // text.
            state->anchor = state->caret = 0;
            state->scroll = 0;
            Changed(self, window, *state);
            return TRUE;
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<LPWSTR>(lparam);
            if (buffer == nullptr || wparam == 0) return 0;
            // wparam counts the terminating zero: with room for 4, "hello" yields "hel" and the
            // answer is 3.
            std::size_t count = std::min<std::size_t>(state->text.size(), wparam - 1);
            std::copy_n(state->text.data(), count, buffer);
            buffer[count] = 0;
            return static_cast<LRESULT>(count);
        }
        case WM_GETTEXTLENGTH:
            return length;
        case WM_GETDLGCODE:
            return kDialogCodeWantArrows | kDialogCodeHasSetSel | kDialogCodeWantChars;
        default:
            return DefWindowProcInternal(self, window, message, wparam, lparam);
    }
}

}  // namespace handheld::gwe
