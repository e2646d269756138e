// Dialogs: built from resource templates in dialog units of their font, run
// modally in a nested message loop, and the calls on their controls.
//
// A dialog unit is a quarter of the font's average letter width across and
// an eighth of its line height down.
#include <algorithm>

#include "platform/gwe/controls.h"
#include "platform/gwe/dialog.h"
#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"
#include "platform/gwe/resource_table.h"

namespace handheld::gwe {

namespace {

// Builds dialogs from templates and runs them. DialogBoxParamW and CreateDialogParamW both load a
// template and build the window through CreateDialogFromTemplate; the first then hands it to
// RunModal, whose loop turns until EndDialog marks the dialog ended or its window is gone.
// Messages for the dialog reach DefDlgProcInternal, which asks the program's dialog procedure
// first and supplies defaults for the rest. The state they share sits in the window records under
// gwe.mutex, which is released before a message is sent or the focus moved, since handlers may
// call back in here.
const char16_t* ClassOfAtom(std::uint16_t atom) {
    switch (atom) {
        case 0x80: return u"BUTTON";
        case 0x81: return u"EDIT";
        case 0x82: return u"STATIC";
        case 0x83: return u"LISTBOX";
        // An unknown atom fails the whole dialog: CreateDialogFromTemplate destroys what it has
        // built and returns null.
        default: return nullptr;
    }
}

// Adding half the divisor rounds to the nearest pixel: 7 units at base 5 over 4 give (35 + 2) / 4
// = 9, where plain division gives 8.
int Scale(int units, int base, int divisor) { return (units * base + divisor / 2) / divisor; }

// The dialog's default push button, null when it has none; with `mutex` held.
HWND DefaultButton(Gwe& gwe, HWND dialog) {
    WindowPtr window = gwe.Find(dialog);
    if (!window) return nullptr;
    for (HWND child : window->children) {
        WindowPtr c = gwe.Find(child);
        // The button type is a number in the low style bits, not a flag, so it is masked and
        // compared whole. Testing the bit of BS_DEFPUSHBUTTON (1) would also match BS_AUTOCHECKBOX
        // (3).
        if (c && c->window_class->name == u"BUTTON" && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return child;
    }
    return nullptr;
}

// A dialog whose window is gone counts as ended, so a modal loop also stops when the dialog is
// destroyed without EndDialog. Takes the mutex itself and must not be called with it held.
bool Ended(Gwe& gwe, HWND dialog) {
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = gwe.Find(dialog);
    return !window || window->dialog_ended;
}

}  // namespace

// Takes the first child, in the order of the children list, that is a tab stop, visible and
// enabled; null when there is none. It locks the mutex itself, so callers must have released it.
HWND FirstTabStop(SimThread& self, HWND dialog) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = gwe.Find(dialog);
    if (!window) return nullptr;
    for (HWND child : window->children) {
        WindowPtr control = gwe.Find(child);
        if (control && (control->style & WS_TABSTOP) && control->Visible() && control->enabled) return child;
    }
    return nullptr;
}

HWND CreateDialogFromTemplate(SimThread& self, HINSTANCE instance, const resources::DialogTemplate& dialog,
                              HWND owner, DLGPROC procedure, LPARAM parameter) {
    Gwe& gwe = GweOf(self);
    HFONT font = dialog.has_font ? DialogFont(self, dialog.point_size) : DefaultFont(self);
    TextMetrics metrics = MetricsOf(self, font);
    // At least 1, so a font reporting zero metrics does not collapse every position and size to 0.
    int base_x = std::max(1, metrics.average_width), base_y = std::max(1, metrics.height);
    // With an average width of 6, 50 units across become (300 + 2) / 4 = 75 pixels; with a height
    // of 13, 8 units down become (104 + 4) / 8 = 13.
    auto px = [&](int units) { return Scale(units, base_x, 4); };
    auto py = [&](int units) { return Scale(units, base_y, 8); };

    int left = px(dialog.x), top = py(dialog.y);
    int width = px(dialog.cx), height = py(dialog.cy);
    HWND owner_top = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        owner_top = owner ? gwe.TopLevelOf(owner) : nullptr;
        RECT screen{0, 0, gwe.display.ProgramWidth(), gwe.display.ProgramHeight()};
        // Centring discards the template's position: a dialog 180 wide on a screen 240 wide gets
        // left = 30. One wider than the screen gets a negative left.
        if (dialog.style & DS_CENTER) {
            // Without an owner, or with DS_ABSALIGN, the scaled template position is used as it
            // is.
            left = (screen.right - width) / 2;
            top = (screen.bottom - height) / 2;
        } else if (WindowPtr owner_window = gwe.Find(owner); owner_window && !(dialog.style & DS_ABSALIGN)) {
            // Placed relative to the owner's top left corner.
            left += owner_window->rect.left;
            top += owner_window->rect.top;
        }
    }
    std::u16string class_name = dialog.class_name.is_id ? u"Dialog" : dialog.class_name.name;
    DWORD error = 0;
    // The window starts hidden even if the template asks for WS_VISIBLE, so it is not shown before
    // its controls exist and WM_INITDIALOG has run; the template's own style is looked at again
    // for that at the end.
    DWORD style = dialog.style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD);
    HWND window = CreateWindowInternal(self, dialog.ex_style, class_name.c_str(), dialog.title.c_str(), style, left,
                                       top, width, height, owner_top, nullptr, instance, nullptr, &error);
    if (window == nullptr) return nullptr;
    {
        // These fields are set once creation has returned. Messages that reach DefDlgProcInternal
        // while the window is being created therefore find no dialog procedure and get the
        // defaults.
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr created = gwe.Find(window);
        created->is_dialog = true;
        created->dialog_procedure = procedure;
        created->font = font;
    }
    // A template that names its font: the dialog procedure hears of it before
    // any control is made, and each control gets it once made, as the
    // handheld documents for such a dialog.
    if (dialog.has_font) SendInternal(self, window, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    // The dialog procedure has just run and may have destroyed the window; the same check follows
    // WM_INITDIALOG.
    if (!IsWindow(window)) return nullptr;
    for (const resources::DialogItem& item : dialog.items) {
        std::u16string item_class;
        if (item.class_name.is_id) {
            const char16_t* known = ClassOfAtom(item.class_name.id);
            if (known == nullptr) {
                DestroyWindowInternal(self, window);
                return nullptr;
            }
            item_class = known;
        } else {
            item_class = item.class_name.name;
        }
        // A title given as a resource number is not text, so the control starts with an empty
        // title.
        std::u16string title = item.title.is_id ? std::u16string() : item.title.name;
        // For a child window the menu argument carries the control id. The cast to 16 bits turns
        // an id of -1 into 65535 instead of spreading its sign over the handle, and Item compares
        // ids in the same width.
        HWND control = CreateWindowInternal(
            self, item.ex_style, item_class.c_str(), title.c_str(), item.style | WS_CHILD, px(item.x), py(item.y),
            px(item.cx), py(item.cy), window,
            reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(static_cast<std::uint16_t>(item.id))), instance,
            nullptr, &error);
        if (control == nullptr) {
            DestroyWindowInternal(self, window);
            return nullptr;
        }
        // Sent even when the template names no font, so the controls use the default font the
        // dialog was measured with.
        SendInternal(self, control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    }
    HWND first = FirstTabStop(self, window);
    // A nonzero answer asks for the focus to go to the first tab stop; zero means the dialog
    // procedure has placed it itself.
    LRESULT set_focus = SendInternal(self, window, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), parameter);
    if (!IsWindow(window)) return nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr created = gwe.Find(window);
        // Focus goes to the first tab stop unless the dialog chose its own.
        bool chose = gwe.focus != nullptr && gwe.IsDescendant(gwe.focus, window);
        if (set_focus != 0 && first != nullptr) {
            // Recorded rather than focused at once, because the dialog may still be hidden.
            // DefDlgProcInternal moves the focus to saved_focus when the dialog is activated.
            created->saved_focus = first;
        } else if (chose) {
            created->saved_focus = gwe.focus;
        }
    }
    // The dialog procedure may call EndDialog during WM_INITDIALOG. The window is then left
    // unshown, and RunModal finds it ended before taking a message and returns its result.
    bool ended = Ended(gwe, window);
    if ((dialog.style & WS_VISIBLE) && !ended) {
        ShowWindowInternal(self, window, SW_SHOW);
    } else if (set_focus != 0 && first != nullptr && !ended) {
        SetFocusInternal(self, first);
    }
    return window;
}

