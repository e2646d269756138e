// The include checker on small trees written for each case, then on the
// project's own tree.
#include "tests/layering/include_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
    // Runs before each test body and settles `root`, which the helpers below all depend on. No
    // file is created here, so a test that writes nothing has no folder at all.
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test processes running side by side out of each other's files. For
        // a parameterized test the name holds a slash, as in
        // "IsJudgedByThePartOfTheIncludingFile/GdiIncludesControls", so the tree lies one folder
        // deeper; Write creates the folders in between.
        root = fs::path(::testing::TempDir()) /
               (std::string("layering.") + test->name() + "." + std::to_string(getpid()));
        // An earlier run that ended without TearDown may have left files under the same process
        // id, and their includes would be counted too. Removing a path that does not exist is not
        // an error.
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }

    void Write(const std::string& path, const std::string& text) {
        // An ofstream creates the file but not its folders, so these must come first.
        fs::create_directories((root / path).parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before a later Read. Writing the same path again replaces the text.
        std::ofstream(root / path) << text;
    }
    // Lays the project's own folders and search roots over the small tree, so the tests exercise
    // the real configuration and a file has to sit under one of its folders to be read. Each call
    // reads the disk again and sees what was written up to then.
    std::vector<layering::Include> Read() { return layering::ReadIncludes(layering::ProjectTree(root)); }
    std::vector<std::string> Forbidden() { return layering::ForbiddenIncludes(Read(), layering::ProjectRules()); }
    std::vector<std::string> CyclesIn(const std::string& folder) {
        return layering::Cycles(layering::ModuleGraph(Read(), folder));
    }
    // The faults of the window manager component's parts.
    std::vector<std::string> PartFaults() {
        // The parts are looked up by folder name, so the order of ProjectParts does not matter.
        for (const layering::FolderParts& parts : layering::ProjectParts()) {
            if (parts.folder == "platform/gwe") return layering::ForbiddenPartIncludes(Read(), parts);
        }
        // An empty result alone would let the cases that expect no fault pass without judging
        // anything. ASSERT macros return void and cannot be used in a function with a result,
        // hence the recorded failure and the plain return.
        ADD_FAILURE() << "platform/gwe is not cut into parts";
        return {};
    }

    fs::path root;
};

TEST_F(SmallTree, ResolvesQuotedIncludesBesideTheFileFirstAndSkipsSystemHeaders) {
    // The targets are empty because they only have to exist: an include resolves when its file is
    // found. No file named vector is written, so of the three includes below two remain.
    Write("platform/include/windows.h", "");
    Write("driver/tuner.h", "");
    Write("viewer/tuner.h", "");
    Write("viewer/panel.cpp", "#include <windows.h>\n#include <vector>\n  #  include \"tuner.h\"\n");
    std::vector<layering::Include> includes = Read();
    ASSERT_EQ(includes.size(), 2u);
    EXPECT_EQ(includes[0].to, "platform/include/windows.h");
    EXPECT_EQ(includes[1].to, "viewer/tuner.h");  // not the driver's file of the same name
    // Lines are counted in the file, not among the resolved includes: this is the second entry of
    // the result but stands on the third line. The blanks around the '#' must not hide it.
    EXPECT_EQ(includes[1].line, 3);
}

// One include between two files, and whether the project's rules forbid it. `target` is the path
// the file is written to, `written` the text between the quotes; they differ where a search root
// supplies the front of the path.
struct EdgeCase {
    const char* name;
    const char* from;      // the including file
    const char* target;    // the file included
    const char* written;   // as the include spells it
    bool forbidden;
    // Found by googletest through the argument's type; a failure then names the case instead of
    // dumping the struct's bytes.
    friend void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }
};

// SmallTree already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ForbiddenEdge : public SmallTree, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ForbiddenEdge, IsReportedWithTheFileAndLine) {
    const EdgeCase& c = GetParam();
    // The target must exist, or the include would drop out of the graph: a forbidden case would
    // find nothing and an allowed one would pass without being judged.
    Write(c.target, "");
    Write(c.from, "// first line\n#include \"" + std::string(c.written) + "\"\n");
    std::vector<std::string> found = Forbidden();
    if (c.forbidden) {
        ASSERT_EQ(found.size(), 1u);
        // rfind from position 0 matches at the very start or not at all, which makes this a prefix
        // test, for example on "viewer/panel.cpp:2: includes card_bus.h". The resolved path and
        // the folder that follow are not compared here.
        EXPECT_EQ(found[0].rfind(std::string(c.from) + ":2: includes " + c.written, 0), 0u) << found[0];
    } else {
        EXPECT_THAT(found, IsEmpty());
    }
}

