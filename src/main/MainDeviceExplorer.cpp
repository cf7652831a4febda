// The device-side explorer on the main window: the folder tree and the file list drawn from the
// session's lists, clicks, popups, the in-place name edit, the filter and the splitter. It never talks
// to the logger: it fills the session's fields and starts a step.
#include "main/Main.h"
#include "main/MenuItems.h"

#include "setup/Setup.h"
#include "util/Util.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>

namespace {

// The selected rows' background.
const QColor SelectedRowColour(54, 235, 90);
constexpr int RowHeight = 16;
constexpr int EditHeight = RowHeight + 4;
// Where a name starts in a row: after the folder picture, or a small margin for files.
constexpr int FolderNameOffset = 20;
constexpr int FileNameOffset = 5;
// A new folder's name edit sits one level deeper than its parent.
constexpr int NewFolderNameOffset = 26;
constexpr int DepthRole = Qt::UserRole;

int indentOf(int depth)
{
    return depth * 6 + 4;
}

// Paints a grid row as the explorer wants it: green when selected, the folder picture indented by
// depth in the tree, the name after it. The rows painted selected are the rows the commands take:
// the selected rows, or the current row while none is selected.
class DeviceRowDelegate : public QStyledItemDelegate {
public:
    DeviceRowDelegate(QTableWidget* grid, bool tree, std::function<bool()> empty)
        : QStyledItemDelegate(grid)
        , m_grid(grid)
        , m_tree(tree)
        , m_empty(std::move(empty))
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect cell = option.rect;
        const bool selected = m_grid->selectionModel()->hasSelection() ? bool(option.state & QStyle::State_Selected)
                                                                       : index.row() == m_grid->currentRow();
        const bool blank = index.data(Qt::DisplayRole).toString().isEmpty();
        painter->fillRect(
            cell, selected && !m_empty() && !(blank && !m_tree) ? SelectedRowColour : Qt::white);
        int x = cell.left() + FileNameOffset;
        if (m_tree) {
            const int indent = indentOf(index.data(DepthRole).toInt());
            if (!blank || index.row() > 0) {
                const QIcon folder = m_grid->style()->standardIcon(QStyle::SP_DirIcon);
                folder.paint(painter, QRect(cell.left() + indent, cell.top(), RowHeight, RowHeight));
            }
            x = cell.left() + indent + FolderNameOffset;
        }
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRect(x, cell.top(), cell.right() - x, cell.height()),
            Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = cell;
            focus.state = option.state;
            m_grid->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, m_grid);
        }
    }

private:
    QTableWidget* m_grid;
    bool m_tree;
    std::function<bool()> m_empty;
};

// A grid's mouse and keys as the explorer wants them: one click handling per left click, on release
// (also on the row already selected), and per key that moves the row; a right press does not move
// the selection. Rows the program selects run no click handling.
class GridMouseFilter : public QObject {
public:
    GridMouseFilter(QTableWidget* grid, std::function<void()> click)
        : QObject(grid)
        , m_grid(grid)
        , m_viewport(grid->viewport())
        , m_click(std::move(click))
    {
        m_viewport->installEventFilter(this);
        grid->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_inside)
            return false;
        if (watched == m_grid && event->type() == QEvent::KeyPress) {
            const int before = m_grid->currentRow();
            m_inside = true;
            QCoreApplication::sendEvent(m_grid, event);
            m_inside = false;
            if (m_grid->currentRow() != before)
                m_click();
            return true;
        }
        // Compared by the pointer kept: the grid may be half destroyed when its last events come.
        if (watched != m_viewport)
            return false;
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            auto* e = static_cast<QMouseEvent*>(event);
            return e->button() == Qt::RightButton;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton && m_grid->rowAt(int(e->position().y())) >= 0) {
                // The view finishes its own release first, then the click is handled.
                m_inside = true;
                QCoreApplication::sendEvent(m_viewport, event);
                m_inside = false;
                m_click();
                return true;
            }
        }
        return false;
    }

