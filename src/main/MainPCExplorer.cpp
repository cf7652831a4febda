// The device tab's computer-side pane: the places box, the folder list and the file list with its
// popup and keys. Computer files are viewed, renamed, created, deleted, moved and copied here and
// now; logger files pasted here are fetched by the device session.
#include "main/Main.h"
#include "main/MenuItems.h"

#include "device/DeviceSession.h"
#include "widgets/WindowHooks.h"

#include "device/ComputerFiles.h"
#include "setup/Settings.h"
#include "setup/Setup.h"
#include "util/Util.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>

namespace {

// The file list's keys and mouse presses, and the folder list's presses, before the lists act. It
// keeps the watched widgets itself: while the window is being destroyed its lists still get events.
class PCExplorerFilter : public QObject {
public:
    explicit PCExplorerFilter(TMainF* window)
        : QObject(window)
        , m_window(window)
        , m_files(window->PC_FileListBox)
        , m_filesArea(window->PC_FileListBox->viewport())
        , m_foldersArea(window->PC_DirectoryListBox->viewport())
    {
        m_files->installEventFilter(this);
        m_filesArea->installEventFilter(this);
        m_foldersArea->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_files
            && TMainF::listKeyEvent(event, [this](int key, Qt::KeyboardModifiers modifiers) {
                   return m_window->PC_FileListBoxKeyDown(key, modifiers);
               }))
            return true;
        if (event->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(event);
            if (watched == m_filesArea) {
                // A right click opens the popup without changing the selection; the popup decides.
                if (m->button() == Qt::RightButton)
                    return true;
                m_window->PC_FileListBoxClick();
            } else if (watched == m_foldersArea) {
                m_window->PC_DirectoryListBoxClick(
                    m_window->PC_DirectoryListBox->itemAt(m->position().toPoint()));
            }
        }
        return false;
    }

private:
    TMainF* m_window;
    QObject* m_files;
    QObject* m_filesArea;
    QObject* m_foldersArea;
};

} // namespace

void TMainF::PC_SetUpExplorer()
{
    if (!m_pcConnected) {
        m_pcConnected = true;
        pcCreatePopup();
        m_pcDialogs.askYesNo = [this](const QString& title, const QString& text) {
            return QMessageBox::warning(
                       this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                == QMessageBox::Yes;
        };
        m_pcDialogs.showMessage
            = [this](const QString& text) { QMessageBox::warning(this, "Corvanite", text); };
        m_pcDialogs.openViewer = OpenFileWindow;

        new PCExplorerFilter(this);
        PC_FileListBox->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(PC_FileListBox, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
            if (PC_FilePopupMenuPopup(position))
                PC_FilePopupMenu->popup(PC_FileListBox->viewport()->mapToGlobal(position));
        });
        connect(PC_DirectoryListBox, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { PC_SetFolder(item->data(Qt::UserRole).toString()); });
        connect(PC_DriveComboBox, &QComboBox::activated, this, &TMainF::PC_DriveComboBoxChange);
        connect(PC_DirectoryEdit, &QLineEdit::returnPressed, this,
            [this] { PC_DirectoryEditKeyDown(Qt::Key_Return); });
        // Enter in the name edit commits it (the device-side explorer shares this edit).
    }

    PC_DriveComboBox->clear();
    PC_DriveComboBox->addItems(computerfiles::places());
    // A stored folder that has gone (a removed stick) gives way to the nearest one there is, without
    // a message at start and for this run only (see PC_DirectoryListBoxChange).
    for (const QString& wanted :
        { Setup.PCExplorerDirectory, Setup.DataDirectory, QDir::homePath(), QString("/") }) {
        const QFileInfo folder(computerfiles::nearestExistingFolder(wanted));
        if (folder.isDir() && folder.isReadable() && folder.isExecutable()) {
            PC_SetFolder(folder.filePath());
            break;
        }
    }
    m_pcStartShown = true;
}

