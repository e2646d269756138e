// The resource loader on a windres-compiled file, and on damaged ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "handheld/handheld.h"
#include "platform/gwe/resource.h"
#include "tests/gwe/res_builder.h"
#include "tests/gwe/resources/test_resources.h"

namespace {

using gwe_test::Bytes;
using handheld::Handheld;
using handheld::Rgb565;
namespace resources = handheld::resources;

// The value only has to be the same in the attach and load calls; it serves as the module's key
// and is not read through as a pointer here.
const HINSTANCE kModule = reinterpret_cast<HINSTANCE>(0x400000);

// Each call reads the file again, so a damage maker gets its own copy to change.
Bytes TestFile() { return gwe_test::ReadFile(TVT_TEST_RES); }

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so the tests can count on the
        // attached file.
        ASSERT_TRUE(hh.AttachResourceFile(kModule, TVT_TEST_RES, &error)) << error;
    }
    Handheld hh;
};

TEST_F(ResourceTest, StringsLoadWithinTheBufferLimit) {
    hh.Run([&] {
        WCHAR buffer[100];
        // The result counts characters without the terminator, so seven letters give 7.
        EXPECT_EQ(LoadStringW(kModule, IDS_CLASS, buffer, 100), 7);
        EXPECT_EQ(std::u16string(buffer), u"ZelvoTV");
        // String ids are stored in blocks of 16: id 17 is in block 17 / 16 + 1 = 2, at position 17
        // % 16 = 1.
        EXPECT_EQ(LoadStringW(kModule, IDS_LONG, buffer, 100), 28);  // in the second block of 16
        EXPECT_EQ(LoadStringW(kModule, IDS_TITLE, buffer, 4), 3);   // three and the terminator
        EXPECT_EQ(std::u16string(buffer), u"Zel");
        LPCWSTR direct = nullptr;
        // With a size of 0 the buffer argument is taken as the address of a pointer, which
        // receives the place of the string itself. Such a string need not be terminated, so the
        // check below passes the length 7 explicitly.
        EXPECT_EQ(LoadStringW(kModule, IDS_TITLE, reinterpret_cast<LPWSTR>(&direct), 0), 7);
        EXPECT_EQ(std::u16string(direct, 7), u"ZelvoTV");
        // The buffer is made non-empty first, so the zero found afterwards must have been written
        // by the failing call.
        buffer[0] = u'x';
        EXPECT_EQ(LoadStringW(kModule, 99, buffer, 100), 0);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
        EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(0x1), IDS_TITLE, buffer, 100), 0);
    });
}

struct PictureCase {
    const char* name;
    int id;
    int width, height;
    friend void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }
};

class PictureTest : public ResourceTest, public ::testing::WithParamInterface<PictureCase> {};

