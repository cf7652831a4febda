#pragma once
// What the upload and download dialogs share: their face (the four info rows, the progress bar, OK and
// Cancel) and the handlers that show a transfer engine component's events.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// Texts the dialogs show for the engine's exit codes and error events.
QString ExitCodeText(int exitCode);
QString ErrorEventText(int errorCode, int errorCount);
// Sets a bar from 64-bit byte counts (scaled down where they do not fit its int range).
void SetProgress64(QProgressBar* bar, int64_t maximum, int64_t position);

class TTransferDialog : public QDialog {
    Q_OBJECT
public:
    // `barName` is the progress bar's object name ("UploadProgress", "DownloadProgress").
    TTransferDialog(QWidget* parent, const char* barName);

    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QLabel* Info_Status = nullptr;
    QLabel* Info_Packet = nullptr;
    QLabel* Info_ByteCount = nullptr;
    QLabel* Info_Errors = nullptr;

    // The dialog's handlers; other windows and tests drive it through them as a user would.
    // Starts the transfer the fields describe (as the dialog shows).
    virtual void FormShow() = 0;
    void OKButtonClick();
    virtual void CancelButtonClick() = 0;
    // Stops what the dialog runs (as it closes, whichever way).
    virtual void FormClose() = 0;
    // A transfer of this dialog has not ended yet: started and not finished, or a cancelled engine
    // whose worker is still telling the other side.
    virtual bool transferRunning() const = 0;
    // The link went under the dialog's polled transfer: it ends with what had arrived.
    virtual void linkLost() = 0;
    // Ticks a polled transfer waits for a TCP link that is still connecting (10 s).
    static constexpr int ConnectWaitTicks = 100;

    // How the link a transfer runs on stands.
    enum class LinkState { Down, Connecting, Up };
    // The owner tells how its link stands, whenever the dialog asks; without it the link counts as up.
    void setLinkState(std::function<LinkState()> linkState) { m_linkState = std::move(linkState); }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    // The engine component's events.
    void DXModemTransferStart();
    void DXModemTransferEnd(int exitCode);
    void DXModemPacketEvent(int packet, int64_t byteCount);
    void DZModemFileProgress(int64_t byteCount);
    void DXModemError(int errorCode, int errorCount);
    // Clears the texts and shows Cancel for a new transfer.
    void resetFace();
    // The transfer has ended: OK in place of Cancel, and the ending in the title.
    void showEnded();
    // Adds lines to the status (files and reasons at the end) and grows the dialog to show them whole.
    void addStatusLines(const QString& lines);
    // Whether the engine's packet events move the bar (an XMODEM download has no size to show).
    virtual bool packetsShowProgress() const { return true; }
    // Called at the engine's end, before the texts change.
    virtual void engineEnded() { }
    // For a running polled transfer's tick: true while it waits for a TCP link that is still connecting
    // (at most ConnectWaitTicks); a link that is down, or still not up after the wait, ends it as lost
    // (also true then). False once the link is up.
    bool holdForLink();
    LinkState linkState() const { return m_linkState ? m_linkState() : LinkState::Up; }

    QProgressBar* m_bar = nullptr;
    bool FirstPacketPending = false;
    int64_t m_progressMax = 0;
    int m_connectTicks = 0;

private:
    std::function<LinkState()> m_linkState;
};
