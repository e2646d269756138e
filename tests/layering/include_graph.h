// The include graph of the source tree, read from the #include lines, and the
// layering rules the tree keeps: which top-level folders may not include which,
// and the folders whose files (a header and its source as one module) must
// include each other without a cycle.
#ifndef TESTS_LAYERING_INCLUDE_GRAPH_H
#define TESTS_LAYERING_INCLUDE_GRAPH_H

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace layering {

// One resolved #include: both paths relative to the tree's root, with '/'.
struct Include {
    std::string from;  // the including file
    int line = 0;
    std::string written;  // as it stands between the quotes or brackets
    std::string to;       // the file it names
};

struct Tree {
    std::filesystem::path root;
    // Where an include is looked for after the including file's own folder,
    // relative to the root, in order. An include found in none of them (a
    // system or library header) is not part of the graph.
    std::vector<std::string> searchRoots;
    // Top-level folders whose sources are read.
    std::vector<std::string> folders;
};

// Every resolved include of every .h and .cpp file under the tree's folders.
std::vector<Include> ReadIncludes(const Tree& tree);

// The top-level folder of a relative path ("driver/card_bus.h" -> "driver").
std::string TopFolder(const std::string& path);

// The module of a file: its path without the extension.
std::string ModuleOf(const std::string& path);

struct Rule {
    std::string from;  // top-level folder
    std::set<std::string> forbidden;
};

// The includes that cross a forbidden edge, as "FILE:LINE: includes WRITTEN
// (TO), which FOLDER may not include".
std::vector<std::string> ForbiddenIncludes(const std::vector<Include>& includes, const std::vector<Rule>& rules);

// Module edges inside one top-level folder.
std::map<std::string, std::set<std::string>> ModuleGraph(const std::vector<Include>& includes,
                                                         const std::string& folder);

// Each cycle of the module graph, as its modules in include order with the
// first repeated at the end ("a -> b -> a"); empty when there is none.
std::vector<std::string> Cycles(const std::map<std::string, std::set<std::string>>& graph);

// The rules and search roots of this project's tree.
Tree ProjectTree(const std::filesystem::path& root);
std::vector<Rule> ProjectRules();
// The folders that must be free of include cycles.
std::vector<std::string> AcyclicFolders();

}  // namespace layering

#endif