// Corners: top left red, top right blue, bottom left green, bottom right
// yellow, the rest white.
TEST_P(PictureTest, ALoadedPictureBlitsToItsPlaceTheRightWayUp) {
    const PictureCase& c = GetParam();
    std::vector<std::uint16_t> shot;
    hh.Run([&] {
        HDC screen = GetDC(nullptr);
        RECT all{0, 0, 240, 320};
        // The screen is cleared to black so that the two checks just outside the picture find
        // pixel 0 unless the blit went too far.
        FillRect(screen, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        HBITMAP picture = LoadBitmapW(kModule, MAKEINTRESOURCEW(c.id));
        // A failure here leaves only the lambda; the pixel checks after Run still execute and fail
        // as well.
        ASSERT_NE(picture, nullptr);
        BITMAP info{};
        GetObjectW(picture, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, c.width);
        EXPECT_EQ(info.bmHeight, c.height);
        HDC memory = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(memory, picture);
        BitBlt(screen, 100, 200, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
        // The picture must leave the memory DC before DeleteObject, since a selected bitmap cannot
        // be deleted. The count of live objects at the end depends on this order.
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(picture);
        ReleaseDC(nullptr, screen);
    });
    // These are the last column and row inside the picture: a width of 6 and a height of 4 give
    // 105 and 203.
    int right = 100 + c.width - 1, bottom = 200 + c.height - 1;
    EXPECT_EQ(hh.PixelAt(100, 200), Rgb565(255, 0, 0));
    EXPECT_EQ(hh.PixelAt(right, 200), Rgb565(0, 0, 255));
    EXPECT_EQ(hh.PixelAt(100, bottom), Rgb565(0, 255, 0));
    EXPECT_EQ(hh.PixelAt(right, bottom), Rgb565(255, 255, 0));
    // This point is inside the border of each case, the smallest being 5 x 3, so it has to be
    // white.
    EXPECT_EQ(hh.PixelAt(101, 201), Rgb565(255, 255, 255));
    EXPECT_EQ(hh.PixelAt(right + 1, 200), 0);   // nothing beside it
    EXPECT_EQ(hh.PixelAt(100, bottom + 1), 0);  // nor below
    EXPECT_EQ(hh.LiveGdiObjects(), 0u);
}

// The sizes match the Write calls in make_test_pictures.cpp and must change with them. Each width
// needs padding at the end of a row: 18 bytes grow to 20, 5 to 8 and 14 to 16, so a loader that
// ignores the padding shears the picture.
INSTANTIATE_TEST_SUITE_P(Depths, PictureTest,
                         ::testing::Values(PictureCase{"TrueColour", IDB_TRUE_COLOUR, 6, 4},
                                           PictureCase{"Palette", IDB_PALETTE, 5, 3},
                                           PictureCase{"SixteenBits", IDB_SIXTEEN, 7, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourceTest, AMissingPictureGivesNoBitmap) {
    hh.Run([&] {
        EXPECT_EQ(LoadBitmapW(kModule, MAKEINTRESOURCEW(999)), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    });
}

TEST(ResourceParse, DialogTemplatesReadAsWindresWroteThem) {
    resources::ResourceFile file;
    std::string error;
    Bytes bytes = TestFile();
    ASSERT_TRUE(resources::ParseResourceFile(bytes, &file, &error)) << error;
    const resources::Resource* list = nullptr;
    const resources::Resource* name = nullptr;
    // The pointers refer to elements of file.resources, so that vector must not change while they
    // are in use.
    for (const auto& r : file.resources) {
        if (r.type.id == resources::kDialog && r.name.id == IDD_ALL_CONTROLS) list = &r;
        if (r.type.id == resources::kDialog && r.name.id == IDD_NAME) name = &r;
    }
    ASSERT_NE(list, nullptr);
    ASSERT_NE(name, nullptr);
    resources::DialogTemplate dialog;
    ASSERT_TRUE(resources::ParseDialogTemplate(list->data, &dialog, &error)) << error;
    EXPECT_FALSE(dialog.extended);
    EXPECT_EQ(dialog.cx, 160);
    EXPECT_EQ(dialog.cy, 210);
    EXPECT_EQ(dialog.point_size, 7);
    EXPECT_EQ(dialog.face, u"Tahoma");
    ASSERT_EQ(dialog.items.size(), 7u);
    EXPECT_EQ(dialog.items[0].id, static_cast<std::uint32_t>(IDC_EXIT));
    EXPECT_EQ(dialog.items[0].class_name.id, 0x80);  // button
    // The low four bits of a button's style hold its kind; the bits above are flags and are masked
    // off.
    EXPECT_EQ(dialog.items[0].style & 0xF, 1u);     // the default button
    EXPECT_EQ(dialog.items[2].class_name.id, 0x83);  // list box
    EXPECT_EQ(dialog.items[2].x, 2);
    EXPECT_EQ(dialog.items[2].cy, 170);
    EXPECT_EQ(dialog.items[3].class_name.id, 0x82);  // static
    EXPECT_EQ(dialog.items[3].title.name, u"Channel bookmark");
    EXPECT_EQ(dialog.items[5].title.name, u"Enable bookmarked channels (disable autoscan)");
    EXPECT_EQ(dialog.items[6].class_name.id, 0x81);  // edit

    resources::DialogTemplate extended;
    ASSERT_TRUE(resources::ParseDialogTemplate(name->data, &extended, &error)) << error;
    EXPECT_TRUE(extended.extended);
    EXPECT_EQ(extended.cy, 56);
    ASSERT_EQ(extended.items.size(), 4u);
    // Control ids are 32 bits wide in an extended template, so -1 fills all of them; in the plain
    // form they are 16 bits.
    EXPECT_EQ(extended.items[2].id, 0xFFFFFFFFu);  // no id: -1
    EXPECT_EQ(extended.items[3].id, static_cast<std::uint32_t>(IDC_EDIT));
}

// ---- Damaged files -------------------------------------------------------------------------

struct DamageCase {
    const char* name;
    // A function pointer delays the making until the test body runs, so the compiled file is not
    // read while the test cases are being registered.
    Bytes (*make)();
    const char* reason;  // part of the refusal's text
    friend void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }
};

Bytes Empty() { return {}; }
// The bitmap record is sound in itself, but it stands where the empty leading record should be
// because File is bypassed.
Bytes NoLeadingRecord() { return gwe_test::Record(resources::kBitmap, 1, gwe_test::SmallBitmap()); }
Bytes HeaderSizePastTheEnd() {
    Bytes file = gwe_test::File({gwe_test::Record(resources::kBitmap, 1, gwe_test::SmallBitmap())});
    // The low byte of the header size changes from 32 to 255, while the whole file has 32 + 32 +
    // 56 = 120 bytes.
    file[32 + 4] = 0xFF;  // second record's header size
    return file;
}
Bytes DataSizePastTheEnd() {
    Bytes file = gwe_test::File({gwe_test::Record(resources::kBitmap, 1, gwe_test::SmallBitmap())});
    // The data size of 56, or 0x38, becomes 0x1038 = 4152, with just 56 bytes left after the
    // header.
    file[32 + 1] = 0x10;  // second record's data size grows by 4096
    return file;
}
Bytes TooSmallHeader() {
    Bytes file = gwe_test::File({gwe_test::Record(resources::kString, 1, gwe_test::StringBlock(u"x"))});
    // Twelve bytes have room for the two sizes and the type, but not for the name and the fields
    // after it.
    file[32 + 4] = 12;
    return file;
}
Bytes UnterminatedName() {
    Bytes file = gwe_test::File({});
    Bytes record;
    gwe_test::Put32(record, 0);
    gwe_test::Put32(record, 32);
    // The first unit is not 0xFFFF, so it starts a text rather than an ordinal. Twelve units fill
    // the 24 bytes left of the 32-byte header without a zero among them, and the file ends there.
    for (int i = 0; i < 12; ++i) gwe_test::Put16(record, u'A');  // a name that never ends
    file.insert(file.end(), record.begin(), record.end());
    return file;
}
Bytes HugeBitmap() {
    Bytes bitmap = gwe_test::SmallBitmap();
    // Bytes 4 to 7 hold the width, low byte first. Setting the third one gives 0x00010000, and the
    // fourth is already zero.
    bitmap[4] = 0x00;
    bitmap[5] = 0x00;
    bitmap[6] = 0x01;  // width 65536
    return gwe_test::File({gwe_test::Record(resources::kBitmap, 1, bitmap)});
}
Bytes BitmapPixelsMissing() {
    Bytes bitmap = gwe_test::SmallBitmap();
    // Twelve of the 16 pixel bytes remain. Record computes its size from the shortened data, so
    // the record is consistent and the refusal has to come from the bitmap check.
    bitmap.resize(bitmap.size() - 4);
    return gwe_test::File({gwe_test::Record(resources::kBitmap, 1, bitmap)});
}
Bytes BitmapPaletteIndexOutside() {
    Bytes bitmap;
    gwe_test::Put32(bitmap, 40);
    gwe_test::Put32(bitmap, 1);
    gwe_test::Put32(bitmap, 1);
    gwe_test::Put16(bitmap, 1);
    gwe_test::Put16(bitmap, 8);
    for (int i = 0; i < 4; ++i) gwe_test::Put32(bitmap, 0);
    // The colour count limits the palette to two entries, so valid indexes are 0 and 1 although a
    // pixel has eight bits.
    gwe_test::Put32(bitmap, 2);  // two colours
    gwe_test::Put32(bitmap, 0);
    gwe_test::Put32(bitmap, 0);
    gwe_test::Put32(bitmap, 0);
    gwe_test::Put32(bitmap, 5);  // the one pixel uses colour 5
    return gwe_test::File({gwe_test::Record(resources::kBitmap, 1, bitmap)});
}
Bytes StringTableTruncated() {
    Bytes block = gwe_test::StringBlock(u"hello");
    // The eight bytes left hold the length 5 and only three of its five characters: 2 + 3 * 2 = 8.
    block.resize(8);
    return gwe_test::File({gwe_test::Record(resources::kString, 1, block)});
}
Bytes DialogWithMoreControlsThanData() {
    Bytes file = TestFile();
    resources::ResourceFile parsed;
    // The list dialog claims 200 controls instead of 7.
    for (std::size_t offset = 0; offset + 16 < file.size(); offset += 2) {
        // This finds the header of the list dialog by its type and name, both ordinals, which is
        // why the data starts 32 bytes after the match. If nothing matches, the file stays whole
        // and the test fails because it parses.
        if (file[offset + 8] == 0xFF && file[offset + 9] == 0xFF && file[offset + 10] == 5 &&
            file[offset + 12] == 0xFF && file[offset + 14] == IDD_ALL_CONTROLS) {
            std::size_t data = offset + 32;
            file[data + 8] = 200;  // the control count follows style and extended style
            break;
        }
    }
    return file;
}
Bytes TruncatedCompiledFile() {
    Bytes file = TestFile();
    // The reason expected for this case depends on where the middle falls, so a change to the
    // compiled resources can alter it.
    file.resize(file.size() / 2);
    return file;
}
Bytes TrailingGarbage() {
    Bytes file = TestFile();
    file.push_back(0x12);
    file.push_back(0x34);
    return file;
}

class DamagedFileTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFileTest, IsRefusedWithAReasonAndLeavesTheModuleAsItWas) {
    const DamageCase& c = GetParam();
    Bytes bytes = c.make();
    resources::ResourceFile file;
    // An entry placed beforehand shows whether a failed parse touches its output: it must still be
    // there after the refusal.
    file.strings[1] = u"before";
    std::string error;
    EXPECT_FALSE(resources::ParseResourceFile(bytes, &file, &error));
    EXPECT_THAT(error, ::testing::HasSubstr(c.reason));
    EXPECT_EQ(file.strings[1], u"before");

    Handheld hh;
    ASSERT_TRUE(hh.AttachResourceFile(kModule, TVT_TEST_RES, nullptr));
    // The damaged bytes are offered for the same module as the good file, so a replacement made
    // too early would show in the string load below.
    EXPECT_FALSE(hh.AttachResources(kModule, bytes, &error));
    hh.Run([&] {
        WCHAR buffer[16];
        EXPECT_EQ(LoadStringW(kModule, IDS_TITLE, buffer, 16), 7);  // the good file still serves
    });
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedFileTest,
    ::testing::Values(DamageCase{"Empty", Empty, "empty"},
                      DamageCase{"NoLeadingRecord", NoLeadingRecord, "not a resource file"},
                      DamageCase{"HeaderSizePastTheEnd", HeaderSizePastTheEnd, "header size points past the end"},
                      DamageCase{"DataSizePastTheEnd", DataSizePastTheEnd, "data size points past the end"},
                      DamageCase{"TooSmallHeader", TooSmallHeader, "header size"},
                      DamageCase{"UnterminatedName", UnterminatedName, "truncated"},
                      DamageCase{"HugeBitmap", HugeBitmap, "out of range"},
                      DamageCase{"BitmapPixelsMissing", BitmapPixelsMissing, "pixels are truncated"},
                      DamageCase{"BitmapPaletteIndexOutside", BitmapPaletteIndexOutside, "outside its palette"},
                      DamageCase{"StringTableTruncated", StringTableTruncated, "string table is truncated"},
                      DamageCase{"DialogWithMoreControlsThanData", DialogWithMoreControlsThanData, "truncated"},
                      DamageCase{"TruncatedCompiledFile", TruncatedCompiledFile, "past the end"},
                      DamageCase{"TrailingGarbage", TrailingGarbage, "truncated"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceParse, EveryTruncationOfTheCompiledFileIsRefusedOrParsesAWholePrefixOfRecords) {
    Bytes full = TestFile();
    resources::ResourceFile complete;
    ASSERT_TRUE(resources::ParseResourceFile(full, &complete, nullptr));
    int accepted = 0;
    // The full length is left out, so each file tried here lacks at least its last byte.
    for (std::size_t length = 0; length < full.size(); ++length) {
        Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        resources::ResourceFile file;
        std::string error;
        if (resources::ParseResourceFile(cut, &file, &error)) {
            // Only a cut between records (or in the last record's padding) parses.
            ++accepted;
            // The count may equal the complete one when only padding of the last record was cut
            // off, but it must not exceed it.
            EXPECT_LT(file.resources.size(), complete.resources.size() + 1);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // The bound catches a parser that accepts cuts inside records. More resources in the compiled
    // file mean more record boundaries, so the bound may have to grow with them.
    EXPECT_LT(accepted, 20);
}

}  // namespace
