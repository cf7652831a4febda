// The main window's shell: its components, start, layout of the device tab, and exit.
#include "main/Main.h"

#include "device/EditFile.h"
#include "device/UpdateFirmware.h"
#include "main/DownloadDialog.h"
#include "main/LineLight.h"
#include "main/UploadDialog.h"
#include "platform/DeviceWatcher.h"
#include "platform/QuitSignals.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "setup/ActionIcons.h"
#include "setup/ComPorts.h"
#include "setup/PlainTexts.h"
#include "setup/Settings.h"
#include "setup/Setup.h"
#include "widgets/MemoEdit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

TMainF* MainF = nullptr;

namespace {

constexpr int FerroxTimerInterval = 100;
constexpr int BlinkTimerInterval = 500;
constexpr int DeviceGridRowHeight = 16;
constexpr int InfoPanelHeight = 30;

// The filters of both explorers' filter boxes, caption and mask.
const char* const ExplorerFilters[][2] = {
    { "All files (*.*)", "*.*" },
    { "Text Files (*.txt)", "*.txt" },
    { "Binary Files (*.bin)", "*.bin" },
    { "Standard Format Data (20*.*)", "20*.*" },
    { "Batch Files (*.bat)", "*.bat" },
};

QAction* makeAction(QObject* owner, const char* name, const QString& caption)
{
    auto* a = new QAction(caption, owner);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QMenu* makeMenu(QWidget* owner, const char* name, const QString& caption)
{
    auto* m = new QMenu(caption, owner);
    m->setObjectName(QString::fromLatin1(name));
    return m;
}

QFrame* makePanel(QWidget* parent, const char* name)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    return f;
}

QTableWidget* makeDeviceGrid(QWidget* parent, const char* name)
{
    auto* g = new QTableWidget(1, 1, parent);
    g->setObjectName(QString::fromLatin1(name));
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->verticalHeader()->setDefaultSectionSize(DeviceGridRowHeight);
    g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::ExtendedSelection);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setFrameShape(QFrame::NoFrame);
    return g;
}

QComboBox* makeFilterBox(QWidget* parent, const char* name)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    for (const auto& f : ExplorerFilters)
        box->addItem(QString::fromLatin1(f[0]), QString::fromLatin1(f[1]));
    return box;
}

// Whether the window's focus widget is a line edit or text edit, for the standard edit actions.
bool isTextEditor(QWidget* w)
{
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w);
}

enum class EditCommand { Cut, Copy, Paste };

// Runs a standard edit command on the window's focused line or text box.
template <typename Box> void runEditCommand(Box* box, EditCommand command)
{
    switch (command) {
    case EditCommand::Cut:
        box->cut();
        break;
    case EditCommand::Copy:
        box->copy();
        break;
    case EditCommand::Paste:
        box->paste();
        break;
    }
}

void editFocused(QWidget* w, EditCommand command)
{
    if (auto* e = qobject_cast<QLineEdit*>(w))
        runEditCommand(e, command);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        runEditCommand(p, command);
}

} // namespace

TMainF::TMainF(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName("MainF");
    setWindowTitle("Corvanite");
    resize(900, 620);
    ShowTextsPlain();

    DCom = new SerialPort(this);
    DCom->setObjectName("DCom");
    TCPClient = new TcpClient(this);
    TCPClient->setObjectName("TCPClient");

    FerroxTimer = new QTimer(this);
    FerroxTimer->setObjectName("FerroxTimer");
    FerroxTimer->setInterval(FerroxTimerInterval);
    BlinkTimer = new QTimer(this);
    BlinkTimer->setObjectName("BlinkTimer");
    BlinkTimer->setInterval(BlinkTimerInterval);

    createMenus();
    createStatusBar();

    MainTabControl = new QTabWidget(this);
    MainTabControl->setObjectName("MainTabControl");
    MainTabControl->setTabPosition(QTabWidget::South);
    setCentralWidget(MainTabControl);
    createTerminalTab();
    createDeviceTab();

    connectLink();
    connectReceivePath();
    connectSessionLog();
    connectHelp();
    connectDeviceSession();
    connectTransfers();
    connectFirmware();

    m_deviceWatcher = new DeviceWatcher(this);
    connect(m_deviceWatcher, &DeviceWatcher::deviceChange, this, &TMainF::WMDeviceChange);

    FormCreate();
    // The scan of the creation is the starting point of the watch.
    m_deviceWatcher->start();
}

