// The critical settings-file error box as the desktop shows it.
#include "Settings.h"

#include <QApplication>
#include <QMessageBox>

CriticalAnswer ShowSettingsErrorBox(const QString& title, const QString& text)
{
    // Without a QApplication (a tool, a headless run) there is nobody to ask.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return CriticalAnswer::Cancel;
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Retry | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Retry ? CriticalAnswer::Retry : CriticalAnswer::Cancel;
}
