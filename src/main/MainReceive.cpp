// The main window's receive path and terminal: received bytes routed to a running transfer or
// through the terminal, and typed keys sent with local echo and the LF option.
#include "main/Main.h"
#include "widgets/WindowHooks.h"

#include "device/DeviceSession.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "setup/Setup.h"

#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>
#include <utility>

namespace {

// Every change to the memo lays out the changed lines and repaints it, whatever the change brings. So
// the memo changes at most once per frame, with everything that came meanwhile; a line longer than
// LongLine (wider than any screen, laid out whole at each change) waits a little longer.
constexpr int FrameMs = 25;
constexpr qint64 LongLine = 2000;
constexpr int LongLineShowMs = 40;

// The logger, once it has announced the transfer, is about to receive a file ('C' starts the
// upload) or to send one (the LF of its ready line starts the download).
constexpr int YModemReceiverReady = 'C';

bool loggerReceives(int state)
{
    return state == dsSendBackFile || state == dsSendCutFiles || state == dsSendCopiedFiles;
}

bool loggerSends(int state)
{
    return state == dsFetchFile || state == dsFetchCutFiles || state == dsFetchCopiedFiles;
}

// The window's action that a key runs: an enabled action with that shortcut, for the whole window
// (the explorer list's own keys are left out). Null when none.
QAction* windowShortcutAction(QWidget* window, const QKeySequence& key)
{
    for (QAction* a : window->findChildren<QAction*>()) {
        const Qt::ShortcutContext context = a->shortcutContext();
        if (a->isEnabled() && (context == Qt::WindowShortcut || context == Qt::ApplicationShortcut)
            && a->shortcuts().contains(key))
            return a;
    }
    return nullptr;
}

// Turns the terminal memo's key presses into the two key events of the terminal. A Ctrl key that one
// of the window's actions carries (new log, open log, copy, paste ...) runs that action; every other
// Ctrl key is a control character for the link. The terminal decides this itself rather than leave
// it to the window's shortcuts, which stop answering whenever the system has not told the window
// that it is active again (after a dialog closes, with no window manager to hand the focus back),
// while the keys still arrive here.
class TerminalKeyFilter : public QObject {
public:
    explicit TerminalKeyFilter(TMainF* window)
        : QObject(window)
        , m_window(window)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            auto* k = static_cast<QKeyEvent*>(event);
            if ((k->modifiers() & Qt::ControlModifier)
                && TerminalModel::keyCharacter(k->key(), k->modifiers(), k->text()) > 0) {
                // Claimed: the key press comes here, action or control character.
                k->accept();
                return true;
            }
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* k = static_cast<QKeyEvent*>(event);
        const int ch = TerminalModel::keyCharacter(k->key(), k->modifiers(), k->text());
        if (ch < 0)
            return false; // arrows, Delete and the like: the memo's own
        if (k->modifiers() & Qt::ControlModifier) {
            if (QAction* action = windowShortcutAction(m_window, QKeySequence(k->keyCombination()))) {
                action->trigger();
                return true;
            }
        }
        if (ch == BS) {
            int down = BS;
            m_window->TerminalAdvKeyDown(down);
            if (down != 0) {
                QTextCursor c = m_window->TerminalAdv->textCursor();
                c.deletePreviousChar();
                m_window->TerminalAdv->setTextCursor(c);
            }
        }
        int key = ch;
        m_window->TerminalAdvKeyPress(key);
        // A key left as it is (a non-ASCII character) is inserted by the memo itself.
        return key == 0;
    }

private:
    TMainF* m_window;
};

} // namespace

void TMainF::connectReceivePath()
{
    m_terminalMemo.attach(TerminalAdv);
    // The terminal keeps no undo history: every received block would stay in it, trimmed or not.
    TerminalAdv->setUndoRedoEnabled(false);
    connect(DCom, &SerialPort::rxBlock, this, &TMainF::DComRxBuf);
    connect(TCPClient, &TcpClient::dataReceived, this, &TMainF::TCPClientRead);
    TerminalAdv->installEventFilter(new TerminalKeyFilter(this));
    m_showTimer = new QTimer(this);
    m_showTimer->setSingleShot(true);
    connect(m_showTimer, &QTimer::timeout, this, &TMainF::showReceived);
}