TMainF::~TMainF()
{
    // The children go before the window's own signals do: no focus notice may reach the edit actions then.
    disconnect(m_focusWatch);
    FormDestroy();
    // The entries' Port menu items go with the window.
    for (ConnectStruct& e : Setup.ConnectionTable)
        e.MenuItem = nullptr;
    if (MainF == this)
        MainF = nullptr;
}

void TMainF::createMenus()
{
    // Action list
    FileNew1 = makeAction(this, "FileNew1", "&New Log");
    FileNew1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    FileNew1->setIcon(ActionIcon("document-new"));
    FileOpen1 = makeAction(this, "FileOpen1", "&Open Log File");
    FileOpen1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    FileOpen1->setIcon(ActionIcon("document-open"));
    FileSave1 = makeAction(this, "FileSave1", "&Save Log File");
    FileSave1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    FileSaveAs1 = makeAction(this, "FileSaveAs1", "Save Log File &As...");
    FileSaveAs1->setIcon(ActionIcon("document-save-as"));
    FileExit1 = makeAction(this, "FileExit1", "E&xit");
    HelpAbout1 = makeAction(this, "HelpAbout1", "&About...");
    EditCut1 = makeAction(this, "EditCut1", "Cu&t");
    EditCut1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    EditCut1->setIcon(ActionIcon("edit-cut"));
    EditCopy1 = makeAction(this, "EditCopy1", "&Copy");
    EditCopy1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    EditCopy1->setIcon(ActionIcon("edit-copy"));
    EditPaste1 = makeAction(this, "EditPaste1", "&Paste");
    EditPaste1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    EditPaste1->setIcon(ActionIcon("edit-paste"));
    // FileSave1 has no menu item of its own: the window carries it so its shortcut works.
    addAction(FileSave1);
    // The edit actions act on the focused text box only; elsewhere they stay disabled so the keys
    // reach the explorer lists, which have their own cut, copy and paste. The window's own focus
    // widget decides: it keeps the focus while the window is not active, and gets the keys then.
    for (QAction* a : { EditCut1, EditCopy1, EditPaste1 }) {
        a->setEnabled(false);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this] {
        const bool on = isTextEditor(focusWidget());
        for (QAction* a : { EditCut1, EditCopy1, EditPaste1 })
            a->setEnabled(on);
    });
    connect(EditCut1, &QAction::triggered, this, [this] { editFocused(focusWidget(), EditCommand::Cut); });
    connect(EditCopy1, &QAction::triggered, this, [this] { editFocused(focusWidget(), EditCommand::Copy); });
    connect(
        EditPaste1, &QAction::triggered, this, [this] { editFocused(focusWidget(), EditCommand::Paste); });
    connect(FileExit1, &QAction::triggered, this, &TMainF::FileExit1Execute);
    connect(HelpAbout1, &QAction::triggered, this, &TMainF::HelpAbout1Execute);

    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    File1 = makeMenu(this, "File1", "&File");
    PortMenu = makeMenu(this, "PortMenu", "&Port");
    BaudMenu = makeMenu(this, "BaudMenu", "&Baud");
    LogMenu = makeMenu(this, "LogMenu", "&Log");
    DownloadMenu = makeMenu(this, "DownloadMenu", "&Download");
    DownloadMenu->menuAction()->setStatusTip("Download a file to computer");
    UploadMenu = makeMenu(this, "UploadMenu", "&Upload");
    UploadMenu->menuAction()->setStatusTip("Upload a file from computer");
    Help1 = makeMenu(this, "Help1", "&Help");
    for (QMenu* m : { File1, PortMenu, BaudMenu, LogMenu, DownloadMenu, UploadMenu, Help1 })
        bar->addMenu(m);

    OpenFile1 = makeAction(this, "OpenFile1", "&Open File");
    Preferences1 = makeAction(this, "Preferences1", "&Preferences ...");
    File1->addAction(OpenFile1);
    File1->addAction(Preferences1);
    File1->addSeparator();
    File1->addAction(FileExit1);
    connect(Preferences1, &QAction::triggered, this, &TMainF::Preferences1Click);

    createBaudMenu();

    EnableLogging1 = makeAction(this, "EnableLogging1", "Enable Logging");
    EnableLogging1->setCheckable(true);
    EnableLoggingwhileUpDownload1
        = makeAction(this, "EnableLoggingwhileUpDownload1", "Enable Logging while Up/Download");
    EnableLoggingwhileUpDownload1->setCheckable(true);
    FileNewItem = FileNew1;
    FileOpenItem = FileOpen1;
    FileSaveAsItem = FileSaveAs1;
    ViewLogMenuItem = makeAction(this, "ViewLogMenuItem", "&View Log ...");
    ViewLogMenuItem->setEnabled(false);
    LogMenu->addAction(EnableLogging1);
    LogMenu->addAction(EnableLoggingwhileUpDownload1);
    LogMenu->addSeparator();
    LogMenu->addAction(FileNewItem);
    LogMenu->addAction(FileOpenItem);
    LogMenu->addAction(FileSaveAsItem);
    LogMenu->addSeparator();
    LogMenu->addAction(ViewLogMenuItem);

    DownloadXModem1K = makeAction(this, "DownloadXModem1K", "XModem 1K");
    DownloadYModem = makeAction(this, "DownloadYModem", "YModem");
    DownloadZModem = makeAction(this, "DownloadZModem", "ZModem");
    DownloadTextFile = makeAction(this, "DownloadTextFile", "Download Text File");
    DownloadMenu->addActions({ DownloadXModem1K, DownloadYModem, DownloadZModem });
    DownloadMenu->addSeparator();
    DownloadMenu->addAction(DownloadTextFile);
    UploadXModem = makeAction(this, "UploadXModem", "XModem 1K");
    UploadYModem = makeAction(this, "UploadYModem", "YModem");
    UploadZModem = makeAction(this, "UploadZModem", "ZModem");
    UploadTextFile = makeAction(this, "UploadTextFile", "Upload Text File");
    UploadBinaryFile = makeAction(this, "UploadBinaryFile", "Upload Binary File");
    UploadMenu->addActions({ UploadXModem, UploadYModem, UploadZModem });
    UploadMenu->addSeparator();
    UploadMenu->addActions({ UploadTextFile, UploadBinaryFile });

    FerroxPlusAUserManual = makeAction(this, "FerroxPlusAUserManual", "Ferrox Plus-A User Manual");
    FerroxPlusBUserManual = makeAction(this, "FerroxPlusBUserManual", "Ferrox Plus-B User Manual");
    FerroxPlusCUserManual = makeAction(this, "FerroxPlusCUserManual", "Ferrox Plus-C User Manual");
    FerroxPlusDUserManual = makeAction(this, "FerroxPlusDUserManual", "Ferrox Plus-D User Manual");
    FerroxPlusEUserManual = makeAction(this, "FerroxPlusEUserManual", "Ferrox Plus-E User Manual");
    CheckforUpdates1 = makeAction(this, "CheckforUpdates1", "Check for &Updates ...");
    HelpAboutItem = HelpAbout1;
    Help1->addActions({ FerroxPlusAUserManual, FerroxPlusBUserManual, FerroxPlusCUserManual,
        FerroxPlusDUserManual, FerroxPlusEUserManual });
    Help1->addSeparator();
    Help1->addAction(CheckforUpdates1);
    Help1->addAction(HelpAboutItem);

    ToolBar1 = addToolBar("ToolBar1");
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->addActions({ FileNew1, FileOpen1, FileSaveAs1 });
    ToolBar1->addSeparator();
    ToolBar1->addActions({ EditCut1, EditCopy1, EditPaste1 });
}