// The nested message loop of a modal run: each message goes to
// IsDialogMessageW first, so the dialog's own keys work.
void ModalLoop(SimThread& self, HWND dialog, const std::function<bool()>& ended) {
    Gwe& gwe = GweOf(self);
    // Tested before each message, so a dialog that has already ended processes none.
    while (!ended()) {
        MSG message{};
        // The condition is handed on as well, so the wait itself can look at it; EndDialog sets
        // the queue's wake event for this.
        if (!NextMessage(self, &message, nullptr, 0, 0, true, true, &ended)) break;
        if (message.message == WM_QUIT) {
            // The program is ending: leave the loop and let the outer loop
            // see the quit message too.
            std::lock_guard<std::mutex> guard(gwe.mutex);
            auto queue = gwe.QueueOf(&self);
            queue->quit = true;
            queue->quit_code = static_cast<int>(message.wParam);
            break;
        }
        // True means the message was already handled or dispatched there, and dispatching it again
        // would deliver it twice. Without a dialog every message goes straight to Dispatch.
        if (dialog != nullptr && IsDialogMessageW(dialog, &message)) continue;
        Dispatch(self, message);
    }
}

INT_PTR RunModal(SimThread& self, HWND dialog, HWND owner) {
    Gwe& gwe = GweOf(self);
    HWND owner_top = nullptr;
    bool owner_enabled = false;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        owner_top = owner ? gwe.TopLevelOf(owner) : nullptr;
        WindowPtr window = gwe.Find(owner_top);
        // Remembers whether the owner was enabled, so an owner that was already disabled, for
        // example by another modal dialog, is not enabled when this one closes.
        owner_enabled = window && window->enabled;
    }
    // The owner takes no input while its modal dialog is up.
    if (owner_enabled) EnableInternal(self, owner_top, false);
    ModalLoop(self, dialog, [&] { return Ended(gwe, dialog); });
    INT_PTR result = 0;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        // Read before the window is destroyed, because the result is kept in its record. If the
        // dialog has already gone, the result stays 0.
        if (WindowPtr window = gwe.Find(dialog)) result = window->dialog_result;
    }
    // Enabled again before the dialog goes: destroying the active dialog
    // activates its owner and gives it the focus, and the owner is to get its
    // WM_ACTIVATE and WM_SETFOCUS as a window that takes input again, its
    // WM_ENABLE ahead of them.
    if (owner_enabled) EnableInternal(self, owner_top, true);
    DestroyWindowInternal(self, dialog);
    return result;
}

