// The transfer engine base: utilities, CRCs, and the component and worker over a real pseudo-terminal
// (error counting, Execute while active, cancel, shutdown with an event in flight, back-pressure).
#include "LrzszPeer.h"
#include "../support/TestSupport.h"
#include "transfer/SerCrc.h"
#include "transfer/SerProtocol.h"
#include "transfer/SerXModem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using lrzsz::pumpEventsFor;
using lrzsz::waitForTransferEnd;

namespace {

// ---------------------------------------------------------------------------------------------------
// CRCs

TEST(SerCrc, CheckValuesOverTheNineDigits)
{
    // The nine ASCII digits are the usual check input for a CRC. The per-byte functions take the
    // byte first and the running value second, and return the updated value, so the loop carries
    // it from byte to byte.
    const char* digits = "123456789";
    uint16_t crc16 = 0;
    // CRC-32 starts from all ones and is complemented only at the end, while the 16-bit CRC starts
    // from zero with no final step. The whole-buffer helpers below are compared with the finished
    // values, so they must do the seeding and complementing themselves.
    uint32_t crc32 = 0xFFFFFFFFu;
    for (int i = 0; i < 9; ++i) {
        crc16 = CalcCRC16(uint8_t(digits[i]), crc16);
        crc32 = CalcCRC32(uint8_t(digits[i]), crc32);
    }
    EXPECT_EQ(crc16, 0x31C3) << "CRC-16/XMODEM check value";
    EXPECT_EQ(~crc32, 0xCBF43926u) << "CRC-32 check value";
    EXPECT_EQ(Crc16Of(digits, 9), 0x31C3);
    EXPECT_EQ(Crc32Of(digits, 9), 0xCBF43926u);
}

// ---------------------------------------------------------------------------------------------------
// Utilities

TEST(SerUtilities, CreateUniqueFileName)
{
    struct Case {
        const char* what;
        QStringList present;  // files made before the call
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"a name that does not exist comes back unchanged", {}, "log.txt", "log.txt"},
        {"the next free number", {"log.txt", "log-1.txt"}, "log.txt", "log-2.txt"},
        {"no extension", {"report"}, "report", "report-1"},
        {"a dot in the folder is not an extension", {"data.d/log"}, "data.d/log", "data.d/log-1"},
        {"a dotfile has no extension", {".profile"}, ".profile", ".profile-1"},
        {"only the last dot starts the extension", {"a.tar.gz"}, "a.tar.gz", "a.tar-1.gz"},
    };
    // Each case gets its own temporary folder, so files made for one case cannot push up the
    // numbering of another. The data.d subfolder is made every time because one case puts its file
    // there.
    for (const Case& c : cases) {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/data.d");
        for (const QString& p : c.present)
            testsupport::writeFile(dir.path() + "/" + p, "x");
        // The number goes before the last dot of the file's own name and counts up from 1 past
        // every taken name: with log.txt and log-1.txt present, log.txt becomes log-2.txt.
        EXPECT_EQ(CreateUniqueFileName(dir.path() + "/" + c.name), dir.path() + "/" + c.expected) << c.what;
    }
}

TEST(SerUtilities, AddPathSlashAndGetFileSize)
{
    // An empty path stays empty rather than becoming the root, and a path that already ends in a
    // slash gets no second one.
    EXPECT_EQ(AddPathSlash(""), "");
    EXPECT_EQ(AddPathSlash("/tmp"), "/tmp/");
    EXPECT_EQ(AddPathSlash("/tmp/"), "/tmp/");

    QTemporaryDir dir;
    // -1 is the answer for a name with no file, so a missing file can be told from an empty one of
    // size 0.
    EXPECT_EQ(GetFileSize(dir.path() + "/missing"), -1);
    // A name with wildcard characters is a name, not a pattern.
    testsupport::writeFile(dir.path() + "/a1", "12345");
    EXPECT_EQ(GetFileSize(dir.path() + "/a?"), -1);
    EXPECT_EQ(GetFileSize(dir.path() + "/a1"), 5);
    // Sizes past 4 GiB are not cut to 32 bits.
    QString big = dir.path() + "/sparse";
    // ftruncate extends the new file to 5 GiB (5 368 709 120 bytes) without writing any data. A
    // size cut to 32 bits would come back as 1 073 741 824, since 5 GiB less 4 GiB is 1 GiB.
    int fd = ::open(QFile::encodeName(big).constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);
    ::close(fd);
    EXPECT_EQ(GetFileSize(big), 5LL << 30);
}

