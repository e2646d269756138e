// The copy pass for every count of column and row copies a geometry can hold
// (1, 2 or 4 each way), with the column copies side by side in memory (the
// paired stores) and mirrored (pixels running towards lower addresses), and
// for counts outside that set, which take the general loops: each word of a
// real captured frame lands at every place its copies give it, and nothing
// is written anywhere else. The display modes reach only some of these
// counts; the pass itself does not depend on the mode that made them.
#include <gtest/gtest.h>
#include <tvt.h>

#include <string>
#include <vector>

#include "driver/decoder.h"
#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "tests/driver/card_fixture.h"

namespace {

constexpr USHORT kCountsUntouched = 0x0BAD;
constexpr LONG kCountsColumns = 120;  // the half-columns, half-rows frame
constexpr LONG kCountsRows = 90;
constexpr std::size_t kCountsGuard = 64;  // units before and after the picture

struct CopyCounts {
    LONG columns;
    LONG rows;
    bool mirrored;
};

void PrintTo(const CopyCounts& c, std::ostream* out) {
    *out << c.columns << " x " << c.rows << (c.mirrored ? " mirrored" : "");
}

std::string CountsName(const ::testing::TestParamInfo<CopyCounts>& info) {
    return "Columns" + std::to_string(info.param.columns) + "Rows" + std::to_string(info.param.rows) +
           (info.param.mirrored ? "Mirrored" : "");
}

class CopyPassCounts : public CardFixture, public ::testing::WithParamInterface<CopyCounts> {
protected:
    void SetUp() override {
        CardFixture::SetUp();
        card.trace().SetKinds(card::Trace::Kinds::None());
        // Every sample its own word: where a word lands tells which it was.
        std::vector<std::uint16_t> table(card::Flash::kWords);
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i * 40503u);
        card.flash().SetWords(table);
    }
};

TEST_P(CopyPassCounts, EveryWordLandsAtEachOfItsCopiesAndNowhereElse) {
    const CopyCounts c = GetParam();
    const LONG width = kCountsColumns * c.columns;  // units a picture row
    const LONG height = kCountsRows * c.rows;
    std::vector<USHORT> memory(kCountsGuard + static_cast<std::size_t>(width) * height + kCountsGuard, kCountsUntouched);
    USHORT* picture = memory.data() + kCountsGuard;
    FrameGeometry g{};
    g.sourceColumns = kCountsColumns;
    g.sourceRows = kCountsRows;
    g.columnCopies = c.columns;
    g.rowCopies = c.rows;
    g.pixelStep = c.mirrored ? -2 : 2;
    g.rowStep = 2 * width;
    g.rowAdvance = c.rows * g.rowStep;
    g.startOffset = c.mirrored ? 2 * (width - 1) : 0;
    hh.Run([&] {
        DisplayGeometryLoad();
        TransferThreadLoad();
        Surface.kind = SURFACE_GAME_API;
        Surface.baseAddress = picture;
        Geometry = g;
        DecoderProgram50Hz(static_cast<USHORT>(kCountsColumns), static_cast<USHORT>(kCountsRows));
        TunerTune(8, 0);
        EnableCapture(1);
        RunTransferPass();  // arms: the next field is captured
    });
    hh.RunFor(handheld::Milliseconds(20));
    ASSERT_EQ(card.frames_captured(), 1u);
    const std::vector<std::uint16_t> frame = card.frame_memory();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(kCountsColumns) * kCountsRows);
    hh.Run([] {
        RunTransferPass();  // copies
        EnableCapture(0);
        TransferThreadUnload();
        DisplayGeometryUnload();
    });

    std::vector<USHORT> expected(memory.size(), kCountsUntouched);
    for (LONG i = 0; i < kCountsRows; ++i) {
        for (LONG j = 0; j < kCountsColumns; ++j) {
            for (LONG a = 0; a < c.columns; ++a) {
                for (LONG b = 0; b < c.rows; ++b) {
                    const LONG column = j * c.columns + a;
                    const LONG x = c.mirrored ? width - 1 - column : column;
                    const LONG y = i * c.rows + b;
                    expected[kCountsGuard + static_cast<std::size_t>(y) * width + x] =
                        frame[static_cast<std::size_t>(i) * kCountsColumns + j];
                }
            }
        }
    }
    for (std::size_t at = 0; at < memory.size(); ++at) {
        ASSERT_EQ(memory[at], expected[at]) << "unit " << static_cast<long>(at) - static_cast<long>(kCountsGuard)
                                            << " from the picture's start";
    }
}

std::vector<CopyCounts> AllCounts() {
    std::vector<CopyCounts> cases;
    for (bool mirrored : {false, true}) {
        for (LONG columns : {1, 2, 4}) {
            for (LONG rows : {1, 2, 4}) cases.push_back({columns, rows, mirrored});
        }
        // No display mode makes three copies: the general loops take them,
        // side by side (two column copies, three row copies) or not.
        cases.push_back({2, 3, mirrored});
        cases.push_back({3, 1, mirrored});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(OneTwoFourAndOthers, CopyPassCounts, ::testing::ValuesIn(AllCounts()), CountsName);

}  // namespace
