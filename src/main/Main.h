#pragma once
// The program's main window: menus, status lights, the terminal and device tabs, the one link to the
// logger, and the flags through which the link, the terminal, the transfers and the device session cooperate.
//
// One class, several files, one room per concern:
//   Main.cpp         shell: components, start, layout, exit, device-change notices
//   MainLink.cpp     link: Port menu, line options, lights, breaks, byte sender
//   MainReceive.cpp  receive path and terminal
//   MainLog.cpp      session log
//   MainHelp.cpp     Help menu: user manuals, update check
//   MainPCExplorer.cpp  the device tab's computer-side pane
//   MainDevice.cpp, MainDeviceExplorer.cpp   device session and device-side explorer
//   MainDeviceClipboard.cpp  the device lists' cut, copy, paste and delete
//   MainTransfer.cpp transfer menus, the transfer dialogs' byte sender, stopping transfers
//   MainRawTransfer.cpp raw text and binary upload, capture
// Each concern keeps its declarations in its own block below, so several people can add lines at once.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "device/DeviceSession.h"
#include "main/PlainTextMemo.h"
#include "main/SessionLog.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolBar;
class QWidget;
class SerialPort;
class TcpClient;
class TUpdateFirmwareF;
class FirmwareUploadView;
class DeviceWatcher;
class TLineLight;

class TMainF : public QMainWindow, private DeviceSessionHost {
    Q_OBJECT
public:
    explicit TMainF(QWidget* parent = nullptr);
    ~TMainF() override;

    // ---- Shell: start, layout, exit (Main.cpp) -------------------------------------------------
    void FormCreate();
    void FormShow();
    void FormResize();
    // Runs before the window closes, whatever closes it; always allows the close.
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    // A serial device appeared, vanished or was renamed somewhere on the machine.
    void WMDeviceChange();
    void FileExit1Execute();
    void HelpAbout1Execute();
    void Preferences1Click();
    // True once the window's close handling has run (the program then quits).
    bool closeHandled() const { return m_closeHandled; }
    // The desktop session or a service manager ends the program (SIGTERM, SIGINT, SIGHUP). Nobody is
    // there to answer: open questions and dialogs close unanswered, a firmware load stops as its
    // Cancel stops it, unsaved edits are dropped, and a store of an edit already on its way gets a
    // while to end; then the window closes as Exit closes it.
    void EndOnSignal();

    // ---- Link: Port menu, line options, lights, breaks, byte sender (MainLink.cpp) -------------
    void UpdateComPortSelection();
    void UpdateStatusLights();
    void PutChar(int byte);
    void PutString(const char* text);
    void PutString(char* text) { PutString(static_cast<const char*>(text)); }
    void PortChangeClick(QAction* item);
    void Baud4MbpsClick(QAction* item);
    void WordLen8BitClick(QAction* item);
    void ParityEvenClick(QAction* item);
    void StopBits2Click(QAction* item);
    void DTREnable1Click();
    void RTSEnable1Click();
    void ShowCharactersTypedMenuItemClick();
    void AddLFtoallCRMenuItemClick();
    void AddLFtoallCRRecMenuItemClick();
    void SendBreak1Click();
    void SendBreak500ms1Click();
    void SendBreak1sec1Click();
    void DComCts();
    void DComDsr();
    void DComRlsd();
    // The open serial line hung up: its device went away, perhaps only for a moment.
    void DComHangUp();
    void TCPClientConnect();
    void TCPClientDisconnect();
    // Stops a transfer that the device tab runs when its port has gone (no cancel sequence is sent).
    void StopTransferForLostPort();
    // How an error that the window does not handle itself is shown (a message box by default;
    // tests install their own). Shown after the handler that raised it has returned.
    void setErrorReport(std::function<void(const QString&)> report) { m_errorReport = std::move(report); }

    // ---- Receive path and terminal (MainReceive.cpp) ----------------------------------------------
    // A socket read (at most 10000 bytes) and a block from the serial port.
    void TCPClientRead(const QByteArray& data);
    void DComRxBuf(const QByteArray& block);
    // One received byte outside a transfer: logged, offered to the device session, shown.
    void ProcessRxChar(int byte);
    // The terminal's key events: the key code (only Backspace is looked at) and the typed character;
    // each may be set to 0 to keep the memo from applying it.
    void TerminalAdvKeyDown(int& key);
    void TerminalAdvKeyPress(int& key);
    // The terminal's rules on the memo; also for other writers into the terminal (the raw upload's echo).
    // Received text not yet shown goes in first.
    TerminalModel& terminalWithPendingShown();
    // Text of another writer (the raw upload's echo) for the end of the terminal, and a cut of the
    // terminal to its last `keep` characters: both shown with the next frame, in order with the reads.
    void echoToTerminal(const QByteArray& text);
    void trimTerminal(qint64 keep);
    // Shows every read in the terminal as it comes, each byte logged on its own, rather than once per
    // frame: the way to compare the two (tests, benchmarks).
    void setShowEachRead(bool on) { m_showEachRead = on; }
    // The device session's side of the receive path, defined with the device session: the reply
    // judge at each CR and the collector of reply characters (while ReplyMode), and the starts of
    // the YMODEM hand-overs (the logger is ready to receive, or about to send).
    void JudgeReplyLine();
    void CollectReplyChar(int byte);
    void UYModemStartUpload();
    void DYModemStartDownload();

