// The device-side explorer's clicks, popups and name edit against the logger simulator: a busy
// session makes no sound of the pane's own, a popup over another row commits the open name edit
// first, Escape leaves the edit without a rename, typing replaces the name it opens with, and files
// fetched before a batch ended early show.
#include "MainDeviceFixture.h"
#include "util/Util.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QImage>
#include <QTimer>

namespace {

using fxsimtest::Sim;
using testsupport::DataFolder;

int g_sounds = 0;
void countSound(unsigned int)
{
    ++g_sounds;
}

// Counts the beeps of one test, however it ends.
struct SoundCounter {
    SoundCounter()
    {
        g_sounds = 0;
        SetSoundHook(countSound);
    }
    ~SoundCounter() { SetSoundHook(nullptr); }
};

void clickRow(QTableWidget* grid, int row)
{
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

QPoint rowCentre(QTableWidget* grid, int row)
{
    return grid->visualRect(grid->model()->index(row, 0)).center();
}

// Opens a popup as the right button does and closes its menu as soon as it shows; true when the
// menu was shown.
bool popupAt(QMenu* menu, const std::function<void()>& open)
{
    bool shown = false;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&] {
        shown = true;
        QTimer::singleShot(0, menu, [menu] { menu->close(); });
    });
    open();
    QObject::disconnect(menu, &QMenu::aboutToShow, menu, nullptr);
    return shown;
}

class DeviceExplorerEditTest : public MainDeviceTest { };

TEST_F(DeviceExplorerEditTest, ATreeClickWhileTheSessionIsBusyOnlyMovesTheSelectionWithoutASound)
{
    // The third DIR (the listing of /logs) is answered late, so the session is busy with it.
    ASSERT_TRUE(startSim({ "--delay", "DIR=3", "--delay-ms", "1500" }));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    clickRow(w.FX_DirGrid, 1);
    ASSERT_TRUE(idle());
    SoundCounter sounds;

    clickRow(w.FX_DirGrid, 2);
    ASSERT_EQ(w.DeviceState, dsListing);
    // The listing takes /logs as the listed folder when it sends its command.
    ASSERT_TRUE(waitFor([&] { return w.ListedDirRow == 2; }));
    clickRow(w.FX_DirGrid, 1);
    EXPECT_EQ(g_sounds, 0) << "the pane made a sound of its own";
    EXPECT_EQ(w.FX_DirGrid->currentRow(), 1);
    EXPECT_EQ(w.DeviceState, dsListing) << "the listing under way goes on";
    EXPECT_FALSE(w.RenameEdit->isVisible());

    ASSERT_TRUE(idle());
    EXPECT_EQ(w.ListedDirRow, 2);
    EXPECT_EQ(gridTexts(w.FX_FileGrid), QStringList({ "l.txt" }));
    EXPECT_EQ(w.GetCurrentDirectoryW(), "/data") << "file commands take the newly selected folder";
    EXPECT_EQ(countSent("DIR /data\r"), 1);
    EXPECT_EQ(g_sounds, 0);
}

TEST_F(DeviceExplorerEditTest, GoingBackToTheListedFolderBeforeTheNextListingGoesOutOpensNoRename)
{
    ASSERT_TRUE(startSim({}));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    clickRow(w.FX_DirGrid, 1);
    ASSERT_TRUE(idle());
    ASSERT_EQ(w.ListedDirRow, 1);

    // Another folder, then back at once: the listing that starts lists the folder selected last.
    clickRow(w.FX_DirGrid, 2);
    clickRow(w.FX_DirGrid, 1);
    EXPECT_FALSE(w.RenameEdit->isVisible());
    ASSERT_TRUE(idle());
    EXPECT_FALSE(w.RenameEdit->isVisible());
    EXPECT_EQ(w.ListedDirRow, 1);
    EXPECT_EQ(w.GetCurrentDirectoryW(), "/data");
}

