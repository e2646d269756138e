// Memory stays flat while TV is shown: with nothing recording, the handheld
// keeps no call records, and no count of live objects grows over minutes of
// handheld time; a trace that listens to calls keeps none either.
#include <gtest/gtest.h>

#include <vector>

#include "tests/emulator/scenario_fixture.h"

namespace {

struct Viewer {
    const char* name;
    const char* library;    // empty: the built-in test program
    const char* resources;
};

void PrintTo(const Viewer& viewer, std::ostream* out) { *out << viewer.name; }

class FlatMemory : public Scenario, public ::testing::WithParamInterface<Viewer> {
protected:
    void SetUp() override {
        emulator::SessionOptions options;
        options.viewer_library = GetParam().library;
        options.viewer_resources = GetParam().resources;
        Start(options);
    }
    // Everything that would grow if something were kept per frame.
    std::vector<std::size_t> Held() {
        handheld::Handheld& hh = session->handheld();
        const card::Trace& trace = session->card().trace();
        return {hh.CallLog().size(),       hh.LiveKernelObjects(),     hh.LiveLocalAllocations(),
                hh.LiveWindows(),          hh.LiveGdiObjects(),        hh.LiveThreads(),
                trace.cycles().size(),     trace.transactions().size(), trace.lines().size()};
    }
};

TEST_P(FlatMemory, MinutesOfTvKeepNoCallRecordsAndNothingGrows) {
    ASSERT_EQ(Play("insert\nwait 3000\n"), 0) << errors.str();
    EXPECT_FALSE(session->handheld().RecordingCalls());
    const std::vector<std::size_t> held = Held();
    const std::uint64_t frames = session->card().frames_captured();
    ASSERT_EQ(Play("wait 120000\n"), 0) << errors.str();
    // Two minutes of pictures at 25 a second went through.
    EXPECT_GE(session->card().frames_captured(), frames + 2900);
    EXPECT_EQ(Held(), held);
    EXPECT_EQ(held[0], 0u);  // no call record at all
}

TEST_P(FlatMemory, ATraceOfCallsListensWithoutTheHandheldKeepingThem) {
    std::filesystem::path trace = FreshFolder("out") / "calls.txt";
    ASSERT_EQ(Play("trace " + trace.string() + " ioctl calls\ninsert\nwait 3000\n"), 0) << errors.str();
    EXPECT_GT(ReadBytes(trace).size(), 1000u);
    // The trace ends with its script, and so does the recording.
    EXPECT_FALSE(session->handheld().RecordingCalls());
    EXPECT_TRUE(session->handheld().CallLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Viewers, FlatMemory,
                         ::testing::Values(Viewer{"TestProgram", "", ""},
                                           Viewer{"ZelvoView", ZELVO_VIEW_PATH, ZELVO_VIEW_RES_PATH}),
                         [](const ::testing::TestParamInfo<Viewer>& info) { return std::string(info.param.name); });

}  // namespace
