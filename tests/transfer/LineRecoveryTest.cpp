// How the engine's receivers get over single line errors, against a scripted sender on a pseudo-terminal:
// the smallest byte sequences that show each fault. Errors count in a row and are forgiven by progress; no
// byte of a damaged, cut or shifted XMODEM block is taken for a control byte; a damaged ZMODEM header is
// answered at once with a resend request, never after the receiver's time-out.
#include "../support/TestSupport.h"
#include "LrzszPeer.h"
#include "ScriptedPeer.h"
#include "transfer/SerCrc.h"
#include "transfer/SerXModem.h"
#include "transfer/SerZmodem.h"
#include "transfer/SerZmodemFrame.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using lrzsz::randomBytes;
using lrzsz::waitForTransferEnd;
using testsupport::readFile;
using zmodemtest::ScriptLink;

namespace {

// How long the script waits for each answer; the engine's own time-out is far longer, so an answer that
// only comes after it counts as none.
constexpr auto AnswerWait = 5s;
constexpr int EngineTimeoutMs = 60000;
// An answer "at once": well before the ZMODEM receiver's own resend after five seconds of silence.
constexpr int PromptAnswerMs = 2000;

struct ScriptFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The scripted sender's side of the line.
class Script {
public:
    explicit Script(testsupport::PtyPair& pty)
        : m_pty(pty)
    {
    }
    void send(const QByteArray& bytes) { m_pty.write(bytes); }
    // Reads until `byte` arrives (skipping others, such as repeated start characters).
    void expect(uint8_t byte, const std::string& when)
    {
        for (;;) {
            QByteArray b = m_pty.read(1, AnswerWait);
            if (b.isEmpty())
                throw ScriptFailed { when + ": no answer" };
            if (uint8_t(b[0]) == byte)
                return;
            if (uint8_t(b[0]) == xymodem::CAN)
                throw ScriptFailed { when + ": the engine cancelled" };
        }
    }

private:
    testsupport::PtyPair& m_pty;
};

// Runs `script` as the sender while `engine` receives on the pty's other end; returns the exit code.
int runScript(TSerProtocol& engine, testsupport::PtyPair& pty,
    const std::function<void(testsupport::PtyPair&)>& script, std::string& scriptError)
{
    engine.SetTimeout(EngineTimeoutMs);
    engine.SetMode(tmDownload);
    return zmodemtest::runScript(engine, pty, script, scriptError);
}

// ---------------------------------------------------------------------------------------------------
// XMODEM-1K

QByteArray Block1K(int number, const QByteArray& data)
{
    QByteArray block;
    block += char(xymodem::STX);
    block += char(number);
    block += char(255 - number);
    block += data;
    uint16_t crc = Crc16Of(data.constData(), int(data.size()));
    block += char(crc >> 8);
    block += char(crc & 0xFF);
    return block;
}

// Data that holds every byte a receiver could take for a control byte: a cancel pair, EOT, both block starts.
QByteArray TrickyData(uint32_t seed)
{
    QByteArray data = randomBytes(1024, seed);
    data.replace(100, 2, QByteArray(2, char(xymodem::CAN)));
    data[200] = char(xymodem::EOT);
    data[300] = char(xymodem::SOH);
    data[400] = char(xymodem::STX);
    data.replace(500, 2, QByteArray(2, char(xymodem::CAN)));
    return data;
}

class XModemScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        x.SetProtocol(XModem1K);
        x.SetFileName(dir.path() + "/in.bin");
        x.OnError = [this](TSerProtocol*, int code, int count) { errors.push_back({ code, count }); };
    }
    QTemporaryDir dir;
    testsupport::PtyPair pty;
    TSerXModem x;
    std::vector<std::pair<int, int>> errors;
};

