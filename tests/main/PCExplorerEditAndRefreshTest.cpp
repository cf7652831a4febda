// The computer-side pane tells why a rename did not happen, leaves the name edit by Escape, and shows
// the folder as it is now when the folder is chosen again, without losing the user's selection.
#include "MainWindowFixture.h"
#include "util/Util.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Counts sounds played through the hook, so a test can tell a refusal beeped by comparing the
// count before and after.
int g_sounds = 0;
// The sound's argument is ignored; only the number of calls matters.
void countSound(unsigned int)
{
    ++g_sounds;
}

// Window on a fresh temporary folder, with the pane's messages recorded and its sounds counted
// instead of played.
class PCExplorerEditAndRefreshTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_files.isValid());
        g_sounds = 0;
        // Installed for each test and removed in TearDown, so the global hook never points into a
        // finished test.
        SetSoundHook(countSound);
    }

    void TearDown() override
    {
        // The hook is removed before the base class tears the window down.
        SetSoundHook(nullptr);
        MainWindowFixture::TearDown();
    }

    // The window on the test's folder with the device tab shown (without linking).
    void open()
    {
        // The settings make the pane open on this test's temporary folder.
        start("[FerroxPlus]\r\nPCExplorerDirectory=" + m_files.path().toUtf8() + "\r\n");
        // Only showMessage is replaced; the other hooks stay as a default-built PCExplorerDialogs
        // holds them.
        TMainF::PCExplorerDialogs dialogs;
        dialogs.showMessage = [this](const QString& text) { m_messages << text; };
        m_window->setPCExplorerDialogs(dialogs);
        ASSERT_TRUE(showOnDeviceTabUnlinked(*m_window));
    }

    QString file(const QString& name) const { return m_files.filePath(name); }
    QListWidget* list() const { return m_window->PC_FileListBox; }
    QStringList shown() const { return rowTexts(list()); }
    QStringList selected() const { return rowTexts(list(), true); }
    void selectOnly(const QString& name) const
    {
        // ClearAndSelect leaves the named row as the only selected row and makes it current.
        list()->setCurrentItem(
            list()->findItems(name, Qt::MatchExactly).value(0), QItemSelectionModel::ClearAndSelect);
    }
    // A click on the folder list's row of the shown folder.
    void clickShownFolder() const
    {
        QListWidget* folders = m_window->PC_DirectoryListBox;
        QListWidgetItem* shownFolder = nullptr;
        // Folder rows carry their full path in Qt::UserRole; the loop keeps the last row whose
        // path equals the folder now shown.
        for (int i = 0; i < folders->count(); ++i)
            if (folders->item(i)->data(Qt::UserRole).toString() == m_window->PC_Folder())
                shownFolder = folders->item(i);
        ASSERT_NE(shownFolder, nullptr);
        // A real mouse click at the row's centre, so the list's own click handling runs as it
        // would for a user.
        QTest::mouseClick(
            folders->viewport(), Qt::LeftButton, {}, folders->visualItemRect(shownFolder).center());
    }

    QTemporaryDir m_files;
    QStringList m_messages; // what the pane said to the user
};

