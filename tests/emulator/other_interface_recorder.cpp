// A recorder module as another build of the program would have made it: its
// table is of interface 0, which no program has, so the program refuses it
// before calling through the table.
#include "emulator/modules.h"

extern "C" const emulator::RecorderModule* zelvo_recorder_module() {
    static const emulator::RecorderModule table{0, nullptr};
    return &table;
}