void TMainF::setPCExplorerDialogs(PCExplorerDialogs dialogs)
{
    if (dialogs.askYesNo)
        m_pcDialogs.askYesNo = std::move(dialogs.askYesNo);
    if (dialogs.showMessage)
        m_pcDialogs.showMessage = std::move(dialogs.showMessage);
    if (dialogs.openViewer)
        m_pcDialogs.openViewer = std::move(dialogs.openViewer);
}

void TMainF::pcCreatePopup()
{
    PC_FilePopupMenu = new QMenu(PC_FileListBox);
    PC_FilePopupMenu->setObjectName("PC_FilePopupMenu");
    QMenu* m = PC_FilePopupMenu;
    PCFMenu_FileSize = addMenuItem(m, "PCFMenu_FileSize", "Size = ");
    m->addSeparator();
    PC_ViewFileMenuItem = addMenuItem(m, "PC_ViewFileMenuItem", "&View");
    PC_ViewFileAsHexMenuItem = addMenuItem(m, "PC_ViewFileAsHexMenuItem", "View as Hex ...");
    PC_EditFileMenuItem = addMenuItem(m, "PC_EditFileMenuItem", "&Edit");
    m->addSeparator();
    PC_FileCutMenuItem = addMenuItem(m, "PC_FileCutMenuItem", "Cu&t");
    PC_FileCopyMenuItem = addMenuItem(m, "PC_FileCopyMenuItem", "&Copy");
    PC_FilePasteMenuItem = addMenuItem(m, "PC_FilePasteMenuItem", "&Paste");
    PC_FileDeleteMenuItem = addMenuItem(m, "PC_FileDeleteMenuItem", "&Delete");
    m->addSeparator();
    PC_FileRenameMenuItem = addMenuItem(m, "PC_FileRenameMenuItem", "&Rename ...");
    PC_FileNewMenuItem = addMenuItem(m, "PC_FileNewMenuItem", "&New ...");
    // The list's keys run these; the popup only shows them.
    PC_FileCutMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    PC_FileCopyMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    PC_FilePasteMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    PC_FileDeleteMenuItem->setShortcut(QKeySequence(Qt::Key_Delete));
    PC_FileNewMenuItem->setShortcut(QKeySequence(Qt::Key_Insert));
    for (QAction* a : m->actions())
        a->setShortcutContext(Qt::WidgetShortcut);

    connect(PC_ViewFileMenuItem, &QAction::triggered, this, &TMainF::PC_ViewFileMenuItemClick);
    connect(PC_ViewFileAsHexMenuItem, &QAction::triggered, this, &TMainF::PC_ViewFileAsHexMenuItemClick);
    connect(PC_EditFileMenuItem, &QAction::triggered, this, &TMainF::PC_EditFileMenuItemClick);
    connect(PC_FileCutMenuItem, &QAction::triggered, this, &TMainF::PC_FileCutMenuItemClick);
    connect(PC_FileCopyMenuItem, &QAction::triggered, this, &TMainF::PC_FileCopyMenuItemClick);
    connect(PC_FilePasteMenuItem, &QAction::triggered, this, &TMainF::PC_FilePasteMenuItemClick);
    connect(PC_FileDeleteMenuItem, &QAction::triggered, this, &TMainF::PC_FileDeleteMenuItemClick);
    connect(PC_FileRenameMenuItem, &QAction::triggered, this, &TMainF::PC_FileRenameMenuItemClick);
    connect(PC_FileNewMenuItem, &QAction::triggered, this, &TMainF::PC_FileNewMenuItemClick);
}

// ---- Folders ---------------------------------------------------------------------------------------

bool TMainF::PC_SetFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(
        QDir(m_pcFolder.isEmpty() ? QDir::homePath() : m_pcFolder).absoluteFilePath(folder));
    const QFileInfo info(path);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable()) {
        m_pcDialogs.showMessage(QStringLiteral("Cannot open the folder \"%1\".").arg(folder));
        return false;
    }
    m_pcFolder = path;
    pcShowFolderRows();
    PC_DirectoryListBoxChange();
    return true;
}