LRESULT DefDlgProcInternal(SimThread& self, HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
    Gwe& gwe = GweOf(self);
    DLGPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(handle);
        if (!window) return 0;
        procedure = window->dialog_procedure;
        // Cleared before each call, so a handled message does not return a value left over from an
        // earlier one.
        window->message_result = 0;
    }
    if (procedure != nullptr) {
        BOOL handled = procedure(handle, message, wparam, lparam);
        if (handled) {
            // WM_INITDIALOG returns the procedure's own answer rather than message_result, as
            // CreateDialogFromTemplate decides the focus by it.
            if (message == WM_INITDIALOG) return handled;
            std::lock_guard<std::mutex> guard(gwe.mutex);
            // Looked up again because the procedure may have destroyed the dialog while handling
            // the message.
            WindowPtr window = gwe.Find(handle);
            return window ? window->message_result : 0;
        }
        if (message == WM_INITDIALOG) return FALSE;
    }
    switch (message) {
        case WM_ERASEBKGND: {
            RECT client{};
            GetClientRect(handle, &client);
            FillRectInternal(self, reinterpret_cast<HDC>(wparam), client, RGB(255, 255, 255));
            return 1;
        }
        case WM_CLOSE:
            // Closing is turned into a press of Cancel and destroys nothing itself; the dialog
            // procedure decides what IDCANCEL does.
            SendInternal(self, handle, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        case DM_GETDEFID: {
            // DC_HASDEFID in the high word and the button's id in the low one;
            // zero without a default button.
            std::lock_guard<std::mutex> guard(gwe.mutex);
            WindowPtr button = gwe.Find(DefaultButton(gwe, handle));
            if (!button) return 0;
            // A default button with id 1 gives 0x534B0001, as DC_HASDEFID is 0x534B.
            return MAKELRESULT(static_cast<WORD>(button->id), DC_HASDEFID);
        }
        case WM_ACTIVATE:
        case WM_SETFOCUS: {
            if (message == WM_ACTIVATE && LOWORD(wparam) == WA_INACTIVE) {
                std::lock_guard<std::mutex> guard(gwe.mutex);
                WindowPtr window = gwe.Find(handle);
                // On deactivation the focused control is remembered for the next activation. Focus
                // on the dialog itself is not, since coming back to it would leave no control
                // focused.
                if (window && gwe.focus != nullptr && gwe.IsDescendant(gwe.focus, handle) && gwe.focus != handle) {
                    window->saved_focus = gwe.focus;
                }
                return 0;
            }
            HWND target = nullptr;
            {
                std::lock_guard<std::mutex> guard(gwe.mutex);
                WindowPtr window = gwe.Find(handle);
                if (!window) return 0;
                bool inside = gwe.focus != nullptr && gwe.focus != handle && gwe.IsDescendant(gwe.focus, handle);
                // A control in the dialog already has the focus and keeps it.
                if (inside) return 0;
                // The remembered control may have been destroyed since, so its handle is looked up
                // before use; otherwise the first tab stop is taken.
                if (window->saved_focus != nullptr && gwe.Find(window->saved_focus)) target = window->saved_focus;
            }
            if (target == nullptr) target = FirstTabStop(self, handle);
            if (target != nullptr) {
                SetFocusInternal(self, target);
            } else if (message == WM_ACTIVATE) {
                SetFocusInternal(self, handle);
            }
            return 0;
        }
        default:
            return DefWindowProcInternal(self, handle, message, wparam, lparam);
    }
}

