// Card attachment on a handheld: the driver loaded by the device manager,
// every failure of the attachment with its message, start and end of viewing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/driver/attached_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plays whole card insertions and removals on a simulated handheld and checks what the user sees
// and what stays behind. A test first prepares the handheld or the card (a failing call, a socket
// value, a missing export or program), then calls Insert(), inside which the attachment runs, so
// preparation made later would have no effect. Results are read from the message boxes, the call
// log, the viewer record and the handheld's counts of modules, clients, windows and allocations.
// Remove() then has to bring those counts back to zero and must not repeat work already done.
TEST_F(Attached, InsertingTheCardStartsTheViewerWhichInitialisesTheCard) {
    Insert();
    EXPECT_TRUE(hh.DevicePresent("TVT1:"));
    EXPECT_EQ(viewer.runs, 1);
    EXPECT_NE(viewer.device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(hh.LiveWindows(), 1u);
    EXPECT_THAT(MessageTexts(), IsEmpty());
    EXPECT_EQ(hh.CardServicesClients(), 1u);
    EXPECT_EQ(card.control(), 0x8D | (card.control() & (card::kHostRead | card::kFlashSelect)));
    EXPECT_GT(card.frames_captured(), 0u);
    Remove();
    EXPECT_TRUE(viewer.closed);
    EXPECT_EQ(hh.LiveWindows(), 0u);
    EXPECT_FALSE(hh.DevicePresent("TVT1:"));
    EXPECT_EQ(hh.CardServicesClients(), 0u);
    EXPECT_EQ(hh.LoadedModules(), 0u);
}

struct FailureCase {
    const char* name;
    const char* function;  // the platform call made to fail
    // Injected as the error of the call. In the Card Services rows it comes back in the message as
    // lower-case hex without leading zeros: 0x1E is shown as "1e". The memory and registry
    // messages carry no code.
    DWORD code;
    const char16_t* message;
    // Lets the test framework print the row's name when a case fails, in place of the raw bytes of
    // the struct.
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class AttachmentFailure : public Attached, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AttachmentFailure, ShowsItsMessageAndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    // Taken before the insertion, because the handheld already owns kernel objects of its own;
    // only the growth is compared below.
    std::size_t objects = hh.LiveKernelObjects();
    hh.FailCall(c.function, c.code, 1);
    Insert();
    std::vector<handheld::MessageBoxRecord> boxes = hh.MessageBoxes();
    // An assertion that stops the test, since the lines below index boxes[0] and an empty list has
    // no such element.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, u"Carvex driver");
    // Compares the whole type value, so any further button or icon flag would fail the case as
    // well.
    EXPECT_EQ(boxes[0].type, static_cast<std::uint32_t>(MB_ICONINFORMATION));
    EXPECT_FALSE(hh.DevicePresent("TVT1:"));
    EXPECT_EQ(viewer.runs, 0);
    // The driver is gone again, with nothing registered, held or allocated.
    EXPECT_EQ(hh.LoadedModules(), 0u);
    // Rows that fail after CardRegisterClient has succeeded, such as MapWindow, prove here that
    // the driver undoes the steps it had completed.
    EXPECT_EQ(hh.CardServicesClients(), 0u);
    EXPECT_EQ(hh.HeldCriticalSections(), 0u);
    EXPECT_EQ(hh.LiveLocalAllocations(), 0u);
    // One object more: the device manager's thread showed the box, so it
    // has a message queue now, with the queue's event; it lives as long as
    // the thread.
    EXPECT_EQ(hh.LiveKernelObjects(), objects + 1) << hh.DescribeThreads();
    Remove();
    // Still the one box of the failed insertion: taking the card out afterwards must not report
    // anything again.
    EXPECT_EQ(hh.MessageBoxes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AttachmentFailure,
    ::testing::Values(
        FailureCase{"Memory", "LocalAlloc", ERROR_NOT_ENOUGH_MEMORY, u"Error in allocating memory!"},
        FailureCase{"KeyMissing", "RegOpenKeyExW", ERROR_FILE_NOT_FOUND, u"Error in retrieving socket information!"},
        FailureCase{"ScktUnreadable", "RegQueryValueExW", ERROR_MORE_DATA, u"Error in retrieving socket information!"},
        FailureCase{"RegisterClient", "CardRegisterClient", 0x1E, u"Error in registering client! Code: 1e"},
        FailureCase{"ParseTuple", "CardGetParsedTuple", 0x1F, u"Error in parsing tuple! Code: 1f"},
        FailureCase{"RequestWindow", "CardRequestWindow", 0x20, u"Error in requesting window! Code: 20"},
        FailureCase{"MapWindow", "CardMapWindow", 0x21, u"Error in mapping window! Code: 21"},
        FailureCase{"RequestIrq", "CardRequestIRQ", 0x22, u"Error in requesting interrupt! Code: 22"},
        FailureCase{"RequestConfiguration", "CardRequestConfiguration", 0xDEADBEEF,
                    u"Error in requesting configuration! Code: deadbeef!"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three bytes are one more than the socket value may have. The message is the one of the
// ScktUnreadable row, but here the stored data causes it and no call is made to fail.
TEST_F(Attached, ASocketValueOfMoreThanTwoBytesCannotBeRead) {
    hh.SetActiveKeySocketValue({1, 0, 0});
    Insert();
    EXPECT_THAT(MessageTexts(), ElementsAre(u"Error in retrieving socket information!"));
    EXPECT_EQ(hh.CardServicesClients(), 0u);
}

TEST_F(Attached, SocketOneFunctionZeroTravelsAsTheSocketHandle) {
    hh.SetActiveKeySocketValue({1, 0});
    Insert();
    std::string tuple, window, irq;
    // Keeps the last call of each name. A call that was never made leaves its string empty, and
    // the matchers below then fail.
    for (const auto& call : hh.CallLog()) {
        if (call.function == "CardGetParsedTuple") tuple = call.arguments;
        if (call.function == "CardRequestWindow") window = call.arguments;
        if (call.function == "CardRequestIRQ") irq = call.arguments;
    }
    EXPECT_THAT(tuple, ::testing::StartsWith("1/0, 0x1b"));  // by value: socket 1, function 0
    // The record is read as little-endian bytes: 01 00 is socket 1 and function 0, 09 00 the
    // attributes 9, 20 00 00 00 the size 32, and 80 the speed. The two literals join into one
    // string.
    EXPECT_THAT(window, ::testing::EndsWith(", 0100090020000000" "80"));  // bytes 1, 0 first
    EXPECT_THAT(irq, ::testing::EndsWith(", 1/0"));
}

// Loading is all or nothing: one unresolved name is enough to give up, even if no later step would
// need it. The module count of zero covers the driver and pcmcia.dll alike.
TEST_F(Attached, AMissingCardServicesNameFailsTheLoadAndReleasesPcmcia) {
    hh.OmitExport("pcmcia.dll", "CardGetStatus");  // a name the driver never calls
    Insert();
    EXPECT_THAT(MessageTexts(), ElementsAre(u"Error in loading PCMCIA.DLL!"));
    EXPECT_EQ(hh.LoadedModules(), 0u);
    EXPECT_FALSE(hh.DevicePresent("TVT1:"));
}

// The same text and code as the ParseTuple row, but CardGetParsedTuple is not made to fail here;
// the size byte in the card's own configuration entry leads to the refusal.
TEST_F(Attached, AWindowSizeByteOf31IsRefused) {
    card.SetConfigurationEntry(1, 31);
    Insert();
    EXPECT_THAT(MessageTexts(), ElementsAre(u"Error in parsing tuple! Code: 1f"));
    EXPECT_EQ(hh.CardServicesClients(), 0u);
}

// Compares the raw bytes of the records, so a field of the wrong width or in the wrong place shows
// up. In the configuration record the supply voltage is in tenths of a volt: 0x21 is 33, which is
// 3.3 V.
TEST_F(Attached, TheRecordsCarryTheSocketAndTheConfigurationIndex) {
    card.SetConfigurationEntry(1, 4);
    Insert();
    std::string window, configuration, map;
    for (const auto& call : hh.CallLog()) {
        if (call.function == "CardRequestWindow") window = call.arguments;
        if (call.function == "CardRequestConfiguration") configuration = call.arguments;
        if (call.function == "CardMapWindow") map = call.arguments;
    }
    // socket 0 / function 0, attributes 9, 32 bytes, speed 0x80
    EXPECT_THAT(window, ::testing::EndsWith("0000090020000000" "80"));
    // socket, attributes 2, memory and I/O, 3.3 V, no Vpp, two registers, 0x41, 0
    EXPECT_THAT(configuration, ::testing::EndsWith("0000020002210000034100"));
    // The mapping starts at card address 0 and spans the 32 bytes that the window was requested
    // with.
    EXPECT_THAT(map, ::testing::EndsWith(", 0x0, 32"));
}

// Code 2 is ERROR_FILE_NOT_FOUND from starting the program. With no viewer, neither the display
// nor the capture may be touched, which the zero counts show before and after removal.
TEST_F(Attached, NoViewerProgramShowsTheLoadingMessageAndStartsNothing) {
    hh.UninstallProgram("\\Windows\\ZelvoView");
    Insert();
    EXPECT_THAT(MessageTexts(), ElementsAre(u"Error in loading application! Code: 2"));
    EXPECT_EQ(Calls("GXOpenDisplay"), 0u);
    EXPECT_EQ(Calls("ExtEscape"), 0u);
    EXPECT_EQ(card.frames_captured(), 0u);
    EXPECT_EQ(hh.HeldCriticalSections(), 0u);
    Remove();
    EXPECT_EQ(Calls("GXCloseDisplay"), 0u);  // a release with nothing held does nothing
    EXPECT_EQ(hh.LoadedModules(), 0u);
}

class IndirectDisplay : public Attached {
protected:
    IndirectDisplay() : Attached(Indirect()) {}
    // Static because it runs while the base class is still waiting for its constructor argument,
    // when no member of the object may be used yet.
    static handheld::Options Indirect() {
        handheld::Options options;
        options.display = handheld::DisplayProfile::kQvgaIndirect;
        return options;
    }
};

// Viewing ends inside Insert(), so the display has already been closed once when Remove() runs.
// The second count catches a removal that would close it again.
TEST_F(IndirectDisplay, AGameApiBufferThatIsNotDisplayMemoryEndsViewingAtOnce) {
    Insert();
    EXPECT_THAT(MessageTexts(),
                ElementsAre(u"This is a WM2003SE machine but direct video buffer is not available!"));
    EXPECT_TRUE(viewer.closed);  // the release and the WM_CLOSE of the end of viewing
    EXPECT_EQ(Calls("GXCloseDisplay"), 1u);
    EXPECT_EQ(card.frames_captured(), 0u);  // no transfer thread
    Remove();
    EXPECT_EQ(Calls("GXCloseDisplay"), 1u);  // closed once, not again at removal
}

}  // namespace
