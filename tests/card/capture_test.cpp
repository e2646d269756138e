// Capture and frame memory: fields on the input's timing, frames taken only
// while memory is routed to capture, words through the colour table in flash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "card/tuner_card.h"
#include "tests/card/i2c_lines.h"
#include "handheld/handheld.h"

namespace {

using ::testing::Each;

class Capture : public ::testing::Test {
protected:
    explicit Capture(card::Broadcast broadcast = card::Broadcast::BuiltIn()) : card(std::move(broadcast)) {}

    void SetUp() override {
        hh.InsertCard(card);
        hh.SetInterruptHandler([this](bool asserted) {
            if (asserted) interrupt_times.push_back(hh.Now());
        });
        ProgramDecoderOutput(480, 180);
    }

    // One I2C write transaction, bit-banged at the card's register window as
    // the driver does it: the address byte first.
    void WriteI2c(const std::vector<int>& bytes) { card_test::WriteI2c(card, bytes); }
    // The decoder's output width and height, registers 0x9C to 0x9F.
    void ProgramDecoderOutput(int width, int height) {
        WriteI2c({0x42, 0x9C, width & 0xFF, width >> 8, height & 0xFF, height >> 8});
    }
    void Control(int lines) { card.WriteRegister(card::kRegControl, static_cast<std::uint16_t>(lines)); }
    std::vector<std::uint16_t> ReadFrame(std::size_t words) {
        std::vector<std::uint16_t> frame;
        for (std::size_t i = 0; i < words; ++i) frame.push_back(card.ReadRegister(card::kRegData));
        return frame;
    }

    handheld::Handheld hh;
    card::TunerCard card;
    std::vector<handheld::Micros> interrupt_times;
};

TEST_F(Capture, InterruptsOncePerFieldOnlyWhileCaptureIsSet) {
    EXPECT_EQ(card.FrameColumns(), 240);
    EXPECT_EQ(card.FrameRows(), 180);
    hh.RunFor(handheld::Milliseconds(5));
    Control(card::kCapture | card::kFlashSelect);
    hh.RunFor(handheld::Milliseconds(100));
    Control(card::kFlashSelect);
    hh.RunFor(handheld::Milliseconds(100));
    EXPECT_EQ(interrupt_times, (std::vector<handheld::Micros>{20000, 40000, 60000, 80000, 100000}));
    EXPECT_EQ(card.frames_captured(), 5u);
}

TEST_F(Capture, TheCountersRunOnAcrossARemovalAndAnInsertion) {
    Control(card::kCapture | card::kFlashSelect);
    hh.RunFor(handheld::Milliseconds(50));
    ASSERT_EQ(card.frames_captured(), 2u);
    ASSERT_EQ(card.interrupts_raised(), 2u);
    hh.RemoveCard();
    hh.InsertCard(card);  // power-on: every line low, capture off
    EXPECT_EQ(card.frames_captured(), 2u);
    EXPECT_EQ(card.interrupts_raised(), 2u);
    ProgramDecoderOutput(480, 180);
    Control(card::kCapture | card::kFlashSelect);
    hh.RunFor(handheld::Milliseconds(30));
    // Every interrupt of both insertions is counted, every one with its frame.
    EXPECT_GT(interrupt_times.size(), 2u);
    EXPECT_EQ(card.interrupts_raised(), interrupt_times.size());
    EXPECT_EQ(card.frames_captured(), interrupt_times.size());
}

TEST_F(Capture, FrameMemoryTakesAPictureOnlyWhenRoutedToCapture) {
    Control(card::kCapture | card::kHostRead);  // host side: interrupts but no picture
    hh.RunFor(handheld::Milliseconds(60));
    EXPECT_EQ(card.interrupts_raised(), 3u);
    EXPECT_EQ(card.frames_captured(), 0u);
    Control(card::kCapture | card::kFlashSelect | card::kHostRead);
    hh.RunFor(handheld::Milliseconds(20));
    EXPECT_EQ(card.frames_captured(), 0u);
}

TEST_F(Capture, TheHostReadsADiscardedWordThenTheFrameRowByRowThroughTheColourTable) {
    std::vector<std::uint16_t> table(card::Flash::kWords);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i ^ 0x5A5A);
    card.flash().SetWords(table);
    Control(card::kCapture | card::kFlashSelect);
    hh.RunFor(handheld::Milliseconds(20));
    ASSERT_EQ(card.frames_captured(), 1u);
    Control(card::kHostRead);
    std::vector<std::uint16_t> words = ReadFrame(1 + 240 * 180 + 1);
    EXPECT_EQ(words.front(), 0x0000);
    EXPECT_EQ(words.back(), 0xFFFF);  // past the frame's end
    card::Picture picture = card::DrawSnow(240, 180, 0);  // untuned: the first frame's snow
    for (int y = 0; y < 180; y += 17) {
        for (int x = 0; x < 240; x += 13) {
            const card::Sample& s = picture.samples[static_cast<std::size_t>(y * 240 + x)];
            ASSERT_EQ(words[static_cast<std::size_t>(1 + y * 240 + x)],
                      card::TunerCard::ColourIndex(s.y, s.u, s.v) ^ 0x5A5A)
                << x << "," << y;
        }
    }
    // Setting host read again starts over at the discarded word.
    Control(0);
    Control(card::kHostRead);
    EXPECT_EQ(ReadFrame(2), (std::vector<std::uint16_t>{0x0000, words[1]}));
}