    // ---- Session log (MainLog.cpp) ---------------------------------------------------------------
    // Called by the shell and the link: UpdateLogging() at creation, LogStep() when an entry is
    // applied, WriteToLog(1, byte) for each byte sent, CloseSessionLog() at exit.
    void UpdateLogging();
    void LogStep();
    void WriteToLog(int direction, int byte);
    // The bytes of one read in one direction, in one write to the log.
    void WriteToLog(int direction, const QByteArray& bytes);
    void CloseSessionLog();
    // A remark line "* text" in the session log (the download dialog's notes).
    void AddToLogFile(const char* text);
    void EnableLogging1Click();
    void EnableLoggingwhileUpDownload1Click();
    void FileNew1Execute();
    void FileOpen1Execute();
    void FileSave1Execute();
    void ViewLogMenuItemClick();
    void OpenFile1Click();
    // What the Log and File menus ask of the user and show; tests install their own.
    struct FileDialogRequest {
        bool save = false;  // a save dialog (else open an existing file)
        QString title;
        QString filter;     // Qt filter text, first filter selected
        QString folder;     // the folder it starts in
        QString name;       // a preset file name, or empty
    };
    struct LogDialogs {
        std::function<QString(const FileDialogRequest&)> chooseFile;  // the chosen path, empty when cancelled
        std::function<void(const QString&)> showMessage;
        // Opens a viewer window: the file is a session log; the file may only be viewed.
        std::function<void(const QString& path, bool logFile, bool viewOnly)> openViewer;
    };
    void setLogDialogs(LogDialogs dialogs);
    SessionLog& sessionLog() { return Log; }

    // ---- Help menu: user manuals and update check (MainHelp.cpp) ---------------------------------
    // The menu opens: each manual's item shows only while its file exists.
    void Help1Click();
    void FerroxPlusAUserManualClick();
    void FerroxPlusBUserManualClick();
    void FerroxPlusCUserManualClick();
    void FerroxPlusDUserManualClick();
    void FerroxPlusEUserManualClick();
    void CheckforUpdates1Click();
    // The manual's file name for an edition 'A' to 'E', and where it is looked for (beside the
    // program, then in share/corvanite).
    static QString UserManualFileName(char edition);
    static QString UserManualPath(char edition);

    // ---- Computer-side explorer (MainPCExplorer.cpp) ---------------------------------------------
    // The device tab's left pane over the computer's own files. The lists are filled synchronously
    // from the folder, so "re-read, then select" is exact. Work on computer files is done at once,
    // without the session; pastes of logger files are handed to the session (StartFetchToComputer).
    // Connects the pane once and shows PCExplorerDirectory (or the nearest folder there is).
    void PC_SetUpExplorer();
    // Sets the folder list's folder; false (and the user is told) when it cannot be opened.
    bool PC_SetFolder(const QString& folder);
    QString PC_Folder() const { return m_pcFolder; }
    // Re-reads the file list (the session's fetch steps and the sender call it too).
    void PC_FileListBoxUpdate();
    void PC_DirectoryListBoxChange();
    void PC_DirectoryEditKeyDown(int key);
    void PC_DriveComboBoxChange();
    // Prepares the popup for a click at `position` in the list's viewport; whether it may open (not while
    // an open name edit could not be committed).
    bool PC_FilePopupMenuPopup(const QPoint& position);
    void PC_ViewFileMenuItemClick();
    void PC_ViewFileAsHexMenuItemClick();
    void PC_EditFileMenuItemClick();
    void PC_FileCutMenuItemClick();
    void PC_FileCopyMenuItemClick();
    void PC_FilePasteMenuItemClick();
    void PC_FileDeleteMenuItemClick();
    void PC_FileRenameMenuItemClick();
    void PC_FileNewMenuItemClick();
    // A key in the file list; true when it ran an action.
    bool PC_FileListBoxKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void PC_FileListBoxClick();
    // A press in the folder list on `pressed` (null: beside the rows). The shown folder's own row
    // re-reads its files: what arrived or changed since shows without a folder change.
    void PC_DirectoryListBoxClick(QListWidgetItem* pressed = nullptr);
    // The name edit's commit for a computer file (RenameMode 2): renames within the folder shown,
    // re-reads the list and selects the new name. Touches no field of the session. A name refused
    // (by us or by the file system) is said with the reason, and the edit stays open: false.
    bool PC_RenameCommit();
    // The device session's side of a paste of logger files into the shown folder: starts step
    // dsFetchCutFiles (fetch, then delete on the logger) or dsFetchCopiedFiles (fetch) with
    // FileOpIndex 0, or returns false when
    // the session cannot start a step now (the pane then beeps).
    bool StartFetchToComputer(int state);
    // The name edit's mode for a computer file.
    static constexpr int RenameModeComputerFile = 2;
    // What the pane asks of the user and opens; tests install their own. An empty member keeps the default.
    struct PCExplorerDialogs {
        std::function<bool(const QString& title, const QString& text)> askYesNo; // Yes: true
        std::function<void(const QString& text)> showMessage;
        std::function<void(const QString& path, bool viewOnly, bool hexView)> openViewer;
    };
    void setPCExplorerDialogs(PCExplorerDialogs dialogs);
    QMenu* PC_FilePopupMenu = nullptr;
    QAction* PCFMenu_FileSize = nullptr;
    QAction* PC_ViewFileMenuItem = nullptr;
    QAction* PC_ViewFileAsHexMenuItem = nullptr;
    QAction* PC_EditFileMenuItem = nullptr;
    QAction* PC_FileCutMenuItem = nullptr;
    QAction* PC_FileCopyMenuItem = nullptr;
    QAction* PC_FilePasteMenuItem = nullptr;
    QAction* PC_FileDeleteMenuItem = nullptr;
    QAction* PC_FileRenameMenuItem = nullptr;
    QAction* PC_FileNewMenuItem = nullptr;