void TMainF::createStatusBar()
{
    StatusBar = statusBar();
    StatusBar->setObjectName("StatusBar");

    LinkedToStatusBar = new QLabel(this);
    LinkedToStatusBar->setObjectName("LinkedToStatusBar");
    LinkedToStatusBar->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LinkedToStatusBar->setMinimumWidth(220);

    StatusLights = new QWidget(this);
    StatusLights->setObjectName("StatusLights");
    auto* row = new QHBoxLayout(StatusLights);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(4);
    auto addLight = [&](const char* name, const char* label) {
        auto* light = new TLineLight(QString::fromLatin1(name), StatusLights);
        row->addWidget(new QLabel(QString::fromLatin1(label), StatusLights));
        row->addWidget(light);
        row->addSpacing(6);
        return light;
    };
    DCDLight = addLight("DCDLight", "DCD");
    CTSLight = addLight("CTSLight", "CTS");
    DSRLight = addLight("DSRLight", "DSR");

    StatusBar->addPermanentWidget(LinkedToStatusBar);
    StatusBar->addPermanentWidget(StatusLights);
}

void TMainF::createTerminalTab()
{
    TerminalTabSheet = new QWidget(MainTabControl);
    TerminalTabSheet->setObjectName("TerminalTabSheet");
    auto* box = new QVBoxLayout(TerminalTabSheet);
    box->setContentsMargins(0, 0, 0, 0);

    TerminalAdv = new MemoEdit(TerminalTabSheet);
    TerminalAdv->setObjectName("TerminalAdv");
    TerminalAdv->setLineWrapMode(QPlainTextEdit::NoWrap);
    TerminalAdv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TerminalAdv->setTabChangesFocus(false);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(15);
    TerminalAdv->setFont(font);
    TerminalAdv->setTabStopDistance(8 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
    // Its own colours, whatever the application's style sheet says.
    TerminalAdv->setStyleSheet("QPlainTextEdit#TerminalAdv { background-color: #000080; color: #ffffff; }");
    box->addWidget(TerminalAdv);

    MainTabControl->addTab(TerminalTabSheet, "  Terminal");
}

void TMainF::createDeviceTab()
{
    FerroxPlusTabSheet = new QWidget(MainTabControl);
    FerroxPlusTabSheet->setObjectName("FerroxPlusTabSheet");
    auto* page = new QVBoxLayout(FerroxPlusTabSheet);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // The strip above both panes; its children are placed by FormResize.
    FX_InfoPanel = makePanel(FerroxPlusTabSheet, "FX_InfoPanel");
    FX_InfoPanel->setFixedHeight(InfoPanelHeight);
    PC_DirectoryEdit = new QLineEdit(FX_InfoPanel);
    PC_DirectoryEdit->setObjectName("PC_DirectoryEdit");
    LinkedLabel = new QLabel("Linked :", FX_InfoPanel);
    LinkedLabel->setObjectName("LinkedLabel");
    LinkedLabel->adjustSize();
    LinkedToLabel = new QLabel("V0.00a 08/20/20", FX_InfoPanel);
    LinkedToLabel->setObjectName("LinkedToLabel");
    LinkedToLabel->setMinimumWidth(260);
    SwitchToMaxBaudCheckBox = new QCheckBox("Switch to Max Baud", FX_InfoPanel);
    SwitchToMaxBaudCheckBox->setObjectName("SwitchToMaxBaudCheckBox");
    SwitchToMaxBaudCheckBox->adjustSize();
    UpdateFWButton = new QPushButton("Update ...", FX_InfoPanel);
    UpdateFWButton->setObjectName("UpdateFWButton");
    UpdateFWButton->adjustSize();
    UpdateFWButton->hide();
    page->addWidget(FX_InfoPanel);

    Splitter1 = new QSplitter(Qt::Horizontal, FerroxPlusTabSheet);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setChildrenCollapsible(false);
    page->addWidget(Splitter1, 1);

    // Computer side: drives and folders on the left, the files at the right edge.
    PC_Explorer = makePanel(Splitter1, "PC_Explorer");
    auto* pcRow = new QHBoxLayout(PC_Explorer);
    pcRow->setContentsMargins(0, 0, 0, 0);
    pcRow->setSpacing(0);
    auto* pcFolders = new QVBoxLayout;
    PC_DriveComboBox = new QComboBox(PC_Explorer);
    PC_DriveComboBox->setObjectName("PC_DriveComboBox");
    PC_DirectoryListBox = new QListWidget(PC_Explorer);
    PC_DirectoryListBox->setObjectName("PC_DirectoryListBox");
    pcFolders->addWidget(PC_DriveComboBox);
    pcFolders->addWidget(PC_DirectoryListBox, 1);
    pcRow->addLayout(pcFolders, 1);
    PC_FilesPanel = makePanel(PC_Explorer, "PC_FilesPanel");
    auto* pcFiles = new QVBoxLayout(PC_FilesPanel);
    pcFiles->setContentsMargins(0, 0, 0, 0);
    PC_FileListBox = new QListWidget(PC_FilesPanel);
    PC_FileListBox->setObjectName("PC_FileListBox");
    PC_FileListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PC_FilterComboBox = makeFilterBox(PC_FilesPanel, "PC_FilterComboBox");
    pcFiles->addWidget(PC_FileListBox, 1);
    pcFiles->addWidget(PC_FilterComboBox);
    pcRow->addWidget(PC_FilesPanel);

    // Device side: the folder tree filling the pane, the files at its right edge.
    FX_Explorer = makePanel(Splitter1, "FX_Explorer");
    auto* fxRow = new QHBoxLayout(FX_Explorer);
    fxRow->setContentsMargins(0, 0, 0, 0);
    fxRow->setSpacing(0);
    FX_DirPanel = makePanel(FX_Explorer, "FX_DirPanel");
    auto* fxDirs = new QVBoxLayout(FX_DirPanel);
    fxDirs->setContentsMargins(0, 0, 0, 0);
    FX_DirGrid = makeDeviceGrid(FX_DirPanel, "FX_DirGrid");
    fxDirs->addWidget(FX_DirGrid);
    fxRow->addWidget(FX_DirPanel, 1);
    FX_FilesPanel = makePanel(FX_Explorer, "FX_FilesPanel");
    auto* fxFiles = new QVBoxLayout(FX_FilesPanel);
    fxFiles->setContentsMargins(0, 0, 0, 0);
    FX_FileGrid = makeDeviceGrid(FX_FilesPanel, "FX_FileGrid");
    FX_FilterComboBox = makeFilterBox(FX_FilesPanel, "FX_FilterComboBox");
    fxFiles->addWidget(FX_FileGrid, 1);
    fxFiles->addWidget(FX_FilterComboBox);
    fxRow->addWidget(FX_FilesPanel);

    Splitter1->addWidget(PC_Explorer);
    Splitter1->addWidget(FX_Explorer);
    Splitter1->setStretchFactor(1, 1);

    // Floating over the page: the in-place name box and the progress panel.
    RenameEdit = new QLineEdit(FerroxPlusTabSheet);
    RenameEdit->setObjectName("RenameEdit");
    RenameEdit->hide();

    TransferPanel = makePanel(FerroxPlusTabSheet, "TransferPanel");
    TransferPanel->setFrameShape(QFrame::StyledPanel);
    TransferPanel->setAutoFillBackground(true);
    auto* tp = new QVBoxLayout(TransferPanel);
    auto* title = new QLabel("Transferring :", TransferPanel);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    tp->addWidget(title);
    auto* infoRow = new QHBoxLayout;
    TransferInfo1 = new QLabel(TransferPanel);
    TransferInfo1->setObjectName("TransferInfo1");
    TransferInfo2 = new QLabel(TransferPanel);
    TransferInfo2->setObjectName("TransferInfo2");
    TransferInfo2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    infoRow->addWidget(TransferInfo1);
    infoRow->addWidget(TransferInfo2, 1);
    tp->addLayout(infoRow);
    TransferProgress = new QProgressBar(TransferPanel);
    TransferProgress->setObjectName("TransferProgress");
    TransferProgress->setTextVisible(false);
    tp->addWidget(TransferProgress);
    TransferPanel->setFixedSize(320, 90);
    TransferPanel->hide();

    MainTabControl->addTab(FerroxPlusTabSheet, "  Ferrox Plus");

    // Both pages share the page control's size; the device tab is laid out whenever it changes.
    TerminalTabSheet->installEventFilter(this);
    FerroxPlusTabSheet->installEventFilter(this);
}

bool TMainF::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && (watched == FerroxPlusTabSheet || watched == TerminalTabSheet))
        FormResize();
    return QMainWindow::eventFilter(watched, event);
}

