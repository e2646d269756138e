// The resource loader: a compiled .res file (a sequence of RESOURCEHEADER
// records, each followed by its data) and the three kinds of resource data
// the product uses: bitmaps, string tables and dialog templates.
//
// Everything here is a plain function over bytes, so that it can be fuzzed on
// its own. Every length and offset is checked against the bytes given; a
// damaged input is refused with a reason and nothing outside it is read.
#ifndef HANDHELD_GWE_RESOURCE_H
#define HANDHELD_GWE_RESOURCE_H

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace handheld::resources {

// A resource type or name: a 16-bit id or a string (kept in upper case, as
// lookups by name ignore case).
struct NameOrId {
    bool is_id = true;
    std::uint16_t id = 0;
    std::u16string name;
    bool operator==(const NameOrId&) const = default;
};

struct Resource {
    NameOrId type;
    NameOrId name;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> data;
};

struct ResourceFile {
    std::vector<Resource> resources;
    std::map<std::uint32_t, std::u16string> strings;  // every string table, by string id
};

// RGB565 pixels, top row first.
struct DecodedBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels;
};

struct DialogItem {
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::uint32_t id = 0;
    NameOrId class_name;  // an atom (0x80 button, 0x81 edit, 0x82 static, 0x83 list box) or a name
    NameOrId title;       // text, or an ordinal
    std::vector<std::uint8_t> creation_data;
};

struct DialogTemplate {
    bool extended = false;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    NameOrId menu;
    NameOrId class_name;
    std::u16string title;
    bool has_font = false;
    int point_size = 0;
    int weight = 0;
    bool italic = false;
    std::u16string face;
    std::vector<DialogItem> items;
};

constexpr std::uint16_t kBitmap = 2;
constexpr std::uint16_t kDialog = 5;
constexpr std::uint16_t kString = 6;

// Largest bitmap accepted, each way: larger ones are refused as damaged.
constexpr int kMaxBitmapSide = 4096;

// Reads a whole .res file and checks the data of every bitmap, string table
// and dialog template in it. On failure `file` is left as it was.
bool ParseResourceFile(std::span<const std::uint8_t> bytes, ResourceFile* file, std::string* error);
bool DecodeBitmap(std::span<const std::uint8_t> data, DecodedBitmap* bitmap, std::string* error);
bool ParseDialogTemplate(std::span<const std::uint8_t> data, DialogTemplate* dialog, std::string* error);
bool ParseStringBlock(std::uint16_t block, std::span<const std::uint8_t> data,
                      std::map<std::uint32_t, std::u16string>* strings, std::string* error);

}  // namespace handheld::resources

#endif