    // ---- Transfers: menus, dialogs' byte sender, stopping (MainTransfer.cpp) ---------------------
    void DownloadXModem1KClick();
    void DownloadYModemClick();
    void DownloadZModemClick();
    void UploadXModemClick();
    void UploadYModemClick();
    void UploadZModemClick();
    // A block of a polled transfer: written whole, each byte logged as sent.
    void PutBlock(const char* data, int count);
    // Ends every transfer the window or its dialogs run and clears every routing flag, so no received
    // byte reaches a stale handler; with `sendCancel` the polled transfers tell the other side.
    void StopAllTransfers(bool sendCancel);
    // At exit: cancels every transfer that runs on the line as its own Cancel would (a dialog's by
    // its Cancel button, the device session's by the CAN sequence) and waits, a bounded time, until
    // the cancel has left the port; false when none ran.
    bool CancelTransfersAtExit();
    // What the transfer menus ask of the user; tests install their own.
    struct TransferChooser {
        std::function<QString(const QString& title, const QString& folder)> saveFile;      // empty: cancelled
        std::function<QStringList(const QString& title, const QString& folder, bool several)> openFiles;
        std::function<QString(const QString& title, const QString& folder)> pickFolder;
        // Shows a transfer dialog modally (QDialog::exec by default).
        std::function<void(class QDialog* dialog)> showModal;
        // The raw uploads' files (filter in Qt's form) and the capture file; empty: cancelled.
        std::function<QStringList(const QString& title, const QString& folder, const QString& filter)> rawFiles;
        std::function<QString(const QString& title, const QString& folder)> captureFile;
    };
    void setTransferChooser(TransferChooser chooser);
    // ---- Firmware update (MainFirmware.cpp) --------------------------------------------------------
    void UpdateFWButtonClick();
    void UploadNewFirmwareMenuItemClick();
    // What the update asks of the user; tests install their own. An empty member keeps the default.
    struct FirmwareDialogs {
        std::function<bool(const QString& title, const QString& text)> askYesNo;
        std::function<QString(const QString& folder)> chooseImage; // empty: cancelled
        std::function<void(QDialog* dialog)> showModal;
    };
    void setFirmwareDialogs(FirmwareDialogs dialogs);
    TUpdateFirmwareF* UpdateFirmwareF = nullptr;
    QAction* UploadNewFirmwareMenuItem = nullptr;

    // Set with DeviceTransferDone: whether the device transfer took the whole file.
    bool DeviceTransferOk = false;
    // The upload dialog's sender has ended a file the session sent to the logger (`begun`: some of it
    // went): the received bytes are the session's again, from the rest of the current read on, since
    // what the logger says now answers the file's end. Sets DeviceTransferDone.
    void storeTransferEnded(bool begun);

    // ---- Raw text and binary upload, capture (MainRawTransfer.cpp) -------------------------------
    // A second click on a running upload's item stops it; on "Download Text File" it ends the capture.
    void UploadTextFileClick();
    void UploadBinaryFileClick();
    void DownloadTextFileClick();
    void BlinkTimerTimer();

    // ---- Components of the window ---------------------------------------------------------------
    QMenu* File1 = nullptr;
    QMenu* PortMenu = nullptr;
    QMenu* BaudMenu = nullptr;
    QMenu* LogMenu = nullptr;
    QMenu* DownloadMenu = nullptr;
    QMenu* UploadMenu = nullptr;
    QMenu* Help1 = nullptr;

    // Action list
    QAction* FileNew1 = nullptr;
    QAction* FileOpen1 = nullptr;
    QAction* FileSave1 = nullptr;
    QAction* FileSaveAs1 = nullptr;
    QAction* FileExit1 = nullptr;
    QAction* HelpAbout1 = nullptr;
    QAction* EditCut1 = nullptr;
    QAction* EditCopy1 = nullptr;
    QAction* EditPaste1 = nullptr;

    // File menu
    QAction* OpenFile1 = nullptr;
    QAction* Preferences1 = nullptr;

    // Baud menu: the 18 rates, the line-format submenus, control and commands
    static constexpr int BaudItemCount = 18;
    QAction* BaudItems[BaudItemCount] = {};
    QMenu* Databits1 = nullptr;
    QAction* WordLenItems[5] = {};  // "4 Bit" .. "8 Bit"
    QMenu* Parity1 = nullptr;
    QAction* ParityItems[5] = {};  // None, Odd, Even, Mark, Space
    QMenu* StopBitsMenu = nullptr;
    QAction* StopBitsItems[3] = {};  // 1, 1.5, 2
    QMenu* Control1 = nullptr;
    QAction* DTREnable1 = nullptr;
    QAction* RTSEnable1 = nullptr;
    QAction* ShowCharactersTypedMenuItem = nullptr;
    QAction* AddLFtoallCRMenuItem = nullptr;
    QAction* AddLFtoallCRRecMenuItem = nullptr;
    QMenu* Commands1 = nullptr;
    QAction* SendBreak1 = nullptr;
    QAction* SendBreak500ms1 = nullptr;
    QAction* SendBreak1sec1 = nullptr;

    // Log menu
    QAction* EnableLogging1 = nullptr;
    QAction* EnableLoggingwhileUpDownload1 = nullptr;
    QAction* FileNewItem = nullptr;
    QAction* FileOpenItem = nullptr;
    QAction* FileSaveAsItem = nullptr;
    QAction* ViewLogMenuItem = nullptr;

    // Download and Upload menus
    QAction* DownloadXModem1K = nullptr;
    QAction* DownloadYModem = nullptr;
    QAction* DownloadZModem = nullptr;
    QAction* DownloadTextFile = nullptr;
    QAction* UploadXModem = nullptr;
    QAction* UploadYModem = nullptr;
    QAction* UploadZModem = nullptr;
    QAction* UploadTextFile = nullptr;
    QAction* UploadBinaryFile = nullptr;

