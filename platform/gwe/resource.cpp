/*
 * Reads compiled resource data from memory and turns it into bitmaps, string tables, dialog
 * templates and a list of resources. Reading goes through a bounds-checked reader whose failure
 * sticks, so a decoder can read a run of fields and test once before it relies on them.
 * ParseResourceFile walks the records and calls the other decoders on those it recognises, so a
 * malformed bitmap, dialog or string table refuses the whole file. The decoders build their
 * results in locals and hand them over as the last step; a refused input leaves the caller's
 * output as it was and puts a reason in the error string.
 */
#include "platform/gwe/resource.h"

#include <algorithm>

namespace handheld::resources {

namespace {

// Little-endian reads within a span. A read past the end marks the reader
// failed and yields zeros; callers check `ok` before using what they read.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t offset() const { return offset_; }
    // Gives 0 once a read has failed, so a size test against it fails too.
    std::size_t remaining() const { return ok_ ? bytes_.size() - offset_ : 0; }

    bool Skip(std::size_t count) {
        // Compared by subtraction because offset_ + count could wrap for a huge count. offset_
        // never passes the end of the span, so the subtraction itself cannot wrap.
        if (!ok_ || count > bytes_.size() - offset_) return Fail();
        offset_ += count;
        return true;
    }
    // Aligns to `alignment` bytes from the start of the span.
    bool Align(std::size_t alignment) {
        // At offset 6 with alignment 4 this gives (4 - 2) % 4 = 2. The outer remainder turns a
        // full step of 4 at offset 8 into 0.
        std::size_t padding = (alignment - offset_ % alignment) % alignment;
        return Skip(padding);
    }
    std::uint8_t Byte() {
        if (!ok_ || bytes_.size() - offset_ < 1) return Fail(), 0;
        return bytes_[offset_++];
    }
    std::uint16_t Word() {
        if (!ok_ || bytes_.size() - offset_ < 2) return Fail(), 0;
        std::uint16_t value = static_cast<std::uint16_t>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
        offset_ += 2;
        return value;
    }
    std::uint32_t Dword() {
        // Two statements, because within one expression the order of the two reads would be
        // unspecified and the halves could swap.
        std::uint32_t low = Word();
        std::uint32_t high = Word();
        return low | (high << 16);
    }
    std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
    std::int32_t Long() { return static_cast<std::int32_t>(Dword()); }
    // A zero-terminated UTF-16 string; the terminator must lie inside.
    std::u16string String() {
        std::u16string text;
        for (;;) {
            std::uint16_t c = Word();
            // A failed Word also yields 0, so failure must be tested before the terminator;
            // otherwise a cut-off string would pass for a complete one.
            if (!ok_) return {};
            if (c == 0) return text;
            text += static_cast<char16_t>(c);
        }
    }
    // 0x0000: none; 0xFFFF and a word: an id; otherwise a string.
    NameOrId NameOrOrdinal() {
        NameOrId result;
        if (remaining() < 2) return Fail(), result;
        // Peeks without moving on, since for a string this word is already its first character and
        // String must read it again.
        std::uint16_t first = static_cast<std::uint16_t>(bytes_[offset_] | (bytes_[offset_ + 1] << 8));
        if (first == 0xFFFF) {
            Word();
            result.id = Word();
            return result;
        }
        if (first == 0x0000) {
            Word();  // none: an id of 0
            return result;
        }
        result.is_id = false;
        result.name = String();
        return result;
    }
    // The span returned points into the caller's bytes and is valid only as long as they are;
    // callers that keep the data copy it.
    std::span<const std::uint8_t> Bytes(std::size_t count) {
        if (!ok_ || count > bytes_.size() - offset_) return Fail(), std::span<const std::uint8_t>();
        auto slice = bytes_.subspan(offset_, count);
        offset_ += count;
        return slice;
    }

private:
    // Returns false so that a reading method can fail and return in one statement. Nothing sets
    // ok_ back; a fresh start takes a new Reader.
    bool Fail() {
        ok_ = false;
        return false;
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
    bool ok_ = true;
};

// Always returns false, so a decoder can set the reason and leave in one statement. A null `error`
// means the caller does not want the reason.
bool Refuse(std::string* error, const std::string& reason) {
    if (error != nullptr) *error = reason;
    return false;
}

// Folds only a to z; other letters, accented ones included, stay as they are.
std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
}

// Each channel must lie in 0 to 255, or its bits spill into the neighbouring field. The low bits
// are dropped: 5 for red, 6 for green and 5 for blue remain, so 255, 255, 255 becomes 0xFFFF.
std::uint16_t Pack565(int red, int green, int blue) {
    return static_cast<std::uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

// The value of `pixel` under `mask`, scaled to 8 bits.
int Channel(std::uint32_t pixel, std::uint32_t mask) {
    // Without this the search for the lowest set bit would never find one.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    std::uint32_t field = mask >> shift;
    int bits = 0;
    while (bits < 32 && ((field >> bits) & 1) != 0) ++bits;
    std::uint32_t value = (pixel & mask) >> shift;
    // Wide fields keep their top 8 bits: a 10-bit 1023 gives 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<int>(value >> (bits - 8));
    // Replicate the bits so that a full field reads as 255.
    std::uint32_t scaled = 0;
    // For a 5-bit value of 16, two rounds give 16 * 32 + 16 = 528 in 10 bits; `total` is 10, and
    // 528 >> 2 = 132. A full 31 gives 1023 >> 2 = 255.
    for (int filled = 0; filled < 8; filled += bits) scaled = (scaled << bits) | value;
    int total = ((8 + bits - 1) / bits) * bits;
    return static_cast<int>(scaled >> (total - 8));
}

// The count in a template is a 16-bit word and could claim up to 65535 controls.
constexpr std::size_t kMaxDialogItems = 1024;

}  // namespace

// Decodes a bitmap that starts at its info header into 5-6-5 pixels stored top row first, whatever
// the depth and row order of the source. All sizes are checked before the pixel loop, which then
// reads through raw pointers.
bool DecodeBitmap(std::span<const std::uint8_t> data, DecodedBitmap* bitmap, std::string* error) {
    Reader header(data);
    std::uint32_t header_size = header.Dword();
    std::int32_t width = header.Long();
    std::int32_t height = header.Long();
    std::uint16_t planes = header.Word();
    std::uint16_t bits = header.Word();
    std::uint32_t compression = header.Dword();
    header.Skip(12);  // image size and resolution: not needed to draw
    std::uint32_t colours_used = header.Dword();
    // Unused, but reading it makes the ok() test below cover the full 40 bytes of the basic
    // header.
    header.Dword();
    if (!header.ok() || header_size < 40 || header_size > data.size()) {
        return Refuse(error, "bitmap header is truncated");
    }
    if (width <= 0 || width > kMaxBitmapSide || height == 0 || height < -kMaxBitmapSide ||
        height > kMaxBitmapSide) {
        return Refuse(error, "bitmap size is out of range");
    }
    if (planes != 1) return Refuse(error, "bitmap has more than one plane");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return Refuse(error, "bitmap depth is not supported");
    }
    constexpr std::uint32_t kRgb = 0, kBitFields = 3;
    if (compression != kRgb && !(compression == kBitFields && (bits == 16 || bits == 32))) {
        return Refuse(error, "bitmap compression is not supported");
    }
    bool top_down = height < 0;
    // The range check above has already excluded the lowest 32-bit value, whose negation would
    // overflow.
    int rows = top_down ? -height : height;