private:
    QTableWidget* m_grid;
    QWidget* m_viewport;
    std::function<void()> m_click;
    bool m_inside = false;
};

// Escape in the name edit: it closes without a rename. The edit itself would pass the key on.
class EscapeFilter : public QObject {
public:
    EscapeFilter(QObject* watched, std::function<void()> escape)
        : QObject(watched)
        , m_escape(std::move(escape))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        m_escape();
        return true;
    }

private:
    std::function<void()> m_escape;
};

bool singleRow(QTableWidget* grid)
{
    return grid->selectionModel()->selectedRows().size() <= 1;
}

} // namespace

void TMainF::createDevicePopups()
{
    FX_DirGrid->setItemDelegate(new DeviceRowDelegate(FX_DirGrid, true, [] { return false; }));
    FX_FileGrid->setItemDelegate(
        new DeviceRowDelegate(FX_FileGrid, false, [this] { return m_session.DirFiles.isEmpty(); }));
    new GridMouseFilter(FX_DirGrid, [this] { FX_DirGridClick(); });
    new GridMouseFilter(FX_FileGrid, [this] { FX_FileGridClick(); });
    // The tree's selection is the session's selected folder, however it moved.
    connect(FX_DirGrid, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (BlankDirRow < 0)
            m_session.SelectedDirRow = row;
    });

    FX_DirPopup = new QMenu(FX_DirGrid);
    FX_DirPopup->setObjectName("FX_DirPopup");
    FX_DirCutMenuItem = addMenuItem(FX_DirPopup, "FX_DirCutMenuItem", "Cu&t\tCtrl+X");
    FX_DirCopyMenuItem = addMenuItem(FX_DirPopup, "FX_DirCopyMenuItem", "&Copy\tCtrl+C");
    FX_DirPasteMenuItem = addMenuItem(FX_DirPopup, "FX_DirPasteMenuItem", "&Paste\tCtrl+V");
    FX_DirDeleteMenuItem = addMenuItem(FX_DirPopup, "FX_DirDeleteMenuItem", "&Delete");
    FX_DirPopup->addSeparator();
    FX_DirRenameMenuItem = addMenuItem(FX_DirPopup, "FX_DirRenameMenuItem", "&Rename ...");
    FX_DirNew = addMenuItem(FX_DirPopup, "FX_DirNew", "&New ...");

    FX_FilePopupMenu = new QMenu(FX_FileGrid);
    FX_FilePopupMenu->setObjectName("FX_FilePopupMenu");
    FXFMenu_FileSize = addMenuItem(FX_FilePopupMenu, "FXFMenu_FileSize", "Size = ");
    FX_FilePopupMenu->addSeparator();
    FX_ViewFile = addMenuItem(FX_FilePopupMenu, "FX_ViewFile", "&View");
    FX_ViewFileAsHex = addMenuItem(FX_FilePopupMenu, "FX_ViewFileAsHex", "View as Hex ...");
    FX_EditFile = addMenuItem(FX_FilePopupMenu, "FX_EditFile", "&Edit");
    FX_FilePopupMenu->addSeparator();
    FX_FileCut = addMenuItem(FX_FilePopupMenu, "FX_FileCut", "Cu&t\tCtrl+X");
    FX_FileCopy = addMenuItem(FX_FilePopupMenu, "FX_FileCopy", "&Copy\tCtrl+C");
    FX_FilePaste = addMenuItem(FX_FilePopupMenu, "FX_FilePaste", "&Paste\tCtrl+V");
    FX_FileDelete = addMenuItem(FX_FilePopupMenu, "FX_FileDelete", "&Delete");
    FX_FilePopupMenu->addSeparator();
    FX_RenameFile = addMenuItem(FX_FilePopupMenu, "FX_RenameFile", "&Rename ...");
    FX_NewFile = addMenuItem(FX_FilePopupMenu, "FX_NewFile", "&New ...");
    // The viewer connects and enables its own items; the popups enable Paste when there is something.
    for (QAction* a : { FX_DirPasteMenuItem, FX_ViewFile, FX_ViewFileAsHex, FX_EditFile, FX_FilePaste })
        a->setEnabled(false);
    connectDeviceClipboard();
    connectDeviceTransfers();
    connect(FX_DirRenameMenuItem, &QAction::triggered, this, [this] { FX_DirRenameMenuItemClick(); });
    connect(FX_DirNew, &QAction::triggered, this, [this] { FX_DirNewClick(); });
    connect(FX_RenameFile, &QAction::triggered, this, [this] { FX_RenameFileClick(); });
    connect(FX_NewFile, &QAction::triggered, this, [this] { FX_NewFileClick(); });

    for (QTableWidget* grid : { FX_DirGrid, FX_FileGrid })
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FX_DirGrid, &QWidget::customContextMenuRequested, this, &TMainF::FX_DirPopupPopup);
    connect(FX_FileGrid, &QWidget::customContextMenuRequested, this, &TMainF::FX_FilePopupMenuPopup);

    connect(RenameEdit, &QLineEdit::returnPressed, this, [this] { RenameEditMouseLeave(); });
    new EscapeFilter(RenameEdit, [this] { RenameEditEscape(); });
    connect(FX_FilterComboBox, &QComboBox::currentIndexChanged, this, [this] { FX_FilterComboBoxChange(); });
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { Splitter1Moved(); });
    ShowDeviceTree();
    ShowDeviceFiles();
}

