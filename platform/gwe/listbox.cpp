// List boxes: one line of text per item, one selected item shown in the
// highlight colour, a vertical scroll bar at the right when the style asks
// for one, and selection by tapping a line.
#include <algorithm>

#include "platform/gwe/controls.h"
#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

// Also the height of the two arrow boxes, so they are 13 by 13 squares at the ends of the bar.
constexpr int kScrollBarWidth = 13;
constexpr int kDialogCodeWantArrows = 0x0001;
constexpr int kDialogCodeWantChars = 0x0080;

// items and data run in parallel: entry i of one belongs to entry i of the other, so every insert,
// erase and clear must touch both. selected is an index into them, or -1 for no selection. top is
// the index of the first line drawn.
struct ListState final : ControlState {
    std::vector<std::u16string> items;
    std::vector<LPARAM> data;
    int selected = -1;
    int top = 0;

    // On an index outside the list it answers false and leaves *out as it was.
    bool Line(int line, std::u16string* out) const override {
        if (line < 0 || line >= static_cast<int>(items.size())) return false;
        *out = items[static_cast<std::size_t>(line)];
        return true;
    }
    bool IsList() const override { return true; }
};

// The geometry worked out from a control's view. It is computed afresh wherever it is needed and
// not kept in ListState, so drawing, taps and keys all work from the same rules.
struct Layout {
    RECT inner{};   // inside the border
    RECT lines{};   // where the lines are drawn
    RECT bar{};     // the scroll bar; empty without one
    int line_height = 1;
    int whole_lines = 1;  // lines that show completely
};

Layout LayOut(SimThread& self, const ControlView& view) {
    Layout layout;
    int border = (view.style & WS_BORDER) ? 1 : 0;
    layout.inner = RECT{view.client.left + border, view.client.top + border, view.client.right - border,
                        view.client.bottom - border};
    layout.lines = layout.inner;
    if (view.style & WS_VSCROLL) {
        layout.bar = RECT{layout.inner.right - kScrollBarWidth, layout.inner.top, layout.inner.right, layout.inner.bottom};
        layout.lines.right = layout.bar.left;
    }
    // At least 1, because the line height is a divisor here and in Tap, and the step of the
    // drawing loop in Draw. whole_lines below is kept at 1 or more as well, so that a page always
    // moves by something in a very low box.
    layout.line_height = std::max(1, MetricsOf(self, view.font).height);
    layout.whole_lines = std::max(1, static_cast<int>(layout.lines.bottom - layout.lines.top) / layout.line_height);
    return layout;
}

// The largest value of top that still fills the box: 10 items with 4 whole lines give 6, so the
// last page shows items 6 to 9. It is 0 when everything fits.
int MaxTop(const ListState& state, const Layout& layout) {
    return std::max(0, static_cast<int>(state.items.size()) - layout.whole_lines);
}

// The thumb's place in the track between the two arrow boxes.
RECT Thumb(const ListState& state, const Layout& layout) {
    // With the bar from 1 to 79 the track runs from 14 to 66, 52 high. For 10 items, 4 whole lines
    // and top at 3, the thumb is 52 * 4 / 10 = 20 high and lies (52 - 20) * 3 / 6 = 16 below the
    // track's start, so from 30 to 50.
    RECT track{layout.bar.left, layout.bar.top + kScrollBarWidth, layout.bar.right, layout.bar.bottom - kScrollBarWidth};
    int track_height = std::max(0, static_cast<int>(track.bottom - track.top));
    int count = static_cast<int>(state.items.size());
    // When all items fit, the thumb is the whole track, and a tap between the arrow boxes then
    // counts as neither above nor below it.
    if (count <= layout.whole_lines || track_height <= 0) return track;
    // A long list would shrink the thumb to nothing, so it keeps 8 pixels; the next line holds it
    // inside a track that is itself shorter than that.
    int thumb = std::max(8, track_height * layout.whole_lines / count);
    thumb = std::min(thumb, track_height);
    int max_top = MaxTop(state, layout);
    int offset = max_top == 0 ? 0 : (track_height - thumb) * state.top / max_top;
    return RECT{track.left, track.top + offset, track.right, track.top + offset + thumb};
}