TerminalModel& TMainF::terminalWithPendingShown()
{
    showReceived();
    return m_terminal;
}

void TMainF::TCPClientRead(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    if (TransferActive) {
        routeToRunningTransfer(data);
        return;
    }
    terminalPass(data);
}

void TMainF::DComRxBuf(const QByteArray& block)
{
    if (TransferActive) {
        // Otherwise the transfer engine attached to the port has taken the block already.
        if (UploadRxActive || TCPDownloadActive || m_serialFetchRunning)
            routeToRunningTransfer(block);
        return;
    }
    terminalPass(block);
}

void TMainF::routeToRunningTransfer(const QByteArray& bytes)
{
    // The device session's fetch on a serial link, the polled receiver (a download dialog, or the
    // session's fetch on TCP) or the polled sender; with none running the bytes have no owner and are
    // dropped.
    if (m_serialFetchRunning)
        feedSerialFetch(bytes);
    else if (TCPDownloadActive)
        routeToTransfer(bytes, DownloadDialogProcessChar);
    else if (UploadRxActive)
        routeToTransfer(bytes, UploadDialogProcessChar);
}

void TMainF::routeToTransfer(const QByteArray& bytes, bool (*handler)(int))
{
    // Once the handler has acted on this read, the rest of it is stale: logged, not handed on. A
    // transfer that ended on a byte and handed the link back leaves the rest to the terminal and the
    // device session (a logger's answer to the end of a file it took comes right behind it).
    bool acted = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int byte = bytes[i] & 0xFF;
        WriteToLog(SessionLog::Received, byte);
        if (acted)
            continue;
        acted = handler(byte);
        if (!TransferActive) {
            if (i + 1 < bytes.size())
                terminalPass(bytes.mid(i + 1));
            return;
        }
    }
}

void TMainF::terminalPass(const QByteArray& bytes)
{
    const bool addLF
        = validCurrentEntry() && Setup.ConnectionTable[Setup.CurrentConnection].AddLFToReceivedCR;
    // The memo shows the read once the whole read has been through the rules (with the next frame).
    const auto endRead = [this] {
        m_unshown.append({ TerminalWrite::Read, std::exchange(m_terminalRead, {}) });
        showSoon();
    };
    if (!ReplyMode && !m_showEachRead) {
        // Outside the device session's replies no byte hands the link over or answers: the read is
        // logged in one write and reaches the terminal whole.
        QByteArray read = bytes;
        if (addLF)
            read.replace("\r", "\r\n");
        WriteToLog(SessionLog::Received, read);
        // Notes that the logger is still sending: the logger's own bytes, as the per-byte path takes them.
        for (char c : bytes)
            if (c != CR)
                CollectReplyChar(c & 0xFF);
        m_terminalRead = std::move(read);
        endRead();
        return;
    }
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int byte = bytes[i] & 0xFF;
        ProcessRxChar(byte);
        // The logger's own LF ends its ready line and starts the fetch, never the one added here.
        if (byte == CR && addLF && !(ReplyMode && TransferPhase == tpLoggerReady)) {
            // Shown and logged, but not the logger's: the reply collector never sees it.
            m_addingLF = true;
            ProcessRxChar(LF);
            m_addingLF = false;
        }
        if (TransferActive) {
            // The device session handed the link to a transfer at this byte: what follows in this read
            // is already the transfer's (the logger's first block may share a read with its ready line).
            endRead();
            routeToRunningTransfer(bytes.mid(i + 1));
            return;
        }
    }
    endRead();
}

