// The main window's Help menu: the user manuals of the five logger editions and the update check.
#include "main/Main.h"

#include "main/UpdateWizard.h"
#include "platform/Desktop.h"
#include "setup/Setup.h"
#include "setup/Startup.h"
#include "util/Util.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

namespace {

// Its small settings file in the data folder, and the folder of its log.
const char* const UpdateRecordName = "CorvaniteUpdate.ini";
const char* const UpdateFolderName = "Updates";
const char* const UpdateLogName = "CorvaniteUpdate.log";

} // namespace

QString TMainF::UserManualFileName(char edition)
{
    return QStringLiteral("Ferrox Plus-%1 Users Manual.pdf").arg(QLatin1Char(edition));
}

QString TMainF::UserManualPath(char edition)
{
    return FindResource(UserManualFileName(edition));
}

void TMainF::connectHelp()
{
    connect(Help1, &QMenu::aboutToShow, this, &TMainF::Help1Click);
    connect(FerroxPlusAUserManual, &QAction::triggered, this, &TMainF::FerroxPlusAUserManualClick);
    connect(FerroxPlusBUserManual, &QAction::triggered, this, &TMainF::FerroxPlusBUserManualClick);
    connect(FerroxPlusCUserManual, &QAction::triggered, this, &TMainF::FerroxPlusCUserManualClick);
    connect(FerroxPlusDUserManual, &QAction::triggered, this, &TMainF::FerroxPlusDUserManualClick);
    connect(FerroxPlusEUserManual, &QAction::triggered, this, &TMainF::FerroxPlusEUserManualClick);
    connect(CheckforUpdates1, &QAction::triggered, this, &TMainF::CheckforUpdates1Click);
}

void TMainF::Help1Click()
{
    QAction* const items[] = { FerroxPlusAUserManual, FerroxPlusBUserManual, FerroxPlusCUserManual,
        FerroxPlusDUserManual, FerroxPlusEUserManual };
    char edition = 'A';
    for (QAction* item : items)
        item->setVisible(QFileInfo::exists(UserManualPath(edition++)));
}

void TMainF::openUserManual(char edition)
{
    const QString path = UserManualPath(edition);
    const QString name = UserManualFileName(edition);
    // The file may have gone since the menu opened.
    if (!QFileInfo::exists(path)) {
        reportErrorLater(QStringLiteral("The user manual \"%1\" was not found. It was looked for as:\n%2")
                             .arg(name, ResourcePlaces(name).join(QLatin1Char('\n'))));
        return;
    }
    // A viewer that starts reports its own failures; that none could be started is said here.
    if (!OpenDocument(path)) {
        reportErrorLater(
            QStringLiteral("The user manual \"%1\" could not be opened: no program to open PDF "
                           "files was found, or the desktop refused to open it. The manual is:\n%2")
                .arg(name, path));
    }
}

void TMainF::FerroxPlusAUserManualClick()
{
    openUserManual('A');
}

void TMainF::FerroxPlusBUserManualClick()
{
    openUserManual('B');
}

void TMainF::FerroxPlusCUserManualClick()
{
    openUserManual('C');
}

void TMainF::FerroxPlusDUserManualClick()
{
    openUserManual('D');
}

void TMainF::FerroxPlusEUserManualClick()
{
    openUserManual('E');
}

void TMainF::CheckforUpdates1Click()
{
    TUpdateWizard wizard(this);
    UpdateCheck& check = wizard.check();
    check.setRecordFile(DFC(Setup.DataDirectory, UpdateRecordName));
    // The program's folder is not writable once installed: the check's folder is in the data folder.
    const QString updates = DFC(Setup.DataDirectory, UpdateFolderName);
    if (!QFileInfo(updates).isDir())
        QDir().mkdir(updates);
    check.setLogFile(DFC(updates, UpdateLogName));
    QDir::setCurrent(AppDirectory);
    wizard.begin(UpdateCheck::DescriptionUrl(), Setup.TransferDirectory);
    wizard.exec();
}
