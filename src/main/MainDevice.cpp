// The device tab's session on the main window: the 100 ms timer, entering and leaving the tab, the
// maximum-rate box and switch, and what the session asks of the window and the link. The session's
// rules are DeviceSession's; this file only connects them to the widgets and the port.
#include "main/Main.h"

#include "device/DevicePaste.h"
#include "device/FirmwareUpdate.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "setup/Setup.h"
#include "util/Util.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

namespace {

// Going back to the normal rate: five waits of 100 ms with the message queue running after each.
constexpr int BaudRestoreWaits = 5;
constexpr int BaudRestoreWaitMs = 100;
// How long a rate change waits at most for the bytes before it to leave the port.
constexpr int DrainLimitMs = 2000;

const QColor LinkBlue(0, 0, 255);
const QColor LinkRed(255, 0, 0);

} // namespace

void TMainF::connectDeviceSession()
{
    connect(FerroxTimer, &QTimer::timeout, this, &TMainF::FerroxTimerTimer);
    // Programmatic tab changes block the page control's signals: this runs for the user's only.
    connect(MainTabControl, &QTabWidget::currentChanged, this, [this] { MainTabControlChange(); });
    connect(SwitchToMaxBaudCheckBox, &QCheckBox::clicked, this, [this] { SwitchToMaxBaudCheckBoxClick(); });
    UpdateFWButton->hide();
    createDevicePopups();
}

void TMainF::FerroxTimerTimer()
{
    if (MainTabControl->currentWidget() != FerroxPlusTabSheet) {
        FerroxTimer->stop();
        ReplyMode = false;
        return;
    }
    m_session.tick();
}

void TMainF::MainTabControlChange()
{
    setBusyCursor(false);
    if (MainTabControl->currentWidget() == FerroxPlusTabSheet) {
        // Shown again while the rate goes back: the session starts once that is done.
        if (m_restoringRate)
            m_shownWhileRestoring = true;
        if (FerroxTimer->isActive() || m_restoringRate)
            return;
        StartDeviceSession();
        return;
    }
    EndDeviceSession(QStringLiteral("The device tab was left before the Ferrox had stored it."));
    TerminalAdv->setFocus();
}

void TMainF::StartDeviceSession()
{
    // Nothing else reopens a socket that the logger's server dropped: the start connects it again,
    // once; a refusal shows in the status text and the session then finds no logger.
    if (IPConnection && !NoPortSelected && !TCPClient->isActive())
        UpdateComPortSelection();
    DeviceState = dsStart;
    FerroxTimer->start();
}

bool TMainF::CancelSessionTransfer()
{
    if (!TransferActive)
        return false;
    StopTransferForLostPort();
    TransferActive = false;
    PutString(CancelTransfer);
    return true;
}

void TMainF::EndDeviceSession(const QString& why)
{
    // A store of an edit that this end cuts short leaves the edit in its editor.
    sendBackAbandoned(why);
    // The session ends with its tab still shown when the link changes under it: a paste between the
    // panes that this stops says what became of its files.
    QString pasteStopped;
    if (MainTabControl->currentWidget() == FerroxPlusTabSheet) {
        const int store = m_session.storeStep();
        pasteStopped = devicepaste::pasteStoppedByLinkChange(store != 0 ? store : DeviceState);
        if (const QString cutOff = m_session.storeCutOffNote(); !pasteStopped.isEmpty() && !cutOff.isEmpty())
            pasteStopped += QStringLiteral("\n\n") + cutOff;
    }
    // The timer itself stops at its next tick off the tab (a quick return keeps the session).
    CancelSessionTransfer();
    // Whatever the session was doing, the logger goes back to the normal rate: a step that waits for
    // a reply is abandoned anyway when the session starts again.
    RestoreNormalRate();
    if (!pasteStopped.isEmpty()) {
        MakeSound(MB_ICONHAND);
        showMessage(pasteStopped);
    }
}

void TMainF::SwitchToMaxBaudCheckBoxClick()
{
    Setup.SwitchToMaxBaud = SwitchToMaxBaudCheckBox->isChecked();
    if (!Setup.SwitchToMaxBaud || DeviceState != dsIdle || IPConnection || NoPortSelected)
        return;
    const ConnectStruct& entry = Setup.ConnectionTable[Setup.CurrentConnection];
    if (DCom->baudRate() < uint32_t(entry.MaxBaudRate)) {
        DeviceState = dsStart;
        FerroxTimer->start();
    }
}

bool TMainF::SessionCanStartStep()
{
    if (MainTabControl->currentWidget() == FerroxPlusTabSheet && m_session.canStartStep(TransferActive))
        return true;
    MakeSound(MB_ICONEXCLAMATION);
    return false;
}

bool TMainF::StartDeviceStep(int state)
{
    if (!SessionCanStartStep())
        return false;
    FerroxTimer->stop();
    m_session.startStep(state);
    FerroxTimer->start();
    return true;
}

bool TMainF::StartDeviceListStep(int state, const QByteArray& target)
{
    if (!SessionCanStartStep())
        return false;
    const QString refusal = m_session.refuseListStep(state, target);
    if (!refusal.isEmpty()) {
        MakeSound(MB_ICONHAND);
        showMessage(refusal);
        return false;
    }
    m_session.TargetFolder = target;
    return StartDeviceStep(state);
}

