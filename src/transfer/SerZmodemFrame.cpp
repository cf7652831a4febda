/*
 * Turns ZMODEM frames into bytes and back over a TZModemLink. The writers build a whole hex
 * header, binary header or data subpacket in a string, with ZDLE escaping and a CRC, and hand it
 * to the link in one write. The readers hunt for a header start, decode hex or escaped binary
 * headers, and read subpackets while checking their CRC. FUseCRC32 is shared by both directions:
 * each binary header received sets it, and every binary header and subpacket sent uses it. A
 * reading error either returns -1 or ends the transfer through SetExitCode, which never returns.
 */
#include "transfer/SerZmodemFrame.h"

#include "transfer/SerCrc.h"

#include <algorithm>

using namespace zmodem;

namespace zmodem {

// Least significant byte first: 0x12345678 becomes hdr = 78 56 34 12.
void LongintToHeader(uint32_t value, uint8_t hdr[4])
{
    for (int i = 0; i < 4; ++i)
        hdr[i] = uint8_t(value >> (8 * i));
}

// Also reads the four CRC-32 check bytes, which travel low byte first as well.
uint32_t LongintFromHeader(const uint8_t hdr[4])
{
    return uint32_t(hdr[0]) | uint32_t(hdr[1]) << 8 | uint32_t(hdr[2]) << 16 | uint32_t(hdr[3]) << 24;
}

}  // namespace zmodem

namespace {

const char HexDigits[] = "0123456789abcdef";

// Bytes whose low seven bits make them line controls (DLE, XON, XOFF, CAN/ZDLE) always go escaped.
bool AlwaysEscaped(uint8_t b)
{
    // Masking to seven bits escapes both parities, so 0x91 goes escaped like 0x11; ZDLE and CAN
    // are the same byte 0x18.
    uint8_t low = b & 0x7F;
    return low == 0x10 || low == 0x11 || low == 0x13 || low == 0x18;
}

// The check covers the type byte, then the four header bytes, starting from 0 with no final
// inversion.
uint16_t Crc16Over(int type, const uint8_t hdr[4])
{
    uint16_t crc = CalcCRC16(uint8_t(type), 0);
    for (int i = 0; i < 4; ++i)
        crc = CalcCRC16(hdr[i], crc);
    return crc;
}

// Same coverage as Crc16Over, but it starts from all ones and the result is inverted.
uint32_t Crc32Over(int type, const uint8_t hdr[4])
{
    uint32_t crc = CalcCRC32(uint8_t(type), 0xFFFFFFFFu);
    for (int i = 0; i < 4; ++i)
        crc = CalcCRC32(hdr[i], crc);
    return ~crc;
}

}  // namespace

TZModemFrame::TZModemFrame(TZModemLink& link)
    : m_link(link)
{
}

// ---- Writing ----

void TZModemFrame::AppendZByte(std::string& out, uint8_t b)
{
    // A CR directly after '@' is escaped even across frames, because FLastsent survives between
    // writes. Example: 0x18 goes out as ZDLE 'X' (0x58).
    bool escape = AlwaysEscaped(b) || ((b & 0x7F) == CR && (FLastsent & 0x7F) == '@')
        || (EscapeControls && (b & 0x7F) < 0x20);
    if (escape) {
        out += char(ZDLE);
        b ^= 0x40;
    }
    out += char(b);
    // After an escape this holds the letter that follows ZDLE, not ZDLE itself.
    FLastsent = b;
}

void TZModemFrame::AppendHex(std::string& out, uint8_t b)
{
    out += HexDigits[b >> 4];
    out += HexDigits[b & 0x0F];
}

// Hex headers ignore FUseCRC32 and always carry CRC-16 as four lowercase hex digits. Nothing here
// passes through AppendZByte, so FLastsent stays as it was.
void TZModemFrame::AppendHexHeader(std::string& out, int type, const uint8_t hdr[4])
{
    out += char(ZPAD);
    out += char(ZPAD);
    out += char(ZDLE);
    out += char(ZHEX);
    AppendHex(out, uint8_t(type));
    for (int i = 0; i < 4; ++i)
        AppendHex(out, hdr[i]);
    uint16_t crc = Crc16Over(type, hdr);
    AppendHex(out, uint8_t(crc >> 8));
    AppendHex(out, uint8_t(crc));
    out += char(CR);
    out += char(LF);
}

