#include "transfer/PolledSender.h"

#include "transfer/SerCrc.h"

#include <QFileInfo>
#include <cassert>
#include <cstring>
#include <utility>

using namespace polled;

QString polled::outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Success:
        return QString();
    case Outcome::OpenFailed:
        return QStringLiteral("Can't open file!");
    case Outcome::ReadFailed:
        return QStringLiteral("Read Error!");
    case Outcome::CreateFailed:
        return QStringLiteral("File Create Err!");
    case Outcome::WriteFailed:
        return QStringLiteral("Write Error!");
    case Outcome::RemoteCancel:
        return QStringLiteral("Remote Cancel!");
    case Outcome::LocalCancel:
        return QStringLiteral("Local Cancel!");
    case Outcome::Timeout:
        return QStringLiteral("Timeout!");
    case Outcome::TooManyErrors:
        return QStringLiteral("Too Many Errors!");
    case Outcome::EndUnconfirmed:
        return QStringLiteral("End Not Confirmed!");
    case Outcome::LinkLost:
        return QStringLiteral("Link Lost!");
    case Outcome::ShortFile:
        return QStringLiteral("Short File!");
    }
    return QString();
}

PolledSender::PolledSender() = default;
PolledSender::~PolledSender() = default;

int PolledSender::TxState() const
{
    switch (m_state) {
    case State::Sending:
        return TxSending;
    case State::FileFinished:
        return TxFileFinished;
    default:
        return TxOpenNext;
    }
}

QByteArray PolledSender::SystemName(const QString& name)
{
    return QFile::encodeName(name);
}

QByteArray PolledSender::headerData(const QString& path, int64_t size, int64_t mtimeUtc, NameEncoder encode)
{
    const QByteArray tail = QByteArray::number(qint64(size)) + " 0"
        + QByteArray::number(qint64(std::max<int64_t>(mtimeUtc, 0)), 8);
    QByteArray name = encode(QFileInfo(path).fileName());
    // A Linux name (at most 255 bytes) always fits; a longer one is cut so the size still does.
    name.truncate(BlockSize - tail.size() - 2);
    QByteArray data = name + '\0' + tail + '\0';
    assert(data.size() <= BlockSize);
    data.append(BlockSize - data.size(), '\0');
    return data;
}

bool PolledSender::start(Protocol protocol, const QStringList& files)
{
    stop();
    m_protocol = protocol;
    m_files = protocol == XModem1K ? files.mid(0, 1) : files;
    m_index = 0;
    m_startSeen = false;
    m_endUnconfirmed = false;
    m_state = State::Sending;
    return openFile();
}

bool PolledSender::openFile()
{
    closeFile();
    m_path = m_index < m_files.size() ? m_files[m_index] : QString();
    // Read-only: a file the user may not change can still be sent.
    auto file = std::make_unique<QFile>(m_path);
    if (m_path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        if (m_events.openFailed)
            m_events.openFailed(m_path);
        finish(Outcome::OpenFailed);
        return false;
    }
    m_file = std::move(file);
    m_fileSize = m_file->size();
    m_bytesRead = 0;
    m_blockNumber = 1;
    m_bytesSent = 0;
    m_quietTicks = 0;
    m_canRun = 0;
    m_errorRun = 0;
    m_errorLimitReached = false;
    m_endConfirmed = false;
    m_eotRefused = false;
    m_skipCrossedStart = false;
    m_startTicks = 0;
    m_state = State::Sending;
    m_phase = m_protocol == YModem ? Phase::HeaderDue : Phase::DataReady;
    if (m_events.fileStarted)
        m_events.fileStarted(m_index, int(m_files.size()), m_path, m_fileSize);
    if (m_phase == Phase::HeaderDue && m_startSeen) {
        // The receiver asked for this header right after the last file ended.
        m_startSeen = false;
        const QByteArray data = headerData(
            m_path, m_fileSize, QFileInfo(m_path).lastModified().toSecsSinceEpoch(), m_encodeName);
        buildPacket(0, data.constData(), BlockSize);
        sendPacket();
        m_phase = Phase::HeaderSent;
    }
    return true;
}

void PolledSender::buildPacket(uint8_t number, const char* data, int count)
{
    m_packet[0] = char(STX);
    m_packet[1] = char(number);
    m_packet[2] = char(0xFF - number);
    std::memset(m_packet + 3, 0, BlockSize);
    if (count > 0)
        std::memcpy(m_packet + 3, data, size_t(count));
    const uint16_t crc = Crc16Of(m_packet + 3, BlockSize);
    m_packet[3 + BlockSize] = char(crc >> 8);
    m_packet[4 + BlockSize] = char(crc & 0xFF);
}

void PolledSender::sendPacket()
{
    m_events.send(m_packet, PacketSize);
}