    // Help menu
    QAction* FerroxPlusAUserManual = nullptr;
    QAction* FerroxPlusBUserManual = nullptr;
    QAction* FerroxPlusCUserManual = nullptr;
    QAction* FerroxPlusDUserManual = nullptr;
    QAction* FerroxPlusEUserManual = nullptr;
    QAction* CheckforUpdates1 = nullptr;
    QAction* HelpAboutItem = nullptr;

    QToolBar* ToolBar1 = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* LinkedToStatusBar = nullptr;
    QWidget* StatusLights = nullptr;
    TLineLight* DCDLight = nullptr;
    TLineLight* CTSLight = nullptr;
    TLineLight* DSRLight = nullptr;

    QTabWidget* MainTabControl = nullptr;
    QWidget* TerminalTabSheet = nullptr;
    QWidget* FerroxPlusTabSheet = nullptr;
    QPlainTextEdit* TerminalAdv = nullptr;

    // Device tab
    QFrame* FX_InfoPanel = nullptr;
    QLineEdit* PC_DirectoryEdit = nullptr;
    QLabel* LinkedLabel = nullptr;  // "Linked :"
    QLabel* LinkedToLabel = nullptr;
    QCheckBox* SwitchToMaxBaudCheckBox = nullptr;
    QPushButton* UpdateFWButton = nullptr;
    QSplitter* Splitter1 = nullptr;
    QFrame* PC_Explorer = nullptr;
    QComboBox* PC_DriveComboBox = nullptr;
    QListWidget* PC_DirectoryListBox = nullptr;
    QFrame* PC_FilesPanel = nullptr;
    QListWidget* PC_FileListBox = nullptr;
    QComboBox* PC_FilterComboBox = nullptr;
    QFrame* FX_Explorer = nullptr;
    QFrame* FX_DirPanel = nullptr;
    QTableWidget* FX_DirGrid = nullptr;
    QFrame* FX_FilesPanel = nullptr;
    QTableWidget* FX_FileGrid = nullptr;
    QComboBox* FX_FilterComboBox = nullptr;
    QLineEdit* RenameEdit = nullptr;
    QFrame* TransferPanel = nullptr;
    QLabel* TransferInfo1 = nullptr;
    QLabel* TransferInfo2 = nullptr;
    QProgressBar* TransferProgress = nullptr;

    // The link: one serial port and one client socket, at most one of them open.
    SerialPort* DCom = nullptr;
    TcpClient* TCPClient = nullptr;

    QTimer* FerroxTimer = nullptr;  // 100 ms, the device session's clock
    QTimer* BlinkTimer = nullptr;   // 500 ms, blinks the link status during raw uploads and capture

    // ---- Shared fields: link (written by MainLink.cpp) --------------------------------------------
    bool NoPortSelected = false;
    bool IPConnection = false;
    bool SerialPortOpened = false;
    // The link bytes would go out on is up: the TCP connection, or the open serial port.
    bool linkUp() const;
    // The link is a TCP connection that is still being made.
    bool linkConnecting() const;
    bool TCPConnected = false;
    bool DSRState = false;
    bool CTSState = false;
    bool DCDState = false;
    QString LinkDescriptor;
    QString BlinkText;
    QAction* PortSpacerItem = nullptr;
    QAction* NewIPMenuItem = nullptr;
    int COMInsertIndex = 0;
    int IPInsertIndex = -1;

    // ---- Shared fields: receive path and terminal (MainReceive.cpp) -----------------------------
    // The terminal's state lives in its model (with the pending text); these names reach it.
    PlainTextMemo m_terminalMemo;
    TerminalModel m_terminal{m_terminalMemo};
    bool& CRSeen = m_terminal.CRSeen;
    qint64& OverwriteLineStart = m_terminal.OverwriteLineStart;
    int& OverwriteLineLength = m_terminal.OverwriteLineLength;

    // ---- Shared fields: session log (MainLog.cpp) -------------------------------------------------
    // The writer owns the log file; these names reach its state.
    SessionLog Log;
    FILE*& SessionLogFile = Log.SessionLogFile;
    QString& SessionLogPath = Log.SessionLogPath;
    int& LogDirection = Log.LogDirection;
    int& LogColumn = Log.LogColumn;

    // ---- Shared fields: transfer routing, raw upload and capture ---------------------------------
    bool TransferActive = false;
    bool UploadRxActive = false;
    bool TCPDownloadActive = false;
    bool TextUploadActive = false;
    bool TextCaptureActive = false;
    bool StopTextTransfer = false;
    bool SendLoopRunning = false;
    FILE* CaptureFile = nullptr;
    QString CaptureFileName;
    QString LastUploadFolder;
    QString LastDownloadFolder;