LRESULT CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Kernel::Current("DefDlgProcW");
    return DefDlgProcInternal(self, window, message, wparam, lparam);
}

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::Hex;
using handheld::Narrow;
using handheld::SimThread;

namespace {

std::string NameText(LPCWSTR name) {
    // Null comes first because it would also pass IS_INTRESOURCE. A numeric name is a small
    // integer in a pointer, so 101 is printed as "101" and must not be read as a string.
    if (name == nullptr) return "null";
    if (IS_INTRESOURCE(name)) return std::to_string(reinterpret_cast<std::uintptr_t>(name));
    return Narrow(name);
}

// False for an unknown module, a null name, a missing resource or a template that does not parse;
// both callers report these alike as ERROR_RESOURCE_NAME_NOT_FOUND.
bool LoadTemplate(SimThread& self, HINSTANCE instance, LPCWSTR name, handheld::resources::DialogTemplate* dialog) {
    auto file = self.kernel->Get<ResourceTable>().Module(instance);
    const handheld::resources::Resource* resource =
        file && name != nullptr ? FindResourceIn(*file, handheld::resources::kDialog, name) : nullptr;
    return resource != nullptr && handheld::resources::ParseDialogTemplate(resource->data, dialog, nullptr);
}

// Searches the dialog's direct children, and the first match wins when ids repeat. Null means
// either no such dialog or no such control.
HWND Item(SimThread& self, HWND dialog, int id) {
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr window = gwe.Find(dialog);
    if (!window) return nullptr;
    for (HWND child : window->children) {
        WindowPtr control = gwe.Find(child);
        // Both ids are cut to 16 bits, so asking for -1 finds a control stored as 65535.
        if (control && static_cast<int>(static_cast<std::uint16_t>(control->id)) == static_cast<std::uint16_t>(id)) {
            return child;
        }
    }
    return nullptr;
}

constexpr DWORD kControlIdNotFound = 1421;  // ERROR_CONTROL_ID_NOT_FOUND

// Keeps the numbered template a dialog was made from, for the host's look at
// the foreground window.
void NoteTemplate(SimThread& self, HWND dialog, LPCWSTR name) {
    if (dialog == nullptr || name == nullptr || !IS_INTRESOURCE(name)) return;
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    if (WindowPtr window = gwe.Find(dialog)) {
        window->dialog_template = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
    }
}

}  // namespace

