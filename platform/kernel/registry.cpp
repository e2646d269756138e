// The registry, in memory per handheld. Keys are paths under a root, compared
// without regard to case; a value is a type and its bytes.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "handheld/handheld.h"
#include "platform/kernel/kernel.h"

namespace handheld {
namespace {

// Used for key paths and value names alike. Trailing backslashes are dropped, so "Drivers\Active\"
// and "drivers\active" are one key. A null name gives an empty string, which serves as the name of
// the unnamed value.
std::string KeyText(const WCHAR* text) {
    std::string result;
    for (; text != nullptr && *text != 0; ++text) {
        char16_t c = *text;
        result += c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?';
    }
    while (!result.empty() && result.back() == '\\') result.pop_back();
    return result;
}

// One registry per kernel. The mutex guards both maps and the counter; PathUnder and OpenKey do
// not take it themselves, so their callers must hold it.
struct Registry final : Subsystem {
    explicit Registry(Kernel&) {}

    struct Value {
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    struct Key {
        std::map<std::string, Value> values;  // lower-case name -> value
    };

    std::mutex mutex;
    // A flat map rather than a tree: a key exists exactly when its full path is an entry, and
    // creating a key does not add its parents.
    std::map<std::string, Key> keys;                      // "hklm\drivers\active\01" -> key
    // Handles refer to keys by path, and several can name the same key, each closed on its own.
    std::map<std::uintptr_t, std::string> open;           // open HKEY value -> key path
    std::uintptr_t next_key = 0x2000;
};

// The empty result means "not a root" and sends PathUnder on to the table of open keys.
std::string RootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return "hklm";
    if (root == HKEY_CURRENT_USER) return "hkcu";
    if (root == HKEY_CLASSES_ROOT) return "hkcr";
    return "";
}

// The full path of `sub` under `key` (a root or an open key), or empty.
std::string PathUnder(Registry& registry, HKEY key, const WCHAR* sub) {
    // If handle 0x2000 is open on "hklm\drivers", the sub path "Active\01\" gives
    // "hklm\drivers\active\01". A null or empty sub path gives the base key itself. Whether the
    // key exists is left to the caller to check.
    std::string base = RootName(key);
    if (base.empty()) {
        auto it = registry.open.find(reinterpret_cast<std::uintptr_t>(key));
        if (it == registry.open.end()) return "";
        base = it->second;
    }
    std::string tail = KeyText(sub);
    return tail.empty() ? base : base + "\\" + tail;
}


// Handles count up in steps of 4 (0x2000, 0x2004, and so on) and are not reused, so a closed one
// never comes to mean another key. The path is stored as given, so callers make sure beforehand
// that the key exists.
HKEY OpenKey(Registry& registry, const std::string& path) {
    std::uintptr_t value = registry.next_key;
    registry.next_key += 4;
    registry.open[value] = path;
    return reinterpret_cast<HKEY>(value);
}

}  // namespace

// The key is given without its root and always lands under HKEY_LOCAL_MACHINE: "Drivers\Card" is
// stored as "hklm\drivers\card". A missing key is created and an existing value is replaced. The
// text is widened only so that KeyText can bring it to the same form as names from the API calls.
void Handheld::SetRegistryValue(const std::string& key, const std::string& name, DWORD type,
                                const std::vector<BYTE>& data) {
    Registry& registry = kernel().Get<Registry>();
    std::lock_guard<std::mutex> guard(registry.mutex);
    std::u16string wide(key.begin(), key.end());
    std::u16string wide_name(name.begin(), name.end());
    registry.keys["hklm\\" + KeyText(wide.c_str())].values[KeyText(wide_name.c_str())] = Registry::Value{type, data};
}

}  // namespace handheld

using handheld::Registry;
using handheld::SimThread;
using handheld::Begin;

// Succeeds only for a key that already exists; the options and access rights are logged but not
// enforced. Like the other registry calls here, it returns its status and leaves last_error alone.
// On failure the caller's handle is not written.
HANDHELD_API LONG WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    SimThread& self = handheld::Begin("RegOpenKeyExW");
    Registry& registry = self.kernel->Get<Registry>();
    LONG status = ERROR_SUCCESS;
    DWORD error = 0;
    if (result == nullptr) {
        status = ERROR_INVALID_PARAMETER;
    } else if (self.kernel->TakeFailure("RegOpenKeyExW", &error)) {
        status = static_cast<LONG>(error);
    } else {
        std::lock_guard<std::mutex> guard(registry.mutex);
        std::string path = handheld::PathUnder(registry, key, subKey);
        if (path.empty()) {
            // An empty path means that the handle is neither a root nor open, which is kept apart
            // from a valid handle whose sub key is missing.
            status = ERROR_INVALID_HANDLE;
        } else if (registry.keys.count(path) == 0) {
            status = ERROR_FILE_NOT_FOUND;
        } else {
            *result = handheld::OpenKey(registry, path);
        }
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "RegOpenKeyExW",
                             handheld::Hex(reinterpret_cast<uintptr_t>(key)) + ", " + handheld::Narrow(subKey) + ", " +
                                 std::to_string(options) + ", " + std::to_string(access),
                             std::to_string(status));
    }
    return status;
}

