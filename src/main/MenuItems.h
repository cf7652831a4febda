#pragma once
// Popup items carry object names so that tests and the keys' handlers can find them.
#include <QAction>
#include <QMenu>
#include <QString>

inline QAction* addMenuItem(QMenu* menu, const char* name, const QString& caption)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}
