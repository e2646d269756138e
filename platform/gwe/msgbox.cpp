// Message boxes: a small modal dialog built in code with a caption strip, the
// icon, the text and its buttons. A handheld under test can answer them
// itself after a reading time, the box on the screen meanwhile; every box is
// recorded either way.
#include <algorithm>

#include "platform/gwe/controls.h"
#include "platform/gwe/dialog.h"
#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

constexpr int kBoxWidth = 220;
constexpr int kCaptionHeight = 18;
constexpr int kMargin = 8;
constexpr int kIconSide = 16;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 20;

// The timer of a box that the handheld answers itself once its reading time
// is up, unless a tap or a key answered it first.
constexpr UINT_PTR kReadingTimer = 1;

struct MessageBoxState final : ControlState {
    std::u16string caption;
    std::u16string text;
    UINT type = 0;
    int automatic_answer = 0;       // given when the reading timer fires; 0: none
    bool answered_automatically = false;
};

bool HasIcon(UINT type) { return (type & MB_ICONMASK) != 0; }

RECT TextBox(UINT type) {
    int left = HasIcon(type) ? kMargin * 2 + kIconSide : kMargin;
    return RECT{left, kCaptionHeight + kMargin, kBoxWidth - kMargin, kCaptionHeight + kMargin};
}

std::vector<int> Buttons(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return {IDOK, IDCANCEL};
        case MB_YESNO: return {IDYES, IDNO};
        default: return {IDOK};
    }
}

const char16_t* ButtonText(int id) {
    switch (id) {
        case IDCANCEL: return u"Cancel";
        case IDYES: return u"Yes";
        case IDNO: return u"No";
        default: return u"OK";
    }
}