// A binary header has a single ZPAD. Type, header and check are all escaped; CRC-16 goes high byte
// first and CRC-32 low byte first.
void TZModemFrame::AppendBinaryHeader(std::string& out, int type, const uint8_t hdr[4])
{
    out += char(ZPAD);
    out += char(ZDLE);
    out += char(FUseCRC32 ? ZBIN32 : ZBIN);
    AppendZByte(out, uint8_t(type));
    for (int i = 0; i < 4; ++i)
        AppendZByte(out, hdr[i]);
    if (FUseCRC32) {
        uint32_t crc = Crc32Over(type, hdr);
        for (int i = 0; i < 4; ++i)
            AppendZByte(out, uint8_t(crc >> (8 * i)));
    } else {
        uint16_t crc = Crc16Over(type, hdr);
        AppendZByte(out, uint8_t(crc >> 8));
        AppendZByte(out, uint8_t(crc));
    }
}

void TZModemFrame::AppendData(std::string& out, const uint8_t* buf, int count, uint8_t end)
{
    // At most every byte escaped, plus the end and the check: one allocation at most.
    out.reserve(out.size() + 2 * size_t(count) + 12);
    // The CRC covers the unescaped data bytes and then the end letter. ZDLE and the end letter are
    // written raw so that the reader sees a subpacket end rather than data.
    if (FUseCRC32) {
        uint32_t crc = 0xFFFFFFFFu;
        for (int i = 0; i < count; ++i) {
            AppendZByte(out, buf[i]);
            crc = CalcCRC32(buf[i], crc);
        }
        out += char(ZDLE);
        out += char(end);
        crc = ~CalcCRC32(end, crc);
        for (int i = 0; i < 4; ++i)
            AppendZByte(out, uint8_t(crc >> (8 * i)));
    } else {
        uint16_t crc = 0;
        for (int i = 0; i < count; ++i) {
            AppendZByte(out, buf[i]);
            crc = CalcCRC16(buf[i], crc);
        }
        out += char(ZDLE);
        out += char(end);
        crc = CalcCRC16(end, crc);
        AppendZByte(out, uint8_t(crc >> 8));
        AppendZByte(out, uint8_t(crc));
    }
}

void TZModemFrame::Send(const std::string& out)
{
    m_link.WriteBuf(reinterpret_cast<const uint8_t*>(out.data()), int(out.size()));
}

void TZModemFrame::WriteHexHeader(int type, const uint8_t hdr[4])
{
    // m_out is reused for each frame and cleared, so only the new frame goes out.
    m_out.clear();
    AppendHexHeader(m_out, type, hdr);
    Send(m_out);
}

void TZModemFrame::WriteBinaryHeader(int type, const uint8_t hdr[4])
{
    m_out.clear();
    AppendBinaryHeader(m_out, type, hdr);
    Send(m_out);
}

void TZModemFrame::WriteData(const uint8_t* buf, int count, uint8_t end)
{
    m_out.clear();
    AppendData(m_out, buf, count, end);
    Send(m_out);
}

void TZModemFrame::WriteZByte(uint8_t b)
{
    m_out.clear();
    AppendZByte(m_out, b);
    Send(m_out);
}

void TZModemFrame::PutString(const uint8_t* attn, int size)
{
    // Stops at `size` or at the first NUL, whichever comes first; each byte is its own write.
    for (int i = 0; i < size && attn[i] != 0; ++i) {
        if (attn[i] == 0xDD)
            continue;
        if (attn[i] == 0xDE) {
            m_link.Pause(2000);
            continue;
        }
        m_link.WriteBuf(&attn[i], 1);
    }
}