void TMainF::prepareDeviceTab()
{
    LinkedToLabel->clear();
    PC_DirectoryEdit->setText(Setup.PCExplorerDirectory);
    FX_DirGrid->setShowGrid(false);
    FX_FileGrid->setShowGrid(false);
    FX_DirGrid->setRowCount(1);
    FX_DirGrid->setItem(0, 0, new QTableWidgetItem("(root)"));
    FX_FileGrid->setRowCount(0);
    SwitchToMaxBaudCheckBox->setChecked(Setup.SwitchToMaxBaud);
    TransferPanel->hide();
    PC_SetUpExplorer();
}

void TMainF::FormCreate()
{
    LoadProgramDefaults();
    LoadSavedSettings();
    UpdateComPortsAvailable();

    UpdateLogging();

    TerminalAdv->clear();

    SendLoopRunning = false;
    DSRState = CTSState = DCDState = false;

    const WindowRectStruct& r = Setup.MainWindowRect;
    if (r.Width > 0) {
        // A rectangle from another screen setup is brought back onto the screens there are now.
        QRect want(r.Left, r.Top, r.Width, std::max(1, r.Height));
        QScreen* screen = QGuiApplication::screenAt(want.topLeft());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect avail = screen->availableGeometry();
            want.setWidth(std::min(want.width(), avail.width()));
            want.setHeight(std::min(want.height(), avail.height()));
            if (!avail.intersects(want))
                want.moveTopLeft(avail.topLeft());
        }
        move(want.topLeft());
        resize(want.size());
    }

    CRSeen = false;
    TransferActive = false;
    UploadRxActive = false;
    LogDirection = 0;
    LogColumn = 0;
    TextUploadActive = false;
    TextCaptureActive = false;
    CaptureFile = nullptr;
    ReplyMode = false;
    ReplyComplete = false;
    DeviceState = 0;

    // Whatever the file says, the program starts on the Terminal tab with the session stopped.
    Setup.DeviceTabActive = false;
    {
        const QSignalBlocker quiet(MainTabControl);
        MainTabControl->setCurrentWidget(TerminalTabSheet);
    }
    FerroxTimer->stop();

    prepareDeviceTab();

    OverwriteLineStart = -1;
    IPInsertIndex = -1;
    COMInsertIndex = 0;
    IPConnection = false;
    TCPConnected = false;
    TCPDownloadActive = false;
    SerialPortOpened = false;
    PortSpacerItem = nullptr;
    NewIPMenuItem = nullptr;
    // The Port menu is new and empty: no entry has an item in it yet.
    for (ConnectStruct& e : Setup.ConnectionTable)
        e.MenuItem = nullptr;

    FormResize();
}