void TMainF::pcShowFolderRows()
{
    PC_DirectoryListBox->clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    QListWidgetItem* shown = nullptr;
    for (const computerfiles::FolderRow& row : computerfiles::folderRows(m_pcFolder)) {
        // The way down to the folder shows open folders, its sub-folders closed ones.
        auto* item = new QListWidgetItem(
            shown ? closed : open, QString(row.depth * 2, QLatin1Char(' ')) + row.label, PC_DirectoryListBox);
        item->setData(Qt::UserRole, row.path);
        if (row.current)
            shown = item;
    }
    if (shown)
        PC_DirectoryListBox->setCurrentItem(shown);

    // The place the folder lies in: the longest one it starts with.
    int best = -1;
    for (int i = 0; i < PC_DriveComboBox->count(); ++i) {
        const QString place = PC_DriveComboBox->itemText(i);
        const bool within = m_pcFolder == place || m_pcFolder.startsWith(DFC(place, ""));
        if (within && (best < 0 || place.size() > PC_DriveComboBox->itemText(best).size()))
            best = i;
    }
    const QSignalBlocker quiet(PC_DriveComboBox);
    PC_DriveComboBox->setCurrentIndex(best);
}

void TMainF::PC_DirectoryListBoxChange()
{
    if (m_pcStartShown) {
        Setup.PCExplorerDirectory = m_pcFolder;
        FolderChosen(Setup.PCExplorerDirectory);
    } else {
        // The folder shown at start stands in for a stored one that is not there today: the setting
        // stays until the user picks a folder, the one shown included.
        UseFolderForThisRun(Setup.PCExplorerDirectory, m_pcFolder);
    }
    PC_DirectoryEdit->setText(m_pcFolder);
    PC_FileListBoxUpdate();
}

void TMainF::PC_DirectoryEditKeyDown(int key)
{
    // The stored folder changes only once the folder list has accepted the typed one.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        PC_SetFolder(PC_DirectoryEdit->text());
}

void TMainF::PC_DriveComboBoxChange()
{
    const QString place = PC_DriveComboBox->currentText();
    if (!place.isEmpty())
        PC_SetFolder(place);
}

void TMainF::PC_FileListBoxUpdate()
{
    QListWidget* list = PC_FileListBox;
    const QStringList files = computerfiles::listFiles(m_pcFolder);
    // The same folder read again keeps what the user had: its selected files, the current one and
    // the scroll position; an unchanged folder is left alone altogether.
    const bool again = m_pcListedFolder == m_pcFolder;
    QStringList shown;
    QStringList selected;
    for (int row = 0; row < list->count(); ++row) {
        shown << list->item(row)->text();
        if (list->item(row)->isSelected())
            selected << list->item(row)->text();
    }
    if (again && shown == files)
        return;
    const QString current = list->currentItem() ? list->currentItem()->text() : QString();
    const int scrolled = list->verticalScrollBar()->value();
    list->clear();
    list->addItems(files);
    m_pcListedFolder = m_pcFolder;
    if (!again)
        return;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (item->text() == current)
            list->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        item->setSelected(selected.contains(item->text()));
    }
    list->verticalScrollBar()->setValue(scrolled);
    // An open name edit stays over its file, wherever the file's row went.
    if (!RenameEdit->isHidden() && RenameMode == RenameModeComputerFile && m_pcRenameFolder == m_pcFolder) {
        if (QListWidgetItem* renamed = list->findItems(m_pcRenameOldName, Qt::MatchExactly).value(0))
            pcPlaceRenameEdit(renamed);
    }
}

// ---- Which files a command takes ------------------------------------------------------------------

