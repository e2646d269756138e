// Which module has which resources: a .res file attached to an instance
// handle (by the loader, the emulator or a test).
#ifndef HANDHELD_GWE_RESOURCE_TABLE_H
#define HANDHELD_GWE_RESOURCE_TABLE_H

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/gwe/resource.h"
#include "platform/kernel/kernel.h"

namespace handheld::gwe {

struct ResourceTable final : Subsystem {
    // The resources of a process's instance are detached when it ends.
    explicit ResourceTable(Kernel& kernel);
    // Replaces the module's resources; a damaged file is refused and leaves
    // them as they were.
    bool Attach(HINSTANCE instance, std::span<const std::uint8_t> bytes, std::string* error);
    void Detach(HINSTANCE instance);
    std::size_t AttachedModules();
    std::shared_ptr<const resources::ResourceFile> Module(HINSTANCE instance);

    std::mutex mutex;
    std::map<HINSTANCE, std::shared_ptr<const resources::ResourceFile>> modules;
};

// The resource of `type` called `name` (an id made with MAKEINTRESOURCE, or
// a name, compared ignoring case), or null.
const resources::Resource* FindResourceIn(const resources::ResourceFile& file, std::uint16_t type, LPCWSTR name);

}  // namespace handheld::gwe

#endif