void TMainF::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Qt shows the window again after a minimise; the link opens on the first showing only.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TMainF::FormShow()
{
    UpdateComPortSelection();
    // Said once the window and its link are up, so that no box stands before the window.
    showSettingsNotices(false);
    if (!m_serialOpenFailed)
        TerminalAdv->setFocus();
}

void TMainF::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TMainF::FormResize()
{
    if (!FerroxPlusTabSheet || !MainTabControl->currentWidget())
        return;
    // Both pages have the page control's client size; the hidden one is not laid out until shown.
    const QSize tab = MainTabControl->currentWidget()->size();
    const int pcWidth = Setup.ExplorerSplitterPos > 0 ? Setup.ExplorerSplitterPos : tab.width() / 2;
    const int fxWidth = std::max(0, tab.width() - pcWidth - Splitter1->handleWidth());
    Splitter1->setSizes({ pcWidth, fxWidth });

    PC_FilesPanel->setFixedWidth(pcWidth / 2);
    FX_FilesPanel->setFixedWidth(fxWidth / 2);
    FX_DirGrid->setColumnWidth(0, FX_FilesPanel->width());
    FX_FileGrid->setColumnWidth(0, FX_FilesPanel->width());

    PC_DirectoryEdit->setGeometry(0, 3, std::max(0, pcWidth - 2), InfoPanelHeight - 6);
    LinkedLabel->move(pcWidth + 4, (InfoPanelHeight - LinkedLabel->height()) / 2);
    LinkedToLabel->move(
        LinkedLabel->x() + LinkedLabel->width() + 8, (InfoPanelHeight - LinkedToLabel->height()) / 2);
    const int panelWidth = tab.width();
    SwitchToMaxBaudCheckBox->move(panelWidth - SwitchToMaxBaudCheckBox->width() - 8,
        (InfoPanelHeight - SwitchToMaxBaudCheckBox->height()) / 2);
    UpdateFWButton->move(panelWidth - SwitchToMaxBaudCheckBox->width() - UpdateFWButton->width() - 40,
        (InfoPanelHeight - UpdateFWButton->height()) / 2);

    TransferPanel->move(
        (tab.width() - TransferPanel->width()) / 2, (tab.height() - TransferPanel->height()) / 2);
}

