// Transfers between the logger and the computer run by the device session: the logger's files fetched
// for the viewer and editor or into the computer folder, edited and computer files stored on the
// logger, and the hand-over from the session's command to the YMODEM sender or receiver.
#include "device/EditFile.h"
#include "main/DownloadDialog.h"
#include "main/Main.h"
#include "main/UploadDialog.h"
#include "platform/LinkSafeFile.h"
#include "transfer/SerProtocol.h"
#include "transfer/SerXModem.h"
#include "util/ReceivedNames.h"
#include "util/Util.h"
#include "widgets/WindowHooks.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QStorageInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

void TMainF::connectDeviceTransfers()
{
    for (QAction* a : { FX_ViewFile, FX_ViewFileAsHex, FX_EditFile })
        a->setEnabled(true);
    connect(FX_ViewFile, &QAction::triggered, this, [this] { FX_ViewFileClick(); });
    connect(FX_ViewFileAsHex, &QAction::triggered, this, [this] { FX_ViewFileAsHexClick(); });
    connect(FX_EditFile, &QAction::triggered, this, [this] { FX_EditFileClick(); });
    TEditFileF::setSendBackHook([this](const TEditFileF::SendBackRequest& request, QString& refusal) {
        return StartSendBack(request.DevicePath, request.LocalPath, refusal);
    });
}

// ---- View, View as Hex, Edit, and the editor's save ---------------------------------------------

void TMainF::FX_ViewFileClick()
{
    FetchDeviceFile(fpView);
}

void TMainF::FX_ViewFileAsHexClick()
{
    FetchDeviceFile(fpViewAsHex);
}

void TMainF::FX_EditFileClick()
{
    FetchDeviceFile(fpEdit);
}

bool TMainF::FetchDeviceFile(FetchPurpose action)
{
    const int row = FX_FileGrid->currentRow();
    const QByteArray name = m_session.dirFileName(row);
    if (name.isEmpty() || refuseUnworkable(m_session.unworkableFiles(row, row), false)
        || !SessionCanStartStep())
        return false;
    removeUnusedWorkFolders();
    // Each fetch gets a folder of its own: two logger files of one name, or a window still showing an
    // older copy, never share a working copy.
    QTemporaryDir work(QDir::tempPath() + "/corvanite-XXXXXX");
    if (!work.isValid()) {
        showMessage("ERROR: No temporary folder for the file:\n\n" + work.errorString());
        return false;
    }
    work.setAutoRemove(false);
    m_workFolders.append({ work.path(), nullptr });
    m_session.DeviceFilePath = JoinDevicePath(m_session.ListedDirPath, name);
    m_session.DeviceFileName = name;
    // Made by the rule that keeps a header's name inside the folder it is received into.
    m_session.LocalFilePath = QDir(work.path()).filePath(SafeReceivedName(name, DeviceText));
    FetchAction = action;
    return StartDeviceStep(dsFetchFile);
}

bool TMainF::StartSendBack(const QString& devicePath, const QString& localPath, QString& refusal)
{
    if (MainTabControl->currentWidget() != FerroxPlusTabSheet) {
        refusal = "The Ferrox tab is not shown: show it and save again.";
        return false;
    }
    if (!m_session.canStartStep(TransferActive)) {
        refusal = "The Ferrox is busy: save again when it is done.";
        return false;
    }
    m_session.DeviceFilePath = DeviceBytes(devicePath);
    m_session.DeviceFileName = DeviceBaseName(m_session.DeviceFilePath);
    m_session.LocalFilePath = localPath;
    return StartDeviceStep(dsSendBackFile);
}

void TMainF::fetchedFileArrived()
{
    // The receiver names the file as the logger's header does; that is the working copy.
    QString path = fetchedFilePath();
    if (path.isEmpty())
        path = m_session.LocalFilePath;
    const FetchPurpose action = FetchAction;
    FetchAction = fpNone;
    if (action == fpNone)
        return;
    auto* window = new TEditFileF(
        nullptr, path, DeviceText(m_session.DeviceFileName), true, action != fpEdit, action == fpViewAsHex);
    window->LogFile = false;
    // The working folder goes once the window has.
    for (WorkFolder& f : m_workFolders)
        if (path.startsWith(f.path + '/'))
            f.window = window;
    connect(window, &QObject::destroyed, this,
        [this] { QTimer::singleShot(0, this, [this] { removeUnusedWorkFolders(); }); });
    if (action == fpEdit) {
        window->SendBackPath = DeviceText(m_session.DeviceFilePath);
        window->SendBackName = DeviceText(m_session.DeviceFileName);
        window->SendBackLocalPath = path;
    }
    window->show();
}

void TMainF::sendBackEnded(bool stored)
{
    TEditFileF::sendBackEnded(m_session.LocalFilePath, stored);
    markWorkingCopy(m_session.LocalFilePath, m_session.DeviceFilePath, !stored);
    editStoreEnded(stored);
}