HANDHELD_API INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner,
                                            DLGPROC procedure, LPARAM parameter) {
    SimThread& self = Begin("DialogBoxParamW");
    // Formatted only when logged, from the same values.
    auto arguments = [&] {
        return HandleText(instance) + ", " + NameText(template_name) + ", " + HandleText(owner) + ", " +
               Hex(static_cast<std::uintptr_t>(parameter));
    };
    handheld::resources::DialogTemplate dialog;
    // Stays -1 when no dialog could be run, and is replaced by the value given to EndDialog
    // otherwise.
    INT_PTR result = -1;
    if (!LoadTemplate(self, instance, template_name, &dialog)) {
        self.last_error = ERROR_RESOURCE_NAME_NOT_FOUND;
    } else {
        HWND window = CreateDialogFromTemplate(self, instance, dialog, owner, procedure, parameter);
        if (window != nullptr) {
            // Noted before the run, since RunModal has destroyed the window by the time it
            // returns.
            NoteTemplate(self, window, template_name);
            result = RunModal(self, window, owner);
        } else {
            // Also reached when the dialog was destroyed during its own WM_SETFONT or
            // WM_INITDIALOG.
            self.last_error = ERROR_INVALID_PARAMETER;
        }
    }
    // Logged when the dialog has closed: what it did while open comes first.
    if (Recording(self)) Log(self, "DialogBoxParamW", arguments(), std::to_string(result));
    return result;
}

// Returns as soon as the dialog is built, running no loop and leaving its owner enabled; the
// program's own loop has to deliver its messages.
HANDHELD_API HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner,
                                            DLGPROC procedure, LPARAM parameter) {
    SimThread& self = Begin("CreateDialogParamW");
    handheld::resources::DialogTemplate dialog;
    HWND window = nullptr;
    if (!LoadTemplate(self, instance, template_name, &dialog)) {
        self.last_error = ERROR_RESOURCE_NAME_NOT_FOUND;
    } else {
        window = CreateDialogFromTemplate(self, instance, dialog, owner, procedure, parameter);
        NoteTemplate(self, window, template_name);
    }
    if (Recording(self)) {
        Log(self, "CreateDialogParamW", HandleText(instance) + ", " + NameText(template_name) + ", " + HandleText(owner),
            HandleText(window));
    }
    return window;
}

