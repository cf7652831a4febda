// The critical settings-file error box as the desktop shows it.
#include "Settings.h"
#include "platform/QuitSignals.h"

#include <QApplication>
#include <QMessageBox>

CriticalAnswer ShowSettingsErrorBox(const QString& title, const QString& text)
{
    // Without a QApplication (a tool, a headless run) there is nobody to ask.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return CriticalAnswer::Cancel;
    // A program told to end (a logout, a service manager) must not wait for an answer that may never
    // come: the box's words go to stderr instead.
    const QString told = title + QStringLiteral(": ") + text;
    if (QuitSignals::requested()) {
        QuitSignals::tell(told);
        return CriticalAnswer::Cancel;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Retry | QMessageBox::Cancel);
    bool ended = false;
    if (QuitSignals* quit = QuitSignals::instance()) {
        QObject::connect(quit, &QuitSignals::quitRequested, &box, [&box, &ended] {
            ended = true;
            box.reject();
        });
    }
    const int answer = box.exec();
    if (ended) {
        QuitSignals::tell(told);
        return CriticalAnswer::Cancel;
    }
    return answer == QMessageBox::Retry ? CriticalAnswer::Retry : CriticalAnswer::Cancel;
}