TEST(SerUtilities, TimerExpiresStrictlyAfterItsDurationAlsoAcrossTheWrap)
{
    struct Case {
        uint32_t start;
        uint32_t now;
        int duration;
        bool expired;
    };
    // The elapsed time is the unsigned 32-bit difference now minus start, and a timer has expired
    // only once that exceeds the duration. For example, 0x10 - 0xFFFFFFF0 wraps to 0x20, which is
    // 32 ms and past 31, while 0x0F gives 31, which is not past it.
    const Case cases[] = {
        {1000, 1500, 500, false},             // exactly the duration: not yet
        {1000, 1501, 500, true},
        {0xFFFFFFF0u, 0x0000000Fu, 31, false}, // 31 ms across the wrap
        {0xFFFFFFF0u, 0x00000010u, 31, true},  // 32 ms across the wrap
        {0xFFFFFFFFu, 0x00000000u, 0, true},   // one tick across the wrap
    };
    for (const Case& c : cases) {
        TSerTimeEvent t{c.start, c.duration};
        EXPECT_EQ(TimerExpired(t, c.now), c.expired)
            << "start " << c.start << " now " << c.now << " duration " << c.duration;
    }
    // The same rule against the real clock: InitTimer starts a 30 ms timer from the current tick,
    // and TimerExpired without a tick reads the clock, so 40 ms of delay must carry it past.
    TSerTimeEvent t;
    InitTimer(t, 30);
    EXPECT_FALSE(TimerExpired(t));
    SysDelay(40);
    EXPECT_TRUE(TimerExpired(t));
}

// ---------------------------------------------------------------------------------------------------
// The component and worker over a pseudo-terminal (the test holds the other end)

// Records the events of one component and the thread each arrived on.
struct EventLog {
    // Each entry is the error code and the running error count given to OnError, in arrival order.
    std::vector<std::pair<int, int>> errors;
    std::vector<int> ends;
    int starts = 0;
    // Set once any handler runs off the application's main thread, or when the end handler finds
    // its component still active.
    bool offThread = false;

    // The handlers capture this, so the log must outlive every event of the component it is bound
    // to. Binding replaces that component's earlier handlers.
    void bind(TSerProtocol& c)
    {
        c.OnTransferStart = [this](TSerProtocol*) { ++starts; };
        c.OnError = [this](TSerProtocol*, int code, int count) {
            offThread |= QThread::currentThread() != qApp->thread();
            errors.push_back({code, count});
        };
        c.OnTransferEnd = [this](TSerProtocol* sender, int code) {
            offThread |= QThread::currentThread() != qApp->thread();
            offThread |= sender->IsActive();  // must read idle inside its own end event
            ends.push_back(code);
        };
    }
};

class EngineOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine gets the slave side of the pair through SerialPort; the test reads what the
        // engine wrote, and writes what it should receive, through pty.
        port.setDeviceNode(pty.slavePath());
        ASSERT_TRUE(port.open()) << port.lastError().toStdString();
    }
    // An XMODEM-1K receive: the engine sends 'C' and then waits for blocks that never come.
    std::unique_ptr<TSerXModem> silentDownload(int timeoutMs)
    {
        auto x = std::make_unique<TSerXModem>();
        x->SetMode(tmDownload);
        x->SetProtocol(XModem1K);
        x->SetFileName(dir.path() + "/in.bin");
        x->SetTimeout(timeoutMs);
        x->SetComm(&port);
        log.bind(*x);
        return x;
    }

    QTemporaryDir dir;
    testsupport::PtyPair pty;
    SerialPort port;
    EventLog log;
};

