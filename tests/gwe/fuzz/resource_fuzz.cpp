// Fuzz target for the resource loader: the whole .res reader, and each data
// parser on its own (the first byte chooses which).
#include <cstddef>
#include <cstdint>
#include <span>
#include <map>
#include <string>

#include "platform/gwe/resource.h"

namespace resources = handheld::resources;

// Tries one input in two ways: first whole, as a resource file, then without its first byte, on
// the single parser that byte selects. The first way treats acceptance as a promise: a bitmap or
// dialog in an accepted file that then fails to decode traps, which the fuzzer sees as a crash.
// The second way reaches the parsers without a well-formed file around the data, and ignores their
// results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    std::string error;
    resources::ResourceFile file;
    if (resources::ParseResourceFile(bytes, &file, &error)) {
        // What was accepted must decode again without complaint.
        for (const auto& resource : file.resources) {
            if (!resource.type.is_id) continue;
            if (resource.type.id == resources::kBitmap) {
                resources::DecodedBitmap bitmap;
                if (!resources::DecodeBitmap(resource.data, &bitmap, &error)) __builtin_trap();
                // The cast widens the product to size_t before the comparison.
                if (bitmap.pixels.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height) __builtin_trap();
            } else if (resource.type.id == resources::kDialog) {
                resources::DialogTemplate dialog;
                if (!resources::ParseDialogTemplate(resource.data, &dialog, &error)) __builtin_trap();
            }
        }
    }
    // An empty input has no byte to choose with, and subspan(1) needs at least one.
    if (size == 0) return 0;
    auto rest = bytes.subspan(1);
    switch (data[0] % 3) {
        case 0: {
            resources::DecodedBitmap bitmap;
            resources::DecodeBitmap(rest, &bitmap, &error);
            break;
        }
        case 1: {
            resources::DialogTemplate dialog;
            resources::ParseDialogTemplate(rest, &dialog, &error);
            break;
        }
        default: {
            std::map<std::uint32_t, std::u16string> strings;
            // The first argument is the input's length cut to 16 bits, so it varies without using
            // up a byte.
            resources::ParseStringBlock(static_cast<std::uint16_t>(size), rest, &strings, &error);
            break;
        }
    }
    return 0;
}
