#pragma once
// The upload dialog (one for the whole run): shows a transfer the Upload menu started, by the polled
// XMODEM-1K/YMODEM sender (serial or TCP) or by the engine's ZMODEM sender (serial). The same polled
// sender stores a file on the logger for the device session (explorer mode) and sends the firmware
// image for the firmware dialog (firmware mode) without this dialog being shown; it then reports to
// the device tab's transfer panel or to the firmware dialog.
//
// Callers from other windows: StartWithoutDialog() starts, StopTransfer() stops without a word on the
// line (a port that went away, leaving the device tab). The main window hands every received byte to
// ProcessChar while TransferActive and UploadRxActive are set.
#include "main/TransferDialog.h"
#include "transfer/PolledSender.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class QProgressBar;
class QTimer;
class TSerZModem;
class TSerProtocol;

// What the firmware dialog lets the sender show and tell it.
class FirmwareUploadView {
public:
    virtual ~FirmwareUploadView() = default;
    virtual void SetStatusText(const QString& text) = 0; // its StatLabel: replies, "Success!"
    virtual void SetInfoText(const QString& text) = 0; // its Label1: "Can't open file!"
    virtual void SetProgress(int maximum, int position) = 0;
    // The logger acknowledged the image's first data block.
    virtual void FirstBlockTaken() { }
    // The transfer ended; `ok` only when the receiver took the whole image.
    virtual void Done(bool ok) = 0;
};

class TUploadF : public TTransferDialog {
    Q_OBJECT
public:
    explicit TUploadF(QWidget* parent = nullptr);
    ~TUploadF() override;

    // Fields the Upload menu sets before showing the dialog.
    int TransferProtocol = 0; // 0 XMODEM-1K, 1 YMODEM, 2 ZMODEM
    QString TransferPath;
    QStringList FileList; // several files (YMODEM, ZMODEM); empty: TransferPath alone
    bool ExplorerMode = false;
    bool FirmwareMode = false;

    // Starts a YMODEM upload of one file without showing the dialog: for the device session when
    // `firmware` is null (reports go to the transfer panel; the end sets DeviceTransferDone), else for
    // the firmware dialog.
    void StartWithoutDialog(const QString& path, FirmwareUploadView* firmware = nullptr);
    // Stops a polled upload at once: timer off, file closed, no cancel sequence.
    void StopTransfer();
    bool ProcessChar(int byte);
    // Ticks of silence after which the polled sender gives up (tests shorten it).
    void setSilenceLimit(int ticks) { m_sender.setSilenceLimit(ticks); }
    int TxState() const { return m_sender.TxState(); }
    bool sending() const { return m_sender.running(); }
    // A cancelled upload still tells its receiver (its sequence waits for the block in flight, or goes
    // again for what the receiver still sends); transferRunning() while the sequence has not gone out.
    bool cancelling() const { return m_sender.cancelling(); }
    // Ends such a cancel at once: a sequence not sent yet goes now, then the link is free.
    void EndCancel();
    // The size the last file started without the dialog was announced with; nothing before it opened.
    std::optional<uint64_t> sentSize() const { return m_sentSize; }
    // The link closed under a polled upload: it ends at once as a lost link, nothing sent.
    void linkLost() override;

    void FormShow() override;
    void UTimerTimer();
    void CancelButtonClick() override;
    void FormClose() override;
    bool transferRunning() const override;

    QProgressBar* UploadProgress = nullptr;
    TSerZModem* DZModem = nullptr;
    QTimer* UTimer = nullptr;

private:
    // A cancel's sequence is out (or can go nowhere): the link is the terminal's again.
    void releaseCancelledLink();
    void startPolled(PolledSender::Protocol protocol, const QStringList& files);
    // `begun`: a file was opened and went to the receiver, in part or whole.
    void transferEnded(bool ok, bool begun);
    void replyText(const QString& text);
    void progress(int64_t maximum, int64_t position);
    void DYModemFileInfo(const QString& name, int64_t size);
    void engineEnded() override;

    PolledSender m_sender;
    FirmwareUploadView* m_firmware = nullptr;
    bool CancelOnClose = false;
    // Closed by a cancel while the sender still tells the receiver: routing and timer stay on till then.
    bool m_closedCancelling = false;
    int BatchIndex = -1;
    std::optional<uint64_t> m_sentSize;
};

extern TUploadF* UploadF;