    // ---- Device session and device-side explorer (MainDevice.cpp, MainDeviceExplorer.cpp) -------
    // The session's state machine, tree, listing and pending lists live in m_session; the names the
    // other parts use reach its fields.
    void FerroxTimerTimer();
    // Entering and leaving the device tab (the user's tab changes only).
    void MainTabControlChange();
    void SwitchToMaxBaudCheckBoxClick();
    // The one rule for user actions that start a session step: only on the device tab, with the
    // session idle and no transfer running; otherwise the notice beep and false.
    bool SessionCanStartStep();
    // Starts a step when SessionCanStartStep() allows it.
    bool StartDeviceStep(int state);
    // Starts a list step (60..85) into `target`, fixed now; refuses with a message when the step
    // would move or copy a folder into itself or a file into its own folder.
    bool StartDeviceListStep(int state, const QByteArray& target);
    QByteArray GetCurrentDirectoryW() const { return m_session.GetCurrentDirectoryW(); }
    void ClearLists() { m_session.ClearLists(); }
    // Starts a fresh session as showing the tab does; an IP entry whose socket has closed is
    // connected again first.
    void StartDeviceSession();
    // Ends the session on the current link as leaving the tab does: a running transfer is cancelled
    // on the line, the logger and the port go back to the normal rate; a store it cuts short is
    // reported with why.
    void EndDeviceSession(const QString& why);
    // The first step of that end: stops a transfer the session runs and sends the logger its cancel
    // sequence; false when none runs.
    bool CancelSessionTransfer();
    // Sets the logger and the port back to the normal rate when the link runs above it.
    void RestoreNormalRate();
    // Waits, a bounded time, until the bytes written to the serial port have left it.
    void DrainSerialOutput();
    // Puts the port back to the entry's normal rate without telling the logger (it went back by
    // itself, as after a firmware load).
    void ResetLinkRate();
    // The rate the serial port runs at for the current entry: the entry's own, or the session's
    // maximum while it is in force (never written into the entry).
    uint32_t LinkBaudRate() const;
    DeviceSession& session() { return m_session; }

    // Explorer handlers (MainDeviceExplorer.cpp).
    void FX_DirGridClick();
    void FX_FileGridClick();
    void FX_DirRenameMenuItemClick();
    void FX_DirNewClick();
    void FX_RenameFileClick();
    void FX_NewFileClick();
    // Commits the name edit; false when the name or the moment is refused (the edit stays open).
    bool RenameEditMouseLeave();
    // Escape in the name edit: closes it without renaming or creating anything.
    void RenameEditEscape();
    void FX_FilterComboBoxChange();
    void Splitter1Moved();
    void FX_DirPopupPopup(const QPoint& pos);
    void FX_FilePopupMenuPopup(const QPoint& pos);
    // Draws the grids from the session's tree and listing.
    void ShowDeviceTree();
    void ShowDeviceFiles();

    QMenu* FX_DirPopup = nullptr;
    QAction* FX_DirCutMenuItem = nullptr;
    QAction* FX_DirCopyMenuItem = nullptr;
    QAction* FX_DirPasteMenuItem = nullptr;
    QAction* FX_DirDeleteMenuItem = nullptr;
    QAction* FX_DirRenameMenuItem = nullptr;
    QAction* FX_DirNew = nullptr;
    QMenu* FX_FilePopupMenu = nullptr;
    QAction* FXFMenu_FileSize = nullptr;
    QAction* FX_ViewFile = nullptr;
    QAction* FX_ViewFileAsHex = nullptr;
    QAction* FX_EditFile = nullptr;
    QAction* FX_FileCut = nullptr;
    QAction* FX_FileCopy = nullptr;
    QAction* FX_FilePaste = nullptr;
    QAction* FX_FileDelete = nullptr;
    QAction* FX_RenameFile = nullptr;
    QAction* FX_NewFile = nullptr;

    // ---- Device-side cut, copy, paste and delete (MainDeviceClipboard.cpp) ----------------------
    // Cut and Copy put the selected files (file list) or folders (tree, never the root) on the
    // pending lists; Paste starts the step that works the first filled list into the selected
    // folder; Delete asks first. Paste and Delete follow the one busy rule; Cut, Copy and Delete
    // wait while a step works the lists. Delete asks through PCExplorerDialogs::askYesNo, the
    // program's one Yes/No question.
    void FX_FileCutClick();
    void FX_FileCopyClick();
    void FX_FilePasteClick();
    void FX_FileDeleteClick();
    void FX_DirCutMenuItemClick();
    void FX_DirCopyMenuItemClick();
    void FX_DirPasteMenuItemClick();
    void FX_DirDeleteMenuItemClick();
    // The keys the explorers' lists share: Delete, Insert (new), Ctrl+C, Ctrl+X and Ctrl+V run their
    // action; false for any other key.
    struct ListKeyActions {
        std::function<void()> remove, create, copy, cut, paste;
    };
    static bool runListKey(int key, Qt::KeyboardModifiers modifiers, const ListKeyActions& actions);
    // A list's key event: claims Ctrl+X, C and V from the window's edit actions and hands key presses
    // to `keyDown`, each key once however long it is held; true when the event is used up.
    static bool listKeyEvent(QEvent* event, const std::function<bool(int, Qt::KeyboardModifiers)>& keyDown);
    // A key in a device list; true when it ran an action.
    bool FX_FileGridKeyDown(int key, Qt::KeyboardModifiers modifiers);
    bool FX_DirGridKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // The session's side of a paste of computer files into the logger: starts dsSendCutFiles or
    // dsSendCopiedFiles into `target` with the files of its list but `leftOut`, or returns false when
    // it cannot now (the pane then beeps).
    bool StartSendToDevice(int state, const QByteArray& target, const QStringList& leftOut = {});
    // A paste of computer files into `target`, once the names there are known (`listedNames`): asks
    // before replacing logger files of the same names, then starts the send.
    void sendPasteToDevice(int state, const QByteArray& target, const QStringList& listedNames);
    // Fills and shows the progress panel for a list step of `count` items (more than one).
    void showListProgress(int count, const QString& info2);