void TMainF::ShowDeviceTree()
{
    const QSignalBlocker quiet(FX_DirGrid);
    const bool blank = BlankDirRow >= 1;
    const int rows = int(TreeRows.size()) + (blank ? 1 : 0);
    FX_DirGrid->setRowCount(std::max(1, rows));
    int depthAbove = 0;
    for (int r = 0; r < rows; ++r) {
        auto* item = new QTableWidgetItem;
        if (blank && r == BlankDirRow) {
            item->setData(DepthRole, depthAbove + 1);
        } else {
            const TreeFolder f = SplitTreeRow(TreeRows[blank && r > BlankDirRow ? r - 1 : r]);
            item->setText(r == 0 ? QStringLiteral("(root)") : VisibleDeviceText(f.name));
            item->setData(DepthRole, f.depth);
            depthAbove = f.depth;
        }
        FX_DirGrid->setItem(r, 0, item);
    }
    const int selected = m_session.SelectedDirRow >= 0 && m_session.SelectedDirRow < TreeRows.size()
        ? m_session.SelectedDirRow
        : 0;
    FX_DirGrid->setCurrentCell(selected, 0);
    FX_DirGrid->viewport()->update();
}

void TMainF::ShowDeviceFiles()
{
    const QSignalBlocker quiet(FX_FileGrid);
    FX_FileGrid->setUpdatesEnabled(false);
    const QList<DirFile>& files = m_session.DirFiles;
    const bool blank = BlankFileRow >= 0;
    const int rows = int(files.size()) + (blank ? 1 : 0);
    FX_FileGrid->clearContents();
    FX_FileGrid->setRowCount(std::max(1, rows));
    for (int r = 0; r < rows; ++r) {
        if (blank && r == BlankFileRow)
            continue;
        FX_FileGrid->setItem(
            r, 0, new QTableWidgetItem(VisibleDeviceText(files[blank && r > BlankFileRow ? r - 1 : r].name)));
    }
    // New rows: none is selected until the user picks one, and the grid does not make its first row
    // current on its own when it gets the focus (the commands would take a row never shown chosen).
    FX_FileGrid->setCurrentIndex(QModelIndex());
    FX_FileGrid->setUpdatesEnabled(true);
    FX_FileGrid->viewport()->update();
}

