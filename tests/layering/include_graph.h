// The include graph of the source tree, read from the #include lines, and the
// layering rules the tree keeps: which top-level folders may not include which,
// which parts of one folder may include which, and the folders whose files (a
// header and its source as one module) must include each other without a cycle.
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

// Whether a relative path lies in `folder` (a top-level folder or a deeper
// one, "platform/gwe").
bool InFolder(const std::string& path, const std::string& folder);

// One part of a folder: its modules, and the modules of the folder's other
// parts that its files may include.
struct Part {
    std::string name;  // as a fault names it: "the controls"
    std::set<std::string> modules;
    std::set<std::string> mayInclude;
};

// A folder cut into parts. Every module of the folder belongs to one part.
struct FolderParts {
    std::string folder;
    std::vector<Part> parts;
};

// The includes from one part of the folder to a module of the folder outside
// the part and outside what it may include, as "FILE:LINE: includes WRITTEN
// (TO), which PART may not include"; and each module of the folder that is in
// no part, as "MODULE: in no part of FOLDER". Includes from outside the folder
// are not judged here.
std::vector<std::string> ForbiddenPartIncludes(const std::vector<Include>& includes, const FolderParts& parts);

// Module edges inside one folder.
std::map<std::string, std::set<std::string>> ModuleGraph(const std::vector<Include>& includes,
                                                         const std::string& folder);

// Each cycle of the module graph, as its modules in include order with the
// first repeated at the end ("a -> b -> a"); empty when there is none.
std::vector<std::string> Cycles(const std::map<std::string, std::set<std::string>>& graph);

// The rules and search roots of this project's tree.
Tree ProjectTree(const std::filesystem::path& root);
std::vector<Rule> ProjectRules();
// The folders of the project that are cut into parts.
std::vector<FolderParts> ProjectParts();
// The folders that must be free of include cycles.
std::vector<std::string> AcyclicFolders();

}  // namespace layering

#endif