    DeviceSession m_session { *this };
    int& DeviceState = m_session.DeviceState;
    int& SessionTicks = m_session.SessionTicks;
    bool& ReplyMode = m_session.ReplyMode;
    bool& ReplyComplete = m_session.ReplyComplete;
    char (&ReplyLine)[1000] = m_session.ReplyLine;
    int& ReplyLength = m_session.ReplyLength;
    int& TransferPhase = m_session.TransferPhase;
    bool& DeviceTransferDone = m_session.DeviceTransferDone;
    bool& DeviceTransferUnconfirmed = m_session.DeviceTransferUnconfirmed;
    int& SavedBaudRate = m_session.SavedBaudRate;
    int& FileOpIndex = m_session.FileOpIndex;
    int& DirOpIndex = m_session.DirOpIndex;
    bool& CopyFailed = m_session.CopyFailed;
    FetchPurpose& FetchAction = m_session.FetchAction;
    int& ListedDirRow = m_session.ListedDirRow;
    int& RenameMode = m_session.RenameMode;
    int& RenameRow = m_session.RenameRow;
    QList<QByteArray>& TreeRows = m_session.TreeRows;
    QList<QByteArray>& TreePaths = m_session.TreePaths;
    QList<QByteArray>& FXFileCutList = m_session.FXFileCutList;
    QList<QByteArray>& FXFileCopyList = m_session.FXFileCopyList;
    QList<QByteArray>& FXFileDeleteList = m_session.FXFileDeleteList;
    QList<QByteArray>& FXDirCutList = m_session.FXDirCutList;
    QList<QByteArray>& FXDirCopyList = m_session.FXDirCopyList;
    QList<QByteArray>& FXDirDeleteList = m_session.FXDirDeleteList;
    QStringList& PCFileCutList = m_session.PCFileCutList;
    QStringList& PCFileCopyList = m_session.PCFileCopyList;
    QStringList& PCFileDeleteList = m_session.PCFileDeleteList;
    // The new-name rows of the two grids; -1 when there is none.
    int BlankDirRow = -1;
    int BlankFileRow = -1;

signals:
    // The close handling has run; the program ends on it.
    void windowClosed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenus();
    void createStatusBar();
    void createTerminalTab();
    void createDeviceTab();
    void prepareDeviceTab();
    // Shows the program's dialog of that object name modally: its result, or -1 when there is none.
    int execDialog(const char* name);
    // Link internals (MainLink.cpp)
    void createBaudMenu();
    void connectLink();
    bool validCurrentEntry() const;
    void applyIPLink();
    bool applySerialLink();
    void setLineOptionsEnabled(bool on);
    void setLinkStatus(const QString& text);
    void reportErrorLater(const QString& text);
    // Shows what the settings files had to say (a file not written or not readable, a folder that
    // cannot be used): later, or at once while the window closes.
    void showSettingsNotices(bool now);
    // Tells the user once when the session log or the capture could not be written and so stopped
    // (now: while the window closes, as the settings notices are).
    void sayIfLoggingStopped(bool now = false);
    void reportError(const QString& text, bool now);
    void sendBreak(int ms);
    // Changes a field of the current entry and applies it; where the line refuses a setting, the
    // entry takes what the line runs.
    void changeCurrentEntry(const std::function<void(struct ConnectStruct&)>& change);
    // Makes the user's change of the current link (`change` edits Setup only) and applies it. With the
    // device tab shown, a change that moves the link ends the session on the old link first and
    // starts it afresh on the new one.
    void changeLink(const std::function<void()>& change);

    std::function<void(const QString&)> m_errorReport;
    bool m_serialOpenFailed = false;
    QString m_lineRefusal;  // why the serial line refused a setting during the last application

    DeviceWatcher* m_deviceWatcher = nullptr;
    QMetaObject::Connection m_focusWatch;
    bool m_shown = false;
    bool m_closeHandled = false;
    // Closes the viewer and editor windows before the program ends; false while one stays: its edit
    // could not be saved (the exit stops there), or it is being stored (the close is tried again
    // when the store has ended).
    bool closeEditorsForExit();
    // A store of an edit has ended: an exit that waited for it goes on, or stops when it failed.
    void editStoreEnded(bool stored);
    // Where an exit stands: asked (by the user or on a signal) and waiting for a store of an edit to
    // end, or, on a signal, done waiting: a store still running is then not waited for.
    enum class ExitState { None, WaitsForStore, OnSignal, OnSignalWaitsForStore, OnSignalStoreWaitOver };
    ExitState m_exitState = ExitState::None;
    bool endingOnSignal() const { return m_exitState >= ExitState::OnSignal; }
    bool exitWaitsForStore() const
    {
        return m_exitState == ExitState::WaitsForStore || m_exitState == ExitState::OnSignalWaitsForStore;
    }
    // A store cut at a signal's end: its working copy stays, as one whose store failed does.
    void keepCutStoreCopy();
    // What a box would say while the program ends on a signal: on stderr and in the session log, as a
    // box would hold the end with nobody there to close it.
    void sayAtSignalExit(const QString& text);
    // Marks the working folder of `localPath` as holding an edit the logger has not taken (or clears
    // the mark): it stays until a store of it succeeds, also past its window and the program's end.
    void markWorkingCopy(const QString& localPath, const QByteArray& devicePath, bool unstored);
    // At the program's end: the working copies still unstored stay, and stderr and the session log
    // say where.
    void keepUnstoredWorkingCopies();
    bool m_storeWaitStarted = false; // ending on a signal: the wait for a running store is timed
    bool m_exitWaitsForFirmware = false; // ending on a signal once the running firmware load has ended

