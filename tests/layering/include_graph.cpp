/*
 * Reads the #include lines of a source tree and tests them against layering rules for top-level
 * folders, for parts inside one folder, and for cycles between modules. ReadIncludes turns a Tree
 * into a list of resolved includes, and that list feeds the two rule checks and ModuleGraph, whose
 * result goes to Cycles. The checks return readable messages, so an empty vector means nothing was
 * found. The functions at the end hold the project's own tree, rules, parts and folders as data.
 * Paths are compared as text relative to the root, with forward slashes.
 */
#include "tests/layering/include_graph.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <regex>

namespace layering {

namespace fs = std::filesystem;

namespace {

// Both sides are made canonical first, so an include written as "../common/a.h" from driver comes
// out as "common/a.h". The folder tests below compare plain prefixes and would misplace a path
// that still held "..". generic_string gives forward slashes on Windows too.
std::string Relative(const fs::path& path, const fs::path& root) {
    return fs::relative(fs::weakly_canonical(path), fs::weakly_canonical(root)).generic_string();
}

bool IsSource(const fs::path& path) {
    std::string extension = path.extension().string();
    return extension == ".h" || extension == ".cpp";
}

}  // namespace

// "driver/bus.cpp" gives "driver"; a file directly in the root has no slash and gives an empty
// string.
std::string TopFolder(const std::string& path) {
    std::size_t slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A header and its source share one module: "driver/bus.h" and "driver/bus.cpp" both become
// "driver/bus". Only a dot after the last slash counts, so a dot in a folder name does not cut the
// path short.
std::string ModuleOf(const std::string& path) {
    std::size_t dot = path.rfind('.');
    std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::vector<Include> ReadIncludes(const Tree& tree) {
    // Matching is line by line with no preprocessing, so an include under an #if counts whichever
    // way the condition goes. Group 1 is the opening delimiter, group 2 the name as written.
    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> includes;
    std::vector<fs::path> files;
    for (const std::string& folder : tree.folders) {
        fs::path top = tree.root / folder;
        if (!fs::is_directory(top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; sorting keeps the messages in the same order on
    // every run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::string text;
        for (int line = 1; std::getline(in, text); ++line) {
            std::smatch match;
            if (!std::regex_search(text, match, kInclude)) continue;
            const std::string written = match[2];
            std::vector<fs::path> candidates;
            // Only the quoted form looks beside the including file, and it does so before the
            // search roots, as compilers commonly do.
            if (match[1] == "\"") candidates.push_back(file.parent_path() / written);
            for (const std::string& searchRoot : tree.searchRoots) candidates.push_back(tree.root / searchRoot / written);
            for (const fs::path& candidate : candidates) {
                // The first candidate that exists wins, so the order of searchRoots matters. An
                // include that resolves nowhere in the tree, such as <vector>, is left out of the
                // result.
                if (!fs::is_regular_file(candidate)) continue;
                includes.push_back(Include{Relative(file, tree.root), line, written, Relative(candidate, tree.root)});
                break;
            }
        }
    }
    return includes;
}

std::vector<std::string> ForbiddenIncludes(const std::vector<Include>& includes, const std::vector<Rule>& rules) {
    std::vector<std::string> found;
    for (const Include& include : includes) {
        const std::string from = TopFolder(include.from);
        const std::string to = TopFolder(include.to);
        for (const Rule& rule : rules) {
            // A folder with no rule may include anything, and so may a rule's folder for targets
            // it does not list.
            if (rule.from != from || rule.forbidden.count(to) == 0) continue;
            found.push_back(include.from + ":" + std::to_string(include.line) + ": includes " + include.written + " (" +
                            include.to + "), which " + from + " may not include");
        }
    }
    return found;
}

// The slash after the prefix keeps "platform/gwe2/a.h" out of "platform/gwe". The size test comes
// first so that the index is within the path.
bool InFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::vector<std::string> ForbiddenPartIncludes(const std::vector<Include>& includes, const FolderParts& parts) {
    // Points into parts.parts, which must stay unchanged while the map is in use. A module listed
    // in two parts belongs to the later one.
    std::map<std::string, const Part*> partOf;
    for (const Part& part : parts.parts) {
        for (const std::string& module : part.modules) partOf[module] = &part;
    }
    std::vector<std::string> found;
    std::set<std::string> homeless;
    auto place = [&](const std::string& module) -> const Part* {
        auto it = partOf.find(module);
        if (it != partOf.end()) return it->second;
        // The set limits this to one message per module, however many includes mention it.
        if (homeless.insert(module).second) found.push_back(module + ": in no part of " + parts.folder);
        return nullptr;
    };
    for (const Include& include : includes) {
        if (!InFolder(include.from, parts.folder)) continue;
        // Placed before the target is looked at, so a module that includes only things outside the
        // folder is still reported when no part lists it.
        const Part* from = place(ModuleOf(include.from));
        if (!InFolder(include.to, parts.folder)) continue;
        const std::string to = ModuleOf(include.to);
        const Part* target = place(to);
        // Modules of the same part may include each other freely. Across parts, mayInclude is
        // asked for the exact module, not for its part, so one header of a part can be opened
        // while the rest stays closed.
        if (from == nullptr || target == nullptr || from == target || from->mayInclude.count(to) != 0) continue;
        found.push_back(include.from + ":" + std::to_string(include.line) + ": includes " + include.written + " (" +
                        include.to + "), which " + from->name + " may not include");
    }
    return found;
}

std::map<std::string, std::set<std::string>> ModuleGraph(const std::vector<Include>& includes,
                                                         const std::string& folder) {
    std::map<std::string, std::set<std::string>> graph;
    for (const Include& include : includes) {
        if (!InFolder(include.from, folder)) continue;
        std::string from = ModuleOf(include.from);
        // Indexing creates the node, so a module without edges inside the folder still appears in
        // the graph.
        graph[from];
        if (!InFolder(include.to, folder)) continue;
        std::string to = ModuleOf(include.to);
        // A source including its own header is the same module, and would otherwise show up as a
        // cycle of one.
        if (to != from) graph[from].insert(to);
        graph[to];
    }
    return graph;
}

// Depth-first search with the path on a stack: every edge back to a module on
// the stack closes a cycle. Each cycle is reported once, from its smallest
// module, so the result is the same on every run.
std::vector<std::string> Cycles(const std::map<std::string, std::set<std::string>>& graph) {
    std::set<std::string> reported;
    std::vector<std::string> cycles;
    std::map<std::string, int> state;  // 0 unvisited, 1 on the stack, 2 done
    std::vector<std::string> stack;
    // A std::function because the lambda calls itself by name.
    std::function<void(const std::string&)> visit = [&](const std::string& module) {
        state[module] = 1;
        stack.push_back(module);
        auto edges = graph.find(module);
        if (edges != graph.end()) {
            for (const std::string& next : edges->second) {
                if (state[next] == 1) {
                    auto start = std::find(stack.begin(), stack.end(), next);
                    std::vector<std::string> loop(start, stack.end());
                    // Starting from the smallest name gives a cycle one spelling wherever the
                    // search entered it: a stack of c, a, b with an edge back to c becomes "a -> b
                    // -> c -> a".
                    std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
                    std::string text;
                    for (const std::string& member : loop) text += member + " -> ";
                    text += loop.front();
                    if (reported.insert(text).second) cycles.push_back(text);
                } else if (state[next] == 0) {
                    visit(next);
                }
            }
        }
        stack.pop_back();
        // A finished module is not walked again when a later edge reaches it.
        state[module] = 2;
    };
    for (const auto& [module, edges] : graph) {
        if (state[module] == 0) visit(module);
    }
    return cycles;
}

Tree ProjectTree(const fs::path& root) {
    // The roots the targets are built with, the project's own root last (the
    // tests, the emulator and the platform's own sources name files from it).
    return Tree{root,
                {"platform/include", "common/include", "card/include", "driver", "viewer", "."},
                {"common", "platform", "card", "driver", "viewer", "emulator"}};
}

// Each row names a folder and what it may not include. The driver and the viewer exclude each
// other and the card, leaving them common and platform; the emulator has no row and is
// unrestricted.
std::vector<Rule> ProjectRules() {
    return {
        {"common", {"platform", "card", "driver", "viewer", "emulator"}},
        {"platform", {"card", "driver", "viewer", "emulator"}},
        {"card", {"driver", "viewer", "emulator"}},
        {"driver", {"card", "viewer", "emulator"}},
        {"viewer", {"card", "driver", "emulator"}},
    };
}

std::vector<FolderParts> ProjectParts() {
    // The window manager and graphics component: the window manager at the
    // bottom (message, window and focus may need each other inside it), GDI
    // above it, the controls and dialogs on top. Above the window manager, GDI
    // is reached by handle through its one header; its objects stay its own.
    const std::string gwe = "platform/gwe/";
    // Prefixes the short names with the folder, to match what ModuleOf returns. The sets in "with"
    // are merged as they are, since they already carry the prefix.
    auto modules = [&](std::initializer_list<const char*> names,
                       std::initializer_list<std::set<std::string>> with = {}) {
        std::set<std::string> result;
        for (const char* name : names) result.insert(gwe + name);
        for (const std::set<std::string>& more : with) result.insert(more.begin(), more.end());
        return result;
    };
    const std::set<std::string> primitives = modules({"surface", "text", "resource"});
    const std::set<std::string> windowManager =
        modules({"window_manager", "window", "window_class", "message", "focus", "timer", "input", "metrics"});
    const std::set<std::string> gdi = modules({"gdi", "gdi_objects", "text_layout"});
    const std::set<std::string> resources = modules({"resource_api", "resource_table"});
    const std::set<std::string> controls = modules({"controls", "control_paint", "control_classes", "default_procedure",
                                                    "button", "edit", "listbox", "static", "dialog", "msgbox"});
    // Each Part holds its name, its modules and the modules outside it that it may include. The
    // controls, for example, may include gdi but not gdi_objects or text_layout, and the
    // primitives nothing else in the folder. A new module here must be added to one of the sets,
    // or it is reported as being in no part once an include involves it.
    return {FolderParts{
        "platform/gwe",
        {
            Part{"the drawing primitives and the resource format", primitives, {}},
            Part{"the window manager", windowManager, primitives},
            Part{"GDI", gdi, modules({}, {primitives, windowManager})},
            Part{"the resource loader", resources, modules({"gdi"}, {primitives, windowManager})},
            Part{"the controls", controls, modules({"gdi", "resource_table"}, {primitives, windowManager})},
            // What the shell and the display escape include; nothing inside
            // the component includes it.
            Part{"the component's outside view", modules({"gwe"}),
                 modules({"window_manager", "gdi", "controls", "dialog"})},
        }}};
}

// The deliverables, the window manager component and the emulator: each is
// read from the bottom up, a module above only what it includes.
std::vector<std::string> AcyclicFolders() { return {"driver", "viewer", "platform/gwe", "emulator"}; }

}  // namespace layering
