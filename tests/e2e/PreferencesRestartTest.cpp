// The folder preferences end to end: a log folder chosen in the dialog takes the next log, reaches the
// settings file (read back by an independent INI reader) and still holds after a restart of the real program.
#include "../support/TestSupport.h"
#include "RunningProgram.h"
#include "main/Main.h"
#include "setup/Preferences.h"
#include "setup/Setup.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using testsupport::DataFolder;

// The settings file as Python's own INI parser reads it: "section<TAB>key<TAB>value" lines.
QString iniDump(const QString& path)
{
    QByteArray out;
    const int code = testsupport::runCommand(
        "python3", { testsupport::sourceDir() + "/tests/setup/ini_dump.py", path }, 60000, &out);
    return code == 0 ? QString::fromUtf8(out) : QStringLiteral("(unreadable: %1)").arg(code);
}

QStringList logFiles(const QString& folder)
{
    return QDir(folder).entryList({ "Corvanite*.txt" }, QDir::Files);
}

// Shows the main window's preferences dialog from its File menu, types into the log box and closes it
// with `button`.
void choosePreferences(TMainF& window, TPreferencesF& dialog, const QString& logFolder, QPushButton* button)
{
    QTimer::singleShot(0, &dialog, [&dialog, logFolder, button] {
        dialog.LogDirectoryEdit->Edit->selectAll();
        QTest::keyClicks(dialog.LogDirectoryEdit->Edit, logFolder);
        QTest::mouseClick(button, Qt::LeftButton);
    });
    window.Preferences1->trigger();
}

TEST(PreferencesRestart, ALogFolderChosenInTheDialogSurvivesARestart)
{
    DataFolder folder;
    // The current entry is a loopback port nobody listens on: applying it opens the log and links to nothing.
    folder.seedLoopbackIni();
    QTemporaryDir chosen;
    const QString logs = chosen.path() + "/Session logs";
    ASSERT_TRUE(QDir().mkdir(logs));
    ::Setup.DataDirectory = folder.dataDirectory();
    {
        TMainF window;
        MainF = &window;
        TPreferencesF dialog(&window);
        QStringList messages;
        window.setLogDialogs({ {}, [&](const QString& text) { messages << text; }, {} });
        window.show();
        ASSERT_TRUE(window.Log.isOpen()) << "the log opens in the default folder when the entry is applied";
        EXPECT_TRUE(window.Log.path().startsWith(folder.dataDirectory() + "/Logs/"));

        window.LastUploadFolder = "/up/before";
        window.LastDownloadFolder = "/down/before";
        choosePreferences(window, dialog, "/tmp/no such folder", dialog.CancelButton);
        EXPECT_EQ(window.LastUploadFolder, "/up/before")
            << "Cancel keeps the transfer dialogs' start folders";
        EXPECT_EQ(::Setup.LogDirectory, QString());

        choosePreferences(window, dialog, logs, dialog.OKButton);
        EXPECT_EQ(::Setup.LogDirectory, logs);
        EXPECT_EQ(window.LastUploadFolder, QString())
            << "OK starts the next upload dialog from the folders set";
        EXPECT_EQ(window.LastDownloadFolder, QString());

        // Log -> New: the next log goes into the folder just chosen.
        window.FileNew1->trigger();
        ASSERT_EQ(logFiles(logs).size(), 1) << messages.join("\n").toStdString();
        EXPECT_EQ(window.Log.path(), logs + "/" + logFiles(logs).first());
        window.close();
        MainF = nullptr;
    }
    const QString saved = iniDump(folder.iniPath());
    EXPECT_TRUE(saved.contains("Directories\tLogFiles\t" + logs + "\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("Directories\tUploadFiles\t\n")) << saved.toStdString();

    // The real program, started again on the same data folder, logs into the chosen folder.
    for (const QString& name : logFiles(logs))
        QFile::remove(logs + "/" + name);
    {
        RunningProgram program(folder);
        ASSERT_TRUE(program.started());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !logFiles(logs).isEmpty(); }, 60000))
            << "the restarted program should open its log in " << logs.toStdString();
        ASSERT_TRUE(program.terminate()) << program.output();
    }
    const QString again = iniDump(folder.iniPath());
    EXPECT_TRUE(again.contains("Directories\tLogFiles\t" + logs + "\n")) << again.toStdString();
}

} // namespace