void DrawArrow(SimThread& self, HDC dc, const RECT& box, bool up) {
    FillRectInternal(self, dc, box, kFace);
    FrameRectInternal(self, dc, box, kInk, 1);
    int middle = (box.left + box.right) / 2;
    int centre = (box.top + box.bottom) / 2;
    // A small triangle of four rows.
    for (int row = 0; row < 4; ++row) {
        // Row 0 is the tip, one pixel wide, and row 3 the base, seven wide. Pointing up, the rows
        // go down from centre - 2 to centre + 1; pointing down, they go up from centre + 1 to
        // centre - 2, so both arrows cover the same four rows.
        int y = up ? centre - 2 + row : centre + 1 - row;
        FillRectInternal(self, dc, RECT{middle - row, y, middle + row + 1, y + 1}, kInk);
    }
}

// Paints the whole control from the state, background included, and changes nothing in it. Both
// WM_PAINT and Redraw end up here, so a change to the look belongs in this one place.
void Draw(SimThread& self, HWND window, HDC dc, const ListState& state) {
    ControlView view = ViewOf(self, window);
    Layout layout = LayOut(self, view);
    HGDIOBJ old_font = SelectInternal(self, dc, view.font);
    FillRectInternal(self, dc, view.client, kFace);
    if (view.style & WS_BORDER) FrameRectInternal(self, dc, view.client, kInk, 1);
    int y = layout.lines.top;
    for (int index = state.top; index < static_cast<int>(state.items.size()) && y < layout.lines.bottom; ++index) {
        // The last line may be cut off at the bottom edge. It is still drawn, though whole_lines
        // does not count it.
        RECT line{layout.lines.left, y, layout.lines.right, std::min<LONG>(y + layout.line_height, layout.lines.bottom)};
        bool selected = index == state.selected;
        if (selected) FillRectInternal(self, dc, line, kHighlight);
        SetTextColours(self, dc, selected ? kFace : kInk, selected ? kHighlight : kFace, TRANSPARENT);
        RECT text{line.left + 2, line.top, line.right, line.bottom};
        DrawTextInternal(self, dc, state.items[static_cast<std::size_t>(index)], &text,
                         DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
        y += layout.line_height;
    }
    if (!IsEmpty(layout.bar)) {
        FillRectInternal(self, dc, layout.bar, kShade);
        DrawArrow(self, dc, RECT{layout.bar.left, layout.bar.top, layout.bar.right, layout.bar.top + kScrollBarWidth}, true);
        DrawArrow(self, dc, RECT{layout.bar.left, layout.bar.bottom - kScrollBarWidth, layout.bar.right, layout.bar.bottom},
                  false);
        // With nothing to scroll the bar keeps its arrows and shaded track but shows no thumb.
        if (static_cast<int>(state.items.size()) > layout.whole_lines) {
            RECT thumb = Thumb(state, layout);
            FillRectInternal(self, dc, thumb, kFace);
            FrameRectInternal(self, dc, thumb, kInk, 1);
        }
    }
    // The caller's device context gets its earlier font back, so the control's font does not stay
    // selected in it.
    if (old_font != nullptr) SelectInternal(self, dc, old_font);
}

// Shows a changed state at once instead of waiting for the thread's next WM_PAINT. Callers must
// finish changing the state first.
void Redraw(SimThread& self, HWND window, const ListState& state) {
    PaintNow(self, window, [&](HDC dc) { Draw(self, window, dc, state); });
}

// Scrolls by the least that brings the selected line fully into view: with top 0 and 4 whole
// lines, selecting item 6 makes top 3, and items 3 to 6 show. It only moves top; the caller
// redraws.
void ShowSelection(SimThread& self, HWND window, ListState& state) {
    if (state.selected < 0) return;
    Layout layout = LayOut(self, ViewOf(self, window));
    if (state.selected < state.top) state.top = state.selected;
    if (state.selected >= state.top + layout.whole_lines) state.top = state.selected - layout.whole_lines + 1;
    state.top = std::clamp(state.top, 0, MaxTop(state, layout));
}

// Takes a pen position in the same coordinates as the layout. A tap on the scroll bar moves top
// and leaves the selection alone; a tap on a line moves the selection and leaves top alone.
void Tap(SimThread& self, HWND window, ListState& state, int x, int y) {
    ControlView view = ViewOf(self, window);
    Layout layout = LayOut(self, view);
    if (!IsEmpty(layout.bar) && Contains(layout.bar, x, y)) {
        RECT thumb = Thumb(state, layout);
        if (y < layout.bar.top + kScrollBarWidth) {
            state.top -= 1;
        } else if (y >= layout.bar.bottom - kScrollBarWidth) {
            state.top += 1;
        } else if (y < thumb.top) {
            state.top -= layout.whole_lines;  // a page up
        } else if (y >= thumb.bottom) {
            state.top += layout.whole_lines;  // a page down
        }
        // The steps above may overshoot either end. From top 5 with 4 whole lines and 10 items, a
        // page down gives 9, which is brought back to 6.
        state.top = std::clamp(state.top, 0, MaxTop(state, layout));
        Redraw(self, window, state);
        return;
    }
    if (!Contains(layout.lines, x, y)) return;
    int index = state.top + (y - layout.lines.top) / layout.line_height;
    // A tap in the blank space below the last item, or on the line already selected, does nothing,
    // so the parent gets no second LBN_SELCHANGE for the same item.
    if (index >= static_cast<int>(state.items.size()) || index == state.selected) return;
    state.selected = index;
    Redraw(self, window, state);
    // Last, so that a parent answering the notice with LB_GETCURSEL finds the new selection.
    if (view.style & LBS_NOTIFY) NotifyParent(self, window, LBN_SELCHANGE);
}

// Up and Down move the selection a line, Page Up and Page Down a page of
// whole lines, Home and End to the first and the last; with nothing selected
// any of them selects the first line. The selected line is scrolled into
// view, and the parent hears LBN_SELCHANGE as from a tap. Whether a key was
// the list box's.
bool Key(SimThread& self, HWND window, ListState& state, UINT key) {
    const int count = static_cast<int>(state.items.size());
    const int page = std::max(1, LayOut(self, ViewOf(self, window)).whole_lines);
    int wanted = state.selected;
    switch (key) {
        case VK_UP: wanted = state.selected - 1; break;
        case VK_DOWN: wanted = state.selected + 1; break;
        case VK_PRIOR: wanted = state.selected - page; break;
        case VK_NEXT: wanted = state.selected + page; break;
        case VK_HOME: wanted = 0; break;
        case VK_END: wanted = count - 1; break;
        // Not a key for the list box; ListBoxProc then passes it to the default procedure.
        default: return false;
    }
    // An empty list still claims the movement keys but has no line to select. Leaving here also
    // keeps the clamp below from getting an upper bound of -1.
    if (count == 0) return true;
    // With 10 items, a page of 4 and item 8 selected, Page Down asks for 12 and gets 9.
    wanted = state.selected < 0 ? 0 : std::clamp(wanted, 0, count - 1);
    // At either end the key is used up without a redraw or a notice.
    if (wanted == state.selected) return true;
    state.selected = wanted;
    ShowSelection(self, window, state);
    Redraw(self, window, state);
    if (ViewOf(self, window).style & LBS_NOTIFY) NotifyParent(self, window, LBN_SELCHANGE);
    return true;
}

// The order for LBS_SORT: only the letters A to Z are folded to lower case, and everything else
// compares by its UTF-16 code unit, without regard to language.
bool Before(const std::u16string& a, const std::u16string& b) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char16_t x, char16_t y) { return lower(x) < lower(y); });
}