HANDHELD_API LONG WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                          LPDWORD dataSize) {
    SimThread& self = handheld::Begin("RegQueryValueExW");
    Registry& registry = self.kernel->Get<Registry>();
    LONG status = ERROR_SUCCESS;
    DWORD error = 0;
    if (self.kernel->TakeFailure("RegQueryValueExW", &error)) {
        status = static_cast<LONG>(error);
    } else {
        std::lock_guard<std::mutex> guard(registry.mutex);
        auto open = registry.open.find(reinterpret_cast<std::uintptr_t>(key));
        if (open == registry.open.end()) {
            status = ERROR_INVALID_HANDLE;
        } else {
            auto& values = registry.keys[open->second].values;
            auto value = values.find(handheld::KeyText(valueName));
            if (value == values.end()) {
                status = ERROR_FILE_NOT_FOUND;
            } else {
                // A null data pointer asks only for the type and size and succeeds. For an 8-byte
                // value and a 4-byte buffer the result is ERROR_MORE_DATA: the buffer is
                // untouched, but the type is written and the size becomes 8, so the caller can
                // retry with enough room.
                DWORD size = static_cast<DWORD>(value->second.data.size());
                if (type != nullptr) *type = value->second.type;
                if (data != nullptr) {
                    // A value longer than the buffer is not cut: the query fails.
                    if (dataSize == nullptr || *dataSize < size) {
                        status = ERROR_MORE_DATA;
                    } else {
                        std::copy(value->second.data.begin(), value->second.data.end(), data);
                    }
                }
                // Has to follow the comparison above, because it overwrites the buffer size the
                // caller passed in.
                if (dataSize != nullptr) *dataSize = size;
            }
        }
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "RegQueryValueExW",
                             handheld::Hex(reinterpret_cast<uintptr_t>(key)) + ", " + handheld::Narrow(valueName),
                             std::to_string(status));
    }
    return status;
}

// Replaces the type and the bytes together, so nothing of an earlier value remains. The type is
// not checked against the data.
HANDHELD_API LONG WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                                        DWORD dataSize) {
    SimThread& self = handheld::Begin("RegSetValueExW");
    Registry& registry = self.kernel->Get<Registry>();
    LONG status = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        auto open = registry.open.find(reinterpret_cast<std::uintptr_t>(key));
        if (open == registry.open.end()) {
            status = ERROR_INVALID_HANDLE;
        } else {
            std::vector<BYTE> bytes;
            // With a null pointer the value is stored empty, whatever dataSize says.
            if (data != nullptr) bytes.assign(data, data + dataSize);
            registry.keys[open->second].values[handheld::KeyText(valueName)] = Registry::Value{type, bytes};
        }
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "RegSetValueExW",
                             handheld::Hex(reinterpret_cast<uintptr_t>(key)) + ", " + handheld::Narrow(valueName) + ", " +
                                 std::to_string(type) + ", " + std::to_string(dataSize),
                             std::to_string(status));
    }
    return status;
}

HANDHELD_API LONG WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM,
                                         LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    SimThread& self = handheld::Begin("RegCreateKeyExW");
    Registry& registry = self.kernel->Get<Registry>();
    LONG status = ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        std::string path = handheld::PathUnder(registry, key, subKey);
        // Tested before anything is changed, so a rejected call neither creates a key nor uses up
        // a handle.
        if (path.empty() || result == nullptr) {
            status = ERROR_INVALID_PARAMETER;
        } else {
            // Must be read before the next line, which adds the key if it is missing and leaves an
            // existing one with its values.
            bool existed = registry.keys.count(path) != 0;
            registry.keys[path];
            if (disposition != nullptr) *disposition = existed ? 2 : 1;  // opened / created
            *result = handheld::OpenKey(registry, path);
        }
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "RegCreateKeyExW",
                             handheld::Hex(reinterpret_cast<uintptr_t>(key)) + ", " + handheld::Narrow(subKey),
                             std::to_string(status));
    }
    return status;
}

HANDHELD_API LONG WINAPI RegCloseKey(HKEY key) {
    SimThread& self = handheld::Begin("RegCloseKey");
    Registry& registry = self.kernel->Get<Registry>();
    LONG status;
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        // Only the handle goes; the key and its values stay. Closing the same handle twice gives
        // ERROR_INVALID_HANDLE the second time.
        status = registry.open.erase(reinterpret_cast<std::uintptr_t>(key)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "RegCloseKey", handheld::Hex(reinterpret_cast<uintptr_t>(key)), std::to_string(status));
    }
    return status;
}

// Removes the key at exactly this path together with its values. An unknown handle and a missing
// key both give ERROR_FILE_NOT_FOUND, unlike RegOpenKeyExW, which tells them apart.
HANDHELD_API LONG WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    SimThread& self = handheld::Begin("RegDeleteKeyW");
    Registry& registry = self.kernel->Get<Registry>();
    LONG status;
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        std::string path = handheld::PathUnder(registry, key, subKey);
        status = !path.empty() && registry.keys.erase(path) != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    if (self.kernel->Recording()) {
        self.kernel->LogCall(&self, "RegDeleteKeyW",
                             handheld::Hex(reinterpret_cast<uintptr_t>(key)) + ", " + handheld::Narrow(subKey),
                             std::to_string(status));
    }
    return status;
}