void TMainF::listingChanged()
{
    // New rows: a click on one of them is a first click, whatever was clicked before.
    if (!RenameEdit->isVisible())
        RenameRow = -1;
    ShowDeviceFiles();
}

void TMainF::FX_DirGridClick()
{
    if (RenameEdit->isVisible() && !RenameEditMouseLeave())
        return;
    RenameRow = -1;
    const int row = FX_DirGrid->currentRow();
    m_session.SelectedDirRow = row;
    // A click on the folder listed before is no second click while the next listing has yet to go out.
    if (row == ListedDirRow && !m_session.selectedListingAhead()) {
        if (singleRow(FX_DirGrid))
            FX_DirRenameMenuItemClick();
        return;
    }
    // While the session is busy the click only moves the selection, without a sound.
    if (sessionReadyForStep())
        StartDeviceStep(dsListing);
}

bool TMainF::sessionReadyForStep() const
{
    return MainTabControl->currentWidget() == FerroxPlusTabSheet && m_session.canStartStep(TransferActive);
}

void TMainF::FX_FileGridClick()
{
    const int row = FX_FileGrid->currentRow();
    if (RenameEdit->isVisible()) {
        if (RenameEditMouseLeave())
            RenameRow = row;
        return;
    }
    if (row == RenameRow && singleRow(FX_FileGrid)) {
        FX_RenameFileClick();
        return;
    }
    RenameRow = row;
}

void TMainF::placeRenameEdit(QTableWidget* grid, int row, int x)
{
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    const QPoint at = grid->viewport()->mapTo(FerroxPlusTabSheet, cell.topLeft());
    RenameEdit->setGeometry(at.x() + x, at.y(), std::max(20, grid->viewport()->width() - x), EditHeight);
}

void TMainF::openRenameEdit(const QString& name)
{
    RenameEdit->setText(name);
    RenameEdit->show();
    RenameEdit->raise();
    RenameEdit->setFocus();
    // Selected whole, as edit boxes select their text when entered, so that typing replaces the name
    // rather than adding to it. Done here, not on the focus: an edit opened again while it still has
    // the focus (after a refused name) is not entered anew.
    RenameEdit->selectAll();
}

void TMainF::closeRenameEdit()
{
    RenameEdit->hide();
    if (BlankDirRow >= 0) {
        BlankDirRow = -1;
        ShowDeviceTree();
    }
    if (BlankFileRow >= 0) {
        BlankFileRow = -1;
        ShowDeviceFiles();
    }
}

bool TMainF::refuseUnworkable(const QStringList& refused, bool folders)
{
    if (refused.isEmpty())
        return false;
    // A few are named; a long range of them would make a message taller than the screen.
    constexpr int Named = 5;
    QStringList shown = refused.mid(0, Named);
    if (refused.size() > Named)
        shown << QStringLiteral("(and %1 more)").arg(refused.size() - Named);
    const QString what = refused.size() == 1
        ? (folders ? "This Ferrox folder cannot" : "This Ferrox file cannot")
        : (folders ? "These Ferrox folders cannot" : "These Ferrox files cannot");
    MakeSound(MB_ICONHAND);
    showMessage(
        QStringLiteral("ERROR: %1 be worked on, so nothing was done:\n\n%2").arg(what, shown.join("\n\n")));
    return true;
}

bool TMainF::refuseUnworkableFolder(const QByteArray& path)
{
    const QString why = DevicePathRefusal(path);
    return !why.isEmpty() && refuseUnworkable({ ShownDeviceName(path) + QStringLiteral("\n") + why }, true);
}