TEST_F(XModemScript, NoByteOfADamagedBlockIsTakenForAControlByte)
{
    const QByteArray data = TrickyData(5);
    const QByteArray intact = Block1K(1, data);
    QByteArray badCheck = intact;
    badCheck[badCheck.size() - 1] = char(badCheck[badCheck.size() - 1] ^ 0x01);
    const struct {
        const char* what;
        QByteArray damaged;
    } cases[] = {
        { "a bad check on data with CAN CAN, EOT, SOH and STX", badCheck },
        { "cut short right after CAN CAN (bytes dropped, then silence)", intact.left(3 + 102) },
        { "the block start lost, so the receiver looks for one inside the data", intact.mid(1) },
        { "the block start and number lost", intact.mid(2) },
        { "shifted so that the data starts where a block should", intact.mid(3) },
        { "an EOT right behind the lost block start", intact.mid(3 + 200) },
    };
    for (const auto& c : cases) {
        TSerXModem engine;
        engine.SetProtocol(XModem1K);
        engine.SetFileName(dir.path() + "/" + QString::number(&c - cases) + ".bin");
        std::string scriptError;
        int exitCode = runScript(
            engine, pty,
            [&](testsupport::PtyPair& line) {
                Script s(line);
                s.expect(xymodem::CRCSTART, "start");
                s.send(c.damaged);
                s.expect(xymodem::NAK, "the damaged block");
                s.send(intact);
                s.expect(xymodem::ACK, "the intact block");
                s.send(QByteArray(1, char(xymodem::EOT)));
                s.expect(xymodem::ACK, "the end of the file");
            },
            scriptError);
        EXPECT_EQ(exitCode, ecSuccess) << c.what << ": " << scriptError;
        EXPECT_TRUE(scriptError.empty()) << c.what << ": " << scriptError;
        EXPECT_TRUE(readFile(engine.FileName()) == data) << c.what << ": the file differs";
    }
}

TEST_F(XModemScript, ErrorsCountInARowAndProgressForgivesThem)
{
    // Nine bad blocks before each good one: twice nine errors, while MaxErrors is ten.
    const QByteArray first = randomBytes(1024, 6), second = randomBytes(1024, 7);
    auto spoiled = [](QByteArray block) {
        block[10] = char(block[10] ^ 0x40);
        return block;
    };
    std::string scriptError;
    int exitCode = runScript(
        x, pty,
        [&](testsupport::PtyPair& line) {
            Script s(line);
            s.expect(xymodem::CRCSTART, "start");
            for (const QByteArray& block : { Block1K(1, first), Block1K(2, second) }) {
                for (int i = 0; i < 9; ++i) {
                    s.send(spoiled(block));
                    s.expect(xymodem::NAK, "a bad block");
                }
                s.send(block);
                s.expect(xymodem::ACK, "a good block");
            }
            s.send(QByteArray(1, char(xymodem::EOT)));
            s.expect(xymodem::ACK, "the end of the file");
        },
        scriptError);
    EXPECT_EQ(exitCode, ecSuccess) << scriptError;
    std::vector<std::pair<int, int>> expected;
    for (int round = 0; round < 2; ++round) {
        for (int n = 1; n <= 9; ++n)
            expected.push_back({ erBadPacket, n });
    }
    EXPECT_EQ(errors, expected) << "OnError(-15, 1..9) before each good block";
    EXPECT_TRUE(readFile(x.FileName()) == first + second);
}

// ---------------------------------------------------------------------------------------------------
// ZMODEM

