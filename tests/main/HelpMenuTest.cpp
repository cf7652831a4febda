// The Help menu: the user manuals that are there, opened by the desktop, a manual gone missing, and the
// update check run from the menu against a loopback server.
#include "../support/TestSupport.h"
#include "../support/UrlRecorder.h"
#include "HttpTestServer.h"
#include "MainWindowFixture.h"
#include "main/Main.h"
#include "main/UpdateWizard.h"
#include "setup/BuildInfo.h"
#include "setup/Setup.h"
#include "setup/Startup.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

class HelpMenuTest : public MainWindowFixture {
protected:
    // AppDirectory is pointed at <tmp>/bin before start(), so the window looks for manuals in
    // <tmp>/bin and <tmp>/share/corvanite.
    void SetUp() override
    {
        // The program lives in <tmp>/bin; installed files lie in <tmp>/share/corvanite.
        QDir(m_install.path()).mkpath("bin");
        QDir(m_install.path()).mkpath("share/corvanite");
        m_savedAppDirectory = AppDirectory;
        AppDirectory = m_install.path() + "/bin";
        start();
    }

    void TearDown() override
    {
        MainWindowFixture::TearDown();
        // AppDirectory is restored after the base teardown has closed the window.
        AppDirectory = m_savedAppDirectory;
    }

    QString manual(char edition, bool installed) const
    {
        // For example, ('C', false) gives <tmp>/bin/Ferrox Plus-C Users Manual.pdf. Note "Users"
        // in the file name against "User" in the menu caption.
        return m_install.path() + (installed ? "/share/corvanite/" : "/bin/") + "Ferrox Plus-" + edition
            + " Users Manual.pdf";
    }

    QList<QAction*> manualItems() const
    {
        TMainF& w = *m_window;
        return { w.FerroxPlusAUserManual, w.FerroxPlusBUserManual, w.FerroxPlusCUserManual,
            w.FerroxPlusDUserManual, w.FerroxPlusEUserManual };
    }

    // The captions of the Help menu's visible items, as the menu opens.
    QStringList visibleItems()
    {
        // Emitting aboutToShow runs the menu's opening step without popping the menu up. That step
        // is what refreshes which items are visible.
        emit m_window->Help1->aboutToShow();
        QStringList shown;
        for (QAction* a : m_window->Help1->actions()) {
            if (a->isVisible())
                shown << (a->isSeparator() ? "-" : a->text());
        }
        return shown;
    }

    QTemporaryDir m_install;
    QString m_savedAppDirectory;
};

TEST_F(HelpMenuTest, ShowsEachManualOnlyWhileItsFileExistsBesideTheProgramOrInstalled)
{
    // With no manual anywhere, only the separator, the update check and About remain.
    EXPECT_EQ(visibleItems(), QStringList({ "-", "Check for &Updates ...", "&About..." }));

    testsupport::writeFile(manual('C', false), "%PDF-1.4");
    EXPECT_EQ(visibleItems(),
        QStringList({ "Ferrox Plus-C User Manual", "-", "Check for &Updates ...", "&About..." }));

    testsupport::writeFile(manual('E', true), "%PDF-1.4");
    EXPECT_EQ(visibleItems(),
        QStringList({ "Ferrox Plus-C User Manual", "Ferrox Plus-E User Manual", "-", "Check for &Updates ...",
            "&About..." }));

    // Removing the file hides its item the next time the menu opens.
    QFile::remove(manual('C', false));
    EXPECT_EQ(visibleItems(),
        QStringList({ "Ferrox Plus-E User Manual", "-", "Check for &Updates ...", "&About..." }));
}

TEST_F(HelpMenuTest, EachItemHandsItsOwnManualToTheDesktop)
{
    UrlRecorder desktop({ "file" });
    // A copy beside the program wins over the installed one.
    const QString expected[] = { manual('A', false), manual('B', true), manual('C', false), manual('D', true),
        manual('E', false) };
    for (const QString& file : expected)
        testsupport::writeFile(file, "%PDF-1.4");
    testsupport::writeFile(manual('A', true), "%PDF-1.4 older");
    // The menu is opened once so the items are visible, as the user would see them, before they
    // are triggered.
    visibleItems();
    for (QAction* item : manualItems())
        item->trigger();
    // One URL per item, in the same order as manualItems, each a file URL of that edition's file.
    ASSERT_EQ(desktop.urls.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(desktop.urls[i], QUrl::fromLocalFile(expected[i]))
            << desktop.urls[i].toString().toStdString();
    EXPECT_TRUE(m_errors.isEmpty());
}

TEST_F(HelpMenuTest, AManualGoneSinceTheMenuOpenedIsReportedByName)
{
    UrlRecorder desktop({ "file" });
    testsupport::writeFile(manual('B', false), "%PDF-1.4");
    visibleItems();
    ASSERT_TRUE(m_window->FerroxPlusBUserManual->isVisible());
    // The file goes after the menu showed the item, so the item is still visible when triggered.
    QFile::remove(manual('B', false));
    m_window->FerroxPlusBUserManual->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_errors.isEmpty(); }, 10000));
    EXPECT_TRUE(desktop.urls.isEmpty());
    const QString& text = m_errors.first();
    EXPECT_TRUE(text.startsWith("The user manual \"Ferrox Plus-B Users Manual.pdf\" was not found."))
        << text.toStdString();
    // The report names both places searched: the one beside the program and the installed one.
    EXPECT_TRUE(text.contains(manual('B', false))) << text.toStdString();
    EXPECT_TRUE(text.contains(manual('B', true))) << text.toStdString();
}