void Paint(SimThread& self, HWND window, HDC dc, const MessageBoxState& state) {
    RECT client = ViewOf(self, window).client;
    FillRectInternal(self, dc, client, kFace);
    FrameRectInternal(self, dc, client, kInk, 1);
    FillRectInternal(self, dc, RECT{1, 1, client.right - 1, kCaptionHeight}, kHighlight);
    SetTextColours(self, dc, kFace, kHighlight, TRANSPARENT);
    RECT caption{kMargin, 1, client.right - kMargin, kCaptionHeight};
    DrawTextInternal(self, dc, state.caption, &caption, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (HasIcon(state.type)) {
        // The information mark: a white "i" on a blue square; other icons a
        // red one with "!".
        bool information = (state.type & MB_ICONMASK) == MB_ICONINFORMATION;
        RECT icon{kMargin, kCaptionHeight + kMargin, kMargin + kIconSide, kCaptionHeight + kMargin + kIconSide};
        FillRectInternal(self, dc, icon, information ? RGB(0, 0, 255) : RGB(255, 0, 0));
        SetTextColours(self, dc, kFace, kFace, TRANSPARENT);
        DrawTextInternal(self, dc, information ? u"i" : u"!", &icon, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
    SetTextColours(self, dc, kInk, kFace, TRANSPARENT);
    RECT text = TextBox(state.type);
    text.bottom = client.bottom - kMargin * 2 - kButtonHeight;
    DrawTextInternal(self, dc, state.text, &text, DT_WORDBREAK | DT_NOPREFIX);
}

BOOL CALLBACK MessageBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    SimThread& self = Kernel::Current("MessageBoxProc");
    auto state = ControlOf<MessageBoxState>(self, window);
    if (!state) return FALSE;
    switch (message) {
        case WM_PAINT:
            PaintMessage(self, window, [&](HDC dc) { Paint(self, window, dc, *state); });
            return TRUE;
        case WM_TIMER:
            if (wparam != kReadingTimer || state->automatic_answer == 0) return FALSE;
            state->answered_automatically = true;
            EndDialog(window, state->automatic_answer);
            return TRUE;
        case WM_COMMAND: {
            int id = LOWORD(wparam);
            // Closing a box that has only OK answers OK.
            if (id == IDCANCEL && (state->type & MB_TYPEMASK) == MB_OK) id = IDOK;
            EndDialog(window, id);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

struct Answer {
    int id = 0;
    bool automatic = false;
};

// Shows the box until a tap or a key answers it; with `automatic` set, the
// box answers that itself after `reading` of handheld time if nothing did.
Answer Show(SimThread& self, HWND owner, const std::u16string& text, const std::u16string& caption, UINT type,
            int automatic, DWORD reading) {
    Gwe& gwe = GweOf(self);
    HFONT font = DefaultFont(self);
    RECT measure = TextBox(type);
    measure.bottom = 1000;
    DrawTextMeasure(self, font, text, &measure);
    int content = std::max<int>(measure.bottom - measure.top, HasIcon(type) ? kIconSide : 0);
    int height = kCaptionHeight + kMargin + content + kMargin + kButtonHeight + kMargin;
    int screen_width, screen_height;
    HWND owner_top = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        screen_width = gwe.display.ProgramWidth();
        screen_height = gwe.display.ProgramHeight();
        owner_top = owner ? gwe.TopLevelOf(owner) : nullptr;
    }
    height = std::min(height, screen_height);
    DWORD error = 0;
    HWND box = CreateWindowInternal(self, 0, u"Dialog", caption.c_str(), WS_POPUP, (screen_width - kBoxWidth) / 2,
                                    (screen_height - height) / 2, kBoxWidth, height, owner_top, nullptr, nullptr,
                                    nullptr, &error);
    if (box == nullptr) return Answer{};
    auto state = std::make_shared<MessageBoxState>();
    state->caption = caption;
    state->text = text;
    state->type = type;
    state->automatic_answer = automatic;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(box);
        window->is_dialog = true;
        // A box the user must answer stays in front of every program's
        // window, the one that opens later included.
        window->topmost = true;
        gwe.KeepTopmostAbove();
        window->dialog_procedure = MessageBoxProc;
        window->font = font;
        window->control = state;
        if (automatic != 0) {
            // Kept off the call log: the program called MessageBoxW, not
            // SetTimer. The box's own thread runs the box and its timer.
            Timer timer;
            timer.window = box;
            timer.id = kReadingTimer;
            timer.period = handheld::Milliseconds(reading);
            timer.due = gwe.kernel.Now() + timer.period;
            timer.sequence = ++gwe.timer_sequence;
            timer.thread = &self;
            gwe.timers.push_back(timer);
        }
    }
    std::vector<int> buttons = Buttons(type);
    int total = static_cast<int>(buttons.size()) * kButtonWidth + (static_cast<int>(buttons.size()) - 1) * kMargin;
    int x = (kBoxWidth - total) / 2;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        HWND button = CreateWindowInternal(self, 0, u"BUTTON", ButtonText(buttons[i]), style, x,
                                           height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight, box,
                                           reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(buttons[i])), nullptr,
                                           nullptr, &error);
        SendInternal(self, button, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        x += kButtonWidth + kMargin;
    }
    ShowWindowInternal(self, box, SW_SHOW);
    int id = static_cast<int>(RunModal(self, box, owner_top));
    return Answer{id, state->answered_automatically};
}

}  // namespace

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::Hex;
using handheld::Narrow;
using handheld::SimThread;

HANDHELD_API int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    SimThread& self = Begin("MessageBoxW");
    Gwe& gwe = GweOf(self);
    std::u16string body = text ? std::u16string(text) : std::u16string();
    std::u16string title = caption ? std::u16string(caption) : std::u16string(u"Error");
    std::size_t index;
    int automatic;
    DWORD reading;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        index = gwe.message_boxes.size();
        gwe.message_boxes.push_back(handheld::MessageBoxRecord{gwe.kernel.Now(), title, body, type, 0});
        automatic = gwe.message_box_answer;
        reading = gwe.message_box_reading_ms;
    }
    // An answering handheld shows the box for the reading time as well, so
    // that it is on the screen and a tap or a key can answer it first; its
    // own answer comes only when nothing did. Without a reading time the
    // answer is at once and nothing is shown.
    if (gwe.kernel.PauseWatched()) {
        // Recorded, not yet shown, gwe's lock let go.
        handheld::PausePoint point;
        point.kind = handheld::PausePoint::Kind::kMessageBox;
        point.caption = title;
        point.text = body;
        gwe.kernel.ReachPausePoint(point);
    }
    Answer answer{automatic, true};
    if (automatic == 0 || reading != 0) answer = Show(self, owner, body, title, type, automatic, reading);
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        gwe.message_boxes[index].answer = answer.id;
        gwe.message_boxes[index].automatic = answer.automatic;
    }
    if (Recording(self)) {
        Log(self, "MessageBoxW", HandleText(owner) + ", " + Narrow(text) + ", " + Narrow(caption) + ", " + Hex(type),
            std::to_string(answer.id));
    }
    return answer.id;
}

namespace handheld {

void Handheld::AnswerMessageBoxes(int answer, std::uint32_t reading_milliseconds) {
    auto& gwe = kernel().Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    gwe.message_box_answer = answer;
    gwe.message_box_reading_ms = reading_milliseconds;
}

std::vector<MessageBoxRecord> Handheld::MessageBoxes() const {
    auto& gwe = kernel_->Get<gwe::Gwe>();
    std::lock_guard<std::mutex> guard(gwe.mutex);
    return gwe.message_boxes;
}

}  // namespace handheld