void TMainF::sendBackAbandoned(const QString& why)
{
    if (m_session.storeStep() != dsSendBackFile)
        return;
    const QString cutOff = m_session.storeCutOffNote();
    TEditFileF::sendBackEnded(m_session.LocalFilePath, false);
    markWorkingCopy(m_session.LocalFilePath, m_session.DeviceFilePath, true);
    editStoreEnded(false);
    if (why.isEmpty())
        return;
    QString text = QStringLiteral("ERROR: The file could not be stored on the Ferrox:\n\n%1\n\n%2")
                       .arg(ShownDeviceName(m_session.DeviceFilePath), why);
    if (!cutOff.isEmpty())
        text += QStringLiteral("\n\n") + cutOff;
    MakeSound(MB_ICONHAND);
    showMessage(text + QStringLiteral("\n\n") + EditKeptText(m_session.LocalFilePath));
}

void TMainF::markWorkingCopy(const QString& localPath, const QByteArray& devicePath, bool unstored)
{
    for (WorkFolder& f : m_workFolders) {
        if (localPath.startsWith(f.path + '/')) {
            f.unstored = unstored;
            f.workingCopy = localPath;
            f.devicePath = devicePath;
        }
    }
}

// ---- Pastes between the panes ------------------------------------------------------------------

// The panes beep themselves when a paste cannot start now.
bool TMainF::StartFetchToComputer(int state)
{
    if (MainTabControl->currentWidget() != FerroxPlusTabSheet || !m_session.canStartStep(TransferActive))
        return false;
    // The whole batch goes where the pane showed when it was pasted, wherever the pane goes meanwhile.
    m_fetchFolder = m_pcFolder;
    return StartDeviceStep(state);
}

bool TMainF::StartSendToDevice(int state, const QByteArray& target, const QStringList& leftOut)
{
    if (MainTabControl->currentWidget() != FerroxPlusTabSheet || !m_session.canStartStep(TransferActive))
        return false;
    m_session.TargetFolder = target;
    m_session.SendLeftOut = leftOut;
    const bool started = StartDeviceStep(state);
    // Meant for this paste only, whether or not it started.
    m_session.SendLeftOut.clear();
    return started;
}

void TMainF::computerFolderChanged()
{
    PC_FileListBoxUpdate();
}

QString TMainF::computerFolderProblem(uint64_t size, bool workingCopy)
{
    const QString folder = workingCopy ? QFileInfo(m_session.LocalFilePath).absolutePath() : m_fetchFolder;
    // A folder that is gone says nothing about why the file did not arrive.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    const QString shown = QStringLiteral("\"%1\": ").arg(QDir::toNativeSeparators(folder));
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".corvanite-XXXXXX")));
    if (!probe.open())
        return shown + probe.errorString();
    // The part of a file that did not fit was removed again: what is free now is what it had to fit in.
    const QStorageInfo disk(folder);
    if (disk.isValid() && uint64_t(std::max<qint64>(disk.bytesAvailable(), 0)) < size)
        return shown + QString::fromLocal8Bit(std::strerror(ENOSPC))
            + QStringLiteral(" (%1 bytes free for a file of %2 bytes)").arg(disk.bytesAvailable()).arg(size);
    return {};
}

// ---- The hand-over -----------------------------------------------------------------------------

void TMainF::UYModemStartUpload()
{
    QString path = m_session.LocalFilePath;
    if (DeviceState == dsSendCopiedFiles || DeviceState == dsSendCutFiles)
        path = m_session.SendItems.value(FileOpIndex);
    UploadF->StartWithoutDialog(path);
}

void TMainF::DYModemStartDownload()
{
    QString folder = QFileInfo(m_session.LocalFilePath).absolutePath();
    if (DeviceState != dsFetchFile) {
        // The file arrives beside its place and takes it only when whole: a failed fetch leaves the
        // computer folder (and a file of that name in it) as it was.
        folder = m_fetchFolder;
        m_fetchStaging
            = std::make_unique<QTemporaryDir>(QDir(m_fetchFolder).filePath(".corvanite-fetch-XXXXXX"));
        if (m_fetchStaging->isValid())
            folder = m_fetchStaging->path();
        else
            m_fetchStaging.reset();
    }
    // The bytes of this read after the hand-over go to the receiver as well.
    ReplyMode = false;
    if (IPConnection)
        DownloadF->StartBackground(folder);
    else
        startSerialFetch(folder);
}

void TMainF::transferItemStarted(int number, int count)
{
    TransferActive = false;
    TransferInfo1->setText(QString::asprintf("(%i of %i)", number, count));
    TransferInfo2->setText(QString());
    TransferProgress->setValue(0);
    TransferPanel->show();
    TransferPanel->raise();
}

void TMainF::transferItemEnded()
{
    stopSerialFetch();
    if (UploadF) {
        UploadF->StopTransfer();
        UploadF->ExplorerMode = false;
    }
    if (DownloadF) {
        DownloadF->StopTransfer(false);
        DownloadF->Background = false;
    }
    TransferActive = false;
    UploadRxActive = false;
    TCPDownloadActive = false;
    m_fetchStaging.reset();
    // After the tick that ended it: a fetched working copy has its window by then.
    QTimer::singleShot(0, this, [this] { removeUnusedWorkFolders(); });
}

