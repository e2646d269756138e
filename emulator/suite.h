// --suite DIR: every script of a folder played headless, each in a process
// of its own (the emulator itself, started without a shell), --jobs at a
// time, on each --profile given.
//
// The scripts are DIR's NAME.txt files (CMakeLists.txt and NAME.restart.txt
// excepted), in name order. NAME.restart.txt, when there is one, plays after
// NAME.txt on the same state folder, the emulator started again on what the
// first left, and only when NAME.txt passed. A first line "# profiles: P ..."
// limits a script to those profiles; on any other it is listed as not
// played. Each process runs with DIR as its working folder, so the pictures
// and files a script names are found as when it is played from DIR; the
// options the suite was given beyond its own (--viewer, --stations,
// --answer, --keep-going, ...) go to each, their paths made absolute.
//
// Under --report REPORT: REPORT/PROFILE/NAME/ holds the script's report
// (index.html), its failure pictures, its JUnit file and output.txt (what
// it printed); REPORT/PROFILE/NAME/state its state folder, which starts
// empty; REPORT/index.html lists every script on every profile. --junit FILE
// gathers the scripts' testsuites in one file. The exit status is the
// worst of the scripts' (a process ended by a signal counts as failed), or
// 2 when the folder holds no script or a report folder cannot be made.
#ifndef EMULATOR_SUITE_H
#define EMULATOR_SUITE_H

#include <string>
#include <vector>

#include "emulator/program_options.h"

namespace emulator {

// `arguments` are the program's own (without its name), for the options to
// pass on.
int RunSuite(const CommandLine& command_line, const std::vector<std::string>& arguments);

}  // namespace emulator

#endif