TEST_F(DeviceExplorerEditTest, APopupOverAnotherRowCommitsTheOpenNameEditFirst)
{
    ASSERT_TRUE(startSim({}));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;

    // A file being renamed, then the popup over the next file: the rename goes to the logger and the
    // popup's size line is the next file's.
    w.FX_FileGrid->setCurrentCell(0, 0);
    w.FX_RenameFileClick();
    ASSERT_TRUE(w.RenameEdit->isVisible());
    w.RenameEdit->setText("z.txt");
    EXPECT_TRUE(popupAt(w.FX_FilePopupMenu, [&] { w.FX_FilePopupMenuPopup(rowCentre(w.FX_FileGrid, 1)); }));
    EXPECT_FALSE(w.RenameEdit->isVisible());
    EXPECT_EQ(w.FX_FileGrid->currentRow(), 1);
    EXPECT_EQ(w.FXFMenu_FileSize->text(), "Size = 300");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(sentInOrder({ "REN \"/a.txt\" \"/z.txt\"\r" }));
    EXPECT_TRUE(QFileInfo::exists(m_sim.root() + "/z.txt"));

    // A name the commit refuses keeps the edit open over its row, and no menu opens.
    w.FX_FileGrid->setCurrentCell(0, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w.FX_RenameFileClick();
    ASSERT_TRUE(w.RenameEdit->isVisible());
    w.RenameEdit->setText("");
    EXPECT_FALSE(popupAt(w.FX_FilePopupMenu, [&] { w.FX_FilePopupMenuPopup(rowCentre(w.FX_FileGrid, 1)); }));
    EXPECT_TRUE(w.RenameEdit->isVisible());
    EXPECT_EQ(w.FX_FileGrid->currentRow(), 0);
    EXPECT_TRUE(waitFor([&] { return !m_messages.isEmpty(); }));
    QTest::keyClick(w.RenameEdit, Qt::Key_Escape);

    // A folder being renamed, then the popup over another folder.
    w.FX_DirGrid->setCurrentCell(1, 0);
    w.FX_DirRenameMenuItemClick();
    ASSERT_TRUE(w.RenameEdit->isVisible());
    ASSERT_EQ(w.RenameEdit->text(), "data");
    w.RenameEdit->setText("data2");
    EXPECT_TRUE(popupAt(w.FX_DirPopup, [&] { w.FX_DirPopupPopup(rowCentre(w.FX_DirGrid, 2)); }));
    EXPECT_FALSE(w.RenameEdit->isVisible());
    ASSERT_TRUE(idle());
    EXPECT_TRUE(QFileInfo(m_sim.root() + "/data2").isDir());
}

TEST_F(DeviceExplorerEditTest, EscapeClosesTheNameEditWithoutRenamingOrCreating)
{
    ASSERT_TRUE(startSim({}));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    struct Case {
        const char* what;
        QTableWidget* grid;
        int row;
        std::function<void()> open;
    };
    const Case cases[] = {
        { "rename a file", w.FX_FileGrid, 0, [&] { w.FX_RenameFileClick(); } },
        { "rename a folder", w.FX_DirGrid, 1, [&] { w.FX_DirRenameMenuItemClick(); } },
        { "new file", w.FX_FileGrid, 1, [&] { w.FX_NewFileClick(); } },
        { "new folder", w.FX_DirGrid, 2, [&] { w.FX_DirNewClick(); } },
    };
    const QStringList files = gridTexts(w.FX_FileGrid);
    const QStringList folders = gridTexts(w.FX_DirGrid);
    const int fileRows = w.FX_FileGrid->rowCount();
    const int folderRows = w.FX_DirGrid->rowCount();
    for (const Case& c : cases) {
        c.grid->setCurrentCell(c.row, 0);
        c.open();
        ASSERT_TRUE(w.RenameEdit->isVisible()) << c.what;
        w.RenameEdit->setText("other");
        QTest::keyClick(w.RenameEdit, Qt::Key_Escape);
        EXPECT_FALSE(w.RenameEdit->isVisible()) << c.what;
        EXPECT_EQ(w.DeviceState, dsIdle) << c.what;
        EXPECT_EQ(w.BlankFileRow, -1) << c.what;
        EXPECT_EQ(w.BlankDirRow, -1) << c.what;
        EXPECT_EQ(w.FX_FileGrid->rowCount(), fileRows) << c.what;
        EXPECT_EQ(w.FX_DirGrid->rowCount(), folderRows) << c.what;
        EXPECT_EQ(gridTexts(w.FX_FileGrid), files) << c.what;
        EXPECT_EQ(gridTexts(w.FX_DirGrid), folders) << c.what;
        EXPECT_TRUE(c.grid->hasFocus() || !w.isActiveWindow()) << c.what;
    }
    EXPECT_FALSE(QFileInfo::exists(m_sim.root() + "/other"));
    EXPECT_EQ(countSent("REN \"/a.txt\" \"/other\"\r") + countSent("MD \"/other\"\r"), 0);
}

// The name edit opens with the whole name selected, in both panes: what the user types replaces it.
TEST_F(DeviceExplorerEditTest, TypingIntoAnOpenedNameEditReplacesTheName)
{
    ASSERT_TRUE(startSim({}));
    startWindow(false);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    QTemporaryDir computer;
    testsupport::writeFile(computer.filePath("x.txt"), "x");
    w.PC_DirectoryEdit->setText(computer.path());
    w.PC_DirectoryEditKeyDown(Qt::Key_Return);
    ASSERT_EQ(w.PC_FileListBox->count(), 1);
    struct Case {
        const char* what;
        std::function<void()> open;
        const char* typed;
        QString made; // the path that has the typed name afterwards
    };
    const Case cases[] = {
        { "rename a logger file",
            [&] {
                w.FX_FileGrid->setCurrentCell(0, 0);
                w.FX_RenameFileClick();
            },
            "NEW.TXT", m_sim.root() + "/NEW.TXT" },
        { "rename a logger folder",
            [&] {
                w.FX_DirGrid->setCurrentCell(1, 0);
                w.FX_DirRenameMenuItemClick();
            },
            "archive", m_sim.root() + "/archive" },
        { "rename a computer file",
            [&] {
                w.PC_FileListBox->item(0)->setSelected(true);
                w.PC_FileRenameMenuItemClick();
            },
            "y.txt", computer.filePath("y.txt") },
        { "new computer file", [&] { w.PC_FileNewMenuItemClick(); }, "NEWFILE.TXT",
            computer.filePath("NEWFILE.TXT") },
    };
    for (const Case& c : cases) {
        c.open();
        ASSERT_TRUE(idle()) << c.what;
        ASSERT_TRUE(w.RenameEdit->isVisible()) << c.what;
        const QString old = w.RenameEdit->text();
        ASSERT_FALSE(old.isEmpty()) << c.what;
        EXPECT_EQ(w.RenameEdit->selectedText(), old) << c.what;
        QTest::keyClicks(w.RenameEdit, c.typed);
        EXPECT_EQ(w.RenameEdit->text(), QString::fromLatin1(c.typed)) << c.what;
        QTest::keyClick(w.RenameEdit, Qt::Key_Return);
        EXPECT_FALSE(w.RenameEdit->isVisible()) << c.what;
        ASSERT_TRUE(idle()) << c.what;
        EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(c.made); }, 5000)) << c.what;
    }
}