// Frame memory answered ahead (what the bus serves itself) leaves the card
// exactly where as many reads cycle by cycle leave it: the words, the read
// position, the bus time and the address pieces.
class FrameReadAhead : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        std::vector<std::uint16_t> table(card::Flash::kWords);
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i * 7);
        card.flash().SetWords(table);
        Control(card::kCapture | card::kFlashSelect);
        hh.RunFor(handheld::Milliseconds(20));
        ASSERT_EQ(card.frames_captured(), 1u);
        Control(card::kFlashSelect);  // capture off: frame memory keeps its picture
    }
    // Host read set again, the discarded word read, one address piece
    // written: then `words` of the frame, one way or the other. Afterwards
    // three address pieces and one data read traced.
    struct Outcome {
        std::vector<std::uint16_t> words;
        card::BusCycle next;
        std::uint16_t address = 0;
    };
    Outcome Read(std::size_t words, bool ahead) {
        card.trace().SetKinds(card::Trace::Kinds::None());
        Control(card::kFlashSelect);
        Control(card::kHostRead);
        card.ReadRegister(card::kRegData);
        card.WriteRegister(card::kRegAddress, 0x3F);
        Outcome outcome;
        if (ahead) {
            handheld::SlotDevice::ReadAhead answered = card.ReadsAhead(card::kRegData);
            EXPECT_GE(answered.count, words);
            outcome.words.assign(answered.words, answered.words + words);
            card.ReadsServed(card::kRegData, words);
        } else {
            outcome.words = ReadFrame(words);
        }
        // A data access starts the address over at its first piece.
        for (std::uint16_t piece : {0x05, 0x02, 0x04}) card.WriteRegister(card::kRegAddress, piece);
        outcome.address = card.address();
        card.trace().Clear();
        card.trace().SetKinds({.data_port = true});
        card.ReadRegister(card::kRegData);
        EXPECT_EQ(card.trace().cycles().size(), 1u);
        if (!card.trace().cycles().empty()) outcome.next = card.trace().cycles().back();
        card.trace().SetKinds(card::Trace::Kinds::None());
        return outcome;
    }
};

TEST_F(FrameReadAhead, LeavesTheCardWhereReadsCycleByCycleLeaveIt) {
    const std::size_t words = 1000;
    Outcome by_cycle = Read(words, false);
    Outcome ahead = Read(words, true);
    EXPECT_EQ(ahead.words, by_cycle.words);
    EXPECT_EQ(ahead.next.value, by_cycle.next.value);
    EXPECT_EQ(ahead.next.value, card.frame_memory()[words]);
    EXPECT_EQ(ahead.next.time, by_cycle.next.time);
    // The second sequence is as many cycles after the first as it has cycles:
    // two control writes, the discarded word, a piece, the words, three
    // pieces and the traced read.
    EXPECT_EQ(ahead.next.bus_ns - by_cycle.next.bus_ns, (2 + 1 + 1 + words + 3 + 1) * card::kCycleNanoseconds);
    EXPECT_EQ(ahead.address, by_cycle.address);
    EXPECT_EQ(ahead.address, 0x05 | (1 << 6) | (2 << 11));
}