TEST_F(HelpMenuTest, AManualNoProgramOpensIsReportedByName)
{
    // No launcher to be found and no desktop named: the desktop cannot open the file, and no real viewer
    // can start.
    QTemporaryDir emptyPath;
    // Each ScopedEnv puts its variable back when the test ends.
    testsupport::ScopedEnv path("PATH", emptyPath.path().toLocal8Bit());
    testsupport::ScopedEnv desktop("XDG_CURRENT_DESKTOP", QByteArray());
    testsupport::ScopedEnv session("DESKTOP_SESSION", QByteArray());
    testsupport::writeFile(manual('D', true), "%PDF-1.4");
    visibleItems();
    ASSERT_TRUE(m_window->FerroxPlusDUserManual->isVisible());
    m_window->FerroxPlusDUserManual->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_errors.isEmpty(); }, 10000))
        << "opening the manual failed without a word";
    const QString& text = m_errors.first();
    EXPECT_TRUE(text.startsWith("The user manual \"Ferrox Plus-D Users Manual.pdf\" could not be opened: no "
                                "program to open PDF files was found, or the desktop refused to open it."))
        << text.toStdString();
    // The message ends with the path of the file that failed to open, on its own line.
    EXPECT_TRUE(text.endsWith("\n" + manual('D', true))) << text.toStdString();
}

TEST_F(HelpMenuTest, CheckForUpdatesRunsTheWizardAgainstTheConfiguredServer)
{
    HttpTestServer server;
    // The description advertises this build's own version and release, so the wizard must judge
    // the program up to date.
    server.set(QString::fromLatin1(UpdateCheck::DescriptionPath),
        { 200,
            QString::asprintf("[Corvanite]\r\nVersion=%d.%02d\r\nRelease=%d\r\n", ProgramVersionMajor,
                ProgramVersionMinor, ProgramReleaseNumber)
                .toLatin1() });
    testsupport::ScopedEnv base("CORVANITE_UPDATE_BASE", server.base().toLatin1());
    // The check changes the current directory to AppDirectory, so the test's own is restored at
    // the end.
    const QString savedCurrent = QDir::currentPath();

    QString said;
    QString title;
    QTimer poll;
    poll.setInterval(20);
    // Triggering the menu item does not return while the wizard is open. This timer runs inside
    // the wizard's loop, waits until the label says "up to date", saves the label text and title,
    // and clicks Close.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* wizard = qobject_cast<TUpdateWizard*>(QApplication::activeModalWidget());
        if (!wizard || !wizard->InfoLabel->text().contains("up to date"))
            return;
        poll.stop();
        said = wizard->InfoLabel->text();
        title = wizard->windowTitle();
        QTest::mouseClick(wizard->CloseButton, Qt::LeftButton);
    });
    poll.start();
    // After 120 s, any open modal widget is closed, so a wizard that never reaches "up to date"
    // ends the trigger call.
    QTimer guard; // never leave the test hanging in the wizard
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    guard.start(120000);
    m_window->CheckforUpdates1->trigger();

    EXPECT_EQ(title, "Corvanite Update Wizard");
    EXPECT_EQ(said,
        "Corvanite is up to date: " + VersionText(ProgramVersionNumber(), ProgramReleaseNumber)
            + " is the newest version.");
    // The check fetches only the description file, and nothing else from the server.
    EXPECT_EQ(server.requests(), QStringList { "/updates/Corvanite/Corvanite.INF" });
    const QString data = m_folder.dataDirectory();
    EXPECT_TRUE(QFileInfo(data + "/Updates").isDir())
        << "the check's folder should be made in the data folder";
    EXPECT_TRUE(testsupport::readFile(data + "/Updates/CorvaniteUpdate.log").contains("up to date"));
    // The server's base URL is recorded in CorvaniteUpdate.ini in the data folder.
    EXPECT_TRUE(
        testsupport::readFile(data + "/CorvaniteUpdate.ini").contains("URL=" + server.base().toLatin1()));
    EXPECT_EQ(QDir::currentPath(), AppDirectory) << "the check leaves the program's folder current";
    QDir::setCurrent(savedCurrent);
}

} // namespace