TEST_F(DeviceExplorerEditTest, FilesFetchedBeforeABatchEndedEarlyAreShown)
{
    // The link drops at the second file of a move from the logger.
    ASSERT_TRUE(startSim({ "--drop-at", "ULY=2" }));
    startWindow(true);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    QTemporaryDir computer;
    w.PC_DirectoryEdit->setText(computer.path());
    w.PC_DirectoryEditKeyDown(Qt::Key_Return);
    ASSERT_EQ(w.PC_FileListBox->count(), 0);

    w.FX_FileGrid->setCurrentCell(0, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w.FX_FileGrid->setRangeSelected(QTableWidgetSelectionRange(0, 0, 1, 0), true);
    QTest::keyClick(w.FX_FileGrid, Qt::Key_X, Qt::ControlModifier);
    w.PC_FilePasteMenuItemClick();
    ASSERT_TRUE(waitFor([&] { return w.MainTabControl->currentWidget() == w.TerminalTabSheet; }));
    ASSERT_TRUE(QFileInfo::exists(computer.filePath("a.txt")));
    ASSERT_EQ(w.PC_FileListBox->count(), 1);
    EXPECT_EQ(w.PC_FileListBox->item(0)->text(), "a.txt");
}

} // namespace

namespace {

// The rows a grid shows selected, by their text: those painted in the selection green.
QStringList paintedSelected(QTableWidget* grid)
{
    const QImage image = grid->viewport()->grab().toImage();
    QStringList out;
    for (int r = 0; r < grid->rowCount(); ++r) {
        const QRect cell = grid->visualRect(grid->model()->index(r, 0));
        if (image.pixelColor(cell.right() - 2, cell.center().y()) == QColor(54, 235, 90))
            out << grid->item(r, 0)->text();
    }
    return out;
}

QStringList baseNames(const QList<QByteArray>& paths)
{
    QStringList out;
    for (const QByteArray& path : paths)
        out << DeviceText(DeviceBaseName(path));
    return out;
}

} // namespace

