// The resources of the handheld's modules, and the calls that load them.
#include <fstream>
#include <iterator>

#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"
#include "platform/gwe/resource.h"
#include "platform/gwe/resource_table.h"
#include "platform/kernel/modules.h"

namespace handheld::gwe {

ResourceTable::ResourceTable(Kernel& kernel) {
    // The listener keeps a raw `this`, so the table must stay at the same address for as long as
    // process-end notifications can arrive.
    kernel.Get<Modules>().AddProcessEndListener([this](HINSTANCE instance) { Detach(instance); });
}

void ResourceTable::Detach(HINSTANCE instance) {
    // Declared before the guard, so it is destroyed after it: the mutex is already released when
    // the last reference to a large file goes. Callers still holding a pointer from Module() keep
    // the data alive past the detach.
    std::shared_ptr<const resources::ResourceFile> released;  // freed outside the lock
    std::lock_guard<std::mutex> guard(mutex);
    auto it = modules.find(instance);
    if (it == modules.end()) return;
    released = std::move(it->second);
    modules.erase(it);
}

std::size_t ResourceTable::AttachedModules() {
    std::lock_guard<std::mutex> guard(mutex);
    return modules.size();
}

bool ResourceTable::Attach(HINSTANCE instance, std::span<const std::uint8_t> bytes, std::string* error) {
    auto file = std::make_shared<resources::ResourceFile>();
    // Parsing runs before the lock is taken, so a slow file does not block lookups, and a refused
    // one returns before the map is touched.
    if (!resources::ParseResourceFile(bytes, file.get(), error)) return false;
    std::lock_guard<std::mutex> guard(mutex);
    modules[instance] = std::move(file);
    return true;
}

// Returns shared ownership, so the caller can read the file without the lock even if another
// thread detaches or replaces it meanwhile. Null means nothing is attached.
std::shared_ptr<const resources::ResourceFile> ResourceTable::Module(HINSTANCE instance) {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = modules.find(instance);
    return it == modules.end() ? nullptr : it->second;
}

// The result points into `file`, so the caller must keep that file alive while using it. Language
// is not compared: if several entries share type and name, the first in file order wins.
const resources::Resource* FindResourceIn(const resources::ResourceFile& file, std::uint16_t type, LPCWSTR name) {
    resources::NameOrId wanted;
    // A null name also passes this test and becomes id 0, so callers must sort out null
    // beforehand.
    if (IS_INTRESOURCE(name)) {
        wanted.id = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(name));
    } else {
        wanted.is_id = false;
        for (const char16_t* c = name; *c != 0; ++c) {
            // Only a to z are folded, which matches names stored in upper case: "logo2" is looked
            // up as "LOGO2". Other letters must match exactly.
            wanted.name += (*c >= u'a' && *c <= u'z') ? static_cast<char16_t>(*c - u'a' + u'A') : *c;
        }
    }
    for (const auto& resource : file.resources) {
        if (resource.type.is_id && resource.type.id == type && resource.name == wanted) return &resource;
    }
    return nullptr;
}

}  // namespace handheld::gwe

namespace handheld {

std::size_t Handheld::AttachedResourceModules() { return kernel().Get<gwe::ResourceTable>().AttachedModules(); }

bool Handheld::AttachResources(HINSTANCE instance, const std::vector<std::uint8_t>& file, std::string* error) {
    return kernel().Get<gwe::ResourceTable>().Attach(instance, file, error);
}

bool Handheld::AttachResourceFile(HINSTANCE instance, const std::string& host_path, std::string* error) {
    std::ifstream in(host_path, std::ios::binary);
    if (!in) {
        if (error != nullptr) *error = "cannot open " + host_path;
        return false;
    }
    // The extra parentheses round the first argument stop the line from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return AttachResources(instance, bytes, error);
}

}  // namespace handheld

using namespace handheld::gwe;
using handheld::Hex;
using handheld::SimThread;

namespace {
std::string NameText(LPCWSTR name) {
    // Tested first because null would otherwise count as an id and be logged as "0".
    if (name == nullptr) return "null";
    if (IS_INTRESOURCE(name)) return std::to_string(reinterpret_cast<std::uintptr_t>(name));
    return handheld::Narrow(name);
}
}  // namespace

HANDHELD_API int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int buffer_max) {
    SimThread& self = Begin("LoadStringW");
    // Holding the shared pointer for the whole call keeps `text` valid while it is copied.
    auto file = self.kernel->Get<ResourceTable>().Module(instance);
    int result = 0;
    const std::u16string* text = nullptr;
    if (file) {
        auto found = file->strings.find(id);
        if (found != file->strings.end()) text = &found->second;
    }
    if (text == nullptr) {
        self.last_error = ERROR_RESOURCE_NAME_NOT_FOUND;
        if (buffer != nullptr && buffer_max > 0) buffer[0] = 0;
    } else if (buffer == nullptr) {
        self.last_error = ERROR_INVALID_PARAMETER;
    } else if (buffer_max == 0) {
        // The string itself, read-only and not terminated, for as long as the
        // module's resources stay attached.
        *reinterpret_cast<LPCWSTR*>(buffer) = text->data();
        result = static_cast<int>(text->size());
    } else if (buffer_max > 0) {
        // One place is kept for the terminator: with buffer_max 5, an 8-character string is cut to
        // 4 characters plus the zero, and 4 is returned.
        std::size_t count = std::min<std::size_t>(text->size(), static_cast<std::size_t>(buffer_max) - 1);
        std::copy_n(text->data(), count, buffer);
        buffer[count] = 0;
        result = static_cast<int>(count);
    }
    if (Recording(self)) {
        Log(self, "LoadStringW", HandleText(instance) + ", " + std::to_string(id) + ", " + std::to_string(buffer_max),
            std::to_string(result));
    }
    return result;
}

HANDHELD_API HBITMAP WINAPI LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
    SimThread& self = Begin("LoadBitmapW");
    HBITMAP result = nullptr;
    DWORD error = 0;
    auto file = self.kernel->Get<ResourceTable>().Module(instance);
    const handheld::resources::Resource* resource =
        file && name != nullptr ? FindResourceIn(*file, handheld::resources::kBitmap, name) : nullptr;
    // Asked before the lookup result is examined, so a failure set for this call wins even when
    // the bitmap exists, and its code becomes the last error.
    if (self.kernel->TakeFailure("LoadBitmapW", &error)) {
        self.last_error = error;
    } else if (resource == nullptr) {
        self.last_error = ERROR_RESOURCE_NAME_NOT_FOUND;
    } else {
        handheld::resources::DecodedBitmap decoded;
        // Checked when the file was attached; decoding cannot fail here.
        if (handheld::resources::DecodeBitmap(resource->data, &decoded, nullptr)) {
            result = AddBitmap(self, decoded.width, decoded.height, std::move(decoded.pixels));
        }
    }
    if (Recording(self)) {
        Log(self, "LoadBitmapW", HandleText(instance) + ", " + NameText(name), HandleText(result));
    }
    return result;
}