bool TMainF::FormCloseQuery()
{
    const bool deviceTabShown = MainTabControl->currentWidget() == FerroxPlusTabSheet;
    // A logger left inside a transfer would wait there: the cancel goes out and leaves the port first.
    const bool transferCancelled = CancelTransfersAtExit();
    if (deviceTabShown
        && (transferCancelled || (SavedBaudRate > 0 && DeviceState == dsIdle && !IPConnection))) {
        // The logger runs at its maximum rate: set it back to the normal rate before leaving.
        RestoreNormalRate();
    }
    // A raw upload runs in a loop of its own that keeps pumping events; it must end before the
    // settings are written and the log is closed, on either tab.
    if (SendLoopRunning)
        StopTextTransfer = true;
    return true;
}

void TMainF::FormClose()
{
    if (CaptureFile)
        endCapture(QString(), true);

    const QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : QRect(pos(), size());
    Setup.MainWindowRect.Left = normal.left();
    Setup.MainWindowRect.Top = normal.top();
    Setup.MainWindowRect.Width = normal.width();
    Setup.MainWindowRect.Height = normal.height();
    Setup.DeviceTabActive = MainTabControl->currentWidget() == FerroxPlusTabSheet;

    SaveSystemSettings();
    // The window is going: what went wrong with the settings is shown before it does.
    showSettingsNotices(true);

    keepUnstoredWorkingCopies();
    CloseSessionLog();

    if (TCPClient->isActive()) {
        // The program ends the link itself: no notice of a lost link.
        const QSignalBlocker quiet(TCPClient);
        TCPClient->close();
    }
}

