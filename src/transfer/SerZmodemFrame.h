#pragma once
// ZMODEM byte layer: hex and binary headers, ZDLE escaping, data subpackets and the header hunt over a byte link.
#include "transfer/SerProtocol.h"

#include <cstdint>
#include <string>

namespace zmodem {

// Bytes with a fixed role on the wire.
constexpr uint8_t ZPAD = '*';
constexpr uint8_t ZDLE = 0x18;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t ZHEX = 'B';
constexpr uint8_t ZBIN = 'A';
constexpr uint8_t ZBIN32 = 'C';
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t BS = 0x08;

// Frame types, in the published numbering.
constexpr int ZRQINIT = 0;
constexpr int ZRINIT = 1;
constexpr int ZSINIT = 2;
constexpr int ZACK = 3;
constexpr int ZFILE = 4;
constexpr int ZSKIP = 5;
constexpr int ZNAK = 6;
constexpr int ZABORT = 7;
constexpr int ZFIN = 8;
constexpr int ZRPOS = 9;
constexpr int ZDATA = 10;
constexpr int ZEOF = 11;
constexpr int ZFERR = 12;
constexpr int ZCRC = 13;
constexpr int ZCHALLENGE = 14;
constexpr int ZCOMPL = 15;
constexpr int ZCAN = 16;
constexpr int ZFREECNT = 17;
constexpr int ZCOMMAND = 18;

// Subpacket ends (the byte after ZDLE) and the values the reader returns for them.
constexpr uint8_t ZCRCE = 'h';
constexpr uint8_t ZCRCG = 'i';
constexpr uint8_t ZCRCQ = 'j';
constexpr uint8_t ZCRCW = 'k';
constexpr int GOTCRCE = 0x100 | ZCRCE;
constexpr int GOTCRCG = 0x100 | ZCRCG;
constexpr int GOTCRCQ = 0x100 | ZCRCQ;
constexpr int GOTCRCW = 0x100 | ZCRCW;

// Header byte roles: positions travel least significant byte first in bytes 0..3; flags are named from the end.
constexpr int ZP0 = 0;
constexpr int ZF0 = 3;
constexpr int ZF1 = 2;

// ZRINIT capability bits (ZF0).
constexpr uint8_t CANFDX = 0x01;
constexpr uint8_t CANOVIO = 0x02;
constexpr uint8_t CANFC32 = 0x20;
constexpr uint8_t ESCCTL = 0x40;
// ZFILE conversion option (ZF0).
constexpr uint8_t ZCBIN = 1;
constexpr uint8_t ZCRESUM = 3;

// What ReadHeader returns for a damaged header when the caller asked to hear of them.
constexpr int ZBADHEADER = -1;

// The longest data subpacket the reader takes by default.
constexpr int ZMaxSubpacket = 1024;

void LongintToHeader(uint32_t value, uint8_t hdr[4]);
uint32_t LongintFromHeader(const uint8_t hdr[4]);

}  // namespace zmodem

// What the framing needs from the worker that owns the line.
class TZModemLink {
public:
    virtual ~TZModemLink() = default;
    // Next received byte 0..255, waiting for it; a cancel or a fatal time-out ends the transfer (never returns).
    virtual int ReadChar() = 0;
    // Next received byte without taking it, or -1 when none waits; never waits.
    virtual int PeekChar() = 0;
    // Copies up to `max` received bytes that are already here and stand for themselves in a subpacket
    // (no ZDLE, XON or XOFF), stopping before the first that does not; never waits. 0 tells the caller
    // to go byte by byte, which a link may always do.
    virtual int ReadPlain(uint8_t* out, int max)
    {
        (void)out;
        (void)max;
        return 0;
    }
    virtual void WriteBuf(const uint8_t* data, int count) = 0;
    // Ends the transfer with an exit code; never returns.
    [[noreturn]] virtual void SetExitCode(int code) = 0;
    // Counts a recoverable error (no cancel sequence at the limit).
    virtual void ErrorEvent(int code) = 0;
    virtual void PurgeRead() = 0;
    virtual void PurgeWrite() = 0;
    virtual void Pause(int ms) = 0;
};

// Encodes and decodes ZMODEM frames for one transfer; all calls run on the worker thread.
class TZModemFrame {
public:
    explicit TZModemFrame(TZModemLink& link);

    // The last byte the escaping writer put on the line (0 at the start of a transfer).
    uint8_t FLastsent = 0;
    // Binary headers and subpackets this side sends carry CRC-32; every binary header received sets it by its form.
    bool FUseCRC32 = false;
    // A header that fails its check also discards pending output (the sender side; a receiver keeps its replies).
    bool PurgeOnBadHeader = false;
    // A header that fails its check ends ReadHeader with ZBADHEADER, so that the caller answers it at once (a
    // resend request) instead of waiting out its time-out; else the hunt goes on.
    bool ReportBadHeaders = false;
    // Escape every control byte too, for a receiver that asked for it (ESCCTL in its ZRINIT).
    bool EscapeControls = false;

    // Writing: each call puts the whole frame on the line in one write.
    void WriteHexHeader(int type, const uint8_t hdr[4]);
    void WriteBinaryHeader(int type, const uint8_t hdr[4]);
    void WriteData(const uint8_t* buf, int count, uint8_t end);
    void WriteZByte(uint8_t b);
    // Attn playback: bytes up to NUL; 0xDD is skipped (no break is sent), 0xDE pauses two seconds.
    void PutString(const uint8_t* attn, int size);
    // The cancel sequence: purge both ways, eight CANs 100 ms apart, ten BS.
    void RemoteCan();

    // Reading.
    int ReadHeader(uint8_t hdr[4]);
    // Reads one subpacket into buf (at most max bytes) and returns its end value (GOTCRCE..GOTCRCW) or -1 on a
    // bad escape or check; a longer subpacket sends the cancel sequence and ends the transfer with -23.
    int ReadData(uint8_t* buf, int max, int& count);
    int ReadZChar();
    int GetZDLE();
    // A flow-control byte in either parity, which GetZDLE drops.
    static bool IsFlowControl(int b) { return (b & 0x7F) == zmodem::XON || (b & 0x7F) == zmodem::XOFF; }
    // Whether GetZDLE does more with a received byte than hand it on (an escape, or flow control).
    static bool NeedsDecoding(uint8_t b) { return b == zmodem::ZDLE || IsFlowControl(b); }
    int ReadHex();
    int ReadHexHeader(uint8_t hdr[4]);
    int ReadBinaryHeader16(uint8_t hdr[4]);
    int ReadBinaryHeader32(uint8_t hdr[4]);

    // Pure encoders used by the writers, appending to `out` and advancing FLastsent.
    void AppendZByte(std::string& out, uint8_t b);
    void AppendHexHeader(std::string& out, int type, const uint8_t hdr[4]);
    void AppendBinaryHeader(std::string& out, int type, const uint8_t hdr[4]);
    void AppendData(std::string& out, const uint8_t* buf, int count, uint8_t end);

private:
    void Send(const std::string& out);
    bool ReadEscaped(uint8_t* out, int count);
    void AppendHex(std::string& out, uint8_t b);

    TZModemLink& m_link;
    std::string m_out;
};