// Marks the dialog as ended and stores the result without destroying the window, so the dialog
// procedure that calls it can finish normally. RunModal destroys the window once its loop has seen
// the mark.
HANDHELD_API BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
    SimThread& self = Begin("EndDialog");
    Gwe& gwe = GweOf(self);
    BOOL done = FALSE;
    std::shared_ptr<handheld::EventObject> wake;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        WindowPtr window = gwe.Find(dialog);
        // Windows not built from a template are refused, as is an unknown handle.
        if (window && window->is_dialog) {
            window->dialog_ended = true;
            window->dialog_result = result;
            // A modal loop waiting for messages looks again.
            wake = gwe.QueueOf(window->thread)->wake;
            done = TRUE;
        }
    }
    if (!done) self.last_error = ERROR_INVALID_WINDOW_HANDLE;
    if (Recording(self)) {
        Log(self, "EndDialog", HandleText(dialog) + ", " + std::to_string(result), done ? "TRUE" : "FALSE");
    }
    // Signalled after the lock is released and the call is logged; the shared pointer keeps the
    // event alive until then.
    if (wake) self.kernel->SetEventState(&self, *wake, EVENT_SET);
    return done;
}

HANDHELD_API LRESULT WINAPI DefDlgProcW(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Begin("DefDlgProcW");
    return DefDlgProcInternal(self, dialog, message, wparam, lparam);
}

// TRUE tells the caller that the message is finished with and must not be dispatched again. FALSE
// leaves it to the caller, as for a message without a window or for a window outside this dialog.
HANDHELD_API BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG message) {
    SimThread& self = Begin("IsDialogMessageW");
    Gwe& gwe = GweOf(self);
    if (message == nullptr) return FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        if (message->hwnd == nullptr || !gwe.IsDescendant(message->hwnd, dialog)) return FALSE;
    }
    if (message->message == WM_KEYDOWN && (message->wParam == VK_RETURN || message->wParam == VK_ESCAPE)) {
        // Escape sends IDCANCEL with no control handle, whether or not the dialog has a Cancel
        // button.
        int id = IDCANCEL;
        HWND control = nullptr;
        if (message->wParam == VK_RETURN) {
            // Enter presses the default button, or means OK without one.
            id = IDOK;
            std::lock_guard<std::mutex> guard(gwe.mutex);
            if (WindowPtr button = gwe.Find(DefaultButton(gwe, dialog))) {
                id = static_cast<int>(button->id);
                control = button->handle;
            }
        }
        // With a default button of id 100, Enter sends wparam 100 and the button's handle; without
        // one it sends IDOK and a null handle.
        SendInternal(self, dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        return TRUE;
    }
    if (message->message == WM_KEYDOWN && message->wParam == VK_TAB) {
        // The stops are gathered under the lock and used after it, because moving the focus sends
        // messages.
        std::vector<HWND> stops;
        HWND focus = nullptr;
        {
            std::lock_guard<std::mutex> guard(gwe.mutex);
            focus = gwe.focus;
            if (WindowPtr window = gwe.Find(dialog)) {
                for (HWND child : window->children) {
                    WindowPtr c = gwe.Find(child);
                    if (c && (c->style & WS_TABSTOP) && c->Visible() && c->enabled) stops.push_back(child);
                }
            }
        }
        if (!stops.empty()) {
            auto at = std::find(stops.begin(), stops.end(), focus);
            // Wraps around: with stops A, B and C, Tab goes from C to A. Focus on anything that is
            // not a stop also leads to A.
            HWND next = at == stops.end() || at + 1 == stops.end() ? stops.front() : *(at + 1);
            SetFocusInternal(self, next);
        }
        // Tab is consumed even when the dialog has no stop to move to.
        return TRUE;
    }
    // Any other message is the control's: a key press becomes its character
    // first, as in a program's own loop.
    TranslateKey(self, *message);
    Dispatch(self, *message);
    return TRUE;
}

HANDHELD_API HWND WINAPI GetDlgItem(HWND dialog, int id) {
    SimThread& self = Begin("GetDlgItem");
    HWND control = Item(self, dialog, id);
    // Tells a missing control apart from a dialog handle that is not a window.
    if (control == nullptr) self.last_error = IsWindow(dialog) ? kControlIdNotFound : ERROR_INVALID_WINDOW_HANDLE;
    if (Recording(self)) {
        Log(self, "GetDlgItem", HandleText(dialog) + ", " + std::to_string(id), HandleText(control));
    }
    return control;
}

