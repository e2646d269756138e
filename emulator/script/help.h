// The language's help, made from its rows: the manual (the header comment
// of emulator/script.h holds it) and the README's tables. A test holds both
// written copies to what these make.
#ifndef EMULATOR_SCRIPT_HELP_H
#define EMULATOR_SCRIPT_HELP_H

#include <string>

#include "emulator/script/table.h"

namespace emulator {

// One row a block, each form on its own line ("  wait MS" and the help
// beside it from column 35, wrapped at 96), lines ending in '\n'.
std::string CommandManual(const Language& language);
// The conditions end with `not CONDITION`, which has no row of its own.
std::string ConditionManual(const Language& language);

// "| command | does |" and "| condition | looks at |" tables in Markdown,
// each form in code, '|' escaped.
std::string CommandTable(const Language& language);
std::string ConditionTable(const Language& language);

}  // namespace emulator

#endif
