// An engine receive that ends without a whole file leaves nothing under the file's name: XMODEM with
// no sender (cancelled, or given up after its errors), YMODEM and ZMODEM cancelled mid-file, against
// lrzsz on a pseudo-terminal. A file that arrived whole before the failure stays.
#include "LrzszPeer.h"
#include "../support/TestSupport.h"
#include "transfer/SerXModem.h"
#include "transfer/SerZmodem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using lrzsz::LrzszPeer;
using lrzsz::randomBytes;
using lrzsz::waitForTransferEnd;

namespace {

constexpr int TransferLimitMs = 120000;
constexpr int64_t CancelAtBytes = 100 * 1024;
constexpr qsizetype FileBytes = 5 << 20;
// Paced so that a cancel at CancelAtBytes lands well inside the file: the ZMODEM receiver reports its
// progress only every 100 ms, and an unpaced pty carries the whole file in less.
const lrzsz::LinePace Pace { 2e6, 0 };

enum class Receiver { XModem1K, YModem, ZModem };

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        lrzsz::pumpEventsFor(10);
    return done();
}

struct LeftoverCase {
    const char* name;
    Receiver receiver;
    const char* sender; // lrzsz program sending the peer's file; nullptr: nobody sends
    int timeoutMs; // the engine's Timeout
    bool cancel; // cancelled by the user (once data or, without a sender, the prompt went out)
    int exitCode;
};

class ReceiveLeftover : public ::testing::TestWithParam<LeftoverCase> {
protected:
    std::unique_ptr<TSerProtocol> receiver(const LeftoverCase& c)
    {
        std::unique_ptr<TSerProtocol> out;
        if (c.receiver == Receiver::XModem1K) {
            auto x = std::make_unique<TSerXModem>();
            x->SetProtocol(XModem1K);
            x->SetFileName(QDir(m_engineDir.path()).filePath("x.bin"));
            x->OnPacketEvent = [this](TSerProtocol*, int, int64_t bytes) { m_bytes = bytes; };
            out = std::move(x);
        } else if (c.receiver == Receiver::YModem) {
            auto y = std::make_unique<TSerYModem>();
            y->SetTargetFolder(m_engineDir.path());
            y->OnPacketEvent = [this](TSerProtocol*, int, int64_t bytes) { m_bytes = bytes; };
            out = std::move(y);
        } else {
            auto z = std::make_unique<TSerZModem>();
            z->SetTargetFolder(m_engineDir.path());
            z->OnFileProgress = [this](TSerProtocol*, int64_t bytes) { m_bytes = bytes; };
            out = std::move(z);
        }
        out->SetMode(tmDownload);
        out->SetTimeout(c.timeoutMs);
        out->SetComm(&m_peer.port());
        return out;
    }

    QTemporaryDir m_peerDir;
    QTemporaryDir m_engineDir;
    LrzszPeer m_peer { {}, Pace };
    int64_t m_bytes = 0;
};

TEST_P(ReceiveLeftover, NothingRemainsUnderTheFilesName)
{
    const LeftoverCase& c = GetParam();
    if (c.sender) {
        const QString file = QDir(m_peerDir.path()).filePath("big.bin");
        testsupport::writeFile(file, randomBytes(FileBytes, 21));
        m_peer.start(c.sender, { "-k", "-q", "-t", "50", file }, m_peerDir.path());
    }
    std::unique_ptr<TSerProtocol> engine = receiver(c);
    engine->Execute();
    if (c.cancel) {
        // Without a sender the engine's prompt on the line says its receive has begun.
        const auto begun = [&] { return c.sender ? m_bytes >= CancelAtBytes : m_peer.bytesToPeer() > 0; };
        ASSERT_TRUE(waitUntil(begun, TransferLimitMs)) << c.name;
        ASSERT_LT(m_bytes, FileBytes) << c.name << ": the cancel must come mid-file";
        engine->Cancel();
    }
    EXPECT_EQ(waitForTransferEnd(*engine, TransferLimitMs), c.exitCode) << c.name;
    if (c.sender)
        m_peer.wait(30000);
    EXPECT_EQ(QDir(m_engineDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList()) << c.name;
}

const LeftoverCase leftoverCases[] = {
    { "XMODEM-1K with no sender, cancelled", Receiver::XModem1K, nullptr, 5000, true, ecLocalCancel },
    { "XMODEM-1K with no sender, given up after its errors", Receiver::XModem1K, nullptr, 200, false,
        ecTooManyErrors },
    { "YMODEM from sb, cancelled mid-file", Receiver::YModem, "sb", 5000, true, ecLocalCancel },
    { "ZMODEM from sz, cancelled mid-file", Receiver::ZModem, "sz", 5000, true, ecLocalCancel },
};
INSTANTIATE_TEST_SUITE_P(Engine, ReceiveLeftover, ::testing::ValuesIn(leftoverCases));

TEST(ReceiveLeftoverBatch, AFileThatArrivedWholeStaysWhenTheNextFails)
{
    QTemporaryDir peerDir, engineDir;
    LrzszPeer peer({}, Pace);
    const QString small = QDir(peerDir.path()).filePath("small.bin");
    const QString big = QDir(peerDir.path()).filePath("big.bin");
    testsupport::writeFile(small, randomBytes(3000, 22));
    testsupport::writeFile(big, randomBytes(FileBytes, 23));
    peer.start("sb", { "-k", "-q", "-t", "50", small, big }, peerDir.path());
    TSerYModem y;
    y.SetMode(tmDownload);
    y.SetTargetFolder(engineDir.path());
    y.SetComm(&peer.port());
    y.OnPacketEvent = [&](TSerProtocol* c, int, int64_t bytes) {
        if (y.Files().size() == 1 && bytes >= CancelAtBytes)
            c->Cancel();
    };
    y.Execute();
    EXPECT_EQ(waitForTransferEnd(y, TransferLimitMs), ecLocalCancel);
    peer.wait(30000);
    EXPECT_EQ(QDir(engineDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "small.bin" });
    EXPECT_EQ(
        testsupport::readFile(QDir(engineDir.path()).filePath("small.bin")), testsupport::readFile(small));
}

} // namespace