HANDHELD_API int WINAPI GetDlgCtrlID(HWND window) {
    SimThread& self = Begin("GetDlgCtrlID");
    Gwe& gwe = GweOf(self);
    std::lock_guard<std::mutex> guard(gwe.mutex);
    WindowPtr found = gwe.Find(window);
    // A window that is not a child has no control id and gives 0, as does an unknown handle.
    return found && found->Child() ? static_cast<int>(found->id) : 0;
}

HANDHELD_API LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
    SimThread& self = Begin("SendDlgItemMessageW");
    HWND control = Item(self, dialog, id);
    LRESULT result = 0;
    if (control != nullptr) {
        // The control has answered by the time this returns, so the log entry below can carry its
        // result.
        result = SendInternal(self, control, message, wparam, lparam);
    } else {
        self.last_error = kControlIdNotFound;
    }
    if (Recording(self)) {
        Log(self, "SendDlgItemMessageW",
            HandleText(dialog) + ", " + std::to_string(id) + ", " + Hex(message) + ", " + Hex(wparam) + ", " +
                Hex(static_cast<std::uintptr_t>(lparam)),
            Hex(static_cast<std::uintptr_t>(result)));
    }
    return result;
}

HANDHELD_API BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    SimThread& self = Begin("SetDlgItemTextW");
    HWND control = Item(self, dialog, id);
    if (control != nullptr) {
        // Null text clears the control's text.
        SetWindowTextInternal(self, control, text ? std::u16string(text) : std::u16string());
    } else {
        self.last_error = kControlIdNotFound;
    }
    if (Recording(self)) {
        Log(self, "SetDlgItemTextW", HandleText(dialog) + ", " + std::to_string(id) + ", " + Narrow(text),
            control ? "TRUE" : "FALSE");
    }
    return control ? TRUE : FALSE;
}

HANDHELD_API UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int max_count) {
    SimThread& self = Begin("GetDlgItemTextW");
    HWND control = Item(self, dialog, id);
    UINT copied = 0;
    if (buffer != nullptr && max_count > 0) {
        // Emptied first, so the caller reads a valid empty string even when the control is missing
        // or writes nothing.
        buffer[0] = 0;
        // At most max_count - 1 characters and the terminator.
        if (control != nullptr) {
            copied = static_cast<UINT>(SendInternal(self, control, WM_GETTEXT, static_cast<WPARAM>(max_count),
                                                   reinterpret_cast<LPARAM>(buffer)));
        }
    }
    if (control == nullptr) self.last_error = kControlIdNotFound;
    if (Recording(self)) {
        Log(self, "GetDlgItemTextW", HandleText(dialog) + ", " + std::to_string(id) + ", " + std::to_string(max_count),
            std::to_string(copied) + (copied ? " " + Narrow(buffer) : ""));
    }
    return copied;
}

HANDHELD_API BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
    SimThread& self = Begin("CheckDlgButton");
    HWND control = Item(self, dialog, id);
    // The check state is passed on unchanged. TRUE from this function means the control was found,
    // not that it accepted the state.
    if (control != nullptr) SendInternal(self, control, BM_SETCHECK, check, 0);
    if (Recording(self)) {
        Log(self, "CheckDlgButton", HandleText(dialog) + ", " + std::to_string(id) + ", " + std::to_string(check),
            control ? "TRUE" : "FALSE");
    }
    return control ? TRUE : FALSE;
}

HANDHELD_API UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
    SimThread& self = Begin("IsDlgButtonChecked");
    HWND control = Item(self, dialog, id);
    // A missing control gives 0, the same value as BST_UNCHECKED, and last_error is left alone.
    UINT result = control ? static_cast<UINT>(SendInternal(self, control, BM_GETCHECK, 0, 0)) : 0;
    if (Recording(self)) {
        Log(self, "IsDlgButtonChecked", HandleText(dialog) + ", " + std::to_string(id), std::to_string(result));
    }
    return result;
}
