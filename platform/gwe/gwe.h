// The window manager and graphics component as the platform's other
// components (the shell helpers, the display's escape) use it: the window
// manager, GDI's calls by handle, dialogs and the controls' helpers. The
// component's own files include the header of each part they use instead.
#ifndef HANDHELD_GWE_GWE_H
#define HANDHELD_GWE_GWE_H

#include "platform/gwe/controls.h"
#include "platform/gwe/dialog.h"
#include "platform/gwe/gdi.h"
#include "platform/gwe/window_manager.h"

#endif