uint32_t TMainF::LinkBaudRate() const
{
    if (Setup.CurrentConnection < 0 || Setup.CurrentConnection >= Setup.ConnectionCount)
        return 0;
    if (m_rateOverride > 0 && m_rateOverrideEntry == Setup.CurrentConnection)
        return m_rateOverride;
    return Setup.ConnectionTable[Setup.CurrentConnection].BaudRate;
}

void TMainF::RestoreNormalRate()
{
    const bool aboveNormal
        = SavedBaudRate > 0 || (m_rateOverride > 0 && m_rateOverrideEntry == Setup.CurrentConnection);
    if (!aboveNormal || IPConnection || NoPortSelected) {
        m_rateOverride = 0;
        return;
    }
    FerroxTimer->stop();
    ReplyMode = false;
    const uint32_t normal = SavedBaudRate > 0 ? uint32_t(SavedBaudRate)
                                              : Setup.ConnectionTable[Setup.CurrentConnection].BaudRate;
    PutString(QByteArray("BAUD=" + QByteArray::number(normal) + "\r").constData());
    m_restoringRate = true;
    m_shownWhileRestoring = false;
    for (int i = 0; i < BaudRestoreWaits; ++i) {
        QThread::msleep(BaudRestoreWaitMs);
        QCoreApplication::processEvents();
    }
    m_restoringRate = false;
    if (SavedBaudRate > 0 && Setup.CurrentConnection >= 0 && Setup.CurrentConnection < Setup.ConnectionCount)
        Setup.ConnectionTable[Setup.CurrentConnection].BaudRate = uint32_t(SavedBaudRate);
    SavedBaudRate = 0;
    m_rateOverride = 0;
    UpdateComPortSelection();
    if (m_shownWhileRestoring && MainTabControl->currentWidget() == FerroxPlusTabSheet
        && !FerroxTimer->isActive())
        StartDeviceSession();
}

void TMainF::ResetLinkRate()
{
    SavedBaudRate = 0;
    if (m_rateOverride == 0)
        return;
    m_rateOverride = 0;
    UpdateComPortSelection();
}

// ---- What the session asks of the window ---------------------------------------------------------

void TMainF::sendBytes(const QByteArray& bytes)
{
    for (char c : bytes)
        PutChar(c & 0xFF);
}

bool TMainF::ipLink() const
{
    return IPConnection;
}

uint32_t TMainF::portBaudRate() const
{
    return DCom->baudRate();
}

uint32_t TMainF::portMaxBaudRate() const
{
    const uint32_t max = SerialPort::maxBaudRateFor(DCom->deviceNode());
    if (Setup.CurrentConnection >= 0 && Setup.CurrentConnection < Setup.ConnectionCount)
        Setup.ConnectionTable[Setup.CurrentConnection].MaxBaudRate = int32_t(max);
    return max;
}

bool TMainF::switchToMaxBaudWanted() const
{
    return Setup.SwitchToMaxBaud;
}

void TMainF::DrainSerialOutput()
{
    QElapsedTimer waited;
    waited.start();
    while (!IPConnection && DCom->isOpen() && DCom->outputQueued() > 0 && waited.elapsed() < DrainLimitMs)
        QThread::msleep(5);
}

void TMainF::setPortRate(uint32_t baud)
{
    // The command before the change must have left the port at the old rate.
    DrainSerialOutput();
    m_rateOverride = baud;
    m_rateOverrideEntry = Setup.CurrentConnection;
    UpdateComPortSelection();
}

void TMainF::showLinkText(const QString& text, LinkStyle style)
{
    QFont font = LinkedToLabel->font();
    font.setItalic(style == LinkStyle::Busy);
    font.setBold(style == LinkStyle::Failed);
    LinkedToLabel->setFont(font);
    QPalette palette = LinkedToLabel->palette();
    palette.setColor(QPalette::WindowText, style == LinkStyle::Failed ? LinkRed : LinkBlue);
    LinkedToLabel->setPalette(palette);
    LinkedToLabel->setText(text);
    LinkedToLabel->adjustSize();
}

void TMainF::showMessage(const QString& text)
{
    // Shown once the tick that found it has returned, so no tick runs inside a modal box.
    reportErrorLater(text);
}

QString TMainF::newestFirmware(int& version, char wantedLetter, char& foundLetter)
{
    return firmware::FindFXPLatest(firmware::imageFolder(), version, wantedLetter, foundLetter);
}

void TMainF::sessionRestarted()
{
    TransferPanel->hide();
    closeRenameEdit();
    setBusyCursor(false);
}

void TMainF::showUpdateButton(bool on)
{
    UpdateFWButton->setVisible(on);
}

void TMainF::offerFirmwareUpdate()
{
    QTimer::singleShot(0, UpdateFWButton, [this] { UpdateFWButton->click(); });
}

void TMainF::showProgress(int done, int count)
{
    TransferProgress->setMaximum(count);
    TransferProgress->setValue(done);
    if (done < count)
        TransferInfo1->setText(QString::asprintf("(%i of %i)", done + 1, count));
}

void TMainF::hideTransferPanel()
{
    if (TransferPanel->isVisible())
        TransferPanel->hide();
}

void TMainF::setBusyCursor(bool on)
{
    // Qt keeps a stack of override cursors: this one is pushed and popped at most once.
    if (on == m_busyCursor)
        return;
    m_busyCursor = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TMainF::stopTimer()
{
    FerroxTimer->stop();
}

// ---- The receive path's device side --------------------------------------------------------------

void TMainF::JudgeReplyLine()
{
    m_session.judgeReplyLine();
}

void TMainF::CollectReplyChar(int byte)
{
    m_session.collectReplyChar(byte);
}