    // Starts again from the front, since the header may be longer than the 40 bytes read so far.
    // From here on `rest` stands at whatever follows the header: masks, palette or pixels.
    Reader rest(data);
    rest.Skip(header_size);
    std::uint32_t masks[3] = {0, 0, 0};
    if (compression == kBitFields) {
        // With the basic header the three masks follow it; larger headers
        // hold them at offset 40.
        if (header_size >= 52) {
            // Three masks at offset 40 end at 52, and header_size is known to fit in the data, so
            // these reads cannot fail and need no check of their own.
            Reader in_header(data);
            in_header.Skip(40);
            for (auto& mask : masks) mask = in_header.Dword();
        } else {
            // Reading through `rest` also moves it past the masks, to where the pixels begin.
            for (auto& mask : masks) mask = rest.Dword();
        }
        if (!rest.ok()) return Refuse(error, "bitmap masks are truncated");
    } else if (bits == 16) {
        // Without masks of its own a 16-bit pixel is 5-5-5, with the top bit unused.
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }
    std::vector<std::uint16_t> palette;
    if (bits <= 8) {
        // A count of 0 stands for the full palette: 16 entries at 4 bits. The limit below also
        // bounds the loop to 256 entries.
        std::uint32_t entries = colours_used != 0 ? colours_used : (1u << bits);
        if (entries > (1u << bits)) return Refuse(error, "bitmap palette is too large");
        for (std::uint32_t i = 0; i < entries; ++i) {
            // Entries are stored blue, green, red and one unused byte; the declarators are
            // evaluated left to right, so the order here is the order in the data.
            int blue = rest.Byte(), green = rest.Byte(), red = rest.Byte();
            rest.Byte();
            palette.push_back(Pack565(red, green, blue));
        }
        if (!rest.ok()) return Refuse(error, "bitmap palette is truncated");
    }
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3, so 12
    // bytes. 64-bit arithmetic keeps the products from overflowing.
    std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    std::uint64_t needed = stride * static_cast<std::uint64_t>(rows);
    // The pixel loop does no bounds checks on `source`, so it depends on this test. It also comes
    // before the output is allocated.
    if (needed > rest.remaining()) return Refuse(error, "bitmap pixels are truncated");
    std::span<const std::uint8_t> pixels = rest.Bytes(static_cast<std::size_t>(needed));