void TZModemFrame::RemoteCan()
{
    // Purging first keeps queued frame data from reaching the line ahead of the CANs.
    m_link.PurgeRead();
    m_link.PurgeWrite();
    for (int i = 0; i < 8; ++i) {
        m_link.WriteBuf(&CAN, 1);
        m_link.Pause(100);
    }
    const uint8_t backspaces[10] = { BS, BS, BS, BS, BS, BS, BS, BS, BS, BS };
    m_link.WriteBuf(backspaces, 10);
}

// ---- Reading ----

int TZModemFrame::ReadZChar()
{
    // Used for hex headers: flow-control bytes in either parity are skipped and the parity bit is
    // stripped.
    for (;;) {
        int c = m_link.ReadChar();
        if (IsFlowControl(c))
            continue;
        return c & 0x7F;
    }
}

// Returns a byte 0..255, 0x100|letter for a subpacket end, or -1 for a bad escape.
int TZModemFrame::GetZDLE()
{
    int c;
    // A conforming sender escapes flow-control bytes, so raw ones were inserted by the line: drop them.
    do
        c = m_link.ReadChar();
    while (IsFlowControl(c));
    if (c != ZDLE)
        return c;
    c = m_link.ReadChar();
    // ZDLE counts as the first CAN, so a fifth 0x18 in a row ends the transfer as a remote cancel.
    for (int more = 0; c == CAN && more < 3; ++more)
        c = m_link.ReadChar();
    if (c == CAN)
        m_link.SetExitCode(ecRemoteCancel);
    switch (c) {
    case ZCRCE:
    case ZCRCG:
    case ZCRCQ:
    case ZCRCW:
        return 0x100 | c;
    // 'l' and 'm' stand for 0x7F and 0xFF, which the xor rule below cannot produce.
    case 'l':
        return 0x7F;
    case 'm':
        return 0xFF;
    default:
        // Letters 0x40..0x5F (in either parity) decode by xor 0x40: 'X' gives 0x18. Any other byte
        // after ZDLE is a bad escape.
        if ((c & 0x60) == 0x40)
            return c ^ 0x40;
        return -1;
    }
}

int TZModemFrame::ReadHex()
{
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        int c = ReadZChar();
        int digit;
        // Only lowercase digits are accepted; 'A' fails the header.
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return -1;
        value = value << 4 | digit;
    }
    return value;
}

int TZModemFrame::ReadHexHeader(uint8_t hdr[4])
{
    int type = ReadHex();
    if (type < 0)
        return -1;
    for (int i = 0; i < 4; ++i) {
        int b = ReadHex();
        if (b < 0)
            return -1;
        hdr[i] = uint8_t(b);
    }
    int hi = ReadHex();
    if (hi < 0)
        return -1;
    int lo = ReadHex();
    if (lo < 0)
        return -1;
    if ((hi << 8 | lo) != Crc16Over(type, hdr))
        return -1;
    // PeekChar never waits, so the trailing CR LF is consumed only if the CR has already arrived;
    // otherwise the header hunt skips it later.
    if ((m_link.PeekChar() & 0x7F) == CR) {
        m_link.ReadChar();
        m_link.ReadChar();
    }
    return type;
}

// `count` escaped bytes of a binary header or check, in wire order; false on a bad escape or a subpacket end.
bool TZModemFrame::ReadEscaped(uint8_t* out, int count)
{
    for (int i = 0; i < count; ++i) {
        int b = GetZDLE();
        if (b < 0 || b > 0xFF)
            return false;
        out[i] = uint8_t(b);
    }
    return true;
}

int TZModemFrame::ReadBinaryHeader16(uint8_t hdr[4])
{
    uint8_t bytes[7];
    // Seven escaped bytes: type, four header bytes, CRC high byte, CRC low byte.
    if (!ReadEscaped(bytes, 7))
        return -1;
    std::copy(bytes + 1, bytes + 5, hdr);
    if ((bytes[5] << 8 | bytes[6]) != Crc16Over(bytes[0], hdr))
        return -1;
    return bytes[0];
}

