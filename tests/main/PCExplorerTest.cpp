// The device tab's computer-side pane on real folders, driven by keys and clicks as a user would.
#include "../setup/Unprivileged.h"
#include "../support/TestSupport.h"
#include "MainWindowFixture.h"
#include "device/EditFile.h"
#include "main/Main.h"
#include "setup/Settings.h"
#include "setup/Setup.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

using testsupport::DataFolder;
using testsupport::readFile;
using testsupport::writeFile;

// Connections section seeded into every test's settings file, naming a single connection at
// 127.0.0.1.
const QByteArray LoopbackConnections = "[Connections]\r\nCurrent=1,0\r\n"
                                       "Connection1Settings=9,0,0,8,0,1,1,0,0,0\r\n"
                                       "Connection1Name=Test loopback (127.0.0.1:9)\r\n"
                                       "Connection1IP=127.0.0.1\r\n";

// One yes/no question the pane asked, kept in asking order.
struct Question {
    QString title;
    QString text;
};
// One call of the viewer hook: the file's path and the two flags it was opened with.
struct ViewerCall {
    QString path;
    bool viewOnly;
    bool hexView;
};

// Builds its own window rather than using MainWindowFixture: it sets the global MainF, records the
// pane's questions, messages and viewer calls, and answers every question with m_answer.
class PCExplorerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_files.isValid());
        // Two empty sibling folders exist before every test: "here", where the pane starts, and
        // "there", a second place to move or paste to.
        QDir().mkpath(pc("here"));
        QDir().mkpath(pc("there"));
    }

    // Starts the window on `folder` (relative to the test's folder), with the device tab shown.
    void start(const QString& folder = "here")
    {
        ::Setup.DataDirectory = m_data.dataDirectory();
        m_data.seedIni(
            LoopbackConnections + "[FerroxPlus]\r\nPCExplorerDirectory=" + pc(folder).toUtf8() + "\r\n");
        m_window = std::make_unique<TMainF>();
        // The global MainF points at this window until TearDown clears it.
        MainF = m_window.get();
        TMainF::PCExplorerDialogs dialogs;
        // Records each question and answers with m_answer, so a test sets m_answer before the key
        // that asks.
        dialogs.askYesNo = [this](const QString& title, const QString& text) {
            m_questions.push_back({ title, text });
            return m_answer;
        };
        dialogs.showMessage = [this](const QString& text) { m_messages << text; };
        // With m_ownViewer false the viewer hook is left unset, so the window opens its own file
        // window.
        if (m_ownViewer) {
            dialogs.openViewer = [this](const QString& path, bool viewOnly, bool hexView) {
                m_viewers.push_back({ path, viewOnly, hexView });
            };
        }
        m_window->setPCExplorerDialogs(dialogs);
        ASSERT_TRUE(showOnDeviceTabUnlinked(*m_window));
        // Focus goes to the file list so keys sent by key() act on it as when the user types
        // there.
        list()->setFocus();
    }

    void TearDown() override
    {
        // Open file windows are closed before the main window is destroyed, and MainF is cleared
        // after it, so no global pointer outlives the window.
        TEditFileF::closeAll();
        m_window.reset();
        MainF = nullptr;
    }

    QString pc(const QString& relative) const { return m_files.filePath(relative); }
    void put(const QString& relative, const QByteArray& bytes = "x") const { writeFile(pc(relative), bytes); }
    QListWidget* list() const { return m_window->PC_FileListBox; }
    QStringList shown() const { return rowTexts(list()); }
    QStringList selected() const { return rowTexts(list(), true); }
    QStringList filesIn(const QString& relative) const
    {
        // Hidden files are included and names are sorted, which is the order the expected lists
        // below are written in.
        return QDir(pc(relative)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Selects exactly the named items, the first of them current.
    void select(const QStringList& names) const
    {
        list()->clearSelection();
        bool first = true;
        for (const QString& name : names) {
            QListWidgetItem* item = list()->findItems(name, Qt::MatchExactly).value(0);
            ASSERT_NE(item, nullptr) << name.toStdString();
            // Only the first name becomes current; Select adds it to the selection the loop is
            // building, which clearSelection emptied.
            if (first)
                list()->setCurrentItem(item, QItemSelectionModel::Select);
            item->setSelected(true);
            first = false;
        }
    }
    QPoint centreOf(const QString& name) const
    {
        // Centre of the named row in viewport coordinates, for clicks and popups at that row.
        return list()->visualItemRect(list()->findItems(name, Qt::MatchExactly).value(0)).center();
    }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        QTest::keyClick(list(), Qt::Key(k), modifiers);
    }
    void typeIntoRenameEdit(const QString& text) const
    {
        QLineEdit* edit = m_window->RenameEdit;
        // The results expected below (notes.txt, c.txt) depend on typed text replacing the name
        // the edit opens with.
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    QTemporaryDir m_files;
    DataFolder m_data;
    std::unique_ptr<TMainF> m_window;
    // Every question is answered yes unless a test sets otherwise.
    bool m_answer = true;
    bool m_ownViewer = true;
    std::vector<Question> m_questions;
    QStringList m_messages;
    std::vector<ViewerCall> m_viewers;
};

TEST_F(PCExplorerTest, StartsInTheStoredFolderAndFollowsTheFolderList)
{
    put("here/b.txt");
    put("here/A.txt");
    put("here/.hidden");
    QDir().mkpath(pc("here/sub"));
    put("here/sub/inner.txt");
    start();
    EXPECT_EQ(m_window->PC_Folder(), pc("here"));
    EXPECT_EQ(m_window->PC_DirectoryEdit->text(), pc("here"));
    // Only plain, visible files appear: .hidden and the folder sub are left out.
    EXPECT_EQ(shown(), QStringList({ "A.txt", "b.txt" }));

    // A double click on a sub-folder enters it.
    QListWidget* folders = m_window->PC_DirectoryListBox;
    QListWidgetItem* sub = nullptr;
    for (int i = 0; i < folders->count(); ++i) {
        // Finds the folder row by the path it carries, not by its text.
        if (folders->item(i)->data(Qt::UserRole).toString() == pc("here/sub"))
            sub = folders->item(i);
    }
    ASSERT_NE(sub, nullptr);
    const QPoint at = folders->visualItemRect(sub).center();
    QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(m_window->PC_Folder(), pc("here")); // a single click only selects
    QTest::mouseDClick(folders->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(m_window->PC_Folder(), pc("here/sub"));
    EXPECT_EQ(shown(), QStringList({ "inner.txt" }));
    // Entering a folder by double click stores it in the settings at once.
    EXPECT_EQ(::Setup.PCExplorerDirectory, pc("here/sub"));
    EXPECT_EQ(folders->currentItem()->data(Qt::UserRole).toString(), pc("here/sub"));
}

// A stored folder missing at this start (a stick not plugged in, a folder under a file) gives way to its
// nearest ancestor without a message, for this run only: the settings keep the stored folder until the
// user picks one, and a folder the user picks is saved as picked, also the one shown in its place.
TEST_F(PCExplorerTest, AStoredFolderThatHasGoneGivesWayToItsNearestAncestor)
{
    put("here/a.txt");
    // Writes the settings and reads them back, so each check sees what would be on disk at that
    // moment.
    const auto saved = [this] {
        SaveSystemSettings();
        return readFile(m_data.iniPath());
    };
    // Two kinds of folder that cannot be opened: a chain of folders that do not exist, and a path
    // through the file a.txt; both fall back to "here".
    for (const QString& stored : { QString("here/gone/deeper"), QString("here/a.txt/sub") }) {
        SCOPED_TRACE(stored.toStdString());
        start(stored);
        EXPECT_EQ(m_window->PC_Folder(), pc("here"));
        EXPECT_EQ(shown(), QStringList({ "a.txt" }));
        EXPECT_TRUE(m_messages.isEmpty());
        EXPECT_TRUE(saved().contains("\nPCExplorerDirectory=" + pc(stored).toUtf8() + "\n"))
            << saved().constData();

        QLineEdit* edit = m_window->PC_DirectoryEdit;
        edit->setFocus();
        edit->selectAll();
        // Typing the folder already shown and pressing Return counts as picking it, so it replaces
        // the stored path that cannot be opened.
        QTest::keyClicks(edit, pc("here"));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(saved().contains("\nPCExplorerDirectory=" + pc("here").toUtf8() + "\n"))
            << saved().constData();
        // Destroys this window and clears MainF before the next round builds another.
        m_window.reset();
        MainF = nullptr;
    }
}

TEST_F(PCExplorerTest, TypedFolderIsTakenOnEnterOrRefusedWithAMessage)
{
    put("there/t.txt");
    start();
    QLineEdit* edit = m_window->PC_DirectoryEdit;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, pc("there"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(m_window->PC_Folder(), pc("there"));
    EXPECT_EQ(shown(), QStringList({ "t.txt" }));
    EXPECT_EQ(::Setup.PCExplorerDirectory, pc("there"));

    edit->selectAll();
    // A folder that does not exist; Enter refuses it with one message.
    QTest::keyClicks(edit, pc("nowhere"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(m_messages.size(), 1);
    // The message names the refused path.
    EXPECT_TRUE(m_messages[0].contains(pc("nowhere")));
    // The folder and the stored folder stay; only an accepted folder is stored.
    EXPECT_EQ(m_window->PC_Folder(), pc("there"));
    EXPECT_EQ(::Setup.PCExplorerDirectory, pc("there"));
}

TEST_F(PCExplorerTest, PopupSelectsAndSizesAsThePointerSays)
{
    put("here/a.txt", QByteArray(10, 'a'));
    put("here/b.txt", QByteArray(200, 'b'));
    put("here/c.txt", QByteArray(3000, 'c'));
    start();
    TMainF& w = *m_window;

    // Nothing selected: the first file is taken.
    list()->clearSelection();
    // A point with no row under it, with nothing selected, so the first file is chosen.
    w.PC_FilePopupMenuPopup(QPoint(-1, -1));
    EXPECT_EQ(selected(), QStringList({ "a.txt" }));
    EXPECT_EQ(w.PCFMenu_FileSize->text(), "Size = 10");
    EXPECT_FALSE(w.PC_FilePasteMenuItem->isEnabled());
    EXPECT_TRUE(w.PC_FileRenameMenuItem->isEnabled());

    // One selected, pointer over another: the selection moves there.
    w.PC_FilePopupMenuPopup(centreOf("c.txt"));
    EXPECT_EQ(selected(), QStringList({ "c.txt" }));
    EXPECT_EQ(list()->currentItem()->text(), "c.txt");
    EXPECT_EQ(w.PCFMenu_FileSize->text(), "Size = 3000");

    // Three selected, one deleted meanwhile: the others are counted; the pointer changes nothing.
    select({ "a.txt", "b.txt", "c.txt" });
    // b.txt is removed after being selected, so the popup takes sizes from disk: 10 + 3000 = 3010
    // over 2 files, while the selection still holds 3 rows.
    QFile::remove(pc("here/b.txt"));
    w.PC_FilePopupMenuPopup(centreOf("a.txt"));
    EXPECT_EQ(selected().size(), 3);
    EXPECT_EQ(w.PCFMenu_FileSize->text(), "Size (2 files) = 3010");
    // Rename is disabled while more than one file is selected.
    EXPECT_FALSE(w.PC_FileRenameMenuItem->isEnabled());

    // One path in the logger's copy list is enough to enable Paste, which was disabled while every
    // list was empty.
    w.FXFileCopyList << "/LOGS/x.txt";
    w.PC_FilePopupMenuPopup(centreOf("a.txt"));
    EXPECT_TRUE(w.PC_FilePasteMenuItem->isEnabled());

    // An empty folder.
    w.PC_SetFolder(pc("there"));
    // In an empty folder the size cannot be given, so the item shows a question mark.
    w.PC_FilePopupMenuPopup(QPoint(5, 5));
    EXPECT_EQ(w.PCFMenu_FileSize->text(), "Size = ?");
}

TEST_F(PCExplorerTest, CutAndCopyTakeTheChosenExistingFiles)
{
    struct Case {
        const char* what;
        QStringList select;
        bool cut;
        QStringList expected; // names in "here"
    };
    // Rows chosen out of order come back in list order (c, a gives a, c), and a file removed after
    // selection is left out.
    const Case cases[] = {
        { "nothing selected", {}, false, {} },
        { "one", { "b.txt" }, true, { "b.txt" } },
        { "several in list order", { "c.txt", "a.txt" }, false, { "a.txt", "c.txt" } },
        { "several, one gone", { "a.txt", "gone.txt", "c.txt" }, true, { "a.txt", "c.txt" } },
    };
    for (const char* name : { "a.txt", "b.txt", "c.txt", "gone.txt" })
        put(QString("here/") + name);
    start();
    TMainF& w = *m_window;
    for (const Case& c : cases) {
        w.PC_FileListBoxUpdate();
        select(c.select);
        // gone.txt is removed after it is selected but before the key, so the cut or copy must
        // check that each file still exists.
        if (c.select.contains("gone.txt"))
            QFile::remove(pc("here/gone.txt"));
        // A stale logger entry before each key shows that a computer cut or copy empties
        // FXFileCutList.
        w.FXFileCutList << "/stale";
        key(c.cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
        QStringList expected;
        for (const QString& n : c.expected)
            expected << pc("here/" + n);
        // The lists hold full paths, which is why expected is built from pc().
        EXPECT_EQ(c.cut ? w.PCFileCutList : w.PCFileCopyList, expected) << c.what;
        EXPECT_TRUE((c.cut ? w.PCFileCopyList : w.PCFileCutList).isEmpty()) << c.what;
        EXPECT_TRUE(w.FXFileCutList.isEmpty()) << c.what;
    }
}

TEST_F(PCExplorerTest, OneFileCommandsActOnTheSelectedFileNotAnUnselectedFocus)
{
    put("here/a.txt");
    put("here/b.txt");
    start();
    // Select a, Ctrl-click b twice: only a stays selected while b has the focus.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, centreOf("a.txt"));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf("b.txt"));
    // The second Ctrl-click deselects b.txt but leaves it the current item.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf("b.txt"));
    ASSERT_EQ(selected(), QStringList({ "a.txt" }));
    ASSERT_EQ(list()->currentItem()->text(), "b.txt");

    // The one question is answered yes, and a.txt, the selected file, is deleted rather than
    // b.txt, which only had the focus.
    key(Qt::Key_Delete);
    ASSERT_EQ(m_questions.size(), 1u);
    EXPECT_EQ(filesIn("here"), QStringList({ "b.txt" }));
}

TEST_F(PCExplorerTest, DeleteAsksThenDeletesAtOnceOrKeepsEverything)
{
    struct Case {
        QStringList select;
        bool answer;
        QString question;
        QStringList left;
    };
    const Case cases[] = {
        { { "a.txt" }, false, "Are you sure you want to delete this file?", { "a.txt", "b.txt", "c.txt" } },
        { { "a.txt", "c.txt" }, false, "Are you sure you want to delete 2 files?",
            { "a.txt", "b.txt", "c.txt" } },
        { { "b.txt" }, true, "Are you sure you want to delete this file?", { "a.txt", "c.txt" } },
        { { "a.txt", "c.txt" }, true, "Are you sure you want to delete 2 files?", { "b.txt" } },
    };
    start();
    for (const Case& c : cases) {
        // The files are put back each round, since a round answered yes deletes some.
        for (const char* name : { "a.txt", "b.txt", "c.txt" })
            put(QString("here/") + name);
        m_window->PC_FileListBoxUpdate();
        // A copy list entry before every Delete, to show that even a declined delete empties it.
        m_window->PCFileCopyList << pc("here/a.txt");
        select(c.select);
        m_answer = c.answer;
        m_questions.clear();
        key(Qt::Key_Delete);
        ASSERT_EQ(m_questions.size(), 1u);
        EXPECT_EQ(m_questions[0].title, "DELETE FILES?");
        EXPECT_EQ(m_questions[0].text, c.question);
        EXPECT_EQ(filesIn("here"), c.left);
        EXPECT_EQ(shown(), c.left);
        // Even a declined delete forgets what was cut or copied.
        EXPECT_TRUE(m_window->PCFileCopyList.isEmpty());
        // After a yes the delete list ends empty; after a no it is not empty.
        EXPECT_EQ(m_window->PCFileDeleteList.isEmpty(), c.answer);
    }
    // Nothing selected: no question.
    list()->clearSelection();
    m_questions.clear();
    key(Qt::Key_Delete);
    EXPECT_TRUE(m_questions.empty());
}

TEST_F(PCExplorerTest, NewFileTakesTheFirstFreeNameAndOpensItsRename)
{
    put("here/New File.txt", "keep");
    put("here/New File (1).txt", "keep 1");
    start();
    TMainF& w = *m_window;
    key(Qt::Key_Insert);
    // "New File.txt" and "New File (1).txt" are taken, so the empty "New File (2).txt" is made.
    EXPECT_EQ(readFile(pc("here/New File (2).txt")), "");
    EXPECT_FALSE(w.RenameEdit->isHidden());
    EXPECT_EQ(w.RenameEdit->text(), "New File (2).txt");
    EXPECT_EQ(w.RenameMode, TMainF::RenameModeComputerFile);
    EXPECT_EQ(selected(), QStringList({ "New File (2).txt" }));
    EXPECT_EQ(list()->currentItem()->text(), "New File (2).txt");

    // Committed unchanged, the name stays.
    QTest::keyClick(w.RenameEdit, Qt::Key_Return);
    EXPECT_TRUE(w.RenameEdit->isHidden());
    EXPECT_EQ(filesIn("here"), QStringList({ "New File (1).txt", "New File (2).txt", "New File.txt" }));

    // The next one is named at once.
    key(Qt::Key_Insert);
    typeIntoRenameEdit("notes.txt");
    EXPECT_EQ(filesIn("here"),
        QStringList({ "New File (1).txt", "New File (2).txt", "New File.txt", "notes.txt" }));
    EXPECT_EQ(selected(), QStringList({ "notes.txt" }));
    // The first file of that name keeps its content; no step wrote over it.
    EXPECT_EQ(readFile(pc("here/New File.txt")), "keep");
}

TEST_F(PCExplorerTest, ANewFileInAFolderThatTakesNoneSaysWhy)
{
    start();
    // Mode 0555 removes write permission from the folder, so no file can be made in it.
    ASSERT_EQ(::chmod(QFile::encodeName(pc("here")).constData(), 0555), 0);
    {
        Unprivileged asUser;
        key(Qt::Key_Insert);
    }
    ::chmod(QFile::encodeName(pc("here")).constData(), 0755);
    EXPECT_EQ(filesIn("here"), QStringList());
    EXPECT_TRUE(m_window->RenameEdit->isHidden());
    ASSERT_EQ(m_messages.size(), 1);
    // The message gives the folder with native separators and the system's text for EACCES.
    EXPECT_EQ(m_messages[0],
        QString("No new file could be made in the folder \"%1\": %2.")
            .arg(QDir::toNativeSeparators(pc("here")), QString::fromLocal8Bit(std::strerror(EACCES))));
}

TEST_F(PCExplorerTest, RenameInPlaceNeverReplacesOrLeavesTheFolder)
{
    struct Case {
        const char* typed;
        QStringList after;
    };
    // The first four names are refused (a name already taken, a path into sub, "..", an empty
    // name), each leaving a.txt and b.txt; only c.txt renames a.txt.
    const Case cases[] = {
        { "b.txt", { "a.txt", "b.txt" } },
        { "sub/a.txt", { "a.txt", "b.txt" } },
        { "..", { "a.txt", "b.txt" } },
        { "", { "a.txt", "b.txt" } },
        { "c.txt", { "b.txt", "c.txt" } },
    };
    QDir().mkpath(pc("here/sub"));
    put("here/a.txt", "a");
    put("here/b.txt", "b");
    start();
    for (const Case& c : cases) {
        m_window->PC_FileListBoxUpdate();
        select({ "a.txt" });
        m_window->PC_FileRenameMenuItemClick();
        ASSERT_FALSE(m_window->RenameEdit->isHidden());
        // Once a.txt has been renamed away, later cases have no file to rename, so the loop ends.
        if (!QFileInfo::exists(pc("here/a.txt")))
            break;
        typeIntoRenameEdit(QString::fromLatin1(c.typed));
        EXPECT_EQ(filesIn("here"), c.after) << c.typed;
        EXPECT_EQ(readFile(pc("here/b.txt")), "b") << c.typed;
    }
    // c.txt holds a.txt's content, and sub stays empty, so "sub/a.txt" moved nothing into it.
    EXPECT_EQ(readFile(pc("here/c.txt")), "a");
    EXPECT_TRUE(QDir(pc("here/sub")).isEmpty());
}

TEST_F(PCExplorerTest, RenameEditLiesOverTheRowOfAScrolledList)
{
    for (int i = 1; i <= 60; ++i)
        put(QString("here/file%1.txt").arg(i, 2, 10, QChar('0')));
    start();
    TMainF& w = *m_window;
    // The list is scrolled first; mapping the edit's centre into the viewport accounts for any
    // scroll.
    list()->scrollToBottom();
    select({ "file30.txt" });
    w.PC_FileRenameMenuItemClick();
    ASSERT_FALSE(w.RenameEdit->isHidden());
    EXPECT_EQ(w.RenameEdit->text(), "file30.txt");
    EXPECT_EQ(w.RenameRow, 29);
    const QPoint middle = w.RenameEdit->geometry().center();
    const QPoint inList = list()->viewport()->mapFrom(w.FerroxPlusTabSheet, middle);
    QListWidgetItem* under = list()->itemAt(inList);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->text(), "file30.txt");

    // A click in the list commits the edit.
    w.RenameEdit->setText("renamed.txt");
    // A click on another row in the list commits the open edit before anything else happens.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, centreOf("file01.txt"));
    EXPECT_TRUE(w.RenameEdit->isHidden());
    EXPECT_TRUE(QFileInfo::exists(pc("here/renamed.txt")));
    EXPECT_FALSE(QFileInfo::exists(pc("here/file30.txt")));
}

TEST_F(PCExplorerTest, RightClickLeavesTheSelectionAndAFolderClickCommitsTheNameEdit)
{
    put("here/a.txt");
    put("here/b.txt");
    start();
    TMainF& w = *m_window;
    select({ "a.txt" });
    // A right click over b.txt leaves the selection on a.txt.
    QTest::mouseClick(list()->viewport(), Qt::RightButton, {}, centreOf("b.txt"));
    EXPECT_EQ(selected(), QStringList({ "a.txt" }));

    w.PC_FileRenameMenuItemClick();
    w.RenameEdit->setText("c.txt");
    QListWidget* folders = w.PC_DirectoryListBox;
    // A click on the first folder row commits the name edit as c.txt.
    QTest::mouseClick(
        folders->viewport(), Qt::LeftButton, {}, folders->visualItemRect(folders->item(0)).center());
    EXPECT_TRUE(w.RenameEdit->isHidden());
    EXPECT_EQ(filesIn("here"), QStringList({ "b.txt", "c.txt" }));
}

TEST_F(PCExplorerTest, APopupOverAnotherFileCommitsTheOpenNameEditFirst)
{
    put("here/a.txt", "a");
    put("here/b.txt", QByteArray(200, 'b'));
    start();
    TMainF& w = *m_window;

    // A name the commit refuses (b.txt exists): the edit stays over a.txt, told why, and no menu opens.
    select({ "a.txt" });
    w.PC_FileRenameMenuItemClick();
    w.RenameEdit->setText("b.txt");
    // false means no menu was opened: the commit was refused, so the pointer's file is not taken.
    EXPECT_FALSE(w.PC_FilePopupMenuPopup(centreOf("b.txt")));
    EXPECT_FALSE(w.RenameEdit->isHidden());
    EXPECT_EQ(selected(), QStringList({ "a.txt" }));
    // The refusal gave the one message.
    EXPECT_EQ(m_messages.size(), 1);

    // A name it takes: renamed first, then the popup speaks of the file under the pointer.
    w.RenameEdit->setText("a2.txt");
    EXPECT_TRUE(w.PC_FilePopupMenuPopup(centreOf("b.txt")));
    EXPECT_TRUE(w.RenameEdit->isHidden());
    EXPECT_EQ(filesIn("here"), QStringList({ "a2.txt", "b.txt" }));
    EXPECT_EQ(selected(), QStringList({ "b.txt" }));
    // The menu sizes b.txt, the file under the pointer, after the rename.
    EXPECT_EQ(w.PCFMenu_FileSize->text(), "Size = 200");
}

// One local paste per row: "here" holds a.txt and b.txt, "there" is the folder pasted into.
struct LocalPasteCase {
    const char* what;
    // Ctrl+X when true, Ctrl+C otherwise.
    bool cut;
    QStringList chosen; // in "here"
    const char* pasteInto; // "here" or "there"
    QStringList thereBefore; // files put into "there" first, each holding "old"
    QStringList removedBefore; // sources removed after Cut/Copy
    QStringList hereAfter;
    QStringList thereAfter;
    bool replaced; // a.txt in "there" holds the new content
};

class PCExplorerPasteTest : public PCExplorerTest, public ::testing::WithParamInterface<LocalPasteCase> { };

TEST_P(PCExplorerPasteTest, LeavesBothFoldersAsExpected)
{
    const LocalPasteCase& c = GetParam();
    put("here/a.txt", "new a");
    put("here/b.txt", "new b");
    for (const QString& name : c.thereBefore)
        put("there/" + name, "old");
    start();
    TMainF& w = *m_window;
    select(c.chosen);
    key(c.cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
    for (const QString& name : c.removedBefore)
        QFile::remove(pc("here/" + name));
    // Changing the shown folder decides where the paste goes.
    w.PC_SetFolder(pc(c.pasteInto));
    key(Qt::Key_V, Qt::ControlModifier);

    EXPECT_EQ(filesIn("here"), c.hereAfter);
    EXPECT_EQ(filesIn("there"), c.thereAfter);
    if (c.thereAfter.contains("a.txt")) {
        EXPECT_EQ(readFile(pc("there/a.txt")), c.replaced ? "new a" : "old");
    }
    for (const QString& name : c.hereAfter)
        EXPECT_TRUE(readFile(pc("here/" + name)).startsWith("new"));
    // The list shows the folder pasted into.
    EXPECT_EQ(shown(), c.pasteInto == QString("here") ? c.hereAfter : c.thereAfter);
    EXPECT_TRUE(w.TransferPanel->isHidden());
    // The list is kept for a further paste.
    EXPECT_EQ((c.cut ? w.PCFileCutList : w.PCFileCopyList).size(), c.chosen.size());
}

// Pasting into its own folder leaves both folders as they were, and a vanished source is passed
// over while b.txt still moves.
const LocalPasteCase LocalPasteCases[] = {
    { "copy one", false, { "a.txt" }, "there", {}, {}, { "a.txt", "b.txt" }, { "a.txt" }, true },
    { "move one", true, { "a.txt" }, "there", {}, {}, { "b.txt" }, { "a.txt" }, true },
    { "copy several", false, { "a.txt", "b.txt" }, "there", {}, {}, { "a.txt", "b.txt" },
        { "a.txt", "b.txt" }, true },
    { "move several", true, { "a.txt", "b.txt" }, "there", {}, {}, {}, { "a.txt", "b.txt" }, true },
    { "copy over same names", false, { "a.txt" }, "there", { "a.txt" }, {}, { "a.txt", "b.txt" }, { "a.txt" },
        true },
    { "move over same names", true, { "a.txt" }, "there", { "a.txt" }, {}, { "b.txt" }, { "a.txt" }, true },
    { "copy into its own folder", false, { "a.txt", "b.txt" }, "here", {}, {}, { "a.txt", "b.txt" }, {},
        false },
    { "move into its own folder", true, { "a.txt", "b.txt" }, "here", {}, {}, { "a.txt", "b.txt" }, {},
        false },
    { "move of a vanished source", true, { "a.txt", "b.txt" }, "there", {}, { "a.txt" }, {}, { "b.txt" },
        false },
};

INSTANTIATE_TEST_SUITE_P(Cases, PCExplorerPasteTest, ::testing::ValuesIn(LocalPasteCases),
    [](const ::testing::TestParamInfo<LocalPasteCase>& info) {
        return QString::fromLatin1(info.param.what).replace(' ', '_').toStdString();
    });

TEST_F(PCExplorerTest, PasteOfLoggerFilesGoesToTheSessionBeforeComputerFiles)
{
    put("here/a.txt");
    start();
    TMainF& w = *m_window;
    w.PCFileCopyList << pc("here/a.txt");
    w.FXFileCopyList << "/LOGS/x.txt";
    w.PC_SetFolder(pc("there"));
    key(Qt::Key_V, Qt::ControlModifier);
    // The logger's files come first; nothing is copied here meanwhile.
    EXPECT_TRUE(filesIn("there").isEmpty());

    // With no list filled, Ctrl+V does nothing.
    w.ClearLists();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(filesIn("there").isEmpty());
    EXPECT_EQ(m_messages, QStringList());

    // Cut or copied logger folders: the popup offers Paste, and Ctrl+V and Paste say that folders
    // are copied within the logger only; nothing arrives, the folders stay cut or copied.
    for (const bool cut : { true, false }) {
        m_messages.clear();
        (cut ? w.FXDirCutList : w.FXDirCopyList) = { "/LOGS" };
        w.PC_FilePopupMenuPopup(QPoint(5, 5));
        EXPECT_TRUE(w.PC_FilePasteMenuItem->isEnabled()) << cut;
        key(Qt::Key_V, Qt::ControlModifier);
        // Ctrl+V and the menu's Paste each say the same thing once, hence two messages.
        w.PC_FilePasteMenuItem->trigger();
        ASSERT_EQ(m_messages.size(), 2) << cut;
        EXPECT_TRUE(m_messages[0].startsWith("Folders of the Ferrox are copied within the Ferrox only"))
            << m_messages[0].toStdString();
        EXPECT_TRUE(filesIn("there").isEmpty()) << cut;
        // The folder list is left as it was, ready for a paste within the logger.
        EXPECT_EQ(cut ? w.FXDirCutList : w.FXDirCopyList, QList<QByteArray>({ "/LOGS" })) << cut;
        w.ClearLists();
    }
}

TEST_F(PCExplorerTest, CommandsWaitWhileALocalPasteRuns)
{
    for (const char* name : { "a.txt", "b.txt", "c.txt" })
        put(QString("here/") + name);
    start();
    TMainF& w = *m_window;
    select({ "a.txt", "b.txt", "c.txt" });
    key(Qt::Key_C, Qt::ControlModifier);
    w.PC_SetFolder(pc("there"));
    w.PC_FileListBoxUpdate();
    // Keys that arrive while the paste pumps events: a Delete, a Cut, a second Paste.
    for (auto [k, m] : { std::pair { Qt::Key_Delete, Qt::NoModifier },
             std::pair { Qt::Key_X, Qt::ControlModifier }, std::pair { Qt::Key_V, Qt::ControlModifier } }) {
        // Posted, not sent: the keys wait in the event queue until the paste pumps events, so they
        // arrive while it runs.
        QCoreApplication::postEvent(list(), new QKeyEvent(QEvent::KeyPress, k, m));
    }
    w.PC_FilePasteMenuItemClick();
    // The Delete asked nothing and the Cut changed nothing; the second Paste did not copy again,
    // so the copy list still holds the three files.
    EXPECT_TRUE(m_questions.empty());
    EXPECT_EQ(filesIn("here"), QStringList({ "a.txt", "b.txt", "c.txt" }));
    EXPECT_EQ(filesIn("there"), QStringList({ "a.txt", "b.txt", "c.txt" }));
    EXPECT_EQ(w.PCFileCopyList.size(), 3);
    EXPECT_TRUE(w.PCFileCutList.isEmpty());
}

TEST_F(PCExplorerTest, ViewHexAndEditOpenTheViewerOnAnExistingFile)
{
    put("here/a.txt", "text");
    start();
    TMainF& w = *m_window;
    struct Case {
        QAction* item;
        bool viewOnly;
        bool hexView;
    };
    const Case cases[] = {
        { w.PC_ViewFileMenuItem, true, false },
        { w.PC_ViewFileAsHexMenuItem, true, true },
        { w.PC_EditFileMenuItem, false, false },
    };
    // The same selected file is used for all three menu items.
    select({ "a.txt" });
    for (const Case& c : cases) {
        m_viewers.clear();
        c.item->trigger();
        ASSERT_EQ(m_viewers.size(), 1u) << c.item->text().toStdString();
        EXPECT_EQ(m_viewers[0].path, pc("here/a.txt"));
        EXPECT_EQ(m_viewers[0].viewOnly, c.viewOnly);
        EXPECT_EQ(m_viewers[0].hexView, c.hexView);
    }
    // A file gone meanwhile opens nothing.
    QFile::remove(pc("here/a.txt"));
    m_viewers.clear();
    // The file is checked on disk before the viewer opens, so a vanished file opens nothing.
    w.PC_ViewFileMenuItem->trigger();
    EXPECT_TRUE(m_viewers.empty());
}

TEST_F(PCExplorerTest, TheDefaultViewerIsTheFileWindowInHexView)
{
    // The explicit length of 4 keeps every byte of the literal.
    put("here/a.bin", QByteArray("\x01\x02zz", 4));
    m_ownViewer = false;
    start();
    select({ "a.bin" });
    m_window->PC_ViewFileAsHexMenuItem->trigger();
    TEditFileF* opened = nullptr;
    // The file window is found among top-level widgets by type, keeping the last match; TearDown's
    // closeAll closes it.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<TEditFileF*>(top))
            opened = window;
    }
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->FilePath, pc("here/a.bin"));
    EXPECT_TRUE(opened->HexView);
    EXPECT_TRUE(opened->ViewOnly);
    // A computer file, so neither the log-file nor the on-device flag is set.
    EXPECT_FALSE(opened->LogFile);
    EXPECT_FALSE(opened->OnDevice);
}

} // namespace