    DecodedBitmap decoded;
    decoded.width = width;
    decoded.height = rows;
    decoded.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        // Bottom-up unless the height was negative.
        int target_row = top_down ? row : rows - 1 - row;
        const std::uint8_t* source = pixels.data() + stride * static_cast<std::uint64_t>(row);
        std::uint16_t* target = decoded.pixels.data() + static_cast<std::size_t>(target_row) * width;
        for (int x = 0; x < width; ++x) {
            std::uint16_t out = 0;
            if (bits <= 8) {
                int per_byte = 8 / bits;
                int byte = source[x / per_byte];
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0; at 8 bits the shift is 0.
                int shift = (per_byte - 1 - x % per_byte) * bits;
                std::uint32_t index = (static_cast<std::uint32_t>(byte) >> shift) & ((1u << bits) - 1);
                // A palette may hold fewer colours than the depth can address, so an index can be
                // too large even though the palette was read in full.
                if (index >= palette.size()) return Refuse(error, "bitmap pixel is outside its palette");
                out = palette[index];
            } else if (bits == 24) {
                const std::uint8_t* p = source + x * 3;
                out = Pack565(p[2], p[1], p[0]);
            } else if (bits == 16) {
                std::uint32_t value = static_cast<std::uint32_t>(source[x * 2] | (source[x * 2 + 1] << 8));
                // Channels are widened to 8 bits and then packed again, so any mask layout ends as
                // 5-6-5: 0x7C00 under the default masks becomes 0xF800.
                out = Pack565(Channel(value, masks[0]), Channel(value, masks[1]), Channel(value, masks[2]));
            } else {
                const std::uint8_t* p = source + x * 4;
                std::uint32_t value = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                      (static_cast<std::uint32_t>(p[2]) << 16) |
                                      (static_cast<std::uint32_t>(p[3]) << 24);
                if (compression == kBitFields) {
                    out = Pack565(Channel(value, masks[0]), Channel(value, masks[1]), Channel(value, masks[2]));
                } else {
                    out = Pack565(p[2], p[1], p[0]);
                }
            }
            target[x] = out;
        }
    }
    *bitmap = std::move(decoded);
    return true;
}