QString TMainF::pcCurrentPath() const
{
    QListWidgetItem* current = PC_FileListBox->currentItem();
    if (current && current->isSelected())
        return DFC(m_pcFolder, current->text());
    for (int row = 0; row < PC_FileListBox->count(); ++row) {
        if (PC_FileListBox->item(row)->isSelected())
            return DFC(m_pcFolder, PC_FileListBox->item(row)->text());
    }
    return QString();
}

QStringList TMainF::pcChosenPaths() const
{
    QStringList paths;
    if (PC_FileListBox->selectedItems().size() < 2) {
        paths << pcCurrentPath();
    } else {
        for (int row = 0; row < PC_FileListBox->count(); ++row) {
            if (PC_FileListBox->item(row)->isSelected())
                paths << DFC(m_pcFolder, PC_FileListBox->item(row)->text());
        }
    }
    paths.removeIf([](const QString& path) { return path.isEmpty() || !QFileInfo::exists(path); });
    return paths;
}

void TMainF::pcSelectOnly(const QString& name)
{
    PC_FileListBox->clearSelection();
    bool first = true;
    for (int row = 0; row < PC_FileListBox->count(); ++row) {
        QListWidgetItem* item = PC_FileListBox->item(row);
        if (item->text() != name)
            continue;
        if (first)
            PC_FileListBox->setCurrentItem(item, QItemSelectionModel::Select);
        item->setSelected(true);
        first = false;
    }
}

bool TMainF::pcHasPasteItems() const
{
    // Cut or copied logger folders count too: their paste says where they can go.
    return !FXFileCutList.isEmpty() || !FXFileCopyList.isEmpty() || !PCFileCutList.isEmpty()
        || !PCFileCopyList.isEmpty() || !FXDirCutList.isEmpty() || !FXDirCopyList.isEmpty();
}

bool TMainF::pcRefuseWhilePasting() const
{
    // A paste pumps events between files; the pane's commands wait for its end.
    if (m_pcPasteRunning)
        MakeSound(MB_ICONEXCLAMATION);
    return m_pcPasteRunning;
}

// ---- Popup ----------------------------------------------------------------------------------------

bool TMainF::PC_FilePopupMenuPopup(const QPoint& position)
{
    QListWidget* list = PC_FileListBox;
    // As on the logger's side: an open name edit is committed before the popup speaks of another file.
    // A refused name keeps the edit open (the user was told why) and no menu opens.
    if (!RenameEdit->isHidden() && list->selectedItems().size() < 2) {
        QListWidgetItem* under = list->itemAt(position);
        if (under && under != list->currentItem() && !RenameEditMouseLeave())
            return false;
    }
    if (list->count() > 0 && (!list->currentItem() || list->selectedItems().isEmpty())) {
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        QCoreApplication::processEvents();
    }
    const QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.size() < 2) {
        if (list->count() == 0) {
            PCFMenu_FileSize->setText("Size = ?");
        } else {
            QListWidgetItem* under = list->itemAt(position);
            if (under && under != list->currentItem()) {
                list->setCurrentItem(under, QItemSelectionModel::ClearAndSelect);
                QCoreApplication::processEvents();
            }
            PCFMenu_FileSize->setText(computerfiles::sizeCaption({ pcCurrentPath() }, false));
        }
    } else {
        QStringList paths;
        for (QListWidgetItem* item : selected)
            paths << DFC(m_pcFolder, item->text());
        PCFMenu_FileSize->setText(computerfiles::sizeCaption(paths, true));
    }
    PC_FilePasteMenuItem->setEnabled(pcHasPasteItems());
    PC_FileRenameMenuItem->setEnabled(list->selectedItems().size() < 2);
    return true;
}

// ---- View, View as Hex, Edit ----------------------------------------------------------------------

void TMainF::pcOpenViewer(bool viewOnly, bool hexView)
{
    const QString path = pcCurrentPath();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    m_pcDialogs.openViewer(path, viewOnly, hexView);
}

void TMainF::PC_ViewFileMenuItemClick()
{
    pcOpenViewer(true, false);
}

