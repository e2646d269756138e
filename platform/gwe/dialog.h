// Dialogs: built from a template, run modally (message boxes are run the same
// way), their default procedure and the nested message loop of a modal run.
#ifndef HANDHELD_GWE_DIALOG_H
#define HANDHELD_GWE_DIALOG_H

#include <windows.h>

#include <functional>

#include "platform/gwe/resource.h"
#include "platform/kernel/kernel.h"

namespace handheld::gwe {

// Builds a dialog from its template; null when a control cannot be created.
HWND CreateDialogFromTemplate(SimThread& self, HINSTANCE instance, const resources::DialogTemplate& dialog,
                              HWND owner, DLGPROC procedure, LPARAM parameter);
// Runs a modal dialog already created: disables the owner, runs the loop
// until EndDialog, re-enables the owner and destroys the dialog.
INT_PTR RunModal(SimThread& self, HWND dialog, HWND owner);
HWND FirstTabStop(SimThread& self, HWND dialog);

LRESULT DefDlgProcInternal(SimThread& self, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Runs a modal loop on the calling thread until `ended` returns true.
void ModalLoop(SimThread& self, HWND dialog, const std::function<bool()>& ended);

}  // namespace handheld::gwe

#endif