// Reads the 16 length-prefixed strings of one block; they have no terminator. The id comes from
// block and position: entry 3 of block 7 is 6 * 16 + 3 = 99.
bool ParseStringBlock(std::uint16_t block, std::span<const std::uint8_t> data,
                      std::map<std::uint32_t, std::u16string>* strings, std::string* error) {
    // Blocks count from 1, so 0 would wrap in the id calculation. Block 4096 ends at id 65535, the
    // last that fits 16 bits.
    if (block == 0 || block > 4096) return Refuse(error, "string table has an invalid block number");
    Reader reader(data);
    std::map<std::uint32_t, std::u16string> found;
    for (std::uint32_t i = 0; i < 16; ++i) {
        std::uint16_t length = reader.Word();
        std::u16string text;
        for (std::uint16_t c = 0; c < length && reader.ok(); ++c) text += static_cast<char16_t>(reader.Word());
        if (!reader.ok()) return Refuse(error, "string table is truncated");
        // An empty entry only holds its place, so its id gets no string at all.
        if (length > 0) found[(static_cast<std::uint32_t>(block) - 1) * 16 + i] = std::move(text);
    }
    // Merged only once the whole block has been read. An id already in the map takes the new text.
    for (auto& [id, text] : found) (*strings)[id] = std::move(text);
    return true;
}

// Reads both template layouts, classic and extended. They differ in the order of the style fields,
// the font details and the width of control ids, and fields have no markers, so one read too many
// or too few shifts everything after it.
bool ParseDialogTemplate(std::span<const std::uint8_t> data, DialogTemplate* dialog, std::string* error) {
    constexpr std::uint32_t kSetFont = 0x40;
    Reader reader(data);
    DialogTemplate result;
    std::uint16_t version = reader.Word();
    std::uint16_t signature = reader.Word();
    std::size_t count = 0;
    if (reader.ok() && version == 1 && signature == 0xFFFF) {
        result.extended = true;
        reader.Dword();  // help id
        result.ex_style = reader.Dword();
        result.style = reader.Dword();
    } else {
        // In the classic layout the words just tested are the style itself, so reading starts
        // over. The new Reader also clears a failure from the probe.
        reader = Reader(data);
        result.style = reader.Dword();
        result.ex_style = reader.Dword();
    }
    count = reader.Word();
    result.x = reader.Short();
    result.y = reader.Short();
    result.cx = reader.Short();
    result.cy = reader.Short();
    result.menu = reader.NameOrOrdinal();
    result.class_name = reader.NameOrOrdinal();
    result.title = reader.String();
    // The font fields exist only when this style bit is set; otherwise the controls follow the
    // title directly.
    if (result.style & kSetFont) {
        result.has_font = true;
        result.point_size = reader.Word();
        if (result.extended) {
            result.weight = reader.Word();
            result.italic = reader.Byte() != 0;
            reader.Byte();  // character set
        }
        result.face = reader.String();
    }
    if (!reader.ok()) return Refuse(error, "dialog template header is truncated");
    if (count > kMaxDialogItems) return Refuse(error, "dialog template has too many controls");
    for (std::size_t i = 0; i < count; ++i) {
        DialogItem item;
        // Controls start on 4-byte boundaries counted from the start of the template: one ending
        // at 30 is followed by one at 32. Aligning before each, not after, lets the last end
        // unpadded.
        reader.Align(4);
        if (result.extended) {
            reader.Dword();  // help id
            item.ex_style = reader.Dword();
            item.style = reader.Dword();
        } else {
            item.style = reader.Dword();
            item.ex_style = reader.Dword();
        }
        item.x = reader.Short();
        item.y = reader.Short();
        item.cx = reader.Short();
        item.cy = reader.Short();
        item.id = result.extended ? reader.Dword() : reader.Word();
        item.class_name = reader.NameOrOrdinal();
        item.title = reader.NameOrOrdinal();
        std::uint16_t extra = reader.Word();
        auto bytes = reader.Bytes(extra);
        // Copied, so the parsed template does not depend on the input. If Bytes failed the span is
        // empty, and the check below refuses the control.
        item.creation_data.assign(bytes.begin(), bytes.end());
        if (!reader.ok()) return Refuse(error, "dialog template control " + std::to_string(i) + " is truncated");
        result.items.push_back(std::move(item));
    }
    *dialog = std::move(result);
    return true;
}