void TMainF::PC_ViewFileAsHexMenuItemClick()
{
    pcOpenViewer(true, true);
}

void TMainF::PC_EditFileMenuItemClick()
{
    pcOpenViewer(false, false);
}

// ---- Cut, Copy, Delete ----------------------------------------------------------------------------

void TMainF::PC_FileCutMenuItemClick()
{
    if (pcRefuseWhilePasting())
        return;
    ClearLists();
    PCFileCutList = pcChosenPaths();
}

void TMainF::PC_FileCopyMenuItemClick()
{
    if (pcRefuseWhilePasting())
        return;
    ClearLists();
    PCFileCopyList = pcChosenPaths();
}

void TMainF::PC_FileDeleteMenuItemClick()
{
    if (pcRefuseWhilePasting())
        return;
    ClearLists();
    PCFileDeleteList = pcChosenPaths();
    const int n = PCFileDeleteList.size();
    if (n == 0)
        return;
    const QString question = n == 1 ? QStringLiteral("Are you sure you want to delete this file?")
                                    : QStringLiteral("Are you sure you want to delete %1 files?").arg(n);
    MakeSound(MB_ICONEXCLAMATION);
    if (!m_pcDialogs.askYesNo("DELETE FILES?", question))
        return;
    const QStringList doomed = PCFileDeleteList;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();
    for (const QString& path : doomed)
        QFile::remove(path);
    QApplication::restoreOverrideCursor();
    ClearLists();
    PC_FileListBoxUpdate();
}

// ---- New and Rename -------------------------------------------------------------------------------

void TMainF::PC_FileNewMenuItemClick()
{
    if (pcRefuseWhilePasting())
        return;
    const QString name = computerfiles::freeNewFileName(m_pcFolder);
    QString reason = QStringLiteral("every \"New File\" name is taken");
    if (name.isEmpty() || !computerfiles::createEmptyFile(DFC(m_pcFolder, name), &reason)) {
        m_pcDialogs.showMessage(QStringLiteral("No new file could be made in the folder \"%1\": %2.")
                                    .arg(QDir::toNativeSeparators(m_pcFolder), reason));
        return;
    }
    PC_FileListBoxUpdate();
    QCoreApplication::processEvents();
    pcSelectOnly(name);
    PC_FileRenameMenuItemClick();
}

void TMainF::PC_FileRenameMenuItemClick()
{
    if (pcRefuseWhilePasting())
        return;
    const QList<QListWidgetItem*> selected = PC_FileListBox->selectedItems();
    if (selected.size() != 1)
        return;
    // Position and old name both come from the one selected item.
    QListWidgetItem* item = selected.first();
    PC_FileListBox->scrollToItem(item);
    pcPlaceRenameEdit(item);
    m_pcRenameFolder = m_pcFolder;
    m_pcRenameOldName = item->text();
    RenameMode = RenameModeComputerFile;
    openRenameEdit(m_pcRenameOldName);
}

void TMainF::pcPlaceRenameEdit(QListWidgetItem* item)
{
    const QRect row = PC_FileListBox->visualItemRect(item);
    const QPoint rowTop = PC_FileListBox->viewport()->mapTo(FerroxPlusTabSheet, row.topLeft());
    const QPoint listLeft = PC_FileListBox->mapTo(FerroxPlusTabSheet, QPoint(0, 0));
    RenameEdit->setGeometry(listLeft.x() + 5, rowTop.y(), PC_FileListBox->width() - 5, row.height() + 4);
    RenameRow = PC_FileListBox->row(item);
}

