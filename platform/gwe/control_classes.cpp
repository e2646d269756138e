// The built-in control classes, registered in every new component after
// GDI's stock objects (their background is the white stock brush).
#include "platform/gwe/controls.h"
#include "platform/gwe/window_manager.h"

namespace handheld::gwe {

void RegisterControlClasses(Gwe& gwe) {
    HBRUSH white = static_cast<HBRUSH>(gwe.stock[WHITE_BRUSH]);
    RegisterSystemClass(gwe, u"BUTTON", ButtonProc, white);
    RegisterSystemClass(gwe, u"EDIT", EditProc, white);
    RegisterSystemClass(gwe, u"STATIC", StaticProc, white);
    RegisterSystemClass(gwe, u"LISTBOX", ListBoxProc, white);
    RegisterSystemClass(gwe, u"Dialog", DialogProc, white);
    RegisterSystemClass(gwe, u"MenuBar", MenuBarProc, nullptr);
}

namespace {

[[maybe_unused]] const bool control_classes_set_up = SetPartSetUp(ComponentPart::kControls, RegisterControlClasses);

}  // namespace

}  // namespace handheld::gwe