// A rule is judged by the file an include resolves to, not by its spelling: "card_bus.h" and
// "driver/card_bus.h" are the same fault from the viewer, and "card/flash.h" counts as card
// because it is found at card/include/card/flash.h. The rows with false guard against rules that
// forbid too much.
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

// Includes between the parts of the window manager component: the controls
// reach GDI by handle only, the window manager includes neither GDI nor the
// controls, GDI includes no control, and no file of the component includes the
// view the other components use.
struct PartCase {
    const char* name;
    const char* from;
    const char* target;
    const char* part;  // the part named in the fault; null: the include is allowed
    friend void PrintTo(const PartCase& c, std::ostream* out) { *out << c.name; }
};

// Built like ForbiddenEdge: the tree from one base, the parameter from the other.
class PartEdge : public SmallTree, public ::testing::WithParamInterface<PartCase> {};

// Both files are written by full path, so the include resolves from the root whatever the
// including file's folder. A file of the component that belonged to no part would add a fault of
// its own, so the exact counts also show that the files used here are assigned to parts.
TEST_P(PartEdge, IsJudgedByThePartOfTheIncludingFile) {
    const PartCase& c = GetParam();
    Write(c.target, "");
    Write(c.from, "// first line\n#include \"" + std::string(c.target) + "\"\n");
    std::vector<std::string> found = PartFaults();
    if (c.part != nullptr) {
        ASSERT_EQ(found.size(), 1u);
        // The target appears twice because the written and the resolved path are the same here.
        // For the first case the fault reads "platform/gwe/button.cpp:2: includes
        // platform/gwe/gdi_objects.h (platform/gwe/gdi_objects.h), which the controls may not
        // include".
        EXPECT_EQ(found[0], std::string(c.from) + ":2: includes " + c.target + " (" + c.target + "), which " +
                                c.part + " may not include");
    } else {
        EXPECT_THAT(found, IsEmpty());
    }
}

