#pragma once
// Tool bar icons that mean their action: the desktop theme's icon of the standard freedesktop name
// when the theme has one, else a picture of our own drawn for that name, so a machine without an
// icon theme still shows scissors for Cut and a clipboard for Paste.
#include <QIcon>
#include <QString>

// The theme's icon `name` ("edit-cut", "edit-paste", "edit-find-replace", "document-save" ...) or our
// drawn one. Either way QIcon::name() is `name`. A name we draw nothing for gives a null icon when
// the theme lacks it too.
QIcon ActionIcon(const QString& name);

// Our own picture for `name`, whatever the theme has; null for a name we draw nothing for.
QIcon DrawnActionIcon(const QString& name);
