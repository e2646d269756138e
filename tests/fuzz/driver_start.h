// Where each control-request input starts: the driver's modules loaded as at
// its attachment, its register window given, and a 240 x 320 Game API display
// at `screen`; and the unloading after it. The fuzz target and the test of
// its slot start and end the same way. Called on a handheld thread.
#ifndef TESTS_FUZZ_DRIVER_START_H
#define TESTS_FUZZ_DRIVER_START_H

#include <windows.h>

#include "driver/card_bus.h"
#include "driver/colour_table.h"
#include "driver/display_geometry.h"
#include "driver/transfer_thread.h"
#include "driver/tuner.h"

namespace fuzz {

inline void StartDriver(volatile USHORT* window, USHORT* screen) {
    CardBusLoad();
    AttachRegisterWindow(window);
    TunerLoad();
    ColourTableLoad();
    DisplayGeometryLoad();
    TransferThreadLoad();
    Surface.kind = SURFACE_GAME_API;
    Surface.gameApi = {240, 320, 2, 480, 16, 0};
    Surface.baseAddress = screen;
}

// The modules unloaded again, so that the next input starts the same way.
inline void StopDriver() {
    TransferThreadUnload();
    DisplayGeometryUnload();
    CardBusUnload();
}

}  // namespace fuzz

#endif
