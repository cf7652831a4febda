// The device lists' cut, copy, paste and delete on the main window: which rows give which items on
// the session's pending lists, the question before a delete, the step a paste starts, the progress
// panel and the keys of the two grids. What each step sends is the session's; what is pasted where is
// DevicePaste's.
#include "main/Main.h"

#include "device/DevicePaste.h"
#include "util/Util.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

// Device names are bytes shown as Latin-1: both ways keep every byte.
QStringList texts(const QList<QByteArray>& items)
{
    QStringList out;
    for (const QByteArray& item : items)
        out << DeviceText(item);
    return out;
}

QStringList listedNames(const QList<DirFile>& files)
{
    QStringList out;
    for (const DirFile& file : files)
        out << DeviceText(file.name);
    return out;
}

QList<QByteArray> bytes(const QStringList& items)
{
    QList<QByteArray> out;
    for (const QString& item : items)
        out << DeviceBytes(item);
    return out;
}

// The rows from the first to the last of a grid's selection; the current row alone when nothing is
// selected; {-1, -1} when there is no row at all.
struct RowRange {
    int first = -1;
    int last = -1;
};

RowRange selectedRange(const QTableWidget* grid)
{
    const QModelIndexList rows = grid->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return { grid->currentRow(), grid->currentRow() };
    RowRange range { rows.first().row(), rows.first().row() };
    for (const QModelIndex& index : rows) {
        range.first = std::min(range.first, index.row());
        range.last = std::max(range.last, index.row());
    }
    return range;
}

// The two grids' keys before the grids (and the window's Ctrl+X, C and V actions) see them. It keeps
// the watched grids itself: while the window is being destroyed its grids still get events.
class DeviceGridKeys : public QObject {
public:
    explicit DeviceGridKeys(TMainF* window)
        : QObject(window)
        , m_window(window)
        , m_files(window->FX_FileGrid)
        , m_folders(window->FX_DirGrid)
    {
        m_files->installEventFilter(this);
        m_folders->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_files && watched != m_folders)
            return false;
        return TMainF::listKeyEvent(event, [this, watched](int key, Qt::KeyboardModifiers modifiers) {
            return watched == m_files ? m_window->FX_FileGridKeyDown(key, modifiers)
                                      : m_window->FX_DirGridKeyDown(key, modifiers);
        });
    }

private:
    TMainF* m_window;
    QObject* m_files;
    QObject* m_folders;
};

} // namespace

void TMainF::connectDeviceClipboard()
{
    // A range is what the commands act on: rows picked one by one would take the rows between too.
    for (QTableWidget* grid : { FX_DirGrid, FX_FileGrid })
        grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    new DeviceGridKeys(this);
    for (QAction* a : { FX_DirCutMenuItem, FX_DirCopyMenuItem, FX_DirDeleteMenuItem, FX_FileCut, FX_FileCopy,
             FX_FileDelete })
        a->setEnabled(true);
    connect(FX_FileCut, &QAction::triggered, this, [this] { FX_FileCutClick(); });
    connect(FX_FileCopy, &QAction::triggered, this, [this] { FX_FileCopyClick(); });
    connect(FX_FilePaste, &QAction::triggered, this, [this] { FX_FilePasteClick(); });
    connect(FX_FileDelete, &QAction::triggered, this, [this] { FX_FileDeleteClick(); });
    connect(FX_DirCutMenuItem, &QAction::triggered, this, [this] { FX_DirCutMenuItemClick(); });
    connect(FX_DirCopyMenuItem, &QAction::triggered, this, [this] { FX_DirCopyMenuItemClick(); });
    connect(FX_DirPasteMenuItem, &QAction::triggered, this, [this] { FX_DirPasteMenuItemClick(); });
    connect(FX_DirDeleteMenuItem, &QAction::triggered, this, [this] { FX_DirDeleteMenuItemClick(); });
}

bool TMainF::deviceListsBusy()
{
    if (pcRefuseWhilePasting())
        return true;
    if (!TransferActive && !m_session.worksPendingList())
        return false;
    MakeSound(MB_ICONEXCLAMATION);
    return true;
}