TEST_F(EngineOnPty, SilentLineCountsTimeoutsUpToMaxErrorsThenEndsTooManyErrors)
{
    // With 60 ms per wait and no sender, every wait is a time-out. The expectation below has nine
    // reported time-outs, and the tenth ends the transfer without an OnError of its own.
    auto x = silentDownload(60);
    x->Execute();
    EXPECT_EQ(waitForTransferEnd(*x, 10000), ecTooManyErrors);
    std::vector<std::pair<int, int>> expected;
    for (int n = 1; n <= 9; ++n)
        expected.push_back({erTimeout, n});
    EXPECT_EQ(log.errors, expected) << "OnError(-1, 1..9) and no event for the tenth error";
    EXPECT_EQ(log.ends, std::vector<int>{ecTooManyErrors}) << "OnTransferEnd exactly once";
    EXPECT_EQ(log.starts, 1);
    EXPECT_FALSE(log.offThread) << "events must arrive on the UI thread, idle at the end";
    EXPECT_EQ(x->ErrorCount(), 0) << "idle components report no errors";
    // The receiver keeps asking for the first block instead of sending its start character once.
    QByteArray wire = pty.readUntilQuiet(100ms, 1s);
    EXPECT_GE(wire.count('C'), 5) << "start characters on the wire: " << wire.toHex().toStdString();
}

TEST_F(EngineOnPty, BatchReceiverGivesUpAfterTenStartupTries)
{
    TSerYModem y;
    log.bind(y);
    y.SetMode(tmDownload);
    y.SetTargetFolder(dir.path());
    y.SetTimeout(50);
    y.SetMaxErrors(20);  // so that the tries run out before the error limit
    y.SetComm(&port);
    y.Execute();
    // Each of the ten start characters times out after 50 ms. With the error limit at 20 the tries
    // run out first, so the code is ecInvalidStart rather than ecTooManyErrors, after ten OnError
    // events.
    EXPECT_EQ(waitForTransferEnd(y, 10000), ecInvalidStart);
    EXPECT_EQ(pty.readUntilQuiet(100ms, 1s), QByteArray(10, 'C')) << "ten start characters, then nothing";
    EXPECT_EQ(log.errors.size(), 10u);
}

TEST_F(EngineOnPty, ExecuteWhileActiveThrowsAndLeavesTheTransferRunning)
{
    // A 5 s time-out keeps the first transfer waiting, and so active, through the second Execute
    // and the cancel.
    auto x = silentDownload(5000);
    x->Execute();
    // Only TSerTransferActive is caught; any other exception leaves the test body and gtest counts
    // it as a failure.
    try {
        x->Execute();
        ADD_FAILURE() << "a second Execute must raise";
    } catch (const TSerTransferActive& e) {
        EXPECT_STREQ(e.what(), "Transfer already in progress...");
    }
    EXPECT_TRUE(x->IsActive());
    pumpEventsFor(50);
    x->Cancel();
    EXPECT_EQ(waitForTransferEnd(*x, 5000), ecLocalCancel);
    EXPECT_EQ(log.ends, std::vector<int>{ecLocalCancel});
    // 0x18 is CAN; the receiver's last bytes on the wire must be two of them.
    EXPECT_TRUE(pty.readUntilQuiet(100ms, 1s).endsWith("\x18\x18")) << "the cancel sequence CAN CAN goes out";
}

TEST_F(EngineOnPty, CancelWhileIdleDoesNothing)
{
    // No Execute came first, so there is no transfer for Cancel to end and no event may follow.
    auto x = silentDownload(1000);
    x->Cancel();
    pumpEventsFor(20);
    EXPECT_TRUE(log.ends.empty());
    EXPECT_EQ(log.starts, 0);
}

TEST_F(EngineOnPty, DestroyingWithAnEventInFlightNeitherHangsNorFiresTheEnd)
{
    // With 20 ms per wait, the first time-out comes well inside the 150 ms sleep, so its OnError
    // is still pending when the component is destroyed. The destructor must stop the worker within
    // 2 s, and the events pumped afterwards must run no handler of the destroyed component.
    auto x = silentDownload(20);
    x->Execute();
    // No events are handled here: the worker's first OnError waits for this thread.
    QThread::msleep(150);
    auto before = std::chrono::steady_clock::now();
    x.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "destruction must cancel and join promptly";
    pumpEventsFor(50);
    EXPECT_TRUE(log.errors.empty()) << "no handler runs for a component that is gone";
    EXPECT_TRUE(log.ends.empty());
    EXPECT_TRUE(pty.readUntilQuiet(100ms, 1s).endsWith("\x18\x18")) << "the peer still hears the cancel";
}