TEST_F(DeviceExplorerEditTest, AfterADeleteNoRowIsChosenUntilTheUserPicksOne)
{
    for (const char* name : { "BIG.DAT", "c.txt" })
        testsupport::writeFile(m_sim.root() + "/" + name, name);
    ASSERT_TRUE(startSim({}));
    startWindow(true);
    QStringList questions;
    TMainF::PCExplorerDialogs dialogs;
    dialogs.askYesNo = [&](const QString&, const QString& text) {
        questions << text;
        return true;
    };
    m_window->setPCExplorerDialogs(dialogs);
    ASSERT_TRUE(linkIdle());
    TMainF& w = *m_window;
    const auto rowOf = [&](const QString& name) { return int(gridTexts(w.FX_FileGrid).indexOf(name)); };

    // The question names the one file it deletes.
    clickRow(w.FX_FileGrid, rowOf("c.txt"));
    QTest::keyClick(w.FX_FileGrid, Qt::Key_Delete);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains("/c.txt")) << questions[0].toStdString();
    ASSERT_TRUE(waitFor([&] { return idle() && rowOf("c.txt") < 0; }));

    // The grid gets the focus again (the question closed, the window was left and came back): no row
    // is shown chosen, and Ctrl+C, Ctrl+X and Delete take none.
    for (QEvent::Type type : { QEvent::FocusOut, QEvent::FocusIn }) {
        QFocusEvent focus(type, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(w.FX_FileGrid, &focus);
    }
    EXPECT_EQ(paintedSelected(w.FX_FileGrid), QStringList());
    QTest::keyClick(w.FX_FileGrid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(baseNames(w.FXFileCopyList), QStringList());
    QTest::keyClick(w.FX_FileGrid, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(baseNames(w.FXFileCutList), QStringList());
    questions.clear();
    QTest::keyClick(w.FX_FileGrid, Qt::Key_Delete);
    EXPECT_EQ(questions, QStringList());
    ASSERT_TRUE(idle());
    for (const char* name : { "a.txt", "B.bin", "BIG.DAT" })
        EXPECT_TRUE(QFileInfo::exists(m_sim.root() + "/" + name)) << name;

    // A row the user picks is the one shown and the one taken; two are counted in the question.
    clickRow(w.FX_FileGrid, rowOf("BIG.DAT"));
    EXPECT_EQ(paintedSelected(w.FX_FileGrid), QStringList({ "BIG.DAT" }));
    QTest::keyClick(w.FX_FileGrid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(baseNames(w.FXFileCopyList), QStringList({ "BIG.DAT" }));
    QTest::mouseClick(w.FX_FileGrid->viewport(), Qt::LeftButton, Qt::ShiftModifier,
        w.FX_FileGrid->visualRect(w.FX_FileGrid->model()->index(rowOf("B.bin"), 0)).center());
    EXPECT_EQ(paintedSelected(w.FX_FileGrid), QStringList({ "B.bin", "BIG.DAT" }));
    questions.clear();
    w.FX_FileDeleteClick();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains("2 files")) << questions[0].toStdString();
    ASSERT_TRUE(waitFor([&] { return idle() && rowOf("BIG.DAT") < 0 && rowOf("B.bin") < 0; }));
    EXPECT_TRUE(QFileInfo::exists(m_sim.root() + "/a.txt"));
}