// The position must lie from 0 to the number of items, which the callers see to. A selection at or
// after it moves up by one to stay on the same item: with item 2 selected, inserting at 2 makes it
// 3. No selection, -1, is below any valid position and stays.
int Insert(ListState& state, int at, const std::u16string& text, LPARAM data) {
    state.items.insert(state.items.begin() + at, text);
    state.data.insert(state.data.begin() + at, data);
    if (state.selected >= at) ++state.selected;
    return at;
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Kernel::Current("ListBoxProc");
    auto state = ControlOf<ListState>(self, window);
    if (!state) return 0;
    // Taken before the message is handled, so it is the old count in the cases below that add or
    // remove items.
    int count = static_cast<int>(state->items.size());
    // Through the signed pointer-sized type, so that a wparam of -1 arrives as -1, which
    // LB_INSERTSTRING and LB_SETCURSEL give a meaning of its own.
    int index = static_cast<int>(static_cast<INT_PTR>(wparam));
    auto text_of = [&] { return lparam ? std::u16string(reinterpret_cast<LPCWSTR>(lparam)) : std::u16string(); };
    switch (message) {
        case WM_PAINT:
            PaintMessage(self, window, [&](HDC dc) { Draw(self, window, dc, *state); });
            return 0;
        case WM_ERASEBKGND:
            // Claims the background as erased; Draw fills the whole client area itself.
            return 1;
        case WM_LBUTTONDOWN:
            // Any tap inside the control asks for the focus, also one on the scroll bar or in
            // blank space.
            SetFocusInternal(self, window);
            Tap(self, window, *state, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            return 0;
        // The parent hears of the focus whatever the style: the handheld ties
        // only the selection and double-tap notices to LBS_NOTIFY.
        case WM_SETFOCUS:
            NotifyParent(self, window, LBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            NotifyParent(self, window, LBN_KILLFOCUS);
            return 0;
        case WM_KEYDOWN:
            if (Key(self, window, *state, static_cast<UINT>(wparam))) return 0;
            return DefWindowProcInternal(self, window, message, wparam, lparam);
        case WM_GETDLGCODE:
            return kDialogCodeWantArrows | kDialogCodeWantChars;
        case LB_ADDSTRING: {
            int at = count;
            if (ViewOf(self, window).style & LBS_SORT) {
                std::u16string text = text_of();
                // The place after any equal items: adding "APPLE" to "Apple", "Pear" gives 1. The
                // binary search counts on the items being in Before's order already.
                at = static_cast<int>(std::upper_bound(state->items.begin(), state->items.end(), text, Before) -
                                      state->items.begin());
            }
            int result = Insert(*state, at, text_of(), 0);
            Redraw(self, window, *state);
            return result;
        }
        case LB_INSERTSTRING: {
            // -1 appends, and so does an index equal to the count. The text goes exactly where
            // asked, whatever LBS_SORT says.
            if (index < -1 || index > count) return LB_ERR;
            int result = Insert(*state, index == -1 ? count : index, text_of(), 0);
            Redraw(self, window, *state);
            return result;
        }
        case LB_DELETESTRING: {
            if (index < 0 || index >= count) return LB_ERR;
            state->items.erase(state->items.begin() + index);
            state->data.erase(state->data.begin() + index);
            if (state->selected == index) {
                state->selected = -1;
            } else if (state->selected > index) {
                // The selection follows its item: with item 5 selected, deleting item 2 makes it
                // 4. Deleting the selected item itself leaves nothing selected.
                --state->selected;
            }
            state->top = std::clamp(state->top, 0, std::max(0, count - 1));
            Redraw(self, window, *state);
            // The number of items left, as count was taken before the erase.
            return count - 1;
        }
        case LB_RESETCONTENT:
            state->items.clear();
            state->data.clear();
            state->selected = -1;
            state->top = 0;
            Redraw(self, window, *state);
            return 0;
        case LB_SETCURSEL:
            // -1 clears the selection and still answers LB_ERR. Any other
            // index outside the list is an error and changes nothing: the
            // handheld's list box names only -1 as clearing (its combo box,
            // unlike it, clears on an index past the end).
            if (index == -1) {
                state->selected = -1;
                Redraw(self, window, *state);
                return LB_ERR;
            }
            if (index < 0 || index >= count) return LB_ERR;
            // A selection set by the program is scrolled into view but not reported to the parent;
            // LBN_SELCHANGE comes only from taps and keys.
            state->selected = index;
            ShowSelection(self, window, *state);
            Redraw(self, window, *state);
            return index;
        case LB_GETCURSEL:
            return state->selected;
        case LB_GETCOUNT:
            return count;
        case LB_GETTEXTLEN:
            return index >= 0 && index < count ? static_cast<LRESULT>(state->items[static_cast<std::size_t>(index)].size())
                                               : LB_ERR;
        case LB_GETTEXT: {
            // No buffer size comes with the message: the caller must have room for the length
            // LB_GETTEXTLEN gives plus the ending zero.
            if (index < 0 || index >= count || lparam == 0) return LB_ERR;
            const std::u16string& text = state->items[static_cast<std::size_t>(index)];
            auto* buffer = reinterpret_cast<LPWSTR>(lparam);
            std::copy(text.begin(), text.end(), buffer);
            buffer[text.size()] = 0;
            return static_cast<LRESULT>(text.size());
        }
        case LB_GETTOPINDEX:
            return state->top;
        case LB_SETTOPINDEX: {
            // An empty list accepts index 0. A valid index too near the end is lowered to the last
            // full page: 9 of 10 items with 4 whole lines makes top 6.
            if (index < 0 || index >= std::max(count, 1)) return LB_ERR;
            Layout layout = LayOut(self, ViewOf(self, window));
            state->top = std::clamp(index, 0, MaxTop(*state, layout));
            Redraw(self, window, *state);
            return 0;
        }
        case LB_GETITEMDATA:
            return index >= 0 && index < count ? state->data[static_cast<std::size_t>(index)] : LB_ERR;
        case LB_SETITEMDATA:
            if (index < 0 || index >= count) return LB_ERR;
            state->data[static_cast<std::size_t>(index)] = lparam;
            return 0;
        case LB_GETITEMHEIGHT:
            return LayOut(self, ViewOf(self, window)).line_height;
        default:
            return DefWindowProcInternal(self, window, message, wparam, lparam);
    }
}

}  // namespace handheld::gwe
