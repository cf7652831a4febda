#include "transfer/PolledReceiver.h"

#include "platform/LinkSafeFile.h"
#include "platform/WholeFile.h"
#include "transfer/SerCrc.h"
#include "transfer/SerXModem.h"

#include <QDir>

using namespace polled;

PolledReceiver::PolledReceiver() = default;
PolledReceiver::~PolledReceiver() = default;

void PolledReceiver::start(Protocol protocol, const QString& target)
{
    stop();
    m_protocol = protocol;
    m_target = target;
    m_path = protocol == XModem ? target : QString();
    m_received.clear();
    m_headers.clear();
    m_shortfall.reset();
    m_fileProblem.clear();
    RxState = RxJustStarted;
    PacketIndex = PacketIdle;
    RxErrors = 0;
    m_silentTicks = 0;
    m_canRun = 0;
    m_errorRun = 0;
    m_running = true;
}

void PolledReceiver::sendByte(uint8_t byte)
{
    const char c = char(byte);
    m_events.send(&c, 1);
}

void PolledReceiver::blockError(const char* text)
{
    ++RxErrors;
    PacketIndex = PacketBad;
    if (m_events.blockError)
        m_events.blockError(QString::fromLatin1(text), RxErrors);
    if (++m_errorRun >= MaxErrors)
        finish(Outcome::TooManyErrors, true);
}

void PolledReceiver::tick()
{
    if (!m_running)
        return;
    switch (RxState) {
    case RxJustStarted:
        RxState = RxReset;
        return;
    case RxReset:
        resetTick();
        return;
    case RxPrompt:
        promptTick();
        return;
    case RxReceiving:
        receivingTick();
        return;
    case RxFileComplete:
        fileCompleteTick();
        return;
    case RxOver:
        overTick();
        return;
    }
}

void PolledReceiver::resetTick()
{
    BytesReceived = 0;
    ExpectedBlock = m_protocol == XModem ? 1 : 0;
    RxFileSize = -1;
    RxErrors = 0;
    if (m_events.reset)
        m_events.reset();
    RxState = RxPrompt;
}

void PolledReceiver::promptTick()
{
    const char prompt[2] = { char(CRCSTART), char(KSTART) };
    m_events.send(prompt, 2);
    RxTicks = 0;
    SendNak = false;
    PacketIndex = PacketIdle;
    EOTCount = 0;
    m_eotLast = false;
    m_silentTicks = 0;
    RxState = RxReceiving;
}

void PolledReceiver::receivingTick()
{
    if (++m_silentTicks >= m_silenceLimit) {
        finish(Outcome::Timeout, true);
        return;
    }
    ++RxTicks;
    switch (PacketIndex) {
    case PacketReplyDue:
        sendByte(SendNak ? NAK : ACK);
        RxTicks = 0;
        PacketIndex = PacketIdle;
        break;
    case PacketIdle:
        if (RxTicks >= ReplyQuietTicks) {
            RxTicks = 0;
            if (wholeAtEot()) {
                endWholeFile();
            } else {
                SendNak = true;
                PacketIndex = PacketReplyDue;
            }
        }
        break;
    case PacketBad:
        if (RxTicks >= ReplyQuietTicks) {
            PacketIndex = PacketReplyDue;
            RxTicks = 0;
        }
        break;
    default:
        if (RxTicks >= ShortBlockTicks) {
            SendNak = true;
            RxTicks = 0;
            blockError("SHORT!");
            if (m_running)
                PacketIndex = PacketReplyDue;
        }
        break;
    }
}

bool PolledReceiver::wholeAtEot() const
{
    // Without an announced size only the EOT count ends a file.
    return EOTCount > 0 && m_protocol == YModem && m_file && RxFileSize >= 0 && BytesReceived >= RxFileSize;
}

void PolledReceiver::endWholeFile()
{
    if (m_events.remark)
        m_events.remark("Got end of multi-file!");
    if (m_events.endOfFile)
        m_events.endOfFile(BytesReceived);
    RxState = RxFileComplete;
}

bool PolledReceiver::endXmodemFile()
{
    if (m_events.remark)
        m_events.remark("Got end of file!");
    if (m_events.endOfFile)
        m_events.endOfFile(BytesReceived);
    // An empty transfer still leaves the (empty) file the user asked for.
    if (!m_file && !createFile())
        return false;
    RxState = RxOver;
    return true;
}

void PolledReceiver::fileCompleteTick()
{
    const QString done = m_path;
    if (!closeFile()) {
        finish(Outcome::WriteFailed, true);
        return;
    }
    m_received.append(done);
    if (m_events.fileDone)
        m_events.fileDone(done);
    BytesReceived = 0;
    ExpectedBlock = 0;
    RxFileSize = -1;
    RxTicks = 0;
    SendNak = false;
    sendByte(ACK);
    PacketIndex = PacketIdle;
    EOTCount = 0;
    RxState = RxReceiving;
}

