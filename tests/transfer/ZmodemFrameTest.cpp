// The ZMODEM byte layer against hand-made frames: escaping, hex and binary headers, subpackets, the header hunt.
#include "transfer/SerZmodemFrame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace zmodem;

namespace {

// Thrown by ScriptLink::ReadChar when the fixed input is used up, so a read that would wait for
// more bytes ends the test's call instead, and callers can count that end as an outcome.
struct InputExhausted {};
// Carries the code the framing passed to SetExitCode; since that method is [[noreturn]], throwing
// this is how the link leaves the read in progress.
struct TransferEnded {
    int code;
};

// A byte link over a fixed input; what the framing writes is collected.
class ScriptLink : public TZModemLink {
public:
    explicit ScriptLink(std::string input = {})
        : m_in(std::move(input))
    {
    }
    // Bytes come back as 0..255 through the uint8_t cast, so values such as 0x90 or 0xFF never
    // read as negative and never collide with the -1 that PeekChar uses for no data.
    int ReadChar() override
    {
        if (m_pos >= m_in.size())
            throw InputExhausted{};
        return uint8_t(m_in[m_pos++]);
    }
    // Unlike ReadChar, an empty input gives -1 here instead of throwing, so a peek never ends a
    // test.
    int PeekChar() override { return m_pos < m_in.size() ? uint8_t(m_in[m_pos]) : -1; }
    void WriteBuf(const uint8_t* data, int count) override { out.append(reinterpret_cast<const char*>(data), count); }
    [[noreturn]] void SetExitCode(int code) override { throw TransferEnded{code}; }
    // This call and the three after it only record what the framing asked for, for the tests to
    // check afterwards; nothing is purged or slept.
    void ErrorEvent(int code) override { errors.push_back(code); }
    void PurgeRead() override { ++purgesIn; }
    void PurgeWrite() override { ++purgesOut; }
    void Pause(int ms) override { pausedMs += ms; }
    // Bytes not yet consumed; tests use it to prove a read stopped exactly at the end of a frame.
    size_t left() const { return m_in.size() - m_pos; }

    std::string out;
    std::vector<int> errors;
    int purgesIn = 0;
    int purgesOut = 0;
    int pausedMs = 0;

private:
    std::string m_in;
    size_t m_pos = 0;
};

// Each byte becomes two upper-case hex digits and a space, e.g. "\x18\x58" gives "18 58 ", so a
// failed EXPECT_EQ shows readable bytes instead of raw control characters.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
        s += ' ';
    }
    return s;
}

}  // namespace

// Each escaped byte goes out as 0x18 followed by the byte XOR 0x40: 0x10 gives 0x50 and 0x8D gives
// 0xCD. CR (0x0D or 0x8D) is escaped only when the previous byte sent was 0x40 or 0xC0; after 0x41
// it stays raw.
TEST(ZmodemFrame, EscapesLineControlsAndAtSignCr)
{
    struct Case {
        uint8_t lastSent;
        uint8_t byte;
        std::string wire;
    } cases[] = {
        { 0, 0x18, "\x18\x58" },
        { 0, 0x10, "\x18\x50" },
        { 0, 0x11, "\x18\x51" },
        { 0, 0x13, "\x18\x53" },
        { 0, 0x90, "\x18\xD0" },
        { 0, 0x91, "\x18\xD1" },
        { 0, 0x93, "\x18\xD3" },
        { 0, 0x98, "\x18\xD8" },
        { 0x40, 0x0D, "\x18\x4D" },
        { 0xC0, 0x0D, "\x18\x4D" },
        { 0x40, 0x8D, "\x18\xCD" },
        { 0x41, 0x0D, "\x0D" },
        { 0, 0x0D, "\x0D" },
        { 0, 0x7F, "\x7F" },
        { 0, 0xFF, "\xFF" },
        { 0, 0x00, std::string(1, '\0') },
        { 0, 0x12, "\x12" },
    };
    for (const Case& c : cases) {
        ScriptLink link;
        TZModemFrame frame(link);
        // The CR rule reads the last byte sent, so each case sets it directly instead of sending a
        // byte first.
        frame.FLastsent = c.lastSent;
        frame.WriteZByte(c.byte);
        EXPECT_EQ(Hex(link.out), Hex(c.wire)) << "byte " << int(c.byte) << " after " << int(c.lastSent);
    }
}

