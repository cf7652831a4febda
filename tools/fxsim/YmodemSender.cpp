/*
 * Sends one file as a YMODEM batch, driven from outside: feed() reacts to the receiver's bytes and
 * tick() to time, and both append to `out`. The path goes from a 'C' or NAK to header block 0,
 * then to 1024-byte data blocks that each wait for an ACK, then to EOT until it is acknowledged,
 * and ends with an empty block 0 that closes the batch. m_sentAt marks the last send and times
 * every wait, and m_retries counts resends since the last progress. Settings can rewrite the
 * header, corrupt a block once, cap the block count or drop the link.
 */
#include "YmodemSender.h"

#include <algorithm>

namespace fxsim {

namespace {
constexpr size_t DataBlock = 1024;
constexpr char CPMEOF = 0x1A;  // pads the last data block
constexpr int MaxRetries = 10;
constexpr std::chrono::milliseconds EotRepeatGap{3000};  // a quicker EOT would restart a receiver's quiet count
constexpr std::chrono::milliseconds EndStartWait{1500};  // wait for a 'C' before the end block this long
}  // namespace

YmodemSender::YmodemSender(std::string name, std::string data, Settings settings)
    : m_name(std::move(name))
    , m_data(std::move(data))
    , m_settings(settings)
{
}

void YmodemSender::start(Clock::time_point now) { m_sentAt = now; }

// Pads the payload to `size` with `pad`. The block number is followed by its complement, so block
// 3 is followed by 0xFC, and the CRC goes high byte first. Inverting the CRC makes the receiver's
// check fail.
std::string YmodemSender::frame(char start, uint8_t number, std::string payload, size_t size, char pad, bool badCrc)
{
    payload.resize(size, pad);
    uint16_t crc = crc16(payload.data(), payload.size());
    if (badCrc)
        crc = uint16_t(crc ^ 0xFFFF);
    std::string b;
    b += start;
    b += char(number);
    b += char(255 - number);
    b += payload;
    b += char(crc >> 8);
    b += char(crc & 0xFF);
    return b;
}

void YmodemSender::sendHeader(std::string& out)
{
    const std::string name = m_settings.headerName.value_or(m_name);
    const std::string size = m_settings.headerSize.value_or(std::to_string(m_data.size()));
    // Holds the name and the size, each ended by a NUL, and the rest of the block is zero.
    std::string payload = name + '\0' + size + '\0';
    out += frame(m_settings.header1k ? STX : SOH, 0, payload, m_settings.header1k ? 1024 : 128, '\0', false);
}

void YmodemSender::sendBlock(std::string& out)
{
    // The dropped block is never sent; the sender just stops.
    if (int(m_block) == m_settings.dropBlock) {
        m_dropsLink = true;
        abort("link dropped at block " + std::to_string(m_block));
        return;
    }
    // Block 2 starts at offset 1024; a block past the data is all CPMEOF, as for an empty file
    // with emptyAsBlock.
    size_t offset = (m_block - 1) * DataBlock;
    std::string payload = offset < m_data.size() ? m_data.substr(offset, DataBlock) : std::string();
    // Only the first send of corruptBlock is bad, so the resend after the NAK goes through.
    bool bad = int(m_block) == m_settings.corruptBlock && !m_corrupted;
    m_corrupted = m_corrupted || bad;
    out += frame(STX, uint8_t(m_block), payload, DataBlock, CPMEOF, bad);
}

void YmodemSender::sendEot(Clock::time_point now, std::string& out)
{
    out += EOT;
    m_eotAt = m_sentAt = now;
    m_eotWanted = false;
    m_state = State::WaitEotAck;
    if (m_settings.dropAfterEot) {
        m_dropsLink = true;
        abort("link dropped after the EOT");
    }
}

void YmodemSender::sendEnd(Clock::time_point now, std::string& out)
{
    // The end block is block 0 with an empty name.
    out += frame(SOH, 0, std::string(), 128, '\0', false);
    m_sentAt = now;
    m_state = State::WaitEndAck;
}

void YmodemSender::nextAfterAck(Clock::time_point now, std::string& out)
{
    // Rounds up: 2500 bytes make 3 blocks. An empty file makes none, so EOT follows the header at
    // once unless emptyAsBlock is set; a negative sendBlocks leaves the count as it is.
    size_t blocks = (m_data.size() + DataBlock - 1) / DataBlock;
    if (blocks == 0 && m_settings.emptyAsBlock)
        blocks = 1;
    if (m_settings.sendBlocks >= 0)
        blocks = std::min(blocks, size_t(m_settings.sendBlocks));
    m_retries = 0;
    // m_block is the last block sent, and it is raised before the next send.
    if (m_block < blocks) {
        ++m_block;
        sendBlock(out);
        m_sentAt = now;
        m_state = State::WaitDataAck;
    } else {
        sendEot(now, out);
    }
}

void YmodemSender::retry(Clock::time_point now, std::string& out)
{
    // Past MaxRetries resends of the same block, the sender gives up with CAN CAN.
    if (++m_retries > MaxRetries) {
        out += CAN;
        out += CAN;
        abort("no answer after " + std::to_string(MaxRetries) + " tries");
        return;
    }
    if (m_state == State::WaitHeaderAck)
        sendHeader(out);
    else if (m_state == State::WaitDataAck)
        sendBlock(out);
    // Restarts the replyLimit wait in tick().
    m_sentAt = now;
}

void YmodemSender::abort(const std::string& why)
{
    m_why = why;
    m_state = State::Aborted;
}

size_t YmodemSender::feed(const char* data, size_t n, Clock::time_point now, std::string& out)
{
    size_t i = 0;
    for (; i < n && !finished(); ++i) {
        char c = data[i];
        if (c == CAN) {
            // Only two CANs in a row count; any other byte resets the run.
            if (++m_canRun >= 2) {
                // The polled receiver answers the end block with CAN CAN CAN: that is its end too.
                if (m_state == State::WaitEndAck)
                    m_state = State::Done;
                else
                    abort("cancelled by the receiver");
            }
            continue;
        }
        m_canRun = 0;
        switch (m_state) {
        case State::WaitStart:
            if (c == 'C' || c == NAK) {
                sendHeader(out);
                m_sentAt = now;
                m_retries = 0;
                m_state = State::WaitHeaderAck;
            }
            break;
        case State::WaitHeaderAck:
        case State::WaitDataAck:
            // 'C' and 'K' are ignored here: answering them would run a block ahead of the receiver.
            if (c == ACK)
                nextAfterAck(now, out);
            else if (c == NAK)
                retry(now, out);
            break;
        case State::WaitEotAck:
            if (c == ACK) {
                m_fileAcked = true;
                m_sentAt = now;
                // The EOT is acknowledged, so the file is in; m_sentAt now times the wait for the
                // 'C' before the end block.
                m_retries = 0;
                m_state = State::WaitEndStart;
            } else if (c == NAK) {
                // An early NAK does not resend at once: m_eotWanted lets tick() send the EOT once
                // EotRepeatGap has passed.
                if (now - m_eotAt >= EotRepeatGap)
                    sendEot(now, out);
                else
                    m_eotWanted = true;
            }
            break;
        case State::WaitEndStart:
            if (c == 'C' || c == NAK)
                sendEnd(now, out);
            break;
        case State::WaitEndAck:
            // A 'C' here comes from a receiver that still waits for a header: it lost the end block (rb
            // purges its input just after it asks, and one sent at once can land before that), so it
            // gets the block again.
            if (c == ACK) {
                m_state = State::Done;
            } else if (c == NAK || c == 'C') {
                if (++m_retries > MaxRetries)
                    m_state = State::Done;  // the file itself was acknowledged
                else
                    sendEnd(now, out);
            }
            break;
        case State::Done:
        case State::Aborted:
            break;
        }
    }
    return i;
}

void YmodemSender::tick(Clock::time_point now, std::string& out)
{
    // The time since the last send, or since start() while waiting for the receiver.
    auto since = now - m_sentAt;
    switch (m_state) {
    case State::WaitStart:
        if (since >= m_settings.startLimit)
            abort("no receiver");
        break;
    case State::WaitHeaderAck:
    case State::WaitDataAck:
        if (since >= m_settings.replyLimit)
            retry(now, out);
        break;
    case State::WaitEotAck:
        if ((m_eotWanted && now - m_eotAt >= EotRepeatGap) || since >= m_settings.replyLimit) {
            if (++m_retries > MaxRetries)
                abort("the end of the file was not acknowledged");
            else
                sendEot(now, out);
        }
        break;
    case State::WaitEndStart:
        // No 'C' came, so the end block goes out unprompted.
        if (since >= EndStartWait)
            sendEnd(now, out);
        break;
    case State::WaitEndAck:
        if (since >= EndAnswerWait)
            m_state = State::Done;
        break;
    case State::Done:
    case State::Aborted:
        break;
    }
}

std::string YmodemSender::summary() const
{
    // The byte count is the whole file's size, however much of it was acknowledged.
    std::string s = succeeded() ? "sent" : "failed";
    s += " \"" + m_name + "\" " + std::to_string(m_data.size()) + " bytes";
    if (!m_why.empty())
        s += " (" + m_why + ")";
    return s;
}

}  // namespace fxsim