void TMainF::FX_DirRenameMenuItemClick()
{
    const int row = FX_DirGrid->currentRow();
    if (row < 1 || row >= TreeRows.size())
        return;
    if (refuseUnworkable(m_session.unworkableFolders(row, row), true))
        return;
    const TreeFolder f = SplitTreeRow(TreeRows[row]);
    RenameRow = row;
    m_session.RenameDirectory = TreePaths.value(row);
    m_session.RenameOldName = f.name;
    RenameMode = 1;
    placeRenameEdit(FX_DirGrid, row, indentOf(f.depth) + FolderNameOffset);
    openRenameEdit(DeviceText(f.name));
}

void TMainF::FX_RenameFileClick()
{
    const int row = FX_FileGrid->currentRow();
    if (row < 0 || row >= m_session.dirFileCount())
        return;
    if (refuseUnworkable(m_session.unworkableFiles(row, row), false))
        return;
    RenameRow = row;
    // The folder whose files are shown, whatever the tree's selection is now.
    m_session.RenameDirectory = m_session.ListedDirPath;
    m_session.RenameOldName = m_session.dirFileName(row);
    RenameMode = 0;
    placeRenameEdit(FX_FileGrid, row, FileNameOffset);
    openRenameEdit(DeviceText(m_session.RenameOldName));
}

void TMainF::FX_NewFileClick()
{
    if (refuseUnworkableFolder(m_session.ListedDirPath))
        return;
    const int row = std::max(0, std::min(FX_FileGrid->currentRow(), m_session.dirFileCount()));
    RenameRow = BlankFileRow = row;
    ShowDeviceFiles();
    m_session.RenameDirectory = m_session.ListedDirPath;
    m_session.RenameOldName.clear();
    RenameMode = 4;
    placeRenameEdit(FX_FileGrid, row, FileNameOffset);
    openRenameEdit(QString());
}

void TMainF::FX_DirNewClick()
{
    const int row = FX_DirGrid->currentRow();
    if (row < 0 || row >= TreeRows.size() || refuseUnworkableFolder(TreePaths.value(row)))
        return;
    const TreeFolder f = SplitTreeRow(TreeRows[row]);
    RenameRow = row;
    BlankDirRow = row + 1;
    ShowDeviceTree();
    m_session.RenameDirectory = TreePaths.value(row);
    m_session.RenameOldName.clear();
    RenameMode = 5;
    placeRenameEdit(FX_DirGrid, row + 1, indentOf(f.depth) + NewFolderNameOffset);
    openRenameEdit(QString());
}

bool TMainF::RenameEditMouseLeave()
{
    if (!RenameEdit->isVisible())
        return true;
    // A computer file's name is the computer-side pane's own business: the session is not involved.
    if (RenameMode == RenameModeComputerFile)
        return PC_RenameCommit();
    const QString text = RenameEdit->text();
    const int mode = RenameMode;
    const bool newName = mode == 4 || mode == 5;
    QWidget* grid = (mode == 1 || mode == 5) ? static_cast<QWidget*>(FX_DirGrid) : FX_FileGrid;
    // Nothing to do: the session carries on with whatever it was doing.
    if (newName ? text.isEmpty() : text == DeviceText(m_session.RenameOldName)) {
        closeRenameEdit();
        grid->setFocus();
        return true;
    }
    QByteArray name;
    QString refusal = CheckDeviceName(text, name);
    if (refusal.isEmpty() && mode == 4) {
        for (const DirFile& f : m_session.DirFiles)
            if (SameDeviceName(f.name, name))
                refusal = "A file of that name exists already:\n\n" + text;
    }
    if (refusal.isEmpty() && mode == 5) {
        const QByteArray path = JoinDevicePath(m_session.RenameDirectory, name);
        for (const QByteArray& p : TreePaths)
            if (SameDeviceName(p, path))
                refusal = "A folder of that name exists already:\n\n" + text;
    }
    if (!refusal.isEmpty()) {
        MakeSound(MB_ICONHAND);
        showMessage(refusal);
        RenameEdit->setFocus();
        return false;
    }
    if (!SessionCanStartStep()) {
        RenameEdit->setFocus();
        return false;
    }
    m_session.RenameNewName = name;
    m_session.RenameCommitRow = RenameRow;
    closeRenameEdit();
    grid->setFocus();
    StartDeviceStep(mode == 0 ? dsRenameFile
            : mode == 1       ? dsRenameFolder
            : mode == 4       ? dsNewFile
                              : dsNewFolder);
    return true;
}