// With EscapeControls set, 0x01 and its high-bit form 0x81 are also escaped by XOR 0x40, while
// 0x20 still passes raw.
TEST(ZmodemFrame, EscapesEveryControlByteWhenTheReceiverAsks)
{
    ScriptLink link;
    TZModemFrame frame(link);
    frame.EscapeControls = true;
    frame.WriteZByte(0x01);
    frame.WriteZByte(0x81);
    frame.WriteZByte(0x20);
    EXPECT_EQ(Hex(link.out), Hex("\x18\x41\x18\xC1\x20"));
}

// A hex header is "**", 0x18, 'B', two hex digits for the type, eight for the four header bytes,
// four more digits, then CR LF; the expected strings here are fixed bytes, not built from the
// frame code.
TEST(ZmodemFrame, HexHeadersHaveThePublishedBytes)
{
    struct Case {
        int type;
        uint8_t hdr[4];
        std::string wire;
    } cases[] = {
        { ZRINIT, { 0, 0, 0, 0x23 }, "**\x18" "B0100000023be50\r\n" },
        { ZRQINIT, { 0, 0, 0, 0 }, "**\x18" "B00000000000000\r\n" },
    };
    for (const Case& c : cases) {
        ScriptLink link;
        TZModemFrame frame(link);
        frame.WriteHexHeader(c.type, c.hdr);
        EXPECT_EQ(link.out, c.wire);
        // The written bytes are read back, so writer and reader must agree on the same wire form.
        ScriptLink reader(c.wire);
        TZModemFrame in(reader);
        uint8_t hdr[4] = {};
        EXPECT_EQ(in.ReadHeader(hdr), c.type);
        EXPECT_EQ(LongintFromHeader(hdr), LongintFromHeader(c.hdr));
        EXPECT_EQ(reader.left(), 0u) << "the line end after a hex header is consumed";
    }
}

// A binary header starts "*", 0x18, then 'A' for the 16-bit check or 'C' for the 32-bit one,
// chosen by FUseCRC32 on the writer.
TEST(ZmodemFrame, BinaryHeadersRoundTripAndSetTheCrcForm)
{
    for (bool crc32 : { false, true }) {
        // 0x11131890 puts the bytes 0x11, 0x13, 0x18 and 0x90 into the header, and each of them
        // needs escaping; 0xFFFFFFFF tests the top of the range.
        for (uint32_t pos : { 0u, 0x18u, 0x11131890u, 0xFFFFFFFFu, 1234567u }) {
            ScriptLink link;
            TZModemFrame out(link);
            out.FUseCRC32 = crc32;
            uint8_t hdr[4];
            LongintToHeader(pos, hdr);
            out.WriteBinaryHeader(ZDATA, hdr);
            EXPECT_EQ(link.out.substr(0, 3), std::string("*\x18") + char(crc32 ? 'C' : 'A'));

            // The leading "*B" has no 0x18 and must not start a header, and the reader starts with
            // the opposite check form to show that the received form replaces it.
            ScriptLink reader("garbage*B" + link.out);
            TZModemFrame in(reader);
            in.FUseCRC32 = !crc32;
            uint8_t got[4] = {};
            EXPECT_EQ(in.ReadHeader(got), ZDATA);
            EXPECT_EQ(LongintFromHeader(got), pos);
            EXPECT_EQ(in.FUseCRC32, crc32) << "the received form chooses what this side sends next";
            EXPECT_TRUE(reader.errors.empty());
        }
    }
}