void TMainF::collapseDeviceSelection(QTableWidget* grid, int first, int last)
{
    if (first == last || last < 0 || grid->currentRow() == last)
        return;
    grid->setCurrentCell(last, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid->viewport()->update();
    // The click handling of the row, without what a second click does: a collapse never opens a
    // name edit, and lists the folder only when the session is free to.
    if (grid == FX_FileGrid) {
        if (!RenameEdit->isVisible())
            RenameRow = last;
        return;
    }
    if (last != ListedDirRow && MainTabControl->currentWidget() == FerroxPlusTabSheet
        && m_session.canStartStep(TransferActive))
        StartDeviceStep(dsListing);
}

void TMainF::showListProgress(int count, const QString& info2)
{
    TransferProgress->setRange(0, count);
    TransferProgress->setValue(0);
    TransferInfo1->setText(QStringLiteral("(1 of %1)").arg(count));
    TransferInfo2->setText(info2);
    TransferPanel->show();
    TransferPanel->raise();
}

// ---- Cut, Copy and Delete ------------------------------------------------------------------------

bool TMainF::takeDeviceItems(QTableWidget* grid, QList<QByteArray>& list, int& first, int& last)
{
    if (deviceListsBusy())
        return false;
    const RowRange range = selectedRange(grid);
    // A name the logger would read as another one is refused before the lists forget what they held.
    if (refuseUnworkable(grid == FX_FileGrid ? m_session.unworkableFiles(range.first, range.last)
                                             : m_session.unworkableFolders(range.first, range.last),
            grid != FX_FileGrid))
        return false;
    ClearLists();
    if (grid == FX_FileGrid) {
        // The names are those of the folder listed, which is the folder they lie in, whatever row of
        // the tree is selected now.
        list = bytes(devicepaste::fileItems(
            DeviceText(m_session.ListedDirPath), listedNames(m_session.DirFiles), range.first, range.last));
        first = range.first;
    } else {
        list = bytes(devicepaste::folderItems(texts(TreePaths), range.first, range.last));
        first = std::max(range.first, 1);
    }
    last = range.last;
    return true;
}

void TMainF::putDeviceItems(QTableWidget* grid, QList<QByteArray>& list)
{
    int first = 0;
    int last = 0;
    if (takeDeviceItems(grid, list, first, last))
        collapseDeviceSelection(grid, first, last);
}

void TMainF::deleteDeviceItems(QTableWidget* grid, QList<QByteArray>& list, int step)
{
    int first = 0;
    int last = 0;
    if (!takeDeviceItems(grid, list, first, last))
        return;
    // Asked only when the answer can be acted on.
    if (!list.isEmpty() && SessionCanStartStep()) {
        QStringList shown;
        for (const QByteArray& item : list)
            shown << ShownDeviceName(item);
        const devicepaste::Question q = grid == FX_FileGrid ? devicepaste::deleteFilesQuestion(shown)
                                                            : devicepaste::deleteFoldersQuestion(shown);
        MakeSound(MB_ICONEXCLAMATION);
        // A folder inside another listed one goes with it: the panel counts what is worked.
        if (m_pcDialogs.askYesNo(q.title, q.text) && StartDeviceStep(step) && list.size() > 1)
            showListProgress(int(list.size()), QStringLiteral("(Deleting)"));
    }
    collapseDeviceSelection(grid, first, last);
}

void TMainF::FX_FileCutClick()
{
    putDeviceItems(FX_FileGrid, FXFileCutList);
}

void TMainF::FX_FileCopyClick()
{
    putDeviceItems(FX_FileGrid, FXFileCopyList);
}

void TMainF::FX_DirCutMenuItemClick()
{
    putDeviceItems(FX_DirGrid, FXDirCutList);
}

void TMainF::FX_DirCopyMenuItemClick()
{
    putDeviceItems(FX_DirGrid, FXDirCopyList);
}

void TMainF::FX_FileDeleteClick()
{
    deleteDeviceItems(FX_FileGrid, FXFileDeleteList, dsDeleteFiles);
}

void TMainF::FX_DirDeleteMenuItemClick()
{
    deleteDeviceItems(FX_DirGrid, FXDirDeleteList, dsRemoveFolders);
}

// ---- Paste ----------------------------------------------------------------------------------------

void TMainF::FX_FilePasteClick()
{
    if (pcRefuseWhilePasting())
        return;
    const devicepaste::PastePlan plan = devicepaste::planFilePaste(
        texts(FXFileCutList), texts(FXFileCopyList), PCFileCutList, PCFileCopyList);
    if (plan.step == 0 || refuseUnworkableFolder(GetCurrentDirectoryW()) || !SessionCanStartStep())
        return;
    const QByteArray target = GetCurrentDirectoryW();
    if (plan.step == dsSendCutFiles || plan.step == dsSendCopiedFiles) {
        const QString refusal = devicepaste::sendRefusal(plan.items);
        if (!refusal.isEmpty()) {
            MakeSound(MB_ICONHAND);
            showMessage(refusal);
            return;
        }
        // The names already in the target folder: the listing shown when it is that folder, complete;
        // otherwise the folder is listed first and the paste goes on when the listing is in.
        if (SameDeviceName(m_session.ListedDirPath, target) && m_session.FilterMask == "*.*") {
            sendPasteToDevice(plan.step, target, listedNames(m_session.DirFiles));
            return;
        }
        m_pendingSendPaste = { plan.step, target, plan.items };
        FerroxTimer->stop();
        m_session.startTargetListing(target);
        FerroxTimer->start();
        return;
    }
    if (plan.step == dsMoveFiles) {
        // A file moved into the folder it is in stays where it is.
        const QStringList moved = devicepaste::withoutOwnFolder(plan.items, DeviceText(target));
        if (moved.isEmpty())
            return;
        FXFileCutList = bytes(moved);
    }
    if (!StartDeviceListStep(plan.step, target))
        return;
    const int count = int(plan.step == dsMoveFiles ? FXFileCutList.size() : plan.items.size());
    if (count > 1)
        showListProgress(count, plan.info2);
}

void TMainF::targetFolderListed()
{
    const PendingSendPaste pending = std::exchange(m_pendingSendPaste, {});
    if (pending.step == 0 || !SameDeviceName(m_session.TargetFilesPath, pending.target))
        return;
    // After the tick that finished the listing: the question is not asked inside a tick.
    QTimer::singleShot(0, this, [this, pending] {
        // A Cut or Copy since then replaced what was pasted.
        const QStringList& list = pending.step == dsSendCutFiles ? PCFileCutList : PCFileCopyList;
        if (list != pending.items)
            return;
        sendPasteToDevice(pending.step, pending.target, listedNames(m_session.TargetFiles));
    });
}

void TMainF::sendPasteToDevice(int state, const QByteArray& target, const QStringList& names)
{
    const QStringList& list = state == dsSendCutFiles ? PCFileCutList : PCFileCopyList;
    const QStringList existing = devicepaste::existingOnLogger(list, names);
    QStringList leftOut;
    if (!existing.isEmpty()) {
        QStringList shown;
        for (const QString& path : existing)
            shown << QFileInfo(path).fileName();
        const devicepaste::Question q = devicepaste::replaceFilesQuestion(DeviceText(target), shown);
        MakeSound(MB_ICONEXCLAMATION);
        // No: those files are left out of this paste, on both sides (a Cut keeps them on the
        // computer); the list keeps them for a paste elsewhere.
        if (!m_pcDialogs.askYesNo(q.title, q.text)) {
            leftOut = existing;
            if (devicepaste::without(list, leftOut).isEmpty())
                return;
        }
    }
    if (!StartSendToDevice(state, target, leftOut)) {
        MakeSound(MB_ICONEXCLAMATION);
        return;
    }
    const qsizetype count = m_session.SendItems.size();
    if (count > 1)
        showListProgress(
            int(count), QString::fromLatin1(state == dsSendCutFiles ? "(Pasting)" : "(Copying)"));
}

void TMainF::FX_DirPasteMenuItemClick()
{
    if (pcRefuseWhilePasting())
        return;
    const devicepaste::PastePlan plan
        = devicepaste::planFolderPaste(texts(FXDirCutList), texts(FXDirCopyList));
    if (plan.step == 0 || refuseUnworkableFolder(GetCurrentDirectoryW())
        || !StartDeviceListStep(plan.step, GetCurrentDirectoryW()))
        return;
    // A folder inside another listed one goes with it: the panel counts what is worked.
    const int count = int((plan.step == dsMoveFolders ? FXDirCutList : FXDirCopyList).size());
    if (count > 1)
        showListProgress(count, plan.info2);
}

// ---- Keys -----------------------------------------------------------------------------------------

bool TMainF::listKeyEvent(QEvent* event, const std::function<bool(int, Qt::KeyboardModifiers)>& keyDown)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    auto* k = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Ctrl+X, C and V are the list's own, not the window's edit actions.
        if ((k->modifiers() & Qt::ControlModifier)
            && (k->key() == Qt::Key_X || k->key() == Qt::Key_C || k->key() == Qt::Key_V)) {
            k->accept();
            return true;
        }
        return false;
    }
    // Each key runs its action once, however long it is held.
    if (k->isAutoRepeat())
        return k->key() == Qt::Key_Delete || k->key() == Qt::Key_Insert;
    return keyDown(k->key(), k->modifiers());
}