void TMainF::RenameEditEscape()
{
    if (!RenameEdit->isVisible())
        return;
    // Closed as an unchanged name is: nothing renamed or created, the session carries on.
    const int mode = RenameMode;
    closeRenameEdit();
    if (mode == RenameModeComputerFile)
        PC_FileListBox->setFocus();
    else if (mode == 1 || mode == 5)
        FX_DirGrid->setFocus();
    else
        FX_FileGrid->setFocus();
}

void TMainF::FX_FilterComboBoxChange()
{
    m_session.FilterMask = DeviceBytes(FX_FilterComboBox->currentData().toString());
    // A busy session lists with the new mask next time.
    if (MainTabControl->currentWidget() == FerroxPlusTabSheet && m_session.canStartStep(TransferActive))
        StartDeviceStep(dsListing);
}

void TMainF::Splitter1Moved()
{
    Setup.ExplorerSplitterPos = Splitter1->sizes().value(0);
}

void TMainF::FX_DirPopupPopup(const QPoint& pos)
{
    auto rowToSelect = [&] {
        const int row = FX_DirGrid->rowAt(pos.y());
        const bool moves
            = singleRow(FX_DirGrid) && row >= 0 && row < TreeRows.size() && row != FX_DirGrid->currentRow();
        return moves ? row : -1;
    };
    // Another row's click handling commits an open name edit first; a name it refuses keeps the edit
    // open, and no menu opens over it. The commit may take a blank row away: the row is asked again.
    if (rowToSelect() >= 0 && RenameEdit->isVisible() && !RenameEditMouseLeave())
        return;
    if (const int row = rowToSelect(); row >= 0) {
        // The row under the pointer becomes the selected folder and is listed when the session is
        // idle; a selection made here never opens a rename.
        FX_DirGrid->setCurrentCell(row, 0);
        FX_DirGrid->viewport()->repaint();
        RenameRow = -1;
        if (sessionReadyForStep())
            StartDeviceStep(dsListing);
    }
    FX_DirPasteMenuItem->setEnabled(!FXDirCutList.isEmpty() || !FXDirCopyList.isEmpty());
    FX_DirPopup->exec(FX_DirGrid->viewport()->mapToGlobal(pos));
}

void TMainF::FX_FilePopupMenuPopup(const QPoint& pos)
{
    auto rowToSelect = [&] {
        const int row = FX_FileGrid->rowAt(pos.y());
        const bool moves = singleRow(FX_FileGrid) && row >= 0 && row < m_session.dirFileCount()
            && row != FX_FileGrid->currentRow();
        return moves ? row : -1;
    };
    // As for the folders: the open name edit is committed before the popup speaks of another row.
    if (rowToSelect() >= 0 && RenameEdit->isVisible() && !RenameEditMouseLeave())
        return;
    if (const int row = rowToSelect(); row >= 0) {
        FX_FileGrid->setCurrentCell(row, 0);
        FX_FileGrid->viewport()->repaint();
        RenameRow = row;
    }
    const int current = FX_FileGrid->currentRow();
    if (current >= 0 && current < m_session.dirFileCount())
        FXFMenu_FileSize->setText(FileSizeCaption(m_session.DirFiles[current]));
    FX_FilePaste->setEnabled(!FXFileCutList.isEmpty() || !FXFileCopyList.isEmpty() || !PCFileCutList.isEmpty()
        || !PCFileCopyList.isEmpty());
    FX_FilePopupMenu->exec(FX_FileGrid->viewport()->mapToGlobal(pos));
}
