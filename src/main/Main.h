#pragma once
// The program's main window: menus, status lights, the terminal and device tabs, the one link to the
// logger, and the flags through which the link, the terminal, the transfers and the device session cooperate.
//
// One class, several files, one room per concern:
//   Main.cpp         shell: components, start, layout, exit, device-change notices
//   MainLink.cpp     link: Port menu, line options, lights, breaks, byte sender
//   MainReceive.cpp  receive path and terminal
//   MainLog.cpp      session log
//   MainTransfer.cpp transfer menus, the transfer dialogs' byte sender, stopping transfers
//   MainRawTransfer.cpp raw text and binary upload, capture
// Each concern keeps its declarations in its own block below, so several people can add lines at once.
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "main/PlainTextMemo.h"
#include "main/SessionLog.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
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
class DeviceWatcher;
class TLineLight;

class TMainF : public QMainWindow {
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
    TerminalModel& terminal() { return m_terminal; }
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
    // Set with DeviceTransferDone: whether the device transfer took the whole file.
    bool DeviceTransferOk = false;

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

    // ---- Shared fields: device session ------------------------------------------------------------
    int DeviceState = 0;
    bool ReplyMode = false;
    bool ReplyComplete = false;
    char ReplyLine[1000] = {};
    int ReplyLength = 0;
    int TransferPhase = 0;
    bool DeviceTransferDone = false;
    int SavedBaudRate = 0;

    // State code of the idle device session.
    static constexpr int DeviceStateIdle = 21;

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
    // Shows the program's dialog of that object name modally; false when there is none.
    bool execDialog(const char* name);
    // Link internals (MainLink.cpp)
    void createBaudMenu();
    void connectLink();
    bool validCurrentEntry() const;
    void applyIPLink();
    bool applySerialLink();
    void setLineOptionsEnabled(bool on);
    void setLinkStatus(const QString& text);
    void reportErrorLater(const QString& text);
    void sendBreak(int ms);
    // Changes a field of the current entry and applies it; where the line refuses a setting, the
    // entry takes what the line runs.
    void changeCurrentEntry(const std::function<void(struct ConnectStruct&)>& change);

    std::function<void(const QString&)> m_errorReport;
    bool m_serialOpenFailed = false;
    QString m_lineRefusal;  // why the serial line refused a setting during the last application

    DeviceWatcher* m_deviceWatcher = nullptr;
    QMetaObject::Connection m_focusWatch;
    bool m_shown = false;
    bool m_closeHandled = false;

    // ---- Receive path, terminal and session log internals (MainReceive.cpp, MainLog.cpp) ---------
    // Connects the receive events, the terminal's keys and the Log menu once the components exist.
    void connectReceivePath();
    void connectSessionLog();
    // The bytes of one read during a transfer: each logged, and handed on until the handler acts.
    void routeToTransfer(const QByteArray& bytes, bool (*handler)(int));
    void terminalPass(const QByteArray& bytes);
    // Closes the live log around opening it in a viewer, then goes on appending to it.
    void viewLiveLog();
    // Asks for a file and opens it in a viewer window (a log viewer when logFile).
    void openChosenFile(const FileDialogRequest& request, bool logFile);
    void setViewLogItem();
    LogDialogs m_logDialogs;
    QTimer* m_logFlushTimer = nullptr;

    // ---- Transfer internals (MainTransfer.cpp) ---------------------------------------------------
    // Creates the transfer dialogs and connects the Download and Upload menus.
    void connectTransfers();
    QString downloadStartFolder();
    QString uploadStartFolder();
    TransferChooser m_transferChooser;

    // ---- Raw upload and capture internals (MainRawTransfer.cpp) ---------------------------------
    void connectRawTransfers();
    void startRawUpload(bool binary);
    void pumpRawUpload();
    void endRawUpload();
    void setRawUploadRunning(bool on);
    std::shared_ptr<class RawUploadJob> m_rawUpload;
    QTimer* m_rawPump = nullptr;
};

// The main window; created first at start and alive until the program ends.
extern TMainF* MainF;