    // ---- Receive path, terminal and session log internals (MainReceive.cpp, MainLog.cpp) ---------
    // Connects the receive events, the terminal's keys and the Log menu once the components exist.
    void connectReceivePath();
    void connectSessionLog();
    // The bytes of one read during a transfer: each logged, and handed on until the handler acts.
    void routeToTransfer(const QByteArray& bytes, bool (*handler)(int));
    void routeToRunningTransfer(const QByteArray& bytes);
    void terminalPass(const QByteArray& bytes);
    // Puts what waits for the terminal into the memo, in one edit of it.
    void showReceived();
    // Shows what waits now, or once a frame has passed since the memo was last changed.
    void showSoon();
    // What reached the terminal's rules in the read being handled, and what waits to be shown: each
    // read an entry of its own (its bounds matter to the rules), the other writers' text and cuts in
    // their places between them.
    QByteArray m_terminalRead;
    bool m_addingLF = false; // the LF added to a received CR is on its way to the terminal
    struct TerminalWrite {
        enum Kind { Read, Echo, Trim } kind;
        QByteArray bytes;
        qint64 keep = 0; // Trim: the characters that stay
    };
    QList<TerminalWrite> m_unshown;
    // Runs until the next frame (later while the memo's last line is long) once something waits.
    QTimer* m_showTimer = nullptr;
    QElapsedTimer m_sinceShown;
    bool m_lastLineLong = false;
    bool m_showEachRead = false;
    // Closes the live log around opening it in a viewer, then goes on appending to it.
    void viewLiveLog();
    // Asks for a file and opens it in a viewer window (a log viewer when logFile).
    void openChosenFile(const FileDialogRequest& request, bool logFile);
    void setViewLogItem();
    LogDialogs m_logDialogs;
    QTimer* m_logFlushTimer = nullptr;

    // ---- Help menu internals (MainHelp.cpp) -----------------------------------------------------
    void connectHelp();
    void openUserManual(char edition);

    // ---- Computer-side explorer internals (MainPCExplorer.cpp) -----------------------------------
    void pcCreatePopup();
    void pcShowFolderRows();
    // The file the one-file commands act on: the focused item when it is selected, else the first
    // selected one; empty when nothing is selected.
    QString pcCurrentPath() const;
    // Cut, Copy and Delete: the current file, or with several selected every selected one, in list
    // order; files that no longer exist are left out.
    QStringList pcChosenPaths() const;
    void pcSelectOnly(const QString& name);
    bool pcHasPasteItems() const;
    bool pcRefuseWhilePasting() const;
    void pcOpenViewer(bool viewOnly, bool hexView);
    void pcPasteLocal(const QStringList& sources, bool move, const QString& info);
    void pcPlaceRenameEdit(QListWidgetItem* item);
    QString m_pcFolder;
    QString m_pcListedFolder; // the folder whose files the file list shows
    QString m_pcRenameFolder; // the folder and name the name edit was opened on
    QString m_pcRenameOldName;
    bool m_pcPasteRunning = false;
    bool m_pcConnected = false;
    bool m_pcStartShown = false; // the start's folder is shown: every later change is the user's choice
    PCExplorerDialogs m_pcDialogs;

    // ---- Device-side clipboard internals (MainDeviceClipboard.cpp) -------------------------------
    void connectDeviceClipboard();
    // Beeps and returns true while Cut, Copy or Delete would change lists that are being worked.
    bool deviceListsBusy();
    // Empties the pending lists and puts the items of the grid's selected rows on `list`; false
    // while the lists are being worked. `first` and `last` receive the rows (the tree's never the root).
    bool takeDeviceItems(QTableWidget* grid, QList<QByteArray>& list, int& first, int& last);
    // Says which logger files or folders no command may name, and why; true when there is any.
    bool refuseUnworkable(const QStringList& refused, bool folders);
    // The same for a device folder that a paste or a new name would go into.
    bool refuseUnworkableFolder(const QByteArray& path);
    // Cut or Copy onto `list`; Delete asks, then starts `step` on `list`.
    void putDeviceItems(QTableWidget* grid, QList<QByteArray>& list);
    void deleteDeviceItems(QTableWidget* grid, QList<QByteArray>& list, int step);
    // Leaves only the last row of a range selected when the range did not end on the current row.
    void collapseDeviceSelection(QTableWidget* grid, int first, int last);