void TMainF::deviceLinkLost()
{
    if (MainTabControl->currentWidget() != FerroxPlusTabSheet || !FerroxTimer->isActive())
        return;
    static const QList<int> transferSteps = { dsFetchFile, dsSendBackFile, dsFetchCutFiles,
        dsDeleteFetchedFiles, dsFetchCopiedFiles, dsSendCutFiles, dsSendCopiedFiles };
    // A transfer that ended whole as the link went (its end had arrived) counts: the session's next tick
    // takes it as it takes any other (a fetched file is placed or shown), before the loss ends the rest.
    if (transferSteps.contains(DeviceState) && DeviceTransferDone && DeviceTransferOk)
        m_session.tick();
    const bool transferring = transferSteps.contains(DeviceState) || m_session.storeStep() != 0;
    const bool storingEdit = m_session.storeStep() == dsSendBackFile;
    // What the logger may hold of files it had begun to take.
    const QString cutOff = m_session.storeCutOffNote();
    sendBackAbandoned(QString());
    FerroxTimer->stop();
    ReplyMode = false;
    StopAllTransfers(false);
    setBusyCursor(false);
    hideTransferPanel();
    // Dead as a logger that stopped answering: showing the tab again links afresh.
    DeviceState = dsDead;
    showLinkText("No Ferrox Plus!", LinkStyle::Failed);
    if (!transferring)
        return;
    MakeSound(MB_ICONHAND);
    QString text = "ERROR: The link to the Ferrox was lost during a transfer.\n\nNo file that did not arrive "
                   "whole was deleted on either side.";
    if (!cutOff.isEmpty())
        text += QStringLiteral("\n\n") + cutOff;
    text += QStringLiteral("\n\nTo link again, show the Terminal tab and then the Ferrox Plus tab.");
    if (storingEdit)
        text += QStringLiteral("\n\n") + EditKeptText(m_session.LocalFilePath);
    showMessage(text);
}

bool TMainF::transferWasWhole()
{
    return DeviceTransferOk;
}

std::optional<uint64_t> TMainF::sentFileSize()
{
    return UploadF ? UploadF->sentSize() : std::nullopt;
}

bool TMainF::removeMovedFile(const QString& path, uint64_t size)
{
    // Only the file as it was sent: one changed since then is not the logger's copy.
    const QFileInfo info(path);
    return info.isFile() && uint64_t(info.size()) == size && QFile::remove(path);
}

void TMainF::storeTransferEnded(bool begun)
{
    TransferActive = false;
    UploadRxActive = false;
    m_session.transferEnded(begun);
}

bool TMainF::keepFetchedFile(bool whole)
{
    if (!m_fetchStaging) {
        // The viewer's or editor's working copy: one that is not whole is never shown (and so never
        // sent back over the logger's file); its folder goes with it.
        if (!whole && !fetchedFilePath().isEmpty())
            QFile::remove(fetchedFilePath());
        return whole;
    }
    // The staging folder goes in any case, with whatever did not arrive whole in it.
    whole = whole && placeFetchedFiles();
    m_fetchStaging.reset();
    // Each file shows as it arrives: a batch that ends early (a lost link, a logger gone quiet)
    // leaves the files it placed in view.
    if (whole)
        PC_FileListBoxUpdate();
    return whole;
}

bool TMainF::transferRunning() const
{
    return TransferActive;
}

bool TMainF::placeFetchedFiles()
{
    // One item, one file, from whichever receiver the link uses.
    const QString from = fetchedFilePath();
    if (from.isEmpty())
        return false;
    // Beside a computer file of that name (a-1.txt), never over it, as the engine names files on a
    // serial link; a folder or a link of that name is passed by in the same way, also one that
    // appears while the name is chosen.
    const QString wanted = QDir(m_fetchFolder).filePath(QFileInfo(from).fileName());
    return !TakeFreeName(wanted, NameNumbering::Dash, [&](const QString& name) {
        return MoveToNewName(from, name);
    }).isEmpty();
}

void TMainF::removeUnusedWorkFolders(bool atExit)
{
    // The running fetch writes into its folder and a running send-back reads from it; a working copy
    // whose edit the logger did not take stays for the user.
    const bool inTransfer = DeviceState == dsFetchFile || m_session.storeStep() == dsSendBackFile;
    for (qsizetype i = 0; i < m_workFolders.size();) {
        const WorkFolder& f = m_workFolders[i];
        const bool used
            = f.window || f.unstored || (inTransfer && m_session.LocalFilePath.startsWith(f.path + '/'));
        if (used && !atExit) {
            ++i;
            continue;
        }
        if (f.window) {
            const QString path = f.path;
            connect(f.window, &QObject::destroyed, [path] { QDir(path).removeRecursively(); });
        } else {
            QDir(f.path).removeRecursively();
        }
        m_workFolders.removeAt(i);
    }
}