bool PolledSender::sendNextBlock()
{
    if (m_bytesRead >= m_fileSize) {
        sendEot();
        return true;
    }
    char data[BlockSize];
    const qint64 want = std::min<int64_t>(BlockSize, m_fileSize - m_bytesRead);
    const qint64 got = m_file->read(data, want);
    if (got < 0) {
        // A damaged read must not go out as a block.
        m_events.send(CancelSequence, int(sizeof CancelSequence - 1));
        finish(Outcome::ReadFailed);
        return true;
    }
    if (got == 0) {
        // The file shrank while it was sent: it ends here.
        m_fileSize = m_bytesRead;
        sendEot();
        return true;
    }
    m_bytesRead += got;
    buildPacket(uint8_t(m_blockNumber & 0xFF), data, int(got));
    if (m_blockNumber == 1 && m_events.firstBlock)
        m_events.firstBlock();
    sendPacket();
    m_bytesSent += BlockSize;
    if (m_events.blockSent)
        m_events.blockSent(m_blockNumber, m_bytesSent);
    ++m_blockNumber;
    m_phase = Phase::BlockSent;
    return true;
}

void PolledSender::sendEot()
{
    const char eot = char(EOT);
    m_events.send(&eot, 1);
    ++m_silentEots;
    m_phase = Phase::EotSent;
}

bool PolledSender::onByte(int byte)
{
    if (m_state == State::Idle)
        return false;
    if (m_state == State::Cancelling) {
        // The receiver answered the block in flight, or still talks after the cancel: (again) the
        // sequence, once per read.
        sendCancelSequence();
        return true;
    }
    m_quietTicks = 0;
    m_silentEots = 0;
    if (byte == CAN) {
        if (++m_canRun >= 2) {
            // The download dialog's own receiver ends a batch with CAN CAN CAN in answer to the end block.
            finish(m_state == State::EndBlock ? completed() : Outcome::RemoteCancel);
            return true;
        }
        return false;
    }
    m_canRun = 0;
    if (m_errorLimitReached)
        return false;
    if (std::exchange(m_skipCrossedStart, false) && byte == CRCSTART)
        return false;
    const bool ask = byte == NAK || byte == CRCSTART;
    if (m_state == State::EndBlock)
        return endBlockReply(byte, ask);
    if (m_state == State::FileFinished) {
        // The receiver asks for the next header before our next tick has opened the file.
        if (byte == CRCSTART)
            m_startSeen = true;
        return false;
    }
    switch (m_phase) {
    case Phase::HeaderDue:
        headerDueReply(byte);
        return false;
    case Phase::HeaderSent:
        return headerSentReply(byte, ask);
    case Phase::StartDue:
        if (ask)
            return sendNextBlock();
        return false;
    case Phase::DataReady:
        if (ask || byte == ACK)
            return sendNextBlock();
        return false;
    case Phase::BlockSent:
        return blockSentReply(byte, ask);
    case Phase::EotSent:
        return eotSentReply(byte, ask);
    }
    return false;
}

bool PolledSender::endBlockReply(int byte, bool ask)
{
    if (byte == ACK) {
        finish(completed());
        return true;
    }
    if (ask && m_endSends < EndBlockMaxSends) {
        ++m_endSends;
        sendPacket();
        return true;
    }
    return false;
}

void PolledSender::headerDueReply(int byte)
{
    if (byte == CRCSTART) {
        const QByteArray data = headerData(
            m_path, m_fileSize, QFileInfo(m_path).lastModified().toSecsSinceEpoch(), m_encodeName);
        buildPacket(0, data.constData(), BlockSize);
        sendPacket();
        m_phase = Phase::HeaderSent;
        // The receiver's replies to the header come in a later read.
    }
}

bool PolledSender::headerSentReply(int byte, bool ask)
{
    if (byte == ACK) {
        // Block 1 waits for the 'C' that follows (in this read or a later one) or for the ticks.
        m_errorRun = 0;
        m_startTicks = 0;
        m_phase = Phase::StartDue;
        return false;
    }
    if (ask) {
        // The header did not arrive whole: it goes again, not block 1.
        if (!countResend())
            return false;
        sendPacket();
        return true;
    }
    return false;
}

bool PolledSender::blockSentReply(int byte, bool ask)
{
    if (ask) {
        if (!countResend())
            return false;
        if (m_events.replyText)
            m_events.replyText(QStringLiteral("NAK"));
        sendPacket();
        return true;
    }
    if (byte == ACK) {
        m_errorRun = 0;
        if (m_events.replyText)
            m_events.replyText(QString());
        if (m_events.blockTaken)
            m_events.blockTaken(m_blockNumber - 1);
        return sendNextBlock();
    }
    return false;
}

bool PolledSender::eotSentReply(int byte, bool ask)
{
    if (ask) {
        m_eotRefused = true;
        if (!countResend())
            return false;
        sendEot();
        return true;
    }
    if (byte == ACK) {
        // Only the receiver's ACK ends a file. Bytes after it (a YMODEM receiver's 'C' for the
        // next header) still come in.
        if (m_events.replyText)
            m_events.replyText(QString());
        m_endConfirmed = true;
        m_state = State::FileFinished;
    }
    return false;
}