void TMainF::FormDestroy()
{
    removeUnusedWorkFolders(true);
}

void TMainF::closeEvent(QCloseEvent* event)
{
    if (!m_closeHandled) {
        // The editors go first, each asking about its edits; one that stores its edit on the logger
        // keeps this window, and the link the store runs over, until the store has ended.
        if (!closeEditorsForExit()) {
            event->ignore();
            return;
        }
        FormCloseQuery();
        FormClose();
        m_closeHandled = true;
    }
    event->accept();
    emit windowClosed();
}

bool TMainF::closeEditorsForExit()
{
    const bool onSignal = endingOnSignal();
    if (m_exitState != ExitState::OnSignalStoreWaitOver)
        m_exitState = onSignal ? ExitState::OnSignal : ExitState::None;
    if (TEditFileF::closeAll(!onSignal) || m_exitState == ExitState::OnSignalStoreWaitOver)
        return true;
    if (!TEditFileF::storeRunningAnywhere())
        return false;
    m_exitState = onSignal ? ExitState::OnSignalWaitsForStore : ExitState::WaitsForStore;
    if (onSignal && !m_storeWaitStarted) {
        // An edit on its way to the logger is not cut: the logger would keep its old file.
        m_storeWaitStarted = true;
        QuitSignals::coverWork();
        QTimer::singleShot(QuitSignals::WorkWaitMs, this, [this] {
            if (!TEditFileF::storeRunningAnywhere())
                return;
            m_exitState = ExitState::OnSignalStoreWaitOver;
            keepCutStoreCopy();
            close();
        });
    }
    return false;
}