int TZModemFrame::ReadBinaryHeader32(uint8_t hdr[4])
{
    uint8_t bytes[9];
    // Nine escaped bytes: type, four header bytes, then CRC-32 low byte first.
    if (!ReadEscaped(bytes, 9))
        return -1;
    std::copy(bytes + 1, bytes + 5, hdr);
    if (LongintFromHeader(bytes + 5) != Crc32Over(bytes[0], hdr))
        return -1;
    return bytes[0];
}

int TZModemFrame::ReadHeader(uint8_t hdr[4])
{
    // A header starts with ZPAD [ZPAD] ZDLE and a format letter; anything else, such as '*', 'B' inside the
    // data still in flight after an error, is skipped without counting. Five CANs in a row are a cancel.
    int cans = 0;
    // ZPAD sets afterPad (a second ZPAD keeps it set). The 0x18 that follows counts as a CAN and
    // moves the state to afterDle. The format letter then picks the reader. Any other byte resets
    // the state.
    bool afterPad = false;
    bool afterDle = false;
    for (;;) {
        int c = ReadZChar();
        if (c == CAN) {
            if (++cans >= 5)
                m_link.SetExitCode(ecRemoteCancel);
            afterDle = afterPad;
            afterPad = false;
            continue;
        }
        cans = 0;
        // -2 means no header began at this byte; -1 means a header began and failed its check.
        int type = -2;
        if (afterDle) {
            if (c == ZHEX) {
                type = ReadHexHeader(hdr);
            } else if (c == ZBIN) {
                // Set before reading, so later frames this side sends use the same check form as
                // the header just received.
                FUseCRC32 = false;
                type = ReadBinaryHeader16(hdr);
            } else if (c == ZBIN32) {
                FUseCRC32 = true;
                type = ReadBinaryHeader32(hdr);
            }
        }
        afterDle = false;
        afterPad = c == ZPAD;
        if (type >= 0)
            return type;
        if (type == -1) {
            // A failed header restarts the hunt from scratch.
            afterPad = false;
            if (PurgeOnBadHeader)
                m_link.PurgeWrite();
            m_link.ErrorEvent(erHeaderError);
            if (ReportBadHeaders)
                return ZBADHEADER;
        }
    }
}

int TZModemFrame::ReadData(uint8_t* buf, int max, int& count)
{
    count = 0;
    uint16_t crc16 = 0;
    uint32_t crc32 = 0xFFFFFFFFu;
    int c;
    for (;;) {
        // Most of a subpacket stands for itself: take such runs whole, byte by byte only around escapes.
        if (int n = count < max ? m_link.ReadPlain(buf + count, max - count) : 0; n > 0) {
            if (FUseCRC32)
                crc32 = Crc32Update(buf + count, n, crc32);
            else
                crc16 = Crc16Of(buf + count, n, crc16);
            count += n;
            continue;
        }
        c = GetZDLE();
        if (c < 0)
            return -1;
        if (c > 0xFF)
            break;
        if (count >= max) {
            // SetExitCode never returns, so the store below never writes past max.
            RemoteCan();
            m_link.SetExitCode(ecPacketTooLong);
        }
        buf[count++] = uint8_t(c);
        if (FUseCRC32)
            crc32 = CalcCRC32(uint8_t(c), crc32);
        else
            crc16 = CalcCRC16(uint8_t(c), crc16);
    }
    // The end letter is part of the check. The check bytes arrive escaped: CRC-16 high byte first,
    // CRC-32 low byte first.
    uint8_t end = uint8_t(c & 0xFF);
    uint8_t check[4];
    if (FUseCRC32) {
        crc32 = ~CalcCRC32(end, crc32);
        if (!ReadEscaped(check, 4) || LongintFromHeader(check) != crc32)
            return -1;
    } else {
        crc16 = CalcCRC16(end, crc16);
        if (!ReadEscaped(check, 2) || (check[0] << 8 | check[1]) != crc16)
            return -1;
    }
    // Returns GOTCRCE..GOTCRCW; `count` holds the number of data bytes stored.
    return c;
}