// Each prefix comes before one valid ZRPOS hex header for 4096; only prefixes that really form a
// broken header may raise erHeaderError.
TEST(ZmodemFrame, HeaderHuntSkipsFalseStartsAndCountsOnlyBrokenHeaders)
{
    ScriptLink goodLink;
    TZModemFrame good(goodLink);
    uint8_t pos[4];
    LongintToHeader(4096, pos);
    good.WriteHexHeader(ZRPOS, pos);
    const std::string valid = goodLink.out;

    struct Case {
        const char* what;
        std::string before;
        std::vector<int> errors;
    } cases[] = {
        { "text with *A, *B, *C but no ZDLE", "data *A *B *C **A\x01\x02", {} },
        { "an unescaped binary header", std::string("*A\x09\x00\x10\x00\x00\x12\x34", 9), {} },
        { "upper-case hex digits", "**\x18" "B09001000004A3F\r\n", { erHeaderError } },
        { "a hex header with a wrong CRC", "**\x18" "B0900100000ffff\r\n", { erHeaderError } },
        { "fewer than five CANs", "\x18\x18\x18\x18x", {} },
        { "XON and XOFF between header bytes", "\x11\x93", {} },
    };
    // If the hunt misses the valid header it runs out of input, the catch leaves type at -99, and
    // the expectations below fail.
    for (const Case& c : cases) {
        ScriptLink link(c.before + valid);
        TZModemFrame frame(link);
        uint8_t hdr[4] = {};
        int type = -99;
        try {
            type = frame.ReadHeader(hdr);
        } catch (const InputExhausted&) {
        }
        EXPECT_EQ(type, ZRPOS) << c.what;
        EXPECT_EQ(LongintFromHeader(hdr), 4096u) << c.what;
        EXPECT_EQ(link.errors, c.errors) << c.what;
        // The hunt never calls PurgeWrite, whatever garbage it skipped.
        EXPECT_EQ(link.purgesOut, 0) << c.what << ": a receiver keeps its queued replies";
    }
}

// 0x11 arrives in the middle of the hex digits, and the LF arrives as 0x8A, which is 0x0A with the
// high bit set; both are taken in.
TEST(ZmodemFrame, HexHeaderDigitsMayArriveBetweenFlowControlBytes)
{
    std::string wire = "**\x18" "B0100\x11" "000023be50\r\x8a\x11";
    ScriptLink link(wire);
    TZModemFrame frame(link);
    uint8_t hdr[4] = {};
    EXPECT_EQ(frame.ReadHeader(hdr), ZRINIT);
    EXPECT_EQ(hdr[ZF0], 0x23);
}

// Five 0x18 bytes in a row end the transfer with code -4, both while hunting a header and inside
// data, where the first of them is read as an escape start.
TEST(ZmodemFrame, FiveCansEndTheTransferAsARemoteCancel)
{
    struct Case {
        const char* what;
        std::string wire;
        bool header;
    } cases[] = {
        { "in the header hunt", "xx\x18\x18\x18\x18\x18", true },
        { "after a ZDLE in data", "ab\x18\x18\x18\x18\x18", false },
    };
    for (const Case& c : cases) {
        ScriptLink link(c.wire);
        TZModemFrame frame(link);
        int code = 0;
        try {
            uint8_t buf[16];
            int count;
            if (c.header)
                frame.ReadHeader(buf);
            else
                frame.ReadData(buf, 16, count);
        } catch (const TransferEnded& e) {
            code = e.code;
        }
        EXPECT_EQ(code, -4) << c.what;
    }
}

TEST(ZmodemFrame, SubpacketsRoundTripEveryByteValueWithEachEndAndCrc)
{
    // The first 256 bytes are every value 0..255 in order; the rest come from a generator with
    // fixed seed 7, so a failure repeats exactly.
    std::vector<uint8_t> data(1024);
    std::mt19937 rng(7);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = i < 256 ? uint8_t(i) : uint8_t(rng());
    // An at sign right before CR in the data exercises the escape that depends on the last byte.
    data[300] = '@';
    data[301] = 0x0D;
    for (bool crc32 : { false, true }) {
        for (uint8_t end : { ZCRCE, ZCRCG, ZCRCQ, ZCRCW }) {
            // A count of 0 checks that an empty subpacket still carries its end byte and check
            // value.
            for (int count : { 0, 1, 1024 }) {
                ScriptLink link;
                TZModemFrame out(link);
                out.FUseCRC32 = crc32;
                out.WriteData(data.data(), count, end);
                // XON, XOFF and their high-bit forms 0x91 and 0x93 must never appear raw on the
                // wire, escaped or not.
                for (char c : link.out)
                    ASSERT_FALSE(c == 0x11 || c == 0x13 || c == char(0x91) || c == char(0x93))
                        << "flow-control byte sent raw";

                ScriptLink reader(link.out);
                TZModemFrame in(reader);
                in.FUseCRC32 = crc32;
                std::vector<uint8_t> got(1024);
                int n = -1;
                // ReadData returns 0x100 OR the end byte, which keeps its result apart from any
                // single data byte and from -1 for a bad subpacket.
                EXPECT_EQ(in.ReadData(got.data(), 1024, n), 0x100 | end) << "crc32 " << crc32 << " count " << count;
                ASSERT_EQ(n, count);
                EXPECT_TRUE(std::equal(data.begin(), data.begin() + count, got.begin()));
                // Nothing is left over, so the check bytes after the end byte are all consumed.
                EXPECT_EQ(reader.left(), 0u);
            }
        }
    }
}