// Headers and sources are mixed on purpose: parts hold modules, so dialog.h and dialog.cpp answer
// to the same rules. The direction matters as well: gdi_objects.h may include window_manager.h,
// while window_manager.h may not include gdi_objects.h. Renaming a part in ProjectParts means
// changing the texts here.
INSTANTIATE_TEST_SUITE_P(
    WindowManagerComponent, PartEdge,
    ::testing::Values(
        PartCase{"ControlIncludesGdiObjects", "platform/gwe/button.cpp", "platform/gwe/gdi_objects.h",
                 "the controls"},
        PartCase{"DialogIncludesGdiObjects", "platform/gwe/dialog.h", "platform/gwe/gdi_objects.h", "the controls"},
        PartCase{"ControlIncludesGdiByHandle", "platform/gwe/listbox.cpp", "platform/gwe/gdi.h", nullptr},
        PartCase{"ControlIncludesWindowManager", "platform/gwe/edit.cpp", "platform/gwe/window_manager.h", nullptr},
        PartCase{"DialogIncludesResourceTable", "platform/gwe/dialog.cpp", "platform/gwe/resource_table.h", nullptr},
        PartCase{"WindowManagerIncludesGdi", "platform/gwe/message.cpp", "platform/gwe/gdi.h", "the window manager"},
        PartCase{"WindowManagerIncludesGdiObjects", "platform/gwe/window_manager.h", "platform/gwe/gdi_objects.h",
                 "the window manager"},
        PartCase{"WindowManagerIncludesControls", "platform/gwe/window.cpp", "platform/gwe/controls.h",
                 "the window manager"},
        PartCase{"WindowManagerIncludesDialogs", "platform/gwe/message.cpp", "platform/gwe/dialog.h",
                 "the window manager"},
        PartCase{"GdiIncludesControls", "platform/gwe/gdi.cpp", "platform/gwe/controls.h", "GDI"},
        PartCase{"GdiIncludesDialogs", "platform/gwe/text_layout.cpp", "platform/gwe/dialog.h", "GDI"},
        PartCase{"GdiIncludesWindowManager", "platform/gwe/gdi_objects.h", "platform/gwe/window_manager.h", nullptr},
        PartCase{"ResourceLoaderIncludesGdiObjects", "platform/gwe/resource_api.cpp", "platform/gwe/gdi_objects.h",
                 "the resource loader"},
        PartCase{"PrimitiveIncludesWindowManager", "platform/gwe/text.cpp", "platform/gwe/window_manager.h",
                 "the drawing primitives and the resource format"},
        PartCase{"ComponentFileIncludesTheOutsideView", "platform/gwe/window.cpp", "platform/gwe/gwe.h",
                 "the window manager"},
        PartCase{"OutsideViewIncludesControls", "platform/gwe/gwe.h", "platform/gwe/controls.h", nullptr},
        PartCase{"OtherComponentIsNotJudged", "platform/display/escape.cpp", "platform/gwe/gdi_objects.h", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The spinner module occurs in four includes, as the including file, as the target or as both, yet
// one fault is expected. Its includes of the window manager and GDI bring no faults of their own,
// since without a part there is nothing to judge them by.
TEST_F(SmallTree, AComponentFileInNoPartIsNamedOnce) {
    Write("platform/gwe/window_manager.h", "");
    Write("platform/gwe/gdi.h", "");
    Write("platform/gwe/spinner.h", "");
    Write("platform/gwe/spinner.cpp",
          "#include \"platform/gwe/spinner.h\"\n#include \"platform/gwe/window_manager.h\"\n"
          "#include \"platform/gwe/gdi.h\"\n");
    Write("platform/shell/menu.cpp", "#include \"platform/gwe/spinner.h\"\n");
    EXPECT_THAT(PartFaults(), ElementsAre("platform/gwe/spinner: in no part of platform/gwe"));
}

TEST_F(SmallTree, AFolderBelowTheTopHasAModuleGraphOfItsOwn) {
    // A folder whose name starts like the one searched is not part of it.
    Write("platform/kernel/kernel.h", "");
    Write("platform/gwex/tool.h", "#include \"platform/gwe/a.h\"\n");
    // The first include leaves the folder and must give no edge; the second gives a -> b.
    Write("platform/gwe/a.h", "#include \"platform/kernel/kernel.h\"\n#include \"platform/gwe/b.h\"\n");
    // The include of its own header joins a module to itself and must not become an edge; the
    // second include closes the cycle, b -> a.
    Write("platform/gwe/b.cpp", "#include \"platform/gwe/b.h\"\n#include \"platform/gwe/a.h\"\n");
    Write("platform/gwe/b.h", "");
    std::map<std::string, std::set<std::string>> graph = layering::ModuleGraph(Read(), "platform/gwe");
    // The match is exact, so neither platform/gwex/tool nor platform/kernel/kernel may appear as a
    // key or as an edge. The order is fixed because maps and sets are sorted.
    EXPECT_THAT(graph, ElementsAre(::testing::Pair("platform/gwe/a", ElementsAre("platform/gwe/b")),
                                   ::testing::Pair("platform/gwe/b", ElementsAre("platform/gwe/a"))));
    EXPECT_THAT(CyclesIn("platform/gwe"), ElementsAre("platform/gwe/a -> platform/gwe/b -> platform/gwe/a"));
}

TEST_F(SmallTree, AHeaderAndItsSourceAreOneModuleInTheCycleSearch) {
    // panel.cpp includes tuning.h, tuning.cpp includes panel.h: one cycle,
    // though no file includes itself through the other.
    Write("viewer/panel.h", "");
    // With its own header folded into the module, this file leaves one edge, panel -> tuning; an
    // edge from panel to itself would show up as a further cycle.
    Write("viewer/panel.cpp", "#include \"panel.h\"\n#include \"tuning.h\"\n");
    Write("viewer/tuning.h", "");
    Write("viewer/tuning.cpp", "#include \"tuning.h\"\n#include \"panel.h\"\n");
    EXPECT_THAT(CyclesIn("viewer"), ElementsAre("viewer/panel -> viewer/tuning -> viewer/panel"));
    // No file lies under driver in this tree, so its graph is empty and the viewer's cycle must
    // not leak into it.
    EXPECT_THAT(CyclesIn("driver"), IsEmpty());
}

TEST_F(SmallTree, ALongerCycleIsNamedFromItsSmallestModuleOnce) {
    Write("driver/a.h", "#include \"b.h\"\n");
    Write("driver/b.h", "#include \"c.h\"\n");
    Write("driver/c.h", "#include \"a.h\"\n");
    // d leads into the cycle at two places, but nothing includes d, so it is no part of it.
    // Reaching the cycle again through d must not report it a second time or in a rotated form
    // such as c -> a -> b -> c.
    Write("driver/d.h", "#include \"a.h\"\n#include \"c.h\"\n");
    EXPECT_THAT(CyclesIn("driver"), ElementsAre("driver/a -> driver/b -> driver/c -> driver/a"));
}

TEST_F(SmallTree, LayersThatOnlyIncludeDownwardsHaveNoCycle) {
    Write("driver/card_bus.h", "");
    Write("driver/card_bus.cpp", "#include \"card_bus.h\"\n");
    Write("driver/tuner.h", "");
    Write("driver/tuner.cpp", "#include \"tuner.h\"\n#include \"card_bus.h\"\n");
    // A source without a header is still a module. Its includes stand in the opposite order to the
    // one expected from the graph below, where the edges are sorted by name.
    Write("driver/control.cpp", "#include \"tuner.h\"\n#include \"card_bus.h\"\n");
    EXPECT_THAT(CyclesIn("driver"), IsEmpty());
    std::map<std::string, std::set<std::string>> graph = layering::ModuleGraph(Read(), "driver");
    EXPECT_THAT(graph["driver/control"], ElementsAre("driver/card_bus", "driver/tuner"));
    // card_bus includes nothing but its own header. operator[] yields an empty set for a missing
    // key too, so this holds whether or not the graph lists modules without edges.
    EXPECT_THAT(graph["driver/card_bus"], IsEmpty());
}

// The project's own sources.
TEST(ProjectTree, NoIncludeCrossesAForbiddenEdge) {
    std::vector<layering::Include> includes = layering::ReadIncludes(layering::ProjectTree(TVT_SOURCE_ROOT));
    ASSERT_GT(includes.size(), 100u) << "the tree was not found at " << TVT_SOURCE_ROOT;
    EXPECT_THAT(layering::ForbiddenIncludes(includes, layering::ProjectRules()), IsEmpty());
}

TEST(ProjectTree, EveryFolderCutIntoPartsKeepsItsParts) {
    std::vector<layering::Include> includes = layering::ReadIncludes(layering::ProjectTree(TVT_SOURCE_ROOT));
    std::vector<layering::FolderParts> folders = layering::ProjectParts();
    // With no folders the loop below would pass without checking anything.
    ASSERT_FALSE(folders.empty());
    for (const layering::FolderParts& parts : folders) {
        EXPECT_THAT(layering::ForbiddenPartIncludes(includes, parts), IsEmpty()) << parts.folder;
    }
}

// The parameter is a folder that must be free of cycles, so each one passes or fails as a test of
// its own.
class ProjectFolder : public ::testing::TestWithParam<std::string> {};

TEST_P(ProjectFolder, HasNoIncludeCycle) {
    std::vector<layering::Include> includes = layering::ReadIncludes(layering::ProjectTree(TVT_SOURCE_ROOT));
    std::map<std::string, std::set<std::string>> graph = layering::ModuleGraph(includes, GetParam());
    // An empty graph has no cycles either; a wrong root or a misspelled folder has to fail here
    // rather than pass below.
    ASSERT_GT(graph.size(), 5u) << "no modules in " << GetParam();
    EXPECT_THAT(layering::Cycles(graph), IsEmpty());
}

// The folders come from AcyclicFolders, so one added there is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Folders, ProjectFolder, ::testing::ValuesIn(layering::AcyclicFolders()),
                         [](const auto& info) {
                             std::string name = info.param;
                             // googletest accepts letters, digits and underscores in a parameter's
                             // name, so "platform/gwe" becomes "platform_gwe".
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

}  // namespace
