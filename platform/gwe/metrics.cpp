// System metrics and parameters: the screen size in program pixels, the
// scroll bar size and the work area.
#include "platform/gwe/window_manager.h"

using namespace handheld::gwe;
using handheld::SimThread;

HANDHELD_API int WINAPI GetSystemMetrics(int index) {
    SimThread& self = Begin("GetSystemMetrics");
    Gwe& gwe = GweOf(self);
    switch (index) {
        case SM_CXSCREEN: return gwe.display.ProgramWidth();
        case SM_CYSCREEN: return gwe.display.ProgramHeight();
        case SM_CXVSCROLL:
        case SM_CYHSCROLL: return 13;
        default: return 0;
    }
}

HANDHELD_API BOOL WINAPI SystemParametersInfoW(UINT action, UINT, PVOID value, UINT) {
    SimThread& self = Begin("SystemParametersInfoW");
    Gwe& gwe = GweOf(self);
    if (action != SPI_GETWORKAREA || value == nullptr) {
        self.last_error = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(gwe.mutex);
    *static_cast<RECT*>(value) = gwe.WorkArea();
    return TRUE;
}