TEST(ZmodemScript, DamagedHeadersAreAnsweredAtOnce)
{
    using namespace zmodem;
    QTemporaryDir dir;
    testsupport::PtyPair pty;
    TSerZModem zm;
    zm.SetTargetFolder(dir.path());
    std::vector<std::string> answers;
    std::string scriptError;
    int exitCode = runScript(
        zm, pty,
        [&](testsupport::PtyPair& line) {
            ScriptLink link(line);
            TZModemFrame frame(link);
            const uint8_t zero[4] = {};
            uint8_t hdr[4];
            // The next header the engine sends, a repeated ZRINIT skipped unless it is the one expected.
            // Taken as no answer when it only comes after the receiver's resend after silence.
            auto answer = [&](int expected, const char* when) {
                QElapsedTimer waited;
                waited.start();
                int type = frame.ReadHeader(hdr);
                while (type == ZRINIT && expected != ZRINIT)
                    type = frame.ReadHeader(hdr);
                // ZRINIT carries flags, the others a position.
                answers.push_back(std::string(when) + ": " + std::to_string(type)
                    + (type == ZRINIT ? std::string() : " " + std::to_string(LongintFromHeader(hdr)))
                    + (waited.elapsed() > PromptAnswerMs ? " late" : ""));
            };
            // A binary header whose type byte a flipped bit has spoiled.
            auto damaged = [&](int type, uint32_t value) {
                uint8_t h[4];
                LongintToHeader(value, h);
                std::string out;
                frame.AppendBinaryHeader(out, type, h);
                out[3] = char(out[3] ^ 0x01);
                link.WriteBuf(reinterpret_cast<const uint8_t*>(out.data()), int(out.size()));
            };
            auto header = [&](int type, uint32_t value) {
                uint8_t h[4];
                LongintToHeader(value, h);
                frame.WriteBinaryHeader(type, h);
            };
            auto data = [&](const std::string& bytes, uint8_t end) {
                frame.WriteData(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), end);
            };
            const std::string info("f.bin\0"
                                   "10",
                9);
            frame.WriteHexHeader(ZRQINIT, zero);
            answer(ZRINIT, "start");
            damaged(ZFILE, 0);
            data(info, ZCRCW);
            answer(ZNAK, "damaged ZFILE");
            header(ZFILE, 0);
            data(info, ZCRCW);
            answer(ZRPOS, "ZFILE");
            damaged(ZDATA, 0);
            data("01234", ZCRCG);
            answer(ZRPOS, "damaged ZDATA");
            header(ZDATA, 0);
            data("0123456789", ZCRCE);
            damaged(ZEOF, 10);
            answer(ZRPOS, "damaged ZEOF");
            header(ZEOF, 10);
            answer(ZRINIT, "ZEOF");
            header(ZFIN, 0);
            answer(ZFIN, "ZFIN");
            link.WriteBuf(reinterpret_cast<const uint8_t*>("OO"), 2);
        },
        scriptError);
    EXPECT_EQ(exitCode, ecSuccess) << scriptError;
    const std::vector<std::string> expected = { "start: 1", "damaged ZFILE: 6 0", "ZFILE: 9 0",
        "damaged ZDATA: 9 0", "damaged ZEOF: 9 10", "ZEOF: 1", "ZFIN: 8 0" };
    EXPECT_EQ(answers, expected) << scriptError;
    EXPECT_EQ(readFile(dir.path() + "/f.bin"), "0123456789");
}

// A sender that met a stray XOFF from the line stops until it hears an XON; a receiver whose file has gone
// silent must send one with its resend request, or the transfer dies on the error limit.
TEST(ZmodemScript, SilenceInsideAFileBringsAnXonAndAResendRequest)
{
    using namespace zmodem;
    QTemporaryDir dir;
    testsupport::PtyPair pty;
    TSerZModem zm;
    zm.SetTargetFolder(dir.path());
    bool xonFirst = false;
    int resend = -1;
    std::string scriptError;
    int exitCode = runScript(
        zm, pty,
        [&](testsupport::PtyPair& line) {
            ScriptLink link(line);
            TZModemFrame frame(link);
            const uint8_t zero[4] = {};
            uint8_t hdr[4];
            frame.WriteHexHeader(ZRQINIT, zero);
            while (frame.ReadHeader(hdr) != ZRINIT) { }
            frame.WriteBinaryHeader(ZFILE, zero);
            const std::string info("f.bin\0"
                                   "2",
                7);
            frame.WriteData(reinterpret_cast<const uint8_t*>(info.data()), int(info.size()), ZCRCW);
            int type = frame.ReadHeader(hdr);
            while (type == ZRINIT) // a second answer to the start
                type = frame.ReadHeader(hdr);
            if (type != ZRPOS)
                throw ScriptFailed { "no ZRPOS for the offer" };
            // Silence (as if the sender were stopped): the next byte must be an XON, then the request.
            QByteArray next = line.read(1, 4 * AnswerWait);
            while (next == "\r" || next == "\n") // the end of the hex header
                next = line.read(1, 4 * AnswerWait);
            xonFirst = next == QByteArray(1, char(XON));
            resend = frame.ReadHeader(hdr);
            frame.WriteBinaryHeader(ZDATA, zero);
            frame.WriteData(reinterpret_cast<const uint8_t*>("ab"), 2, ZCRCE);
            uint8_t end[4];
            LongintToHeader(2, end);
            frame.WriteBinaryHeader(ZEOF, end);
            while (frame.ReadHeader(hdr) != ZRINIT) { }
            frame.WriteBinaryHeader(ZFIN, zero);
            while (frame.ReadHeader(hdr) != ZFIN) { }
            link.WriteBuf(reinterpret_cast<const uint8_t*>("OO"), 2);
        },
        scriptError);
    EXPECT_EQ(exitCode, ecSuccess) << scriptError;
    EXPECT_TRUE(xonFirst) << "expected an XON before the resend request after silence";
    EXPECT_EQ(resend, ZRPOS) << scriptError;
    EXPECT_EQ(readFile(dir.path() + "/f.bin"), "ab");
}

} // namespace
