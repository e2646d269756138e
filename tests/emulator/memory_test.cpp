// Memory stays flat while TV is shown: with nothing recording, the handheld
// keeps no call records, and no count of live objects grows over minutes of
// handheld time; a trace that listens to calls keeps none either.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/emulator/scenario_fixture.h"
#include "tests/emulator/spawn.h"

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

// ---- Under a limit of the address space -------------------------------------------------

// The local heap reserves address space for its pages; under `ulimit -v` the
// emulator still runs where that leaves room, and says why it cannot where it
// does not, with the status of unusable input, instead of aborting.
struct AddressLimit {
    const char* name;
    long long bytes;
    int status;
    const char* message;  // a part of stderr; empty: stderr is empty
};

void PrintTo(const AddressLimit& limit, std::ostream* out) { *out << limit.name; }

class UnderAnAddressSpaceLimit : public ::testing::TestWithParam<AddressLimit> {};

TEST_P(UnderAnAddressSpaceLimit, TheEmulatorFitsOrSaysWhyNot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any such limit";
#endif
    if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "prlimit is not installed";
    const AddressLimit& limit = GetParam();
#ifdef TVT_COVERAGE_BUILD
    // Unoptimised and instrumented, the program and its libraries alone take
    // more than the small limit: the loader fails before the heap is reached.
    if (limit.status != 0) GTEST_SKIP() << "the coverage build's libraries do not fit this limit";
#endif
    const std::filesystem::path folder = FreshFolder("work");
    std::ofstream(folder / "script.txt") << "insert\nwait 3000\nexpect station \"ZELVO ONE\"\n";
    Outcome outcome = Spawn({"prlimit", "--as=" + std::to_string(limit.bytes), ZELVO_EMULATOR_PATH, "--headless",
                             "--state", (folder / "state").string(), "--script", (folder / "script.txt").string()},
                            folder);
    EXPECT_EQ(outcome.status, limit.status) << outcome.errors;
    if (*limit.message == 0) {
        EXPECT_EQ(outcome.errors, "");
    } else {
        EXPECT_NE(outcome.errors.find(limit.message), std::string::npos) << outcome.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, UnderAnAddressSpaceLimit,
    // A headless run maps about 9 MiB of program and libraries before the
    // heap is reserved (the window's and the recorder's libraries come only
    // with their modules), so 256 MiB is room enough and 11 MiB is not: its
    // quarter for the heap no longer fits beside them.
    ::testing::Values(AddressLimit{"FourGiB", 4ll << 30, 0, ""}, AddressLimit{"OneGiB", 1ll << 30, 0, ""},
                      AddressLimit{"QuarterGiB", 256ll << 20, 0, ""},
                      AddressLimit{"TooSmall", 11ll << 20, 2,
                                   "zelvo-emulator: the handheld's local heap cannot reserve 2 MiB of address "
                                   "space: Cannot allocate memory (is the address space limited, ulimit -v?)"}),
    [](const ::testing::TestParamInfo<AddressLimit>& info) { return std::string(info.param.name); });

}  // namespace
