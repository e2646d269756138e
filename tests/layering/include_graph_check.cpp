// include_graph_check ROOT [--graph FOLDER]
//
// Reads the #include lines of the tree at ROOT and exits 1, naming each one,
// when an include crosses a forbidden edge between top-level folders or
// between the parts of a folder cut into parts, or the modules of the driver,
// the viewer, the window manager component or the emulator include each other
// in a cycle; 0 when the tree keeps its layers. --graph prints the module
// edges of one folder ("driver", "platform/gwe", "emulator").
#include <iostream>
#include <string>

#include "tests/layering/include_graph.h"

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--graph")) {
        std::cerr << "usage: include_graph_check ROOT [--graph FOLDER]\n";
        return 2;
    }
    const layering::Tree tree = layering::ProjectTree(argv[1]);
    const std::vector<layering::Include> includes = layering::ReadIncludes(tree);
    if (argc == 4) {
        for (const auto& [module, edges] : layering::ModuleGraph(includes, argv[3])) {
            std::cout << module << ":";
            for (const std::string& to : edges) std::cout << " " << to;
            std::cout << "\n";
        }
    }
    int faults = 0;
    for (const std::string& fault : layering::ForbiddenIncludes(includes, layering::ProjectRules())) {
        std::cerr << fault << "\n";
        ++faults;
    }
    for (const layering::FolderParts& parts : layering::ProjectParts()) {
        for (const std::string& fault : layering::ForbiddenPartIncludes(includes, parts)) {
            std::cerr << fault << "\n";
            ++faults;
        }
    }
    for (const std::string& folder : layering::AcyclicFolders()) {
        for (const std::string& cycle : layering::Cycles(layering::ModuleGraph(includes, folder))) {
            std::cerr << folder << ": include cycle " << cycle << "\n";
            ++faults;
        }
    }
    if (includes.empty()) {
        std::cerr << argv[1] << ": no includes found; not a source tree\n";
        return 1;
    }
    return faults == 0 ? 0 : 1;
}