struct NoReadAhead {
    const char* name;
    std::uint32_t offset;
    int control;
    int skip;             // data reads after setting the lines
    bool data_port_traced;
};

void PrintTo(const NoReadAhead& c, std::ostream* out) { *out << c.name; }

class FrameReadAheadRefused : public FrameReadAhead, public ::testing::WithParamInterface<NoReadAhead> {};

TEST_P(FrameReadAheadRefused, LeavesEveryCycleToItsOwnRead) {
    const NoReadAhead& c = GetParam();
    Control(card::kFlashSelect);
    Control(c.control);
    for (int i = 0; i < c.skip; ++i) card.ReadRegister(card::kRegData);
    card.trace().SetKinds({.data_port = c.data_port_traced});
    EXPECT_EQ(card.ReadsAhead(c.offset).count, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReadAheadRefused,
    ::testing::Values(NoReadAhead{"TheDiscardedWordComesFirst", card::kRegData, card::kHostRead, 0, false},
                      NoReadAhead{"PastTheFramesEnd", card::kRegData, card::kHostRead, 1 + 240 * 180, false},
                      NoReadAhead{"DataPortCyclesTraced", card::kRegData, card::kHostRead, 1, true},
                      NoReadAhead{"FlashSelected", card::kRegData, card::kHostRead | card::kFlashSelect, 1, false},
                      NoReadAhead{"HostReadClear", card::kRegData, 0, 1, false},
                      NoReadAhead{"AnotherRegister", card::kRegStatus, card::kHostRead, 1, false}),
    [](const ::testing::TestParamInfo<NoReadAhead>& info) { return std::string(info.param.name); });

TEST_F(FrameReadAhead, AnswersTheRestOfTheFrameFromTheWordAfterTheDiscardedOne) {
    Control(card::kHostRead);
    card.ReadRegister(card::kRegData);
    card.ReadRegister(card::kRegData);
    handheld::SlotDevice::ReadAhead answered = card.ReadsAhead(card::kRegData);
    ASSERT_EQ(answered.count, 240u * 180u - 1u);
    EXPECT_EQ(answered.words, card.frame_memory().data() + 1);
}

TEST_F(Capture, AnErasedFlashGivesAWhiteFrameWhateverThePicture) {
    Control(card::kCapture | card::kFlashSelect);
    hh.RunFor(handheld::Milliseconds(20));
    EXPECT_THAT(card.frame_memory(), Each(0xFFFF));
    EXPECT_EQ(card.frame_memory().size(), 240u * 180u);
}

// Frame memory after every field is the whole picture of that field through
// the table as it stands then, whatever the input: most of a picture stands
// still from field to field or repeats the row above (straight for bars and
// the external source, one sample aside for the moving stripes), and a word
// of the table changed between fields shows in the next frame wherever the
// picture uses it.
struct FrameInput {
    const char* name;
    bool external;
    card::PictureKind kind;
};
void PrintTo(const FrameInput& input, std::ostream* out) { *out << input.name; }

class EveryFrame : public Capture, public ::testing::WithParamInterface<FrameInput> {
protected:
    static constexpr std::int64_t kCarrier = 503250;
    EveryFrame() : Capture(card::Broadcast({{"FRAME", kCarrier, 50, card::kSoundBG, GetParam().kind, 0x2060C0}})) {}
};

TEST_P(EveryFrame, IsItsFieldsWholePictureThroughTheTableAsItStands) {
    std::vector<std::uint16_t> table(card::Flash::kWords);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(i * 3 + 1);
    card.flash().SetWords(table);
    if (GetParam().external) {
        WriteI2c({0x42, card::kDecoderInput, card::kDecoderInputExternal});
    } else {
        const int divider = static_cast<int>((kCarrier + 38900) / 50);
        WriteI2c({0xC0, divider >> 8, divider & 0xFF, 0xC8, 0x08});
    }
    ASSERT_EQ(card.TunerSignal().station != nullptr, !GetParam().external);
    Control(card::kCapture | card::kFlashSelect);
    auto expected = [this] {
        std::vector<std::uint16_t> words;
        for (const card::Sample& s : card.InputPicture(240, 180).samples) words.push_back(card.LookUpColour(s.y, s.u, s.v));
        return words;
    };
    const card::Sample corner = card.InputPicture(240, 180).samples.front();
    const std::uint16_t corner_index = card::TunerCard::ColourIndex(corner.y, corner.u, corner.v);
    for (std::uint64_t field = 1; field <= 12; ++field) {
        if (field == 5) card.flash().SetWord(corner_index, 0xBEEF);
        if (field == 9) card.flash().EraseAll();
        hh.RunFor(handheld::Milliseconds(20));
        ASSERT_EQ(card.frames_captured(), field);
        ASSERT_EQ(card.frame_memory(), expected()) << "field " << field;
    }
    EXPECT_EQ(card.frame_memory().front(), 0xFFFF);
}

INSTANTIATE_TEST_SUITE_P(Inputs, EveryFrame,
                         ::testing::Values(FrameInput{"External", true, card::PictureKind::kBars},
                                           FrameInput{"Bars", false, card::PictureKind::kBars},
                                           FrameInput{"Solid", false, card::PictureKind::kSolid},
                                           FrameInput{"Motion", false, card::PictureKind::kMotion}),
                         [](const ::testing::TestParamInfo<FrameInput>& info) { return info.param.name; });

class SixtyHertzCapture : public Capture {
protected:
    SixtyHertzCapture() : Capture(card::Broadcast({{"SIXTY", 431250, 60, card::kSoundBG, card::PictureKind::kBars, 0}})) {}
};

TEST_F(SixtyHertzCapture, FieldsFollowTheStationsRateOnceTuned) {
    // Untuned, the decoder free-runs at 50 Hz.
    EXPECT_EQ(card.FieldPeriod(), 20000u);
    WriteI2c({0xC0, 0x24, 0xBB, 0xC8, 0x08});  // the tuner to 431.25 MHz
    EXPECT_EQ(card.FieldPeriod(), 16667u);
    Control(card::kCapture);
    hh.RunFor(handheld::Milliseconds(200));
    EXPECT_EQ(interrupt_times.size(), 11u);
}

TEST(Pictures, StationsMoveSnowRepeatsAndTheExternalInputIsItsOwnSource) {
    card::Station station{"TEST", 0, 50, card::kSoundBG, card::PictureKind::kMotion, 0};
    card::Picture early = card::DrawStation(station, 240, 180, 0);
    card::Picture later = card::DrawStation(station, 240, 180, handheld::Milliseconds(500));
    ASSERT_EQ(early.samples.size(), 240u * 180u);
    auto same = [](const card::Picture& a, const card::Picture& b) {
        return std::equal(a.samples.begin(), a.samples.end(), b.samples.begin(), [](const auto& p, const auto& q) {
            return p.y == q.y && p.u == q.u && p.v == q.v;
        });
    };
    EXPECT_FALSE(same(early, later));
    EXPECT_TRUE(same(card::DrawSnow(240, 180, 7), card::DrawSnow(240, 180, 7)));
    EXPECT_FALSE(same(card::DrawSnow(240, 180, 7), card::DrawSnow(240, 180, 8)));
    EXPECT_FALSE(same(card::DrawExternal(240, 180, 0), early));
    // A solid station is its colour away from the name and the moving block.
    card::Station blue{"B", 0, 50, card::kSoundBG, card::PictureKind::kSolid, 0x0000FF};
    card::Picture solid = card::DrawStation(blue, 240, 180, 0);
    card::Sample expected = card::ToSample({0, 0, 255});
    const card::Sample& corner = solid.samples[5 * 240 + 5];
    EXPECT_EQ(corner.y, expected.y);
    EXPECT_EQ(corner.u, expected.u);
    EXPECT_EQ(corner.v, expected.v);
}

}  // namespace
