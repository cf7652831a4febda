#pragma once
// Entry points of other windows that the main window's receive path and menus call; each is
// defined beside the window it belongs to.
#include <QString>

// The upload dialog's polled sender and the download dialog's polled receiver, one received byte
// at a time: true once the call has acted on the current read (the rest of that read is then only
// logged).
bool UploadDialogProcessChar(int byte);
bool DownloadDialogProcessChar(int byte);

// Opens a file in its own viewer and editor window, which frees itself when closed: a session log
// when logFile is set, and read-only when viewOnly is set.
void OpenFileViewer(const QString& path, bool logFile, bool viewOnly);
// Opens a computer file in its own viewer and editor window (not a log): read-only when viewOnly is
// set, as a hex dump when hexView is set.
void OpenFileWindow(const QString& path, bool viewOnly, bool hexView);