void PolledReceiver::overTick()
{
    const bool hadFile = m_file != nullptr;
    const QString done = m_path;
    if (!closeFile()) {
        finish(Outcome::WriteFailed, false);
        return;
    }
    if (hadFile && m_protocol == XModem)
        m_received.append(done);
    finish(Outcome::Success, false);
}

bool PolledReceiver::onByte(int byte)
{
    if (!m_running)
        return false;
    m_silentTicks = 0;
    if (RxState != RxReceiving || PacketIndex == PacketReplyDue || PacketIndex == PacketBad) {
        RxTicks = 0;
        return false;
    }
    if (PacketIndex == PacketIdle) {
        if (byte == CAN) {
            if (++m_canRun >= 2) {
                finish(Outcome::RemoteCancel, false);
                return true;
            }
            return false;
        }
        m_canRun = 0;
        if (byte == EOT) {
            RxTicks = 0;
            m_eotLast = true;
            if (++EOTCount >= 3) {
                if (m_protocol == YModem && m_file
                    && xymodem::EndedShort(RxFileSize >= 0, RxFileSize, BytesReceived)) {
                    m_shortfall = xymodem::ShortFile { m_path, RxFileSize, BytesReceived };
                    finish(Outcome::ShortFile, true);
                    return true;
                }
                if (m_protocol == XModem) {
                    if (!endXmodemFile())
                        return true;
                    sendByte(ACK);
                } else {
                    if (m_events.remark)
                        m_events.remark("Got end of file!");
                    if (m_events.endOfFile)
                        m_events.endOfFile(BytesReceived);
                    RxState = RxFileComplete;
                }
            }
        } else if (byte == SOH || byte == STX) {
            RxTicks = 0;
            m_eotLast = false;
            PacketIndex = 0;
            PacketLength = byte == SOH ? 132 : 1028;
            SendNak = false;
        }
        return false;
    }
    RxTicks = 0;
    RxPacket[PacketIndex++] = uint8_t(byte);
    if (PacketIndex < PacketLength)
        return false;
    judgeBlock();
    return !m_running || RxState == RxOver;
}

void PolledReceiver::judgeBlock()
{
    const int number = RxPacket[0];
    const int complement = RxPacket[1];
    const int length = PacketLength < 201 ? 128 : 1024;
    const uint8_t* data = RxPacket + 2;
    const uint16_t crc = uint16_t((RxPacket[2 + length] << 8) | RxPacket[3 + length]);
    const int expected = ExpectedBlock & 0xFF;
    if (number != expected) {
        const bool repeat = number < expected || number == ((ExpectedBlock - 1) & 0xFF);
        SendNak = !(repeat && complement == 255 - number);
        blockError("BlkNum!");
        return;
    }
    if (complement != 255 - number) {
        SendNak = true;
        blockError("~BlkNum!");
        return;
    }
    if (Crc16Of(data, length) != crc) {
        SendNak = true;
        blockError("Bad CRC!");
        return;
    }
    if (m_protocol == YModem && !m_file) {
        header(data, length);
        return;
    }
    if (!m_file && !createFile())
        return;
    acceptData(data, length);
}

bool PolledReceiver::acceptData(const uint8_t* data, int length)
{
    if (m_file->write(reinterpret_cast<const char*>(data), length) != length) {
        noteFileProblem(WriteFailureReason(*m_file));
        finish(Outcome::WriteFailed, true);
        return false;
    }
    m_errorRun = 0;
    ++ExpectedBlock;
    BytesReceived += length;
    sendByte(ACK);
    PacketIndex = PacketIdle;
    if (m_events.blockAccepted)
        m_events.blockAccepted(ExpectedBlock, BytesReceived);
    return true;
}

bool PolledReceiver::header(const uint8_t* data, int length)
{
    const xymodem::BlockZeroInfo info = xymodem::ParseBlockZero(data, length);
    if (info.name.isEmpty()) {
        if (m_events.remark)
            m_events.remark("Got end of YModem Receive!");
        const char cans[3] = { char(CAN), char(CAN), char(CAN) };
        m_events.send(cans, 3);
        RxState = RxOver;
        return true;
    }
    m_headers.append(info);
    // Only the last part of the name counts: a header never writes outside the receive folder.
    const QString named = QDir(m_target).filePath(xymodem::SafeReceivedName(info.name, m_decodeName));
    m_path = m_keepExisting ? CreateUniqueFileName(named) : named;
    if (m_path != named && m_events.keptExisting)
        m_events.keptExisting(named, m_path);
    RxFileSize = info.sizeKnown ? info.size : -1;
    if (m_events.fileStarted)
        m_events.fileStarted(m_path, RxFileSize);
    if (!createFile())
        return false;
    m_errorRun = 0;
    ++ExpectedBlock;
    SendNak = false;
    PacketIndex = PacketReplyDue;
    return true;
}

