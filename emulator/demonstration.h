// The built-in demonstration's script: the text of emulator/demonstration.script,
// compiled in by the build, so that --demo reads no file at run time.
#ifndef EMULATOR_DEMONSTRATION_H
#define EMULATOR_DEMONSTRATION_H

namespace emulator {

extern const char kDemonstrationScript[];

}  // namespace emulator

#endif