bool TMainF::PC_RenameCommit()
{
    const QString name = RenameEdit->text();
    if (name != m_pcRenameOldName) {
        // A refused name (one that leaves the folder, replaces a file or that the file system will
        // not take) changes nothing; the user is told why and can mend the name or leave by Escape.
        const QString refusal = computerfiles::renameInFolder(m_pcRenameFolder, m_pcRenameOldName, name);
        if (!refusal.isEmpty()) {
            MakeSound(MB_ICONHAND);
            m_pcDialogs.showMessage(refusal);
            RenameEdit->setFocus();
            return false;
        }
    }
    RenameEdit->hide();
    PC_FileListBox->setFocus();
    if (name == m_pcRenameOldName)
        return true;
    PC_FileListBoxUpdate();
    pcSelectOnly(name);
    return true;
}

// ---- Paste ----------------------------------------------------------------------------------------

void TMainF::PC_FilePasteMenuItemClick()
{
    if (pcRefuseWhilePasting())
        return;
    if (!FXFileCutList.isEmpty() || !FXFileCopyList.isEmpty()) {
        const bool cut = !FXFileCutList.isEmpty();
        const int n = (cut ? FXFileCutList : FXFileCopyList).size();
        if (!StartFetchToComputer(cut ? dsFetchCutFiles : dsFetchCopiedFiles)) {
            MakeSound(MB_ICONEXCLAMATION);
            return;
        }
        if (n > 1)
            showListProgress(n, cut ? "(Pasting)" : "(Copying)");
        return;
    }
    if (!PCFileCutList.isEmpty()) {
        pcPasteLocal(PCFileCutList, true, "(Pasting)");
    } else if (!PCFileCopyList.isEmpty()) {
        pcPasteLocal(PCFileCopyList, false, "(Copying)");
    } else if (!FXDirCutList.isEmpty() || !FXDirCopyList.isEmpty()) {
        MakeSound(MB_ICONEXCLAMATION);
        m_pcDialogs.showMessage(QStringLiteral(
            "Folders of the Ferrox are copied within the Ferrox only: paste them into a folder of the "
            "Ferrox.\n\nTo bring their files to the computer, cut or copy the files."));
    }
}

void TMainF::pcPasteLocal(const QStringList& sources, bool move, const QString& info)
{
    // Computer files only: the session's timer, reply mode and step stay as they are, and the
    // progress panel is taken only when the session is not showing it.
    m_pcPasteRunning = true;
    const QString folder = m_pcFolder;
    const int n = sources.size();
    const bool panel = n > 1 && TransferPanel->isHidden();
    if (panel) {
        TransferProgress->setRange(0, n);
        TransferProgress->setValue(0);
        TransferInfo2->setText(info);
        TransferPanel->show();
        TransferPanel->raise();
        QCoreApplication::processEvents();
    }
    for (int i = 0; i < n; ++i) {
        if (panel)
            TransferInfo1->setText(QStringLiteral("(%1 of %2)").arg(i + 1).arg(n));
        QCoreApplication::processEvents();
        // A cut list is kept: pasting it again finds its sources gone and moves nothing.
        computerfiles::pasteFile(sources[i], folder, move);
    }
    if (panel) {
        TransferProgress->setValue(n);
        QCoreApplication::processEvents();
        TransferPanel->hide();
    }
    m_pcPasteRunning = false;
    PC_FileListBoxUpdate();
}

// ---- Keys and clicks ------------------------------------------------------------------------------

bool TMainF::PC_FileListBoxKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    return runListKey(key, modifiers,
        { [this] { PC_FileDeleteMenuItemClick(); }, [this] { PC_FileNewMenuItemClick(); },
            [this] { PC_FileCopyMenuItemClick(); }, [this] { PC_FileCutMenuItemClick(); },
            [this] {
                if (pcHasPasteItems())
                    PC_FilePasteMenuItemClick();
            } });
}

void TMainF::PC_FileListBoxClick()
{
    if (!RenameEdit->isHidden())
        RenameEditMouseLeave();
}

void TMainF::PC_DirectoryListBoxClick(QListWidgetItem* pressed)
{
    if (!RenameEdit->isHidden())
        RenameEditMouseLeave();
    if (pressed && pressed->data(Qt::UserRole).toString() == m_pcFolder)
        PC_FileListBoxUpdate();
}
