// The main window's way to open a file in a viewer window (the Log and File menus).
#include "device/EditFile.h"
#include "widgets/WindowHooks.h"

void OpenFileViewer(const QString& path, bool logFile, bool viewOnly)
{
    TEditFileF::openViewer(path, logFile, viewOnly);
}

void OpenFileWindow(const QString& path, bool viewOnly, bool hexView)
{
    TEditFileF::openViewer(path, false, viewOnly, hexView);
}