void TMainF::keepCutStoreCopy()
{
    // The edit is only in the working copy now.
    markWorkingCopy(m_session.LocalFilePath, m_session.DeviceFilePath, true);
}

void TMainF::keepUnstoredWorkingCopies()
{
    // Such an edit is only in its working copy now: it stays when the program goes, and the user is
    // told where, also after the window is gone.
    for (qsizetype i = 0; i < m_workFolders.size();) {
        const WorkFolder f = m_workFolders[i];
        if (!f.unstored) {
            ++i;
            continue;
        }
        m_workFolders.removeAt(i);
        const QString path = f.workingCopy;
        const QString text = QStringLiteral("The edit of \"%1\" was not stored on the Ferrox before the "
                                            "program ended; it is kept in \"%2\".")
                                 .arg(DeviceText(f.devicePath), QDir::toNativeSeparators(path));
        sayAtSignalExit(text);
    }
}

void TMainF::sayAtSignalExit(const QString& text)
{
    AddToLogFile(QuitSignals::tell(text).constData());
}

void TMainF::editStoreEnded(bool stored)
{
    if (!exitWaitsForStore() || TEditFileF::storeRunningAnywhere())
        return;
    m_exitState = endingOnSignal() ? ExitState::OnSignal : ExitState::None;
    // A failed store stops the exit: its editor keeps the edit, and the store's message says why. A
    // signal's end goes on, and the edit stays in its working copy.
    if (!stored && endingOnSignal())
        keepCutStoreCopy();
    if (stored || endingOnSignal())
        QTimer::singleShot(0, this, [this] { close(); });
}

void TMainF::EndOnSignal()
{
    if (m_exitState == ExitState::None)
        m_exitState = ExitState::OnSignal;
    else if (m_exitState == ExitState::WaitsForStore)
        m_exitState = ExitState::OnSignalWaitsForStore;
    // A firmware load, once started, is not cut: a logger left with half an image does not run. Its
    // end comes back here.
    if (UpdateFirmwareF->running()) {
        if (!m_exitWaitsForFirmware) {
            m_exitWaitsForFirmware = true;
            QuitSignals::coverWork();
            QTimer::singleShot(QuitSignals::WorkWaitMs, this, [this] {
                if (!UpdateFirmwareF->running())
                    return;
                stopFirmwareSend();
                UpdateFirmwareF->Done(false);
            });
        }
        return;
    }
    m_exitWaitsForFirmware = false;
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    // A transfer dialog is left to the close, which cancels its transfer on the line and waits for it.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog != UploadF && dialog != DownloadF)
            dialog->reject();
    }
    // After the dialogs' own loops have returned.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TMainF::WMDeviceChange()
{
    if (UpdateComPortsAvailable())
        UpdateComPortSelection();
    showSettingsNotices(false);
}

void TMainF::showSettingsNotices(bool now)
{
    for (const QString& notice : TakeSettingsNotices())
        reportError(notice, now);
}

void TMainF::FileExit1Execute()
{
    close();
}

int TMainF::execDialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->objectName() == QLatin1String(name))
            return dialog->exec();
    }
    return -1;
}

void TMainF::HelpAbout1Execute()
{
    execDialog("AboutBox");
}

void TMainF::Preferences1Click()
{
    // Folders were stored: the next transfer file dialogs start from them.
    if (execDialog("PreferencesF") == QDialog::Accepted) {
        LastUploadFolder.clear();
        LastDownloadFolder.clear();
    }
}