    // ---- Device session internals (MainDevice.cpp, MainDeviceExplorer.cpp) -----------------------
    void connectDeviceSession();
    void createDevicePopups();
    // Lays the name edit over a grid row, `x` pixels into it.
    void placeRenameEdit(QTableWidget* grid, int row, int x);
    // Opens the name edit where it was laid, showing `name` wholly selected, with the focus.
    void openRenameEdit(const QString& name);
    void closeRenameEdit();
    // The pane may start a session step now: the device tab is shown and the session is idle. Unlike
    // StartDeviceStep it makes no sound when not.
    bool sessionReadyForStep() const;
    // What the session asks of the window (DeviceSessionHost).
    void sendBytes(const QByteArray& bytes) override;
    bool ipLink() const override;
    uint32_t portBaudRate() const override;
    uint32_t portMaxBaudRate() const override;
    bool switchToMaxBaudWanted() const override;
    void setPortRate(uint32_t baud) override;
    void showLinkText(const QString& text, LinkStyle style) override;
    void showMessage(const QString& text) override;
    QString newestFirmware(int& version, char wantedLetter, char& foundLetter) override;
    void sessionRestarted() override;
    void showUpdateButton(bool on) override;
    void offerFirmwareUpdate() override;
    void treeChanged() override { ShowDeviceTree(); }
    void listingChanged() override;
    void showProgress(int done, int count) override;
    void hideTransferPanel() override;
    void setBusyCursor(bool on) override;
    void stopTimer() override;
    // ---- Firmware update (MainFirmware.cpp) -------------------------------------------------------
    void connectFirmware();
    bool firmwareMayStart();
    void showFirmwareDialog(const QString& path, int version, char letter);
    void startFirmwareSend(TUpdateFirmwareF& dialog);
    void stopFirmwareSend();
    // A private copy of the checked image for the sender; empty, with the system's reason, when none
    // could be made.
    QString firmwareCopy(const TUpdateFirmwareF& dialog, QString& reason);
    void firmwareUpdateEnded(TUpdateFirmwareF& dialog, bool whole);
    std::shared_ptr<FirmwareUploadView> m_firmwareView; // shared: its type is not known here
    // ---- Transfers between logger and computer (MainDeviceTransfer.cpp) ---------------------------
    void connectDeviceTransfers();
    void FX_ViewFileClick();
    void FX_ViewFileAsHexClick();
    void FX_EditFileClick();
    // Fetches the selected logger file into a working copy for the viewer, hex view or editor; false
    // when the session cannot start it now.
    bool FetchDeviceFile(FetchPurpose action);
    // The editor's save of a logger file: stores it back, or says why it cannot now.
    bool StartSendBack(const QString& devicePath, const QString& localPath, QString& refusal);
    void transferItemStarted(int number, int count) override;
    void transferItemEnded() override;
    bool transferWasWhole() override;
    std::optional<uint64_t> sentFileSize() override;
    bool removeMovedFile(const QString& path, uint64_t size) override;
    FetchedFile fetchedFile() override;
    bool keepFetchedFile(bool whole) override;
    bool transferRunning() const override;
    void fetchedFileArrived() override;
    void targetFolderListed() override;
    // A paste waiting for the target folder's listing: its step, folder and items when pasted.
    struct PendingSendPaste {
        int step = 0;
        QByteArray target;
        QStringList items;
    };
    PendingSendPaste m_pendingSendPaste;
    void sendBackEnded(bool stored) override;
    // A running store of an edit is given up (the link went, the tab was left): its editor keeps the
    // edit; `why` is shown unless empty. Nothing when no store runs.
    void sendBackAbandoned(const QString& why);
    void computerFolderChanged() override;
    QString computerFolderProblem(uint64_t size, bool workingCopy) override;
    // The link went while the device session ran: the session stops where it stood and says so when
    // files were on their way.
    void deviceLinkLost();
    // Moves the files a fetch received into its staging folder to the computer folder.
    bool placeFetchedFiles();
    // Removes the viewer's and editor's working folders that no window and no send-back needs any
    // more; at the end of the program a folder still shown goes when its window does.
    void removeUnusedWorkFolders(bool atExit = false);
    QString m_fetchFolder; // the computer folder a fetch batch goes into, taken when it starts
    std::unique_ptr<QTemporaryDir> m_fetchStaging; // where the item being fetched arrives
    std::unique_ptr<QTemporaryDir> m_firmwareCopy; // the image being sent, as it was checked
    struct WorkFolder {
        QString path;
        QPointer<QWidget> window; // the viewer or editor showing its file, once opened
        // Its working copy holds an edit the logger did not take (of the logger file devicePath).
        bool unstored = false;
        QString workingCopy {};
        QByteArray devicePath {};
    };
    QList<WorkFolder> m_workFolders;
    uint32_t m_rateOverride = 0; // the session's maximum rate while in force, else 0
    int m_rateOverrideEntry = -1; // the connection entry it applies to
    bool m_busyCursor = false;
    FirmwareDialogs m_firmwareDialogs;
    bool m_restoringRate = false; // the logger and the port are going back to the normal rate
    bool m_shownWhileRestoring = false; // and the device tab was shown again meanwhile

    // ---- Transfer internals (MainTransfer.cpp) ---------------------------------------------------
    // Creates the transfer dialogs and connects the Download and Upload menus.
    void connectTransfers();
    QString downloadStartFolder();
    QString uploadStartFolder();
    // Ends an upload that only still tells its receiver of a cancel (it gives the link up to the new
    // one), then says whether a transfer still holds the link, so a menu item starts none.
    bool transferActiveAfterEndingCancel();
    TransferChooser m_transferChooser;

    // ---- Raw upload and capture internals (MainRawTransfer.cpp) ---------------------------------
    void connectRawTransfers();
    void startRawUpload(bool binary);
    void pumpRawUpload();
    void endRawUpload();
    void setRawUploadRunning(bool on);
    // Ends the capture and closes its file; a write or a close that failed is said.
    void endCapture(QString failure, bool now);
    // The link a raw upload writes to, as a name that changes when the upload must not go on.
    QString rawUploadLink() const;
    QString m_rawUploadLink;
    std::shared_ptr<class RawUploadJob> m_rawUpload;
    QTimer* m_rawPump = nullptr;

    // ---- The session's fetch over a serial link (MainDeviceFetch.cpp) ----------------------------
public:
    // The engine's YMODEM receiver the device session fetches logger files with on a serial link;
    // created at the first fetch, dropped with its worker when a fetch is abandoned.
    class TSerYModem* DYModem = nullptr;
    void DYModemError(int code, int count);
    void DYModemFileInfo(const QString& name, int64_t size);
    void DYModemPacketEvent(int packet, int64_t bytes);
    void DYModemTransferEnd(int exitCode);

private:
    // Starts the fetch of one logger file into `folder` on a serial link.
    void startSerialFetch(const QString& folder);
    // Abandons a running serial fetch: its worker ends (the logger hears the cancel), its end is never
    // reported. Nothing when none runs.
    void stopSerialFetch();
    // Received bytes for the running serial fetch, in the order read.
    void feedSerialFetch(const QByteArray& bytes);
    // The file the last fetch wrote (on either link), empty when it wrote none.
    QString fetchedFilePath() const;
    bool m_serialFetchRunning = false; // received bytes go to DYModem
    QString m_fetchedPath; // the name the serial fetch actually wrote
    int64_t m_fetchedSize = -1; // the size its header announced
    FetchedFile m_serialFetched; // what the last serial fetch took, noted at its end
};

// The main window; created first at start and alive until the program ends.
extern TMainF* MainF;
