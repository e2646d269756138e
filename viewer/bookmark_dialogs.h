// The bookmark list dialog and the name entry dialog.
#ifndef ZELVO_BOOKMARK_DIALOGS_H
#define ZELVO_BOOKMARK_DIALOGS_H

#include <windows.h>

// The Bookmark button's action: capture off, then the list dialog, modally.
// Going to a bookmark recalls it (RecallBookmark).
void OpenBookmarks(HWND window);
// Fills the list box and sets the check box.
void FillBookmarkList(HWND dialog);

// Puts the dialogs' module-level values back to their start values.
void ResetBookmarkDialogs();

#endif
