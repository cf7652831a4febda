#pragma once
// Hands a document or a web address to the desktop's handler for it (PDF viewer, browser, mail program).
// Tests install their own handler per scheme with QDesktopServices::setUrlHandler, so no viewer starts.
#include <QUrl>

// True when a handler took the address; the desktop reports nothing beyond that.
bool OpenUrl(const QUrl& url);
// A local file, by its path.
bool OpenDocument(const QString& path);
