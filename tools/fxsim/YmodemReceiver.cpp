/*
 * Runs the receiving side of a YMODEM batch as a state machine driven from outside: feed() takes
 * bytes and appends replies, and tick() handles time, so nothing here reads the line itself. Bytes
 * collect in m_buf until a whole block is in. block() then checks it and passes block 0 to
 * header() and data blocks to store(), which writes the target file or memory. The state goes
 * WaitHeader, Data, AfterEot and ends in Done or Aborted; abort() is the one way to Aborted and
 * drops an incomplete target file.
 */
#include "YmodemReceiver.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace fxsim {

namespace {
    constexpr size_t HeadLen = 3; // start byte, block number, its complement
    constexpr size_t CrcLen = 2;
    constexpr std::chrono::milliseconds StaleBlock { 5000 }; // a partial block older than this is NAKed
    constexpr int EndCRepeats = 10; // 'C' prompts for the end block before giving up
    constexpr std::chrono::milliseconds EotBurstGap { 200 }; // EOTs closer than this are one burst
} // namespace

// Works bit by bit, most significant bit first, with no final XOR; "123456789" gives 0x31C3.
uint16_t crc16(const char* data, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(uint8_t(data[i])) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

YmodemReceiver::YmodemReceiver(std::optional<std::filesystem::path> target, Settings settings)
    : m_target(std::move(target))
    , m_settings(settings)
{
}

void YmodemReceiver::start(Clock::time_point now, std::string& out)
{
    // Both timers start here, so tick() measures the first 'C' interval and the idle limit from
    // the start.
    m_lastByte = m_lastC = now;
    m_cCount = 1;
    out += 'C';
}

size_t YmodemReceiver::feed(const char* data, size_t n, Clock::time_point now, std::string& out)
{
    size_t i = 0;
    for (; i < n && !finished(); ++i) {
        char c = data[i];
        m_lastByte = now;
        if (m_silent) {
            if (c == ETX)
                abort("the end of the file was never answered", out, false);
            continue;
        }
        if (m_buf.empty()) {
            // At a block boundary.
            if (c == CAN) {
                // Only two CANs in a row cancel; any other byte at a boundary resets the run.
                if (++m_canRun >= 2)
                    abort("cancelled by the sender", out, false);
                continue;
            }
            m_canRun = 0;
            if (c == SOH || c == STX) {
                m_buf += c;
                // A whole block is 3 + 128 + 2 = 133 bytes for SOH and 1029 for STX.
                m_need = HeadLen + (c == SOH ? 128 : 1024) + CrcLen;
            } else if (c == EOT) {
                if (m_state == State::Data && m_settings.silentEnd) {
                    m_silent = true;
                } else if (m_state == State::Data) {
                    // The first EOT ends the file: a standard sender sends one and waits for this ACK.
                    // An older sender's burst of three is taken as one.
                    out += ACK;
                    finishFile();
                    m_state = State::AfterEot;
                    out += 'C';
                    m_lastC = now;
                    m_cCount = 1;
                } else if (m_state == State::AfterEot && now - m_lastEot >= EotBurstGap) {
                    // Sent again on its own: our ACK was lost.
                    out += ACK;
                    out += 'C';
                    m_lastC = now;
                }
                // Set on every EOT, so the second and third of a burst, each within EotBurstGap of
                // the one before, get no reply.
                m_lastEot = now;
            } else if (c == ETX) {
                abort("ended by ETX", out, false);
            }
            // Any other byte between blocks is dropped.
            continue;
        }
        m_buf += c;
        if (m_buf.size() == m_need) {
            block(out);
            m_buf.clear();
        }
    }
    return i;
}

void YmodemReceiver::block(std::string& out)
{
    size_t len = m_need - HeadLen - CrcLen;
    uint8_t no = uint8_t(m_buf[1]);
    uint8_t inv = uint8_t(m_buf[2]);
    const char* payload = m_buf.data() + HeadLen;
    // The CRC follows the payload, high byte first.
    uint16_t crc = uint16_t((uint8_t(m_buf[HeadLen + len]) << 8) | uint8_t(m_buf[HeadLen + len + 1]));
    // The number and its complement add up to 0xFF, as 3 and 0xFC do; a bad pair or a bad CRC is
    // NAKed so the block is sent again.
    if (uint8_t(no + inv) != 0xFF || crc16(payload, len) != crc) {
        out += NAK;
        return;
    }
    // After an EOT the next block 0 is the end block or the header of a further file.
    if (m_state == State::WaitHeader || m_state == State::AfterEot) {
        if (no != 0) {
            out += NAK;
            return;
        }
        header(std::string(payload, len), out);
        return;
    }
    // Data phase.
    if (no == m_expect) {
        // Counts only the bytes of this block that fall within the declared size, so padding past
        // it does not count against the room: a size of 1500 with 1024 written gives 476.
        const size_t fits
            = m_size ? size_t(std::min<uint64_t>(len, *m_size > m_written ? *m_size - m_written : 0)) : len;
        if (m_settings.room && m_written + fits > *m_settings.room) {
            // Writes what still fits, which is 0 when the room is already used up.
            store(payload, size_t(*m_settings.room - std::min(m_written, *m_settings.room)));
            m_diskFull = true;
            out += CAN;
            out += CAN;
            abort("the disk is full", out, false);
            return;
        }
        store(payload, len);
        // m_expect is a uint8_t like the block number byte, so both wrap from 255 to 0 together.
        ++m_expect;
        // The block is stored but not acknowledged, as happens when a link drops before its ACK.
        if (m_settings.dropAfter && m_written >= *m_settings.dropAfter) {
            m_linkDrops = true;
            abort("the link drops in the file", out, false);
            return;
        }
        out += ACK;
    } else if (no == uint8_t(m_expect - 1)) {
        // A repeat (the header again, or a block whose ACK crossed a 'C'): acknowledge, keep nothing.
        out += ACK;
        // A repeated header means its ACK and 'C' were lost, so both go again.
        if (no == 0)
            out += 'C';
    } else {
        // CAN CAN goes out here, so abort() is told not to send it again.
        out += CAN;
        out += CAN;
        abort("block " + std::to_string(no) + " out of sequence, expected " + std::to_string(m_expect), out,
            false);
    }
}

void YmodemReceiver::header(const std::string& payload, std::string& out)
{
    // An empty name marks the end of the batch; with no file before it the state is Done, but
    // succeeded() stays false.
    if (payload[0] == '\0') {
        // The end of the batch.
        out += ACK;
        if (!m_gotFile)
            m_why = "empty batch";
        m_state = State::Done;
        return;
    }
    // The name runs to the first NUL, and the size starts right after it.
    std::string name(payload.c_str());
    const char* p = payload.c_str() + name.size() + 1;
    const char* end = payload.data() + payload.size();
    std::optional<uint64_t> size;
    if (p < end && *p >= '0' && *p <= '9') {
        uint64_t v = 0;
        // The digits end at the first non-digit, such as a space before further fields; growth
        // stops near 2^60 so that v cannot overflow.
        while (p < end && *p >= '0' && *p <= '9' && v < (uint64_t(1) << 60))
            v = v * 10 + uint64_t(*p++ - '0');
        size = v;
    }
    if (m_gotFile) {
        // One command names one file: a second file of the batch is taken and dropped.
        m_extraFile = true;
    } else {
        m_gotFile = true;
        m_headerName = name;
        m_size = size;
        // The target is opened only for the first file; a failed open aborts with CAN CAN.
        if (m_target) {
            m_file.reset(std::fopen(m_target->c_str(), "wb"));
            if (!m_file) {
                out += CAN;
                out += CAN;
                abort("cannot write the target file", out, false);
                return;
            }
        }
    }
    out += ACK;
    out += 'C';
    m_state = State::Data;
    // Data blocks are numbered from 1.
    m_expect = 1;
}

void YmodemReceiver::store(const char* data, size_t n)
{
    if (m_extraFile)
        return;
    // Clips to the declared size so the padding of the last block is not kept: with a size of
    // 1500, 476 bytes of the second block are kept.
    if (m_size) {
        uint64_t left = *m_size > m_written ? *m_size - m_written : 0;
        n = size_t(std::min<uint64_t>(left, n));
    }
    if (m_file)
        std::fwrite(data, 1, n, m_file.get());
    else if (!m_target)
        m_memory.append(data, n);
    m_written += n;
}

void YmodemReceiver::finishFile()
{
    if (m_extraFile)
        return;
    m_file.reset();
    // The file is complete when no size was declared or when exactly that many bytes were kept.
    m_fileComplete = !m_size || m_written == *m_size;
}

void YmodemReceiver::abort(const std::string& why, std::string& out, bool sendCan)
{
    if (sendCan) {
        out += CAN;
        out += CAN;
    }
    m_why = why;
    m_file.reset();
    // An incomplete target file is removed unless keepPartial is set; m_gotFile means the first
    // header came, which is when the file is opened.
    if (m_target && m_gotFile && !m_fileComplete && !m_settings.keepPartial) {
        std::error_code ec;
        std::filesystem::remove(*m_target, ec);
    }
    m_state = State::Aborted;
}

void YmodemReceiver::cancel(const std::string& why)
{
    if (finished())
        return;
    // The replies are thrown away because the connection is gone.
    std::string ignored;
    abort(why, ignored, false);
}

void YmodemReceiver::tick(Clock::time_point now, std::string& out)
{
    if (finished())
        return;
    // CAN CAN goes out unless silentEnd keeps the receiver quiet.
    if (now - m_lastByte >= m_settings.idleLimit) {
        abort("nothing received for " + std::to_string(m_settings.idleLimit.count() / 1000) + " s", out,
            !m_silent);
        return;
    }
    if (m_silent)
        return;
    // A partial block after StaleBlock of silence is thrown away and NAKed, so the sender resends
    // it whole.
    if (!m_buf.empty() && now - m_lastByte >= StaleBlock) {
        m_buf.clear();
        out += NAK;
        return;
    }
    // A 'C' goes out only between blocks, one interval after the last 'C' and after half an
    // interval with no bytes, so that it does not land in the middle of incoming data.
    if (m_buf.empty() && (m_state == State::WaitHeader || m_state == State::AfterEot)
        && now - m_lastC >= m_settings.cInterval && now - m_lastByte >= m_settings.cInterval / 2) {
        // After EndCRepeats prompts without an end block, the transfer ends as Done.
        if (m_state == State::AfterEot && m_cCount >= EndCRepeats) {
            // The file is complete; a sender that never sends the end block does not undo it.
            m_why = "no end block";
            m_state = State::Done;
            return;
        }
        out += 'C';
        m_lastC = now;
        ++m_cCount;
    }
}

std::string YmodemReceiver::summary() const
{
    // For example: received "a.txt" 1500 bytes of 1500.
    std::string s = succeeded() ? "received" : "failed";
    s += " \"" + m_headerName + "\" " + std::to_string(m_written) + " bytes";
    if (m_size)
        s += " of " + std::to_string(*m_size);
    if (!m_why.empty())
        s += " (" + m_why + ")";
    return s;
}

} // namespace fxsim