bool TMainF::runListKey(int key, Qt::KeyboardModifiers modifiers, const ListKeyActions& actions)
{
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (key == Qt::Key_Delete)
        actions.remove();
    else if (key == Qt::Key_Insert)
        actions.create();
    else if (ctrl && key == Qt::Key_C)
        actions.copy();
    else if (ctrl && key == Qt::Key_X)
        actions.cut();
    else if (ctrl && key == Qt::Key_V)
        actions.paste();
    else
        return false;
    return true;
}

bool TMainF::FX_FileGridKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    return runListKey(key, modifiers,
        { [this] { FX_FileDeleteClick(); }, [this] { FX_NewFileClick(); }, [this] { FX_FileCopyClick(); },
            [this] { FX_FileCutClick(); },
            [this] {
                if (!FXFileCutList.isEmpty() || !FXFileCopyList.isEmpty() || !PCFileCutList.isEmpty()
                    || !PCFileCopyList.isEmpty())
                    FX_FilePasteClick();
            } });
}

bool TMainF::FX_DirGridKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    return runListKey(key, modifiers,
        { [this] { FX_DirDeleteMenuItemClick(); }, [this] { FX_DirNewClick(); },
            [this] { FX_DirCopyMenuItemClick(); }, [this] { FX_DirCutMenuItemClick(); },
            [this] { FX_DirPasteMenuItemClick(); } });
}