bool PolledSender::countResend()
{
    if (++m_errorRun < MaxErrors)
        return true;
    // The transfer ends at the next tick: a receiver that gives up at the same moment sends its cancel
    // right behind this request, and its own reason is the one to show.
    m_errorLimitReached = true;
    return false;
}

void PolledSender::tick()
{
    switch (m_state) {
    case State::Idle:
        return;
    case State::Sending:
        ++m_quietTicks;
        if (m_errorLimitReached) {
            m_events.send(CancelSequence, int(sizeof CancelSequence - 1));
            finish(Outcome::TooManyErrors);
        } else if (m_quietTicks >= m_silenceLimit) {
            m_events.send(CancelSequence, int(sizeof CancelSequence - 1));
            finish(Outcome::Timeout);
        } else if (m_phase == Phase::StartDue && ++m_startTicks >= StartWaitTicks) {
            // A receiver that sends no 'C' after the header's ACK (the logger, our own); should one
            // still come, it crossed block 1.
            m_skipCrossedStart = true;
            sendNextBlock();
        } else if (m_phase == Phase::EotSent && m_quietTicks % EotRepeatTicks == 0) {
            if (m_silentEots >= SilentEotLimit)
                m_state = State::FileFinished;
            else
                sendEot();
        }
        return;
    case State::FileFinished:
        finishFile();
        return;
    case State::EndBlock:
        if (++m_quietTicks >= EndBlockGraceTicks)
            finish(completed());
        return;
    case State::Cancelling:
        ++m_cancelTicks;
        if (!m_cancelSent && m_cancelTicks >= CancelDrainTicks)
            sendCancelSequence();
        else if (m_cancelSent && m_cancelTicks >= CancelEchoTicks)
            m_state = State::Idle;
        return;
    }
}

void PolledSender::finishFile()
{
    closeFile();
    // A YMODEM receiver stays for the next header, so its ACK of the EOT reaches us. An XMODEM receiver
    // ends with that ACK, and one on a pseudo-terminal often flushes it away as it exits: its silence
    // says nothing about the file.
    if (!m_endConfirmed && m_protocol == YModem)
        m_endUnconfirmed = true;
    if (m_events.fileDone)
        m_events.fileDone(m_path);
    if (++m_index < m_files.size()) {
        openFile();
        return;
    }
    if (m_protocol != YModem) {
        finish(completed());
        return;
    }
    // The end of the batch goes out now; a receiver that missed it asks again with 'C' or NAK.
    buildPacket(0, nullptr, 0);
    sendPacket();
    m_endSends = 1;
    m_quietTicks = 0;
    m_state = State::EndBlock;
    m_startSeen = false;
}

void PolledSender::cancel()
{
    if (m_state == State::Idle || m_state == State::Cancelling)
        return;
    // What went out last and still waits for the receiver's answer.
    const bool inFlight = m_state == State::EndBlock
        || (m_state == State::Sending
            && (m_phase == Phase::HeaderSent || m_phase == Phase::BlockSent || m_phase == Phase::EotSent));
    finish(Outcome::LocalCancel);
    m_state = State::Cancelling;
    m_cancelSent = false;
    m_cancelTicks = 0;
    if (!inFlight)
        sendCancelSequence();
}

void PolledSender::linkLost()
{
    if (m_state == State::Cancelling) {
        // Nothing reaches the receiver any more: a cancel still due has nowhere to go.
        m_state = State::Idle;
        return;
    }
    // Every byte that came before the close has been through onByte, so the receiver's last answer is
    // in. A file whose end is in is finished as the next tick would finish it, and with every file in,
    // the batch ends as it would have ended anyway (a receiver that ends with the batch often takes its
    // link along before its last ACK arrives). EOTs still unanswered end their file as silence does,
    // unless the receiver asked for an EOT again: then it had not taken the end (this program's own
    // receiver NAKs the first EOT of an XMODEM file), and the end stays unconfirmed. An XMODEM receiver
    // that ACKs the first EOT and leaves often loses that ACK with its link: its silence says nothing.
    if (m_state == State::Sending && m_phase == Phase::EotSent) {
        if (m_eotRefused)
            m_endUnconfirmed = true;
        m_state = State::FileFinished;
    }
    if (m_state == State::FileFinished)
        finishFile();
    if (m_state == State::EndBlock)
        finish(completed());
    if (running())
        finish(Outcome::LinkLost);
}

void PolledSender::sendCancelSequence()
{
    m_events.send(CancelSequence, int(sizeof CancelSequence - 1));
    if (!m_cancelSent)
        m_cancelTicks = 0;
    m_cancelSent = true;
}

Outcome PolledSender::completed() const
{
    return m_endUnconfirmed ? Outcome::EndUnconfirmed : Outcome::Success;
}

void PolledSender::finish(Outcome outcome)
{
    closeFile();
    m_state = State::Idle;
    if (m_events.finished)
        m_events.finished(outcome);
}

void PolledSender::stop()
{
    closeFile();
    m_state = State::Idle;
}

void PolledSender::closeFile()
{
    m_file.reset();
}
