// Window classes: the class table, registration and unregistration, and the
// class atoms.
#include <algorithm>
#include <vector>

#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

namespace {

// Registers and removes window classes in one table keyed by upper-case name, so names that differ
// only in the case of ASCII letters mean the same class. RegisterClassW and UnregisterClassW hold
// the component's mutex while they search and change the table, and write the call log after
// releasing it. FindClass, FreeAtom and RegisterSystemClass take no lock themselves. Entries are
// shared pointers, so a window that holds its WindowClass keeps it even after the table drops or
// replaces the entry.
std::u16string UpperCase(const std::u16string& text) {
    std::u16string result = text;
    for (char16_t& c : result) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return result;
}

}  // namespace

std::string ClassText(LPCWSTR name) {
    // Null is tested first because IS_INTRESOURCE also holds for it. An atom is shown in decimal:
    // 0xC000 gives #49152.
    if (name == nullptr) return "null";
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(name));
    return Narrow(name);
}

std::shared_ptr<WindowClass> FindClass(Gwe& gwe, LPCWSTR name) {
    if (name == nullptr) return nullptr;
    if (IS_INTRESOURCE(name)) {
        auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
        // The table is keyed by name, so a lookup by atom has to scan the entries.
        for (auto& [key, window_class] : gwe.classes) {
            if (window_class->atom == atom) return window_class;
        }
        return nullptr;
    }
    auto it = gwe.classes.find(UpperCase(name));
    return it == gwe.classes.end() ? nullptr : it->second;
}

// ---- Classes -----------------------------------------------------------------------------

// Class atoms come from the fixed range 0xC000 to 0xFFFF: the lowest one no
// registered class holds, so an unregistered class gives its atom back. 0 when
// every atom is taken.
ATOM FreeAtom(const Gwe& gwe) {
    std::vector<bool> taken(kLastClassAtom - kFirstClassAtom + 1u);
    for (const auto& entry : gwe.classes) {
        // An atom below the range must be skipped, since its index would fall outside the vector.
        if (entry.second->atom >= kFirstClassAtom) taken[entry.second->atom - kFirstClassAtom] = true;
    }
    auto free = std::find(taken.begin(), taken.end(), false);
    // The offset of the first gap is added to the base: with 0xC000 and 0xC002 held, the offset is
    // 1 and the result 0xC001.
    return free == taken.end() ? 0 : static_cast<ATOM>(kFirstClassAtom + (free - taken.begin()));
}

void RegisterSystemClass(Gwe& gwe, const char16_t* name, WNDPROC procedure, HBRUSH background) {
    auto window_class = std::make_shared<WindowClass>();
    window_class->name = name;
    // Chosen before the entry is stored, so a class already under this name still counts as
    // holding its atom.
    window_class->atom = FreeAtom(gwe);
    window_class->procedure = procedure;
    window_class->background = background;
    window_class->system = true;
    gwe.classes[UpperCase(name)] = window_class;
}

}  // namespace handheld::gwe

using namespace handheld::gwe;
using handheld::Hex;
using handheld::Narrow;
using handheld::SimThread;

HANDHELD_API ATOM WINAPI RegisterClassW(const WNDCLASSW* window_class) {
    SimThread& self = Begin("RegisterClassW");
    Gwe& gwe = GweOf(self);
    ATOM atom = 0;
    DWORD error = 0;
    std::string name = window_class ? ClassText(window_class->lpszClassName) : "null";
    // When a failure is taken here, its error code becomes the thread's last error and the table
    // stays untouched.
    if (self.kernel->TakeFailure("RegisterClassW", &error)) {
        self.last_error = error;
    } else if (window_class == nullptr || window_class->lpszClassName == nullptr ||
               IS_INTRESOURCE(window_class->lpszClassName) || window_class->lpfnWndProc == nullptr ||
               window_class->cbWndExtra < 0 || window_class->cbWndExtra > 4096) {
        // A class needs a string name, not an atom, and a procedure; the extra bytes may be 0 to
        // 4096 inclusive.
        self.last_error = ERROR_INVALID_PARAMETER;
    } else {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        std::u16string key = UpperCase(window_class->lpszClassName);
        auto existing = gwe.classes.find(key);
        // A system class of the same name is replaced and gives its atom back.
        ATOM free_atom = 0;
        if (existing == gwe.classes.end() || existing->second->system) {
            std::shared_ptr<WindowClass> replaced;
            if (existing != gwe.classes.end()) {
                replaced = existing->second;
                // Erased before FreeAtom runs, so that the replaced class's own atom counts as
                // free even when the others are all taken.
                gwe.classes.erase(existing);
            }
            free_atom = FreeAtom(gwe);
            if (replaced && free_atom == 0) gwe.classes[key] = replaced;
        }
        // The erase above invalidates the old iterator, so the key is looked up afresh.
        existing = gwe.classes.find(key);
        // Tested before the atom, because free_atom is also 0 when an application class already
        // has the name.
        if (existing != gwe.classes.end() && !existing->second->system) {
            self.last_error = ERROR_CLASS_ALREADY_EXISTS;
        } else if (free_atom == 0) {
            self.last_error = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            // A new object is made instead of changing the old one, so windows that still hold a
            // replaced system class see no change in it.
            auto entry = std::make_shared<WindowClass>();
            entry->name = window_class->lpszClassName;
            entry->atom = free_atom;
            entry->style = window_class->style;
            entry->procedure = window_class->lpfnWndProc;
            entry->window_extra = window_class->cbWndExtra;
            entry->instance = window_class->hInstance;
            entry->background = window_class->hbrBackground;
            gwe.classes[key] = entry;
            atom = entry->atom;
        }
    }
    // The guard's scope has ended by now, as the log must not be written with the mutex held.
    if (Recording(self)) {
        Log(self, "RegisterClassW",
            window_class ? name + ", style " + Hex(window_class->style) + ", background " +
                               HandleText(window_class->hbrBackground)
                         : "null",
            std::to_string(atom));
    }
    return atom;
}

HANDHELD_API BOOL WINAPI UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
    SimThread& self = Begin("UnregisterClassW");
    Gwe& gwe = GweOf(self);
    BOOL result = FALSE;
    {
        std::lock_guard<std::mutex> guard(gwe.mutex);
        auto window_class = FindClass(gwe, class_name);
        // Compares the class objects, not their names: a window still holding a replaced system
        // class does not keep its successor in use. A null class is sorted out by the next test,
        // before this result counts.
        bool in_use = std::any_of(gwe.windows.begin(), gwe.windows.end(), [&](const auto& entry) {
            return entry.second->window_class == window_class;
        });
        if (!window_class || window_class->system) {
            self.last_error = ERROR_CLASS_DOES_NOT_EXIST;
        } else if (in_use) {
            self.last_error = ERROR_INVALID_PARAMETER;  // windows of the class still exist
        } else {
            // The key is built from the stored name, because class_name may be an atom.
            gwe.classes.erase(UpperCase(window_class->name));
            result = TRUE;
        }
    }
    if (Recording(self)) Log(self, "UnregisterClassW", ClassText(class_name), result ? "TRUE" : "FALSE");
    return result;
}
