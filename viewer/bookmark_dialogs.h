// The bookmark list dialog and the name entry dialog.
#ifndef ZELVO_BOOKMARK_DIALOGS_H
#define ZELVO_BOOKMARK_DIALOGS_H

#include <windows.h>

// The Bookmark button: capture off, then the list dialog, modally.
void OpenBookmarks(HWND window);
// Fills the list box and sets the check box.
void FillBookmarkList(HWND dialog);

// Puts the dialogs' module-level values back to their start values.
void ResetBookmarkDialogs(void);

#endif
