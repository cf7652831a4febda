#pragma once
// The download dialog (one for the whole run): on a serial link it runs the engine's XMODEM-1K,
// YMODEM or ZMODEM receiver on the main window's port; on a TCP link its own polled XMODEM/YMODEM
// receiver. The device session uses the polled receiver without the dialog ("background") for files
// the logger sends over TCP; reports then go to the device tab's transfer panel and the end sets
// DeviceTransferDone (with DeviceTransferOk).
//
// Callers from other windows: StartBackground() starts, StopTransfer() stops without a word on the
// line. The main window hands every received TCP byte to ProcessChar while TransferActive and
// TCPDownloadActive are set.
#include "main/TransferDialog.h"
#include "transfer/PolledReceiver.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>

class QProgressBar;
class QTimer;
class TSerProtocol;
class TSerXModem;
class TSerYModem;
class TSerZModem;

class TDownloadF : public TTransferDialog {
    Q_OBJECT
public:
    explicit TDownloadF(QWidget* parent = nullptr);
    ~TDownloadF() override;

    int TransferProtocol = 0; // 0 XMODEM-1K, 1 YMODEM, 2 ZMODEM
    QString TransferPath; // XMODEM: the target file; else the target folder
    QString ReceiveFolder;
    bool Background = false;
    bool TransferStarted = false;
    bool Cancelled = false;
    // Every file the polled receiver completed in its last transfer.
    const QStringList& ReceivedFiles() const { return m_receiver.receivedFiles(); }
    // The YMODEM header of each of those files (and of one that did not complete), as it came.
    const QList<xymodem::BlockZeroInfo>& ReceivedHeaders() const { return m_receiver.headers(); }
    // The file that ended the polled receiver's last transfer short of its announced size, if one did.
    const std::optional<xymodem::ShortFile>& ReceivedShort() const { return m_receiver.shortfall(); }

    // Receives by YMODEM into `folder` for the device session, without the dialog.
    void StartBackground(const QString& folder);
    // Stops the polled receiver at once (timer off, file closed, no cancel sequence) and, when
    // `cancelEngine`, asks a running engine download of this dialog to stop.
    void StopTransfer(bool cancelEngine);
    bool ProcessChar(int byte);
    bool receiving() const { return m_receiver.running(); }
    // The link closed under a polled download: it ends at once as a lost link.
    void linkLost() override { m_receiver.linkLost(); }

    void FormShow() override;
    void DTimerTimer();
    void CancelButtonClick() override;
    void FormClose() override;
    bool transferRunning() const override;

    QProgressBar* DownloadProgress = nullptr;
    TSerXModem* DXModem = nullptr;
    TSerYModem* DYModem = nullptr;
    TSerZModem* DZModem = nullptr;
    QTimer* DTimer = nullptr;

private:
    TSerProtocol* engine() const;
    void startEngine(TSerProtocol* component);
    void ended(bool ok);
    void progress(int64_t maximum, int64_t position);
    void DYModemFileInfo(const QString& name, int64_t size);
    // Adds to the end's status where the files went: each kept existing file's new name, and after a
    // failure the files that arrived whole all the same.
    void noteWhereFilesWent(bool ok, const QStringList& received);
    // Adds to the end's status the file that ended before its announced size, with both sizes.
    void noteShortFile(const std::optional<xymodem::ShortFile>& file);
    // Adds to the end's status which file could not be written and why.
    void noteFileProblem(const QString& problem);
    bool packetsShowProgress() const override;
    void engineEnded() override;

    PolledReceiver m_receiver;
    // This transfer's files that went to a new name beside an existing file: (existing, new path).
    QList<std::pair<QString, QString>> m_keptExisting;
    QString m_offeredPath; // engine downloads: the path the file offered would have had
    bool m_running = false; // a transfer this dialog started has not ended
};

extern TDownloadF* DownloadF;
