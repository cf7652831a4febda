/*
 * Passes web addresses and local files to QDesktopServices::openUrl.
 */
#include "Desktop.h"

#include <QDesktopServices>

bool OpenUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

bool OpenDocument(const QString& path)
{
    return OpenUrl(QUrl::fromLocalFile(path));
}