TEST(ZmodemFrame, DamagedSubpacketsAreReportedNotAccepted)
{
    // The data holds 0x18, 0x11 and 0xFF, so each damaged frame also contains escaped bytes.
    const uint8_t data[8] = { 'h', 'e', 'l', 'l', 'o', 0x18, 0x11, 0xFF };
    for (bool crc32 : { false, true }) {
        ScriptLink link;
        TZModemFrame out(link);
        out.FUseCRC32 = crc32;
        out.WriteData(data, 8, ZCRCG);
        const std::string wire = link.out;
        struct Damage {
            const char* what;
            std::string wire;
        } damages[] = {
            { "a flipped data byte", std::string(wire).replace(1, 1, "E") },
            { "a flipped check byte", wire.substr(0, wire.size() - 1) + char(wire.back() ^ 0x01) },
            { "a bad escape", std::string("\x18\x01") + wire },
            { "a dropped data byte", wire.substr(1) },
        };
        for (const Damage& d : damages) {
            // Eight filler bytes follow each damaged frame so a reader that loses its place has
            // input left, instead of throwing InputExhausted, which this test does not catch.
            ScriptLink reader(d.wire + std::string(8, 'x'));
            TZModemFrame in(reader);
            in.FUseCRC32 = crc32;
            uint8_t got[64];
            int n;
            EXPECT_EQ(in.ReadData(got, 64, n), -1) << d.what << " crc32 " << crc32;
        }
    }
}

TEST(ZmodemFrame, RawFlowControlBytesInsideASubpacketAreDropped)
{
    const uint8_t data[3] = { 1, 2, 3 };
    ScriptLink link;
    TZModemFrame out(link);
    out.WriteData(data, 3, ZCRCW);
    std::string wire = link.out;
    // 0x01, 0x02 and 0x03 go out raw, so after these two inserts the wire begins 01 11 02 93 03:
    // one flow-control byte between each pair of data bytes.
    wire.insert(1, "\x11");
    wire.insert(3, "\x93");
    ScriptLink reader(wire);
    TZModemFrame in(reader);
    uint8_t got[8];
    int n;
    EXPECT_EQ(in.ReadData(got, 8, n), GOTCRCW);
    EXPECT_EQ(n, 3);
}

TEST(ZmodemFrame, ZdleFollowedByThreeCansThenEndIsTheEnd)
{
    // The data "AB" ends ZCRCE with CRC-16; the CANs between ZDLE and 'h' are skipped.
    ScriptLink link;
    TZModemFrame out(link);
    const uint8_t data[2] = { 'A', 'B' };
    out.WriteData(data, 2, ZCRCE);
    std::string wire = link.out;
    wire.insert(3, "\x18\x18\x18");
    ScriptLink reader(wire);
    TZModemFrame in(reader);
    uint8_t got[8];
    int n;
    EXPECT_EQ(in.ReadData(got, 8, n), GOTCRCE);
    EXPECT_EQ(n, 2);
}

// 1024 bytes fill the 1024-byte buffer exactly and succeed; 1025 make the reader write eight 0x18
// and ten 0x08, pause 800 ms in total, and end with ecPacketTooLong.
TEST(ZmodemFrame, SubpacketLongerThanTheLimitCancelsWithPacketTooLong)
{
    std::vector<uint8_t> data(1025, 'x');
    for (int count : { 1024, 1025 }) {
        ScriptLink link;
        TZModemFrame out(link);
        out.WriteData(data.data(), count, ZCRCG);
        ScriptLink reader(link.out);
        TZModemFrame in(reader);
        std::vector<uint8_t> got(1024);
        int n = 0;
        int code = 0;
        int result = 0;
        try {
            result = in.ReadData(got.data(), 1024, n);
        } catch (const TransferEnded& e) {
            code = e.code;
        }
        if (count == 1024) {
            EXPECT_EQ(result, GOTCRCG);
            EXPECT_EQ(code, 0);
        } else {
            EXPECT_EQ(code, ecPacketTooLong);
            EXPECT_EQ(Hex(reader.out), Hex(std::string(8, '\x18') + std::string(10, '\x08')))
                << "expected the cancel sequence before the end";
            EXPECT_EQ(reader.pausedMs, 800);
        }
    }
}

