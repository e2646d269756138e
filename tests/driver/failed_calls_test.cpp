// Platform calls that fail once at the start or the end of viewing: the
// user is told, what was obtained is given back, and the next insertion
// brings the viewer and its pictures up again.
#include <gmock/gmock.h>
#include <cardserv.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/driver/attached_fixture.h"

namespace {

struct StartFailure {
    const char* name;
    const char* function;  // fails at its first call after the card went in
    const char16_t* message;
    bool viewer_closed;  // viewing ended by the driver, the viewer's window closed
    friend void PrintTo(const StartFailure& c, std::ostream* out) { *out << c.name; }
};

class TransferThreadFailure : public Attached, public ::testing::WithParamInterface<StartFailure> {
protected:
    // The copy passes run: the portrait picture area (from row 29) holds
    // the card's last captured frame.
    ::testing::AssertionResult PictureShown() {
        const std::vector<std::uint16_t>& frame = card.frame_memory();
        if (frame.empty() || card.FrameRows() == 0) return ::testing::AssertionFailure() << "no frame captured";
        const int columns = static_cast<int>(frame.size()) / card.FrameRows();
        for (int y = 0; y < card.FrameRows(); y += 11) {
            for (int x = 0; x < columns; x += 13) {
                if (hh.PixelAt(x, 29 + y) != frame[static_cast<std::size_t>(y * columns + x)]) {
                    return ::testing::AssertionFailure() << "frame pixel " << x << "," << y << " is not on screen";
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_P(TransferThreadFailure, IsToldAndTheNextInsertionShowsPicturesAgain) {
    const StartFailure& c = GetParam();
    hh.FailCall(c.function, ERROR_NOT_ENOUGH_MEMORY, 1);
    Insert();
    EXPECT_THAT(MessageTexts(), ::testing::ElementsAre(c.message));
    EXPECT_EQ(viewer.closed, c.viewer_closed);
    Remove();
    EXPECT_EQ(hh.LiveWindows(), 0u);
    EXPECT_EQ(hh.CardServicesClients(), 0u);
    EXPECT_EQ(hh.HeldCriticalSections(), 0u);

    Insert(handheld::Milliseconds(3000));
    EXPECT_EQ(MessageTexts().size(), 1u);
    EXPECT_EQ(viewer.runs, 2);
    EXPECT_TRUE(PictureShown());
    Remove();
}

INSTANTIATE_TEST_SUITE_P(
    AtTheStartOfViewing, TransferThreadFailure,
    ::testing::Values(StartFailure{"Thread", "CreateThread", u"Error in creating thread! Code: 8", true},
                      StartFailure{"FrameEvent", "CreateEventW", u"Error in creating event!", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Left registered, the client's callback would be called by the next
// insertion in a library the device manager has unloaded.
TEST_F(Attached, ADeregistrationThatFailsOnceIsTriedAgainSoTheNextInsertionWorks) {
    Insert();
    ASSERT_EQ(hh.CardServicesClients(), 1u);
    hh.FailCall("CardDeregisterClient", CERR_OUT_OF_RESOURCE, 1);
    Remove();
    EXPECT_EQ(hh.CardServicesClients(), 0u);
    EXPECT_EQ(hh.LoadedModules(), 0u);
    Insert();
    EXPECT_EQ(viewer.runs, 2);
    EXPECT_EQ(hh.CardServicesClients(), 1u);
    EXPECT_TRUE(MessageTexts().empty());
    Remove();
    EXPECT_EQ(hh.CardServicesClients(), 0u);
}

}  // namespace

namespace {

// A client that cannot be deregistered at all stays registered, but silent:
// neither its events nor the card's interrupt reach the unloaded library,
// and the next insertion's own client brings the viewer and its pictures up.
TEST_F(Attached, AClientThatCannotBeDeregisteredIsSilencedBeforeTheLibraryGoes) {
    Insert();
    hh.FailCall("CardDeregisterClient", CERR_OUT_OF_RESOURCE);
    Remove();
    hh.ClearFailures();
    EXPECT_EQ(hh.CardServicesClients(), 1u);
    EXPECT_EQ(hh.LoadedModules(), 0u);
    Insert(handheld::Milliseconds(3000));
    EXPECT_EQ(viewer.runs, 2);
    EXPECT_TRUE(MessageTexts().empty());
    const std::uint64_t captured = card.frames_captured();
    hh.RunFor(handheld::Milliseconds(500));
    EXPECT_GT(card.frames_captured(), captured);
    Remove();
    EXPECT_TRUE(viewer.closed);
    EXPECT_EQ(hh.CardServicesClients(), 1u);  // the silenced one
}

}  // namespace