TEST_F(EngineOnPty, PortClosingEndsTheTransfer)
{
    auto x = silentDownload(5000);
    x->Execute();
    pumpEventsFor(50);
    // The port is closed under the running engine, so the transfer must end with ecLinkLost, not
    // as a cancel or a time-out.
    port.close();
    // Nobody cancelled: the line went.
    EXPECT_EQ(waitForTransferEnd(*x, 5000), ecLinkLost);
    EXPECT_FALSE(x->Active());
}

// A worker that only reads: first it sleeps, so the line outruns it many times over its buffer.
class SlowReader : public TSerProtocol {
public:
    // The number of bytes Download reads before it hands them over.
    explicit SlowReader(int expected) : m_expected(expected) {}
    QByteArray received;
    // Throw makes Upload and Download throw at once. ReturnEarly has no branch of its own, so
    // Upload returns without setting an exit code.
    enum class Fault { None, Throw, ReturnEarly } fault = Fault::None;

protected:
    class Worker : public TSerProtocolThread {
    public:
        explicit Worker(SlowReader* owner) : TSerProtocolThread(owner), m_owner(owner) {}

    protected:
        void Upload() override
        {
            if (m_owner->fault == Fault::Throw)
                throw std::runtime_error("disk gone");
        }
        void Download() override
        {
            if (m_owner->fault == Fault::Throw)
                throw std::runtime_error("disk gone");
            // Sleeping before the first read lets the writer put far more on the line than the
            // port buffers, so the test shows whether the reader waits for room or drops bytes.
            QThread::msleep(300);
            QByteArray got;
            // One ReadChar per byte until the expected count is reached; with an expected count of
            // 0 nothing is read.
            while (got.size() < m_owner->m_expected)
                got.append(char(ReadChar()));
            // got is captured by value, and received is written only inside Synchronize, not
            // straight from the worker.
            Synchronize([this, got] { m_owner->received = got; });
            SetExitCode(ecSuccess);
        }

    private:
        SlowReader* m_owner;
    };
    // Supplies the worker, bound back to this component so that it reads fault and m_expected from
    // it.
    std::unique_ptr<TSerProtocolThread> CreateThread() override { return std::make_unique<Worker>(this); }

private:
    int m_expected;
};

TEST_F(EngineOnPty, NoReceivedByteIsDroppedWhenTheWorkerFallsBehind)
{
    const QByteArray sent = lrzsz::randomBytes(256 * 1024, 7);
    SlowReader r(int(sent.size()));
    r.SetMode(tmDownload);
    r.SetComm(&port);
    r.Execute();
    // The write runs on its own thread because it may block while the worker sleeps; on the test
    // thread it would stall before waitForTransferEnd could pump any events.
    std::thread writer([&] { pty.write(sent); });
    int code = waitForTransferEnd(r, 20000);
    writer.join();
    EXPECT_EQ(code, ecSuccess) << "no overrun: the port's reader waits for room instead";
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 256 KiB arrays; the message
    // gives the sizes instead.
    EXPECT_TRUE(r.received == sent) << "received " << r.received.size() << " of " << sent.size()
                                    << " bytes, or in a different order";
}

TEST_F(EngineOnPty, FaultsInTheWorkerAreErrorsNeverSuccess)
{
    struct Case {
        TSerTransferMode mode;
        SlowReader::Fault fault;
        int expected;
    };
    // Upload reads the local file and Download writes it, so a throw maps to ecReadError in one
    // and ecWriteError in the other. A plain return from Upload is a success.
    const Case cases[] = {
        {tmUpload, SlowReader::Fault::Throw, ecReadError},
        {tmDownload, SlowReader::Fault::Throw, ecWriteError},
        {tmUpload, SlowReader::Fault::ReturnEarly, ecSuccess},  // a plain return ends the worker once
    };
    for (const Case& c : cases) {
        // A fresh component and log for each case, all on the same open port.
        SlowReader r(0);
        EventLog events;
        events.bind(r);
        r.fault = c.fault;
        r.SetMode(c.mode);
        r.SetComm(&port);
        r.Execute();
        EXPECT_EQ(waitForTransferEnd(r, 5000), c.expected) << "mode " << c.mode;
        // Events are pumped after the end so that a second OnTransferEnd, if one were queued,
        // would be counted.
        pumpEventsFor(20);
        EXPECT_EQ(events.ends.size(), 1u) << "one end per Execute";
    }
}

}  // namespace