TEST_F(PCExplorerEditAndRefreshTest, ARefusedRenameSaysWhyAndKeepsTheEditUntilEscape)
{
    struct Case {
        QString typed;
        const char* why;
    };
    // Two refusals: a name that is already taken, and a 300-character name for which only the
    // "could not be renamed to" part of the message is checked.
    const Case cases[] = {
        { "b.txt", "A file of that name exists already:\n\nb.txt" },
        { QString(300, 'n'), "could not be renamed to" },
    };
    writeFile(file("a.txt"), "a");
    writeFile(file("b.txt"), "b");
    open();
    TMainF& w = *m_window;
    for (const Case& c : cases) {
        m_messages.clear();
        const int sounds = g_sounds;
        selectOnly("a.txt");
        // Opens the name edit over a.txt, selected just above, in each round.
        w.PC_FileRenameMenuItemClick();
        ASSERT_FALSE(w.RenameEdit->isHidden());
        w.RenameEdit->setText(c.typed);
        // Return commits the typed name.
        QTest::keyClick(w.RenameEdit, Qt::Key_Return);
        ASSERT_EQ(m_messages.size(), 1) << c.why;
        EXPECT_TRUE(m_messages[0].contains(QString::fromUtf8(c.why))) << m_messages[0].toStdString();
        // The refusal also played at least one sound.
        EXPECT_GT(g_sounds, sounds) << c.why;
        EXPECT_FALSE(w.RenameEdit->isHidden()) << "the edit stays to mend the name: " << c.why;
        // After each refusal the folder still holds exactly a.txt and b.txt.
        EXPECT_EQ(QDir(m_files.path()).entryList(QDir::Files), QStringList({ "a.txt", "b.txt" }));

        QTest::keyClick(w.RenameEdit, Qt::Key_Escape);
        EXPECT_TRUE(w.RenameEdit->isHidden()) << c.why;
        // Escape leaves the message count at the one the refusal gave.
        EXPECT_EQ(m_messages.size(), 1) << "Escape renames nothing and says nothing";
        EXPECT_EQ(readFile(file("a.txt")), "a");
        EXPECT_EQ(readFile(file("b.txt")), "b");
    }
}

TEST_F(PCExplorerEditAndRefreshTest, ChoosingTheShownFolderAgainShowsItsFilesAsTheyAreNow)
{
    writeFile(file("a.txt"), "x");
    writeFile(file("b.txt"), "x");
    open();
    selectOnly("b.txt");
    // Another program changes the folder.
    writeFile(file("c.txt"), "x");
    QFile::remove(file("a.txt"));
    // The list is not read again by itself: right after the folder changes on disk it still shows
    // a.txt and b.txt.
    EXPECT_EQ(shown(), QStringList({ "a.txt", "b.txt" }));

    // A click on the row of the folder already shown reads it again.
    clickShownFolder();
    EXPECT_EQ(shown(), QStringList({ "b.txt", "c.txt" }));
    // b.txt still exists after the reread, so it stays selected and current; a.txt has gone and
    // c.txt has come.
    EXPECT_EQ(selected(), QStringList({ "b.txt" }));
    ASSERT_NE(list()->currentItem(), nullptr);
    EXPECT_EQ(list()->currentItem()->text(), "b.txt");
    // The reread says nothing to the user.
    EXPECT_TRUE(m_messages.isEmpty());
}

TEST_F(PCExplorerEditAndRefreshTest, ARereadKeepsAnOpenNameEditOverItsFile)
{
    writeFile(file("m.txt"), "x");
    writeFile(file("n.txt"), "x");
    open();
    TMainF& w = *m_window;
    selectOnly("n.txt");
    w.PC_FileRenameMenuItemClick();
    ASSERT_FALSE(w.RenameEdit->isHidden());
    w.RenameEdit->setText("typed.txt");

    // A file arrives above it (as a fetch places one) and the list is read again.
    writeFile(file("a.txt"), "x");
    // The new a.txt sorts first and pushes n.txt down one row; the open edit must move with it and
    // keep the typed text.
    w.PC_FileListBoxUpdate();
    EXPECT_EQ(shown(), QStringList({ "a.txt", "m.txt", "n.txt" }));
    ASSERT_FALSE(w.RenameEdit->isHidden());
    EXPECT_EQ(w.RenameEdit->text(), "typed.txt");
    // The edit's geometry is in the tab's coordinates; mapping its centre into the list's viewport
    // lets itemAt tell which row lies under the edit.
    const QPoint middle
        = list()->viewport()->mapFrom(w.FerroxPlusTabSheet, w.RenameEdit->geometry().center());
    ASSERT_NE(list()->itemAt(middle), nullptr);
    EXPECT_EQ(list()->itemAt(middle)->text(), "n.txt");

    QTest::keyClick(w.RenameEdit, Qt::Key_Return);
    EXPECT_TRUE(w.RenameEdit->isHidden());
    // The commit renames n.txt, the file the edit was opened for, though its row has moved.
    EXPECT_EQ(shown(), QStringList({ "a.txt", "m.txt", "typed.txt" }));
    EXPECT_EQ(selected(), QStringList({ "typed.txt" }));
}

} // namespace