void TMainF::echoToTerminal(const QByteArray& text)
{
    if (m_showEachRead) {
        terminalWithPendingShown().appendAtEnd(QString::fromLatin1(text));
        return;
    }
    // Lines echoed in a row go into the memo as one text; a CR LF is never split between two.
    if (!m_unshown.isEmpty() && m_unshown.last().kind == TerminalWrite::Echo
        && !m_unshown.last().bytes.endsWith('\r'))
        m_unshown.last().bytes += text;
    else
        m_unshown.append({ TerminalWrite::Echo, text });
    showSoon();
}

void TMainF::trimTerminal(qint64 keep)
{
    if (m_showEachRead) {
        terminalWithPendingShown().trimFront(keep, keep);
        return;
    }
    m_unshown.append({ TerminalWrite::Trim, {}, keep });
    showSoon();
}

void TMainF::showSoon()
{
    if (m_showTimer->isActive())
        return;
    const qint64 gap = m_lastLineLong ? LongLineShowMs : m_showEachRead ? 0 : FrameMs;
    const qint64 wait = m_sinceShown.isValid() ? gap - m_sinceShown.elapsed() : 0;
    if (wait <= 0)
        showReceived();
    else
        m_showTimer->start(int(wait));
}

void TMainF::showReceived()
{
    m_showTimer->stop();
    if (m_unshown.isEmpty())
        return;
    m_terminalMemo.beginEdit();
    for (const TerminalWrite& w : std::exchange(m_unshown, {})) {
        switch (w.kind) {
        case TerminalWrite::Read:
            m_terminal.beginReceive();
            for (char c : w.bytes)
                m_terminal.receiveByte(c & 0xFF);
            m_terminal.endReceive();
            break;
        case TerminalWrite::Echo:
            m_terminal.appendAtEnd(QString::fromLatin1(w.bytes));
            break;
        case TerminalWrite::Trim:
            m_terminal.trimFront(w.keep, w.keep);
            break;
        }
    }
    m_terminalMemo.endEdit();
    m_sinceShown.start();
    m_lastLineLong = m_terminalMemo.lastLineLength() > LongLine;
}

void TMainF::ProcessRxChar(int byte)
{
    WriteToLog(SessionLog::Received, byte);
    // While the logger gets ready for a YMODEM transfer the device session asked for, its bytes
    // belong to the hand-over: neither shown nor collected.
    if (ReplyMode && TransferPhase == tpLoggerReady) {
        if (loggerReceives(DeviceState)) {
            if (byte == YModemReceiverReady) {
                UYModemStartUpload();
                // This 'C' is the logger's first request: the sender answers it rather than the next.
                if (UploadRxActive)
                    UploadDialogProcessChar(byte);
            }
            return;
        }
        if (loggerSends(DeviceState)) {
            if (byte == LF)
                DYModemStartDownload();
            return;
        }
    }
    if (byte == CR && ReplyMode)
        JudgeReplyLine();
    m_terminalRead.append(char(byte));
    // The collector also keeps bytes the terminal does not show (Latin-1 names, and the control
    // bytes, BS included, that would make a name another one), ends a line of the tree or the listing
    // at an LF and notes that the logger is still sending.
    if (byte != CR && !m_addingLF)
        CollectReplyChar(byte);
}

void TMainF::TerminalAdvKeyDown(int& key)
{
    // Backspace in column 0 would join two lines of the memo.
    if (key == BS && !terminalWithPendingShown().keyDownAllowsBackspace())
        key = 0;
}

void TMainF::TerminalAdvKeyPress(int& key)
{
    const bool haveEntry = validCurrentEntry();
    const ConnectStruct* entry = haveEntry ? &Setup.ConnectionTable[Setup.CurrentConnection] : nullptr;
    const TypedKeyResult r = terminalWithPendingShown().keyPress(
        key, haveEntry, entry && entry->AddLFToSentCR, entry && entry->ShowCharactersTyped);
    if (!r.consumed)
        return;
    for (char c : r.send)
        PutChar(c & 0xFF);
    key = 0;
}