bool PolledReceiver::createFile()
{
    // m_path is the name chosen. A file there that is to be replaced stays until the new one is whole;
    // otherwise the file is new, beside anything that took the name meanwhile, and never through a link.
    const QString chosen = m_path;
    m_file = std::make_unique<QFile>();
    m_replacing.reset();
    QString why;
    if ((m_protocol == XModem || !m_keepExisting) && PathTaken(chosen)) {
        // Replaces what is there by name, a link included, never the file a link leads to.
        m_replacing = std::make_unique<WholeFileWriter>(chosen, WholeFileWriter::Link::Replace);
        m_filePath = m_replacing->open(*m_file) ? m_replacing->tempPath() : QString();
        why = m_replacing->reason();
    } else {
        m_filePath = m_path = CreateUniqueFile(*m_file, chosen, &why);
    }
    if (!m_filePath.isEmpty()) {
        if (m_path != chosen && m_events.keptExisting)
            m_events.keptExisting(chosen, m_path);
        return true;
    }
    m_path = chosen;
    noteFileProblem(why);
    m_file.reset();
    m_replacing.reset();
    finish(Outcome::CreateFailed, true);
    return false;
}

bool PolledReceiver::closeFile()
{
    if (!m_file)
        return true;
    QString why;
    bool ok = m_file->flush();
    // The last block's padding goes; a file whose data fell short of its size is not extended.
    if (m_protocol == YModem && RxFileSize >= 0)
        ok = m_file->resize(std::min(RxFileSize, BytesReceived)) && ok;
    m_file->close();
    ok = ok && m_file->error() == QFileDevice::NoError;
    if (!ok)
        why = m_file->errorString();
    // Only a whole file takes the place of the one it replaces.
    if (ok && m_replacing) {
        ok = m_replacing->commit();
        why = m_replacing->reason();
    }
    if (!ok) {
        QFile::remove(m_filePath);
        noteFileProblem(why);
    }
    m_file.reset();
    m_replacing.reset();
    return ok;
}

void PolledReceiver::noteFileProblem(const QString& why)
{
    if (m_fileProblem.isEmpty())
        m_fileProblem = ReceivedFileProblem(m_path, why, m_replacing != nullptr);
}

void PolledReceiver::discardFile()
{
    // An unfinished file is not left behind under its real name, and a file it was to replace stays.
    if (!m_file)
        return;
    m_file->close();
    QFile::remove(m_filePath);
    m_file.reset();
    m_replacing.reset();
}

void PolledReceiver::cancel()
{
    if (m_running)
        finish(Outcome::LocalCancel, true);
}

void PolledReceiver::linkLost()
{
    if (!m_running)
        return;
    // Every byte that came before the close has been through onByte, so what it settled stands: a file
    // whose end has come is finished as the next tick would finish it (kept whole), and a transfer whose
    // end this side has acknowledged ends as that tick would end it. A YMODEM file whose announced size is
    // in and whose EOT came is whole too: the quiet that would end it is certain now. So is an XMODEM file
    // whose last block was followed by an EOT: a sender sends its EOT only once every block has been
    // acknowledged, and one that closes the link right behind it (small devices do) has sent all it had.
    const bool blockUnderWay = PacketIndex >= 0 || PacketIndex == PacketBad;
    if (RxState == RxReceiving && !blockUnderWay) {
        if (wholeAtEot())
            endWholeFile();
        else if (m_protocol == XModem && m_eotLast && !endXmodemFile())
            return;
    }
    if (RxState == RxFileComplete || RxState == RxOver)
        tick();
    if (!m_running)
        return;
    // Between files, with every file announced so far whole, nothing was lost: a sender that ends its
    // batch by closing the link has sent all it had.
    const bool betweenFiles = m_protocol == YModem && RxState == RxReceiving && !m_file && !blockUnderWay;
    finish(betweenFiles && !m_received.isEmpty() ? Outcome::Success : Outcome::LinkLost, false);
}

void PolledReceiver::finish(Outcome outcome, bool sendCancel)
{
    if (sendCancel)
        m_events.send(CancelSequence, int(sizeof CancelSequence - 1));
    discardFile();
    m_running = false;
    RxState = RxOver;
    if (m_events.finished)
        m_events.finished(outcome);
}

void PolledReceiver::stop()
{
    // A file whose end has come is kept (cut to its size); one still arriving is not whole and goes.
    if (RxState == RxFileComplete || RxState == RxOver)
        closeFile();
    discardFile();
    m_running = false;
    RxState = RxOver;
}
