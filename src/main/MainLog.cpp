// The main window's session log: the logging switches, opening and closing the log as an entry is
// applied, and the Log menu's new log, view, open and save-as.
#include "main/Main.h"
#include "platform/WholeFile.h"
#include "widgets/WindowHooks.h"

#include "setup/Setup.h"
#include "util/Util.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

namespace {

const char* const LogFilter = "Log Text Files (Corvanite*.txt);;All Files (*)";
const char* const AllFilesFilter = "All Files (*)";
const char* const NoLogCaption = "&View Log ...";
// How often what the log holds is pushed to the file, so a crash loses little of it.
constexpr int LogFlushIntervalMs = 1000;

QString logFolder()
{
    return Setup.LogDirectory.isEmpty() ? Setup.DefaultLogDirectory : Setup.LogDirectory;
}

QString runFileDialog(QWidget* parent, const TMainF::FileDialogRequest& r)
{
    QFileDialog dialog(parent, r.title, r.folder, r.filter);
    dialog.setDefaultSuffix("txt");
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    if (r.save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!r.name.isEmpty())
            dialog.selectFile(QDir(r.folder).filePath(r.name));
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace

void TMainF::connectSessionLog()
{
    connect(EnableLogging1, &QAction::triggered, this, &TMainF::EnableLogging1Click);
    connect(EnableLoggingwhileUpDownload1, &QAction::triggered, this,
        &TMainF::EnableLoggingwhileUpDownload1Click);
    connect(FileNew1, &QAction::triggered, this, &TMainF::FileNew1Execute);
    connect(FileOpen1, &QAction::triggered, this, &TMainF::FileOpen1Execute);
    connect(FileSave1, &QAction::triggered, this, &TMainF::FileSave1Execute);
    connect(FileSaveAs1, &QAction::triggered, this, &TMainF::FileSave1Execute);
    connect(ViewLogMenuItem, &QAction::triggered, this, &TMainF::ViewLogMenuItemClick);
    connect(OpenFile1, &QAction::triggered, this, &TMainF::OpenFile1Click);
    m_logFlushTimer = new QTimer(this);
    m_logFlushTimer->setInterval(LogFlushIntervalMs);
    connect(m_logFlushTimer, &QTimer::timeout, this, [this] {
        Log.flush();
        sayIfLoggingStopped();
    });
    m_logFlushTimer->start();

    m_logDialogs.chooseFile = [this](const FileDialogRequest& r) { return runFileDialog(this, r); };
    m_logDialogs.showMessage
        = [this](const QString& text) { QMessageBox::information(this, "Corvanite", text); };
    m_logDialogs.openViewer = OpenFileViewer;
}

void TMainF::setLogDialogs(LogDialogs dialogs)
{
    if (dialogs.chooseFile)
        m_logDialogs.chooseFile = std::move(dialogs.chooseFile);
    if (dialogs.showMessage)
        m_logDialogs.showMessage = std::move(dialogs.showMessage);
    if (dialogs.openViewer)
        m_logDialogs.openViewer = std::move(dialogs.openViewer);
}

void TMainF::UpdateLogging()
{
    EnableLogging1->setChecked(Setup.LoggingEnabled);
    EnableLoggingwhileUpDownload1->setChecked(Setup.LogDuringTransfers);
    EnableLoggingwhileUpDownload1->setEnabled(Setup.LoggingEnabled);
}

void TMainF::EnableLogging1Click()
{
    // Takes effect when the connection entry is applied next.
    Setup.LoggingEnabled = !Setup.LoggingEnabled;
    UpdateLogging();
}

void TMainF::EnableLoggingwhileUpDownload1Click()
{
    Setup.LogDuringTransfers = !Setup.LogDuringTransfers;
    UpdateLogging();
}

void TMainF::setViewLogItem()
{
    if (Log.isOpen()) {
        ViewLogMenuItem->setEnabled(true);
        ViewLogMenuItem->setText("&View \"" + Log.fileName() + "\"");
    } else {
        ViewLogMenuItem->setEnabled(false);
        ViewLogMenuItem->setText(NoLogCaption);
    }
}

void TMainF::LogStep()
{
    if (!Setup.LoggingEnabled || (TransferActive && !Setup.LogDuringTransfers)) {
        if (Log.isOpen()) {
            Log.close();
            setViewLogItem();
        }
        return;
    }
    // An open log stays open: one file per run and per New Log.
    if (!Log.isOpen()) {
        Log.open(logFolder());
        setViewLogItem();
    }
}

void TMainF::WriteToLog(int direction, int byte)
{
    Log.write(
        direction, byte, TransferActive, Setup.LogDuringTransfers, TextCaptureActive ? CaptureFile : nullptr);
    sayIfLoggingStopped();
}

void TMainF::WriteToLog(int direction, const QByteArray& bytes)
{
    Log.write(direction, bytes.constData(), bytes.size(), TransferActive, Setup.LogDuringTransfers,
        TextCaptureActive ? CaptureFile : nullptr);
    sayIfLoggingStopped();
}

void TMainF::AddToLogFile(const char* text)
{
    Log.addRemark(text);
    sayIfLoggingStopped();
}

void TMainF::reportError(const QString& text, bool now)
{
    if (endingOnSignal())
        sayAtSignalExit(text);
    else if (!now)
        reportErrorLater(text);
    else if (m_errorReport)
        m_errorReport(text);
    else
        QMessageBox::critical(this, "Corvanite", text);
}

void TMainF::sayIfLoggingStopped(bool now)
{
    const QString captureFailure = Log.takeCaptureFailure();
    if (!captureFailure.isEmpty())
        endCapture(captureFailure, now);
    const QString reason = Log.takeFailure();
    if (reason.isEmpty())
        return;
    setViewLogItem();
    // The terminal and the link go on; only the log has stopped, and the user should know it has.
    const QString goesOn = Log.isOpen()
        ? QStringLiteral("Logging goes on in \"%1\".").arg(QDir::toNativeSeparators(Log.path()))
        : QStringLiteral("The session goes on without a log.");
    reportError(QStringLiteral("Logging stopped: the log file \"%1\" could not be written: %2.\n\n%3")
                    .arg(QDir::toNativeSeparators(Log.failedPath()), reason, goesOn),
        now);
}

void TMainF::CloseSessionLog()
{
    Log.close();
    // The window is going: a log whose end could not be written is said before it does.
    sayIfLoggingStopped(true);
}

void TMainF::FileNew1Execute()
{
    if (!Log.isOpen())
        return;
    const QString previous = Log.fileName();
    Log.close();
    UpdateComPortSelection();
    MakeSound(MB_ICONEXCLAMATION);
    // Say so when the re-application opened no log, rather than naming the closed one.
    const QString text = Log.isOpen() ? "Opened new Log File:\n\n" + Log.fileName()
                                      : "No new Log File was opened; logging stopped after:\n\n" + previous;
    m_logDialogs.showMessage(text);
}

void TMainF::viewLiveLog()
{
    // Closed first, so the viewer reads everything logged so far. The live log is shown read-only:
    // saving it from the viewer would overwrite the file the program goes on appending to.
    Log.close();
    m_logDialogs.openViewer(Log.path(), true, true);
    QApplication::processEvents();
    if (!Log.reopen())
        setViewLogItem();
}

void TMainF::ViewLogMenuItemClick()
{
    if (Log.isOpen())
        viewLiveLog();
}

void TMainF::openChosenFile(const FileDialogRequest& request, bool logFile)
{
    const QString path = m_logDialogs.chooseFile(request);
    if (path.isEmpty())
        return;
    // The live log is shown the one way, whichever menu chose it.
    if (Log.isOpen() && Log.isLogPath(path))
        viewLiveLog();
    else
        m_logDialogs.openViewer(path, logFile, false);
}

void TMainF::FileOpen1Execute()
{
    FileDialogRequest r;
    r.title = "Open Log File";
    r.filter = LogFilter;
    r.folder = logFolder();
    openChosenFile(r, true);
}

void TMainF::OpenFile1Click()
{
    if (LastDownloadFolder.isEmpty())
        LastDownloadFolder
            = Setup.DownloadDirectory.isEmpty() ? Setup.DefaultDownloadDirectory : Setup.DownloadDirectory;
    FileDialogRequest r;
    r.title = "Open File";
    r.filter = AllFilesFilter;
    r.folder = LastDownloadFolder;
    openChosenFile(r, false);
}

void TMainF::FileSave1Execute()
{
    if (!Log.isOpen())
        return;
    FileDialogRequest r;
    r.save = true;
    r.title = "Save Log File \"" + Log.fileName() + "\" As";
    r.filter = LogFilter;
    r.folder = QFileInfo(Log.path()).absolutePath();
    r.name = Log.fileName();
    const QString target = m_logDialogs.chooseFile(r);
    if (target.isEmpty() || Log.isLogPath(target))
        return;
    // A snapshot: the log goes on in its own file.
    Log.close();
    QString reason;
    const bool copied
        = CopyFileWhole(Log.path(), target, WholeFileWriter::Link::WriteThrough, CopyKeeps::Bytes, &reason);
    if (!Log.reopen())
        setViewLogItem();
    if (!copied) {
        MakeSound(MB_ICONHAND);
        m_logDialogs.showMessage("Could not save the Log File as:\n\n" + target + "\n\n" + reason + ".");
    }
}