// Walks the records from the front, each made of two sizes, a header and its data. Bitmaps and
// dialogs are decoded only to prove them well formed; what is kept is their raw bytes, while
// strings are also gathered into one map.
bool ParseResourceFile(std::span<const std::uint8_t> bytes, ResourceFile* file, std::string* error) {
    ResourceFile result;
    std::size_t offset = 0;
    bool first = true;
    while (offset < bytes.size()) {
        std::string where = "record at offset " + std::to_string(offset);
        Reader sizes(bytes.subspan(offset));
        std::uint32_t data_size = sizes.Dword();
        std::uint32_t header_size = sizes.Dword();
        if (!sizes.ok()) return Refuse(error, where + ": header is truncated");
        // The smallest header: two sizes, two ids and 16 bytes of values.
        if (header_size < 32 || header_size > bytes.size() - offset) {
            return Refuse(error, where + ": header size points past the end");
        }
        // Relies on the header check above: only with header_size within the remaining bytes can
        // this subtraction not wrap.
        if (data_size > bytes.size() - offset - header_size) {
            return Refuse(error, where + ": data size points past the end");
        }
        // Limited to the header, so an unterminated name fails here instead of running on into the
        // data.
        Reader header(bytes.subspan(offset, header_size));
        header.Skip(8);
        Resource resource;
        resource.type = header.NameOrOrdinal();
        resource.name = header.NameOrOrdinal();
        // Names vary in length, so the fixed fields start at the next 4-byte boundary. With two
        // ids that is 8 + 4 + 4 = 16, and 16 bytes of values make the minimum of 32.
        header.Align(4);
        header.Dword();  // data version
        header.Word();   // memory flags
        resource.language = header.Word();
        header.Dword();  // version
        header.Dword();  // characteristics
        if (!header.ok()) return Refuse(error, where + ": header fields are truncated");
        if (!resource.type.is_id) resource.type.name = Upper(resource.type.name);
        if (!resource.name.is_id) resource.name.name = Upper(resource.name.name);
        if (first) {
            // A resource file opens with an empty record of type 0.
            if (!resource.type.is_id || resource.type.id != 0 || data_size != 0) {
                return Refuse(error, "not a resource file: the empty first record is missing");
            }
            // The opening record only identifies the format and is not added to the resources.
            first = false;
        } else {
            auto data = bytes.subspan(offset + header_size, data_size);
            resource.data.assign(data.begin(), data.end());
            std::string reason;
            if (resource.type.is_id && resource.type.id == kBitmap) {
                DecodedBitmap bitmap;
                if (!DecodeBitmap(data, &bitmap, &reason)) return Refuse(error, where + ": " + reason);
            } else if (resource.type.is_id && resource.type.id == kDialog) {
                DialogTemplate dialog;
                if (!ParseDialogTemplate(data, &dialog, &reason)) return Refuse(error, where + ": " + reason);
            } else if (resource.type.is_id && resource.type.id == kString) {
                if (!resource.name.is_id) return Refuse(error, where + ": string table without a block number");
                // The map has no place for the language, so when two blocks define the same id the
                // later record wins.
                if (!ParseStringBlock(resource.name.id, data, &result.strings, &reason)) {
                    return Refuse(error, where + ": " + reason);
                }
            }
            result.resources.push_back(std::move(resource));
        }
        // Records start on 4-byte boundaries; the last may end unpadded.
        std::size_t end = offset + header_size + data_size;
        // Rounds up to a multiple of 4: 45 becomes 48, and 48 stays. As a header has at least 32
        // bytes, each round moves forward and the loop ends.
        std::size_t next = (end + 3) & ~static_cast<std::size_t>(3);
        offset = std::min(next, bytes.size());
    }
    // Reached with `first` still set only when there were no bytes at all.
    if (first) return Refuse(error, "not a resource file: it is empty");
    *file = std::move(result);
    return true;
}

}  // namespace handheld::resources