TEST(ZmodemFrame, AttnPlaybackSkipsBreakAndPausesOnDe)
{
    // 0xDD sends nothing, the single 0xDE adds 2000 ms of pause, and the zero at index 5 ends
    // playback, so the trailing 'z' is never sent.
    const uint8_t attn[8] = { 'a', 0xDD, 'b', 0xDE, 'c', 0, 'z', 0 };
    ScriptLink link;
    TZModemFrame frame(link);
    frame.PutString(attn, 8);
    EXPECT_EQ(link.out, "abc");
    EXPECT_EQ(link.pausedMs, 2000);
}

TEST(ZmodemFrame, MangledFramesEndInAResultNeverBeyondTheBuffer)
{
    // Valid frames of every kind, then bytes flipped, dropped and repeated at random: each read ends with a
    // type, -1, an exit code or the end of the input, and a subpacket never exceeds the reader's limit.
    std::mt19937 rng(2024);
    // Each subpacket holds 300 bytes against the 64-byte read buffer below, so an intact ZDATA
    // subpacket cannot fit and must cancel with ecPacketTooLong.
    std::vector<uint8_t> data(300);
    for (uint8_t& b : data)
        b = uint8_t(rng());
    std::string valid;
    {
        ScriptLink link;
        TZModemFrame out(link);
        uint8_t hdr[4] = { 1, 2, 3, 4 };
        out.WriteHexHeader(ZRPOS, hdr);
        out.WriteBinaryHeader(ZDATA, hdr);
        out.WriteData(data.data(), int(data.size()), ZCRCG);
        out.FUseCRC32 = true;
        out.WriteBinaryHeader(ZDATA, hdr);
        out.WriteData(data.data(), int(data.size()), ZCRCW);
        valid = link.out;
    }
    int results[4] = {};  // header or data read, -1, exit, end of input
    for (int round = 0; round < 3000; ++round) {
        std::string wire = valid;
        // Each round makes one to six edits: a flipped bit, one to four bytes erased, or up to
        // eight bytes repeated in place.
        int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits && !wire.empty(); ++e) {
            size_t at = rng() % wire.size();
            switch (rng() % 3) {
            case 0:
                wire[at] = char(wire[at] ^ (1 << (rng() % 8)));
                break;
            case 1:
                wire.erase(at, 1 + rng() % 4);
                break;
            default:
                wire.insert(at, wire.substr(at, 1 + rng() % 8));
                break;
            }
        }
        ScriptLink link(wire);
        TZModemFrame in(link);
        std::vector<uint8_t> buf(64);
        try {
            for (;;) {
                uint8_t hdr[4];
                int type = in.ReadHeader(hdr);
                // Whatever garbage is read, a header type must fit in one byte.
                ASSERT_GE(type, 0);
                ASSERT_LE(type, 0xFF);
                ++results[0];
                if (type == ZDATA) {
                    int count = -1;
                    int end = in.ReadData(buf.data(), int(buf.size()), count);
                    ASSERT_TRUE(end == -1 || (end >= GOTCRCE && end <= GOTCRCW)) << end;
                    ASSERT_GE(count, 0);
                    ASSERT_LE(count, int(buf.size()));
                    // A damaged subpacket counts as -1; a good end counts with the headers.
                    ++results[end < 0 ? 1 : 0];
                }
            }
        } catch (const TransferEnded& e) {
            // A mangled stream may end the session only as a remote cancel or as a subpacket that
            // is too long.
            EXPECT_TRUE(e.code == ecRemoteCancel || e.code == ecPacketTooLong) << e.code;
            ++results[2];
        } catch (const InputExhausted&) {
            ++results[3];
        }
    }
    EXPECT_GT(results[0], 0);
    EXPECT_GT(results[2], 0) << "no subpacket was too long: the 64-byte limit was never reached";
}
