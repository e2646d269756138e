// The include checker on small trees written for each case, then on the
// project's own tree.
#include "tests/layering/include_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A throw-away tree of files, each given as path and text.
class SmallTree : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::path(::testing::TempDir()) /
               (std::string("layering.") + test->name() + "." + std::to_string(getpid()));
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }

    void Write(const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    }
    std::vector<layering::Include> Read() { return layering::ReadIncludes(layering::ProjectTree(root)); }
    std::vector<std::string> Forbidden() { return layering::ForbiddenIncludes(Read(), layering::ProjectRules()); }
    std::vector<std::string> CyclesIn(const std::string& folder) {
        return layering::Cycles(layering::ModuleGraph(Read(), folder));
    }

    fs::path root;
};

TEST_F(SmallTree, ResolvesQuotedIncludesBesideTheFileFirstAndSkipsSystemHeaders) {
    Write("platform/include/windows.h", "");
    Write("driver/tuner.h", "");
    Write("viewer/tuner.h", "");
    Write("viewer/panel.cpp", "#include <windows.h>\n#include <vector>\n  #  include \"tuner.h\"\n");
    std::vector<layering::Include> includes = Read();
    ASSERT_EQ(includes.size(), 2u);
    EXPECT_EQ(includes[0].to, "platform/include/windows.h");
    EXPECT_EQ(includes[1].to, "viewer/tuner.h");  // not the driver's file of the same name
    EXPECT_EQ(includes[1].line, 3);
}

struct EdgeCase {
    const char* name;
    const char* from;      // the including file
    const char* target;    // the file included
    const char* written;   // as the include spells it
    bool forbidden;
    friend void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }
};

class ForbiddenEdge : public SmallTree, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ForbiddenEdge, IsReportedWithTheFileAndLine) {
    const EdgeCase& c = GetParam();
    Write(c.target, "");
    Write(c.from, "// first line\n#include \"" + std::string(c.written) + "\"\n");
    std::vector<std::string> found = Forbidden();
    if (c.forbidden) {
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].rfind(std::string(c.from) + ":2: includes " + c.written, 0), 0u) << found[0];
    } else {
        EXPECT_THAT(found, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ForbiddenEdge,
    ::testing::Values(
        EdgeCase{"ViewerIncludesDriverByItsRoot", "viewer/panel.cpp", "driver/card_bus.h", "card_bus.h", true},
        EdgeCase{"ViewerIncludesDriverByPath", "viewer/panel.cpp", "driver/card_bus.h", "driver/card_bus.h", true},
        EdgeCase{"PlatformIncludesDriver", "platform/gwe/gdi.cpp", "driver/control.h", "driver/control.h", true},
        EdgeCase{"PlatformIncludesCard", "platform/kernel/kernel.cpp", "card/include/card/flash.h", "card/flash.h",
                 true},
        EdgeCase{"DriverIncludesCard", "driver/tuner.cpp", "card/include/card/chips.h", "card/chips.h", true},
        EdgeCase{"DriverIncludesEmulator", "driver/tuner.cpp", "emulator/session.h", "emulator/session.h", true},
        EdgeCase{"ViewerIncludesEmulator", "viewer/shell.cpp", "emulator/script.h", "emulator/script.h", true},
        EdgeCase{"ViewerIncludesCard", "viewer/shell.cpp", "card/include/card/trace.h", "card/trace.h", true},
        EdgeCase{"DriverIncludesViewer", "driver/control.cpp", "viewer/tuning.h", "viewer/tuning.h", true},
        EdgeCase{"DriverIncludesPlatform", "driver/tuner.cpp", "platform/include/gx.h", "gx.h", false},
        EdgeCase{"DriverIncludesCommon", "driver/tuner.cpp", "common/include/tvt.h", "tvt.h", false},
        EdgeCase{"CardIncludesPlatform", "card/tuner_card.cpp", "platform/include/handheld/slot.h",
                 "handheld/slot.h", false},
        EdgeCase{"EmulatorIncludesEverything", "emulator/session.cpp", "driver/control.h", "driver/control.h",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmallTree, AHeaderAndItsSourceAreOneModuleInTheCycleSearch) {
    // panel.cpp includes tuning.h, tuning.cpp includes panel.h: one cycle,
    // though no file includes itself through the other.
    Write("viewer/panel.h", "");
    Write("viewer/panel.cpp", "#include \"panel.h\"\n#include \"tuning.h\"\n");
    Write("viewer/tuning.h", "");
    Write("viewer/tuning.cpp", "#include \"tuning.h\"\n#include \"panel.h\"\n");
    EXPECT_THAT(CyclesIn("viewer"), ElementsAre("viewer/panel -> viewer/tuning -> viewer/panel"));
    EXPECT_THAT(CyclesIn("driver"), IsEmpty());
}

TEST_F(SmallTree, ALongerCycleIsNamedFromItsSmallestModuleOnce) {
    Write("driver/a.h", "#include \"b.h\"\n");
    Write("driver/b.h", "#include \"c.h\"\n");
    Write("driver/c.h", "#include \"a.h\"\n");
    Write("driver/d.h", "#include \"a.h\"\n#include \"c.h\"\n");
    EXPECT_THAT(CyclesIn("driver"), ElementsAre("driver/a -> driver/b -> driver/c -> driver/a"));
}

TEST_F(SmallTree, LayersThatOnlyIncludeDownwardsHaveNoCycle) {
    Write("driver/card_bus.h", "");
    Write("driver/card_bus.cpp", "#include \"card_bus.h\"\n");
    Write("driver/tuner.h", "");
    Write("driver/tuner.cpp", "#include \"tuner.h\"\n#include \"card_bus.h\"\n");
    Write("driver/control.cpp", "#include \"tuner.h\"\n#include \"card_bus.h\"\n");
    EXPECT_THAT(CyclesIn("driver"), IsEmpty());
    std::map<std::string, std::set<std::string>> graph = layering::ModuleGraph(Read(), "driver");
    EXPECT_THAT(graph["driver/control"], ElementsAre("driver/card_bus", "driver/tuner"));
    EXPECT_THAT(graph["driver/card_bus"], IsEmpty());
}

// The project's own sources.
TEST(ProjectTree, NoIncludeCrossesAForbiddenEdge) {
    std::vector<layering::Include> includes = layering::ReadIncludes(layering::ProjectTree(TVT_SOURCE_ROOT));
    ASSERT_GT(includes.size(), 100u) << "the tree was not found at " << TVT_SOURCE_ROOT;
    EXPECT_THAT(layering::ForbiddenIncludes(includes, layering::ProjectRules()), IsEmpty());
}

class ProjectFolder : public ::testing::TestWithParam<std::string> {};

TEST_P(ProjectFolder, HasNoIncludeCycle) {
    std::vector<layering::Include> includes = layering::ReadIncludes(layering::ProjectTree(TVT_SOURCE_ROOT));
    std::map<std::string, std::set<std::string>> graph = layering::ModuleGraph(includes, GetParam());
    ASSERT_GT(graph.size(), 5u) << "no modules in " << GetParam();
    EXPECT_THAT(layering::Cycles(graph), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Folders, ProjectFolder, ::testing::ValuesIn(layering::AcyclicFolders()),
                         [](const auto& info) { return info.param; });

}  // namespace
