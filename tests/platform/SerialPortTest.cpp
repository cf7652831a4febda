// The serial port over real pseudo-terminal pairs: bytes both ways, clients and back-pressure,
// hang-up, exclusive open, breaks, concurrent writers and closing while others wait.
#include "platform/SerialPort.h"
#include "../support/TestSupport.h"
#include "LinkTestSupport.h"
#include "platform/PortMap.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <thread>

using namespace std::chrono_literals;
using testsupport::PtyPair;
using Clock = std::chrono::steady_clock;

namespace {

long long elapsedMs(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

double processCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Records what the port hands it, and on which thread.
class RecordingClient : public SerialClient {
public:
    bool DataChanged(const char* block, int count) override
    {
        std::lock_guard lock(m_mutex);
        m_bytes.append(block, count);
        m_onOwnerThread = m_onOwnerThread || QThread::currentThread() == qApp->thread();
        m_lastThread = std::this_thread::get_id();
        ++m_blocks;
        return m_takes;
    }
    std::thread::id lastThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastThread;
    }
    // Whether the client takes the blocks as its own, as a running transfer does.
    void setTakes(bool takes)
    {
        std::lock_guard lock(m_mutex);
        m_takes = takes;
    }
    void PortClosing() override { ++m_closings; }

    QByteArray bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    qsizetype size() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes.size();
    }
    bool calledOnOwnerThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_onOwnerThread;
    }
    int closings() const { return m_closings; }

private:
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
    bool m_onOwnerThread = false;
    bool m_takes = false;
    std::thread::id m_lastThread;
    int m_blocks = 0;
    std::atomic<int> m_closings { 0 };
};

// A transfer-engine-like client with a small bounded buffer: DataChanged waits for room, so a slow
// consumer holds the reader back instead of losing bytes.
class BoundedClient : public SerialClient {
public:
    explicit BoundedClient(qsizetype capacity)
        : m_capacity(capacity)
    {
    }

    bool DataChanged(const char* block, int count) override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_buffer.size() + count <= m_capacity || m_closing; });
        if (m_closing)
            return false;
        m_buffer.append(block, count);
        m_changed.notify_all();
        return false;
    }
    void PortClosing() override
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_changed.notify_all();
    }
    // Takes up to `count` bytes; waits up to `limit` for some.
    QByteArray take(qsizetype count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return !m_buffer.isEmpty() || m_closing; });
        QByteArray out = m_buffer.left(count);
        m_buffer.remove(0, out.size());
        m_changed.notify_all();
        return out;
    }

private:
    const qsizetype m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_buffer;
    bool m_closing = false;
};

// A port opened on the slave side of a fresh pty pair, collecting what it emits.
class OpenPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        port.setDeviceNode(pty.slavePath());
        QObject::connect(&port, &SerialPort::rxBlock, [this](const QByteArray& block) {
            rxOnOwnerThread = rxOnOwnerThread && QThread::currentThread() == qApp->thread();
            // A client always had the bytes before the port's own event.
            if (client.size() < received.size() + block.size())
                clientLagged = true;
            received += block;
        });
        QObject::connect(&port, &SerialPort::hangUp, [this] {
            ++hangUps;
            receivedAtHangUp = received.size();
        });
        port.attachClient(&client);
        ASSERT_TRUE(port.open()) << port.lastError().toStdString();
    }

    PtyPair pty;
    RecordingClient client; // outlives the port, which tells it when it closes
    SerialPort port;
    QByteArray received;
    bool rxOnOwnerThread = true;
    bool clientLagged = false;
    int hangUps = 0;
    qsizetype receivedAtHangUp = -1;
};

} // namespace

TEST_F(OpenPty, BytesGoBothWaysUnchangedAndClientsSeeThemBeforeTheOwner)
{
    // Every byte value, the ones a cooked terminal would act on included (XON, XOFF, CR, LF, ^C, DEL).
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    const QByteArray special("\x11\x13\r\n\x03\x7f\x00\xff", 8);

    pty.write(all + special);
    ASSERT_TRUE(waitUntil([&] { return received.size() >= all.size() + special.size(); }, 5s))
        << "received " << received.size() << " of " << all.size() + special.size() << " bytes";
    EXPECT_EQ(received, all + special);
    EXPECT_EQ(client.bytes(), all + special);
    EXPECT_TRUE(rxOnOwnerThread) << "rxBlock must arrive on the owner's thread";
    EXPECT_FALSE(client.calledOnOwnerThread()) << "clients run on the reader thread";
    EXPECT_FALSE(clientLagged) << "rxBlock came before the client had the bytes";

    ASSERT_TRUE(port.writeText(all));
    ASSERT_TRUE(port.write(special.constData(), int(special.size())));
    ASSERT_TRUE(port.writeByte('\0'));
    EXPECT_EQ(pty.read(int(all.size() + special.size() + 1), 5s), all + special + QByteArray(1, '\0'));
}

TEST_F(OpenPty, ABlockAClientTakesNeverReachesTheOwner)
{
    client.setTakes(true);
    pty.write("taken");
    ASSERT_TRUE(waitUntil([&] { return client.size() >= 5; }, 5s));
    client.setTakes(false);
    pty.write("shared");
    // The owner's blocks come in reading order, so a posted "taken" would be here before "shared".
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 6; }, 5s));
    EXPECT_EQ(received, QByteArray("shared"));
    EXPECT_EQ(client.bytes(), QByteArray("takenshared"));
}

// A client that pulls reads on its own thread, in order, while the reader thread stays out; once it
// stops pulling the reader thread reads again.
TEST_F(OpenPty, APullingClientReadsOnItsOwnThreadUntilItStops)
{
    client.setTakes(true);
    port.beginPull();
    const int size = 200000;
    const QByteArray sent = randomBytes(size, 5);
    std::thread peer([&] { pty.write(sent); });
    std::thread::id pullerId;
    bool pulledAll = false;
    std::thread puller([&] {
        pullerId = std::this_thread::get_id();
        auto end = Clock::now() + 60s;
        while (client.size() < size && Clock::now() < end && port.pull(1000, -1, 3000)) {
        }
        pulledAll = client.size() >= size;
    });
    puller.join();
    peer.join();
    ASSERT_TRUE(pulledAll) << "pulled " << client.size() << " of " << size << " bytes";
    EXPECT_TRUE(client.bytes() == sent) << "the pulled bytes differ";
    EXPECT_EQ(client.lastThread(), pullerId) << "the reader thread took a block while the client pulled";

    port.endPull();
    client.setTakes(false);
    pty.write("after");
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 5; }, 5s)) << "the reader thread did not read again";
    EXPECT_EQ(received, QByteArray("after")) << "taken blocks reached the owner";
}

// A pull never outlives the line: a close wakes it, and a hang-up while a client pulls is reported as
// ever, after the last bytes.
TEST_F(OpenPty, APullEndsWhenThePortClosesOrHangsUp)
{
    port.beginPull();
    pty.write("last");
    ASSERT_TRUE(waitUntil([&] { return port.pull(100, -1, 100) && client.size() >= 4; }, 5s));
    pty.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return hangUps > 0; }, 5s)) << "no hang-up reported while pulling";
    EXPECT_EQ(client.closings(), 1);
    EXPECT_FALSE(port.pull(100, -1, 100));
    port.endPull();

    PtyPair other;
    SerialPort second;
    second.setDeviceNode(other.slavePath());
    ASSERT_TRUE(second.open()) << second.lastError().toStdString();
    second.beginPull();
    std::atomic<bool> pulled { true };
    std::thread waiting([&] { pulled = second.pull(600000, -1, 100); }); // only a close can end it
    waitUntil([] { return false; }, 50ms);
    second.close();
    waiting.join();
    EXPECT_FALSE(pulled) << "a pull woken by a close must say so";
    second.endPull();
}

TEST_F(OpenPty, AMegabyteEachWayAtOnceArrivesByteExact)
{
    const int size = 1 << 20;
    const QByteArray toPort = randomBytes(size, 1);
    const QByteArray fromPort = randomBytes(size, 2);

    QByteArray atPeer;
    std::thread peerReader([&] { atPeer = pty.read(size, 60s); });
    std::thread peerWriter([&] { pty.write(toPort); });
    std::atomic<bool> wrote { false };
    std::thread portWriter([&] {
        // Uneven pieces, as the engine and the terminal write them.
        std::mt19937 gen(3);
        bool ok = true;
        for (int done = 0; done < size && ok;) {
            int piece = std::min<int>(size - done, 1 + int(gen() % 20000));
            ok = port.write(fromPort.constData() + done, piece);
            done += piece;
        }
        wrote = ok;
    });

    const bool all = waitUntil([&] { return received.size() >= size; }, 60s);
    portWriter.join();
    peerWriter.join();
    peerReader.join();
    ASSERT_TRUE(all) << "received " << received.size() << " of " << size << " bytes";
    EXPECT_TRUE(wrote) << port.lastError().toStdString();
    EXPECT_TRUE(received == toPort) << "the received megabyte differs";
    EXPECT_TRUE(client.bytes() == toPort) << "the client's megabyte differs";
    EXPECT_EQ(atPeer.size(), size);
    EXPECT_TRUE(atPeer == fromPort) << "the sent megabyte differs at the peer";
}

TEST(SerialPortBackPressure, AClientThatBlocksLosesNothing)
{
    PtyPair pty;
    BoundedClient client(20000); // far less than is sent; the reader has to wait many times
    SerialPort port;
    port.setDeviceNode(pty.slavePath());
    port.attachClient(&client);
    QByteArray received;
    QObject::connect(&port, &SerialPort::rxBlock, [&](const QByteArray& block) { received += block; });
    ASSERT_TRUE(port.open()) << port.lastError().toStdString();

    const int size = 1 << 20;
    const QByteArray sent = randomBytes(size, 4);
    std::thread peer([&] { pty.write(sent); }); // at full speed; the pty holds what is not read

    // A slow consumer: small bites with pauses, far slower than the peer writes.
    QByteArray taken;
    std::thread consumer([&] {
        auto end = Clock::now() + 60s;
        while (taken.size() < size && Clock::now() < end) {
            taken += client.take(3000, 100ms);
            std::this_thread::sleep_for(200us);
        }
    });
    const bool all = waitUntil([&] { return received.size() >= size; }, 60s);
    consumer.join();
    peer.join();
    ASSERT_TRUE(all) << "received " << received.size() << " of " << size << " bytes";
    EXPECT_EQ(taken.size(), size);
    EXPECT_TRUE(taken == sent) << "the client's bytes differ from what the peer sent";
    EXPECT_TRUE(received == sent) << "the port's own bytes differ from what the peer sent";
    port.detachClient(&client);
}

TEST_F(OpenPty, AHangUpIsReportedOnceAfterTheLastBytesWithoutSpinning)
{
    pty.write("last words");
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 10; }, 5s));
    pty.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return hangUps > 0; }, 5s)) << "no hang-up reported";
    EXPECT_EQ(receivedAtHangUp, 10) << "the hang-up must come after the bytes that preceded it";
    EXPECT_EQ(client.closings(), 1) << "an attached client is woken at the hang-up";

    // The reader has stopped: the process stays nearly idle while the event loop runs.
    const double cpuBefore = processCpuMs();
    waitUntil([] { return false; }, 500ms);
    const double cpuUsed = processCpuMs() - cpuBefore;
    EXPECT_LT(cpuUsed, 200.0) << "a hang-up must not keep a core busy";
    EXPECT_EQ(hangUps, 1);

    // Writing to a vanished device fails at once instead of waiting.
    auto start = Clock::now();
    EXPECT_FALSE(port.writeText("anyone?"));
    EXPECT_LT(elapsedMs(start), 1000);
    EXPECT_FALSE(port.lastError().isEmpty());
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST_F(OpenPty, AHangUpStillOnItsWayWhenTheLineClosesIsNotReportedForTheNextLine)
{
    // The owner closes the port on a hang-up, so a late report would close the line opened after it.
    PtyPair next;
    pty.closeMaster();
    // The reader wakes its clients at the hang-up just before it posts the report; the event loop does
    // not run meanwhile, so the report is still on its way when the port closes.
    const auto start = Clock::now();
    while (client.closings() == 0 && elapsedMs(start) < 5000)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(client.closings(), 1) << "the hang-up was not seen";
    port.close();
    port.setDeviceNode(next.slavePath());
    ASSERT_TRUE(port.open()) << port.lastError().toStdString();

    // Posted after the report, so it arrives after it.
    bool reached = false;
    QMetaObject::invokeMethod(
        &port, [&] { reached = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return reached; }, 5s));
    EXPECT_EQ(hangUps, 0);
    EXPECT_TRUE(port.isOpen());
    next.write("fresh");
    EXPECT_TRUE(waitUntil([&] { return received == "fresh"; }, 5s)) << received.toStdString();
}

TEST_F(OpenPty, ASecondOpenOfTheSameLineIsRefusedUntilTheFirstCloses)
{
    SerialPort second;
    second.setDeviceNode(pty.slavePath());
    EXPECT_FALSE(second.open());
    EXPECT_FALSE(second.isOpen());
    const QString expected = QStringLiteral("Can't open specified device %1 (Error %2, %3)")
                                 .arg(pty.slavePath())
                                 .arg(EBUSY)
                                 .arg(QString::fromLocal8Bit(strerror(EBUSY)));
    EXPECT_EQ(second.lastError(), expected);

    // The first holder is undisturbed.
    pty.write("still mine");
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 10; }, 5s));
    EXPECT_EQ(received, QByteArray("still mine"));

    port.close();
    EXPECT_TRUE(second.open()) << second.lastError().toStdString();
}

TEST(SerialPortOpen, APortThatCannotBeOpenedSaysWhy)
{
    struct Case {
        QString node;
        int comNumber;
        QString expected; // whole text, or the start of it when it ends with the system's own error text
    } cases[] = {
        { "/nonexistent/ttyNONE", 0, "Specified device not found (/nonexistent/ttyNONE)." },
        { {}, 254, "Specified device not found (COM254)." },
        { "/dev/null", 0, QStringLiteral("Can't open specified device /dev/null (Error %1, ").arg(ENOTTY) },
    };
    for (const Case& c : cases) {
        SerialPort port;
        if (c.comNumber > 0)
            port.setPort(c.comNumber);
        else
            port.setDeviceNode(c.node);
        EXPECT_FALSE(port.open());
        EXPECT_FALSE(port.isOpen());
        EXPECT_TRUE(port.lastError().startsWith(c.expected))
            << "expected '" << c.expected.toStdString() << "', saw '" << port.lastError().toStdString()
            << "'";
        EXPECT_FALSE(port.write("x", 1)) << "a closed port takes no bytes";
    }
}

TEST(SerialPortOpen, AComNumberIsResolvedThroughThePortMap)
{
    PtyPair pty;
    const QByteArray previous = qgetenv("CORVANITE_EXTRA_PORTS");
    qputenv("CORVANITE_EXTRA_PORTS", pty.slavePath().toLocal8Bit());
    const int com = PortMap::shared().comNumberFor(pty.slavePath());
    ASSERT_GT(com, 0);

    SerialPort port;
    port.setPort(com);
    const bool opened = port.open();
    qputenv("CORVANITE_EXTRA_PORTS", previous);
    ASSERT_TRUE(opened) << port.lastError().toStdString();
    EXPECT_EQ(port.port(), com);
    EXPECT_EQ(port.deviceNode(), pty.slavePath());
    ASSERT_TRUE(port.writeText("via COM"));
    EXPECT_EQ(pty.read(7, 5s), QByteArray("via COM"));
}

TEST_F(OpenPty, ABreakLastsItsTimeAndHoldsOtherWritersBack)
{
    std::atomic<long long> writerDoneAt { -1 };
    const auto start = Clock::now();
    std::thread breaker([&] { EXPECT_TRUE(port.sendBreak(250)) << port.lastError().toStdString(); });
    std::this_thread::sleep_for(50ms);
    std::thread writer([&] {
        EXPECT_TRUE(port.writeText("after"));
        writerDoneAt = elapsedMs(start);
    });
    breaker.join();
    const long long breakMs = elapsedMs(start);
    writer.join();
    EXPECT_GE(breakMs, 250);
    EXPECT_LT(breakMs, 1000) << "a 250 ms break took " << breakMs << " ms";
    EXPECT_GE(writerDoneAt.load(), 250) << "a write went out in the middle of the break";
    EXPECT_EQ(pty.read(5, 5s), QByteArray("after"));

    EXPECT_TRUE(port.setBreak(true));
    EXPECT_TRUE(port.setBreak(false));
}

TEST_F(OpenPty, WritesFromTwoThreadsNeverInterleaveInsideOneCall)
{
    // Each call writes one block of a single value; the two threads use even and odd values, and a
    // thread's consecutive blocks differ, so the stream must be whole blocks of one value each.
    const int blockSize = 32768;
    const int blocksPerThread = 100;
    const int total = 2 * blockSize * blocksPerThread;
    QByteArray atPeer;
    std::thread peer([&] { atPeer = pty.read(total, 60s); });
    auto writer = [&](int parity) {
        for (int k = 0; k < blocksPerThread; ++k) {
            QByteArray block(blockSize, char((2 * k + parity) & 0xFF));
            ASSERT_TRUE(port.writeText(block)) << port.lastError().toStdString();
        }
    };
    std::thread even(writer, 0);
    std::thread odd(writer, 1);
    even.join();
    odd.join();
    peer.join();

    ASSERT_EQ(atPeer.size(), total);
    int broken = -1;
    for (int b = 0; b < total / blockSize && broken < 0; ++b) {
        const char first = atPeer[b * blockSize];
        for (int i = 1; i < blockSize; ++i)
            if (atPeer[b * blockSize + i] != first) {
                broken = b * blockSize + i;
                break;
            }
    }
    EXPECT_EQ(broken, -1) << "the bytes of two write calls were mixed at offset " << broken;
}

TEST_F(OpenPty, CloseWakesAWaitingWriterAndABlockedClient)
{
    // The peer reads nothing, so a large write fills the pty and waits for room.
    std::atomic<bool> writerReturned { false };
    std::atomic<bool> writeResult { true };
    std::thread writer([&] {
        writeResult = port.writeText(QByteArray(4 << 20, 'w'));
        writerReturned = true;
    });
    // A client that stops taking bytes until the port closes.
    BoundedClient stuck(1);
    port.attachClient(&stuck);
    pty.write("xx");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(writerReturned) << "the write should still be waiting for room";

    const auto start = Clock::now();
    port.close();
    const long long closeMs = elapsedMs(start);
    writer.join();
    EXPECT_LT(closeMs, 2000) << "close took " << closeMs << " ms";
    EXPECT_FALSE(writeResult) << "an unfinished write must not report success";
    EXPECT_TRUE(port.lastError().contains("closed")) << port.lastError().toStdString();
    EXPECT_FALSE(port.isOpen());
    port.detachClient(&stuck);
}

TEST_F(OpenPty, AWriteTheLineNeverTakesEndsWithAnError)
{
    ASSERT_TRUE(port.setBaudRate(SerialPort::MaxBaudRate));
    const auto start = Clock::now();
    EXPECT_FALSE(port.writeText(QByteArray(4 << 20, 'w')));
    const long long ms = elapsedMs(start);
    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 10000);
    EXPECT_TRUE(port.lastError().contains("timed out")) << port.lastError().toStdString();
    EXPECT_TRUE(port.isOpen());
}

TEST_F(OpenPty, APtyHasNoModemLinesYetOpensAndTakesDtrAndRts)
{
    int changes = 0;
    QObject::connect(&port, &SerialPort::ctsChanged, [&](bool) { ++changes; });
    QObject::connect(&port, &SerialPort::dsrChanged, [&](bool) { ++changes; });
    QObject::connect(&port, &SerialPort::rlsdChanged, [&](bool) { ++changes; });
    EXPECT_TRUE(port.setDtr(false));
    EXPECT_TRUE(port.setRts(true));
    EXPECT_TRUE(port.dtr() == false && port.rts() == true);
    EXPECT_FALSE(port.cts());
    EXPECT_FALSE(port.dsr());
    EXPECT_FALSE(port.rlsd());
    EXPECT_EQ(port.outputQueued(), 0);
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(changes, 0);
}

TEST_F(OpenPty, PurgingInputDropsWhatWaitsInTheDriver)
{
    // A client that holds the reader until it is let go, so later bytes stay in the driver.
    class Gate : public SerialClient {
    public:
        bool DataChanged(const char* block, int count) override
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_open; });
            m_bytes.append(block, count);
            return false;
        }
        void open()
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
            m_changed.notify_all();
        }
        void PortClosing() override { open(); }
        QByteArray bytes()
        {
            std::lock_guard lock(m_mutex);
            return m_bytes;
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_open = false;
        QByteArray m_bytes;
    } gate;

    port.detachClient(&client);
    port.attachClient(&gate);
    pty.write("a"); // the reader takes this and waits in the gate
    std::this_thread::sleep_for(200ms);
    pty.write("stale");
    std::this_thread::sleep_for(100ms);
    port.purgeInput();
    gate.open();
    pty.write("fresh");
    EXPECT_TRUE(waitUntil([&] { return gate.bytes().size() >= 6; }, 5s));
    EXPECT_EQ(gate.bytes(), QByteArray("afresh"));
    port.detachClient(&gate);
}

TEST(SerialPortMaxBaud, EachDriverGetsTheRateItsPortCanSwitchTo)
{
    struct Case {
        const char* driver;
        uint64_t uartClock;
        uint32_t expected;
    } cases[] = {
        { "serial8250", 1843200, 115200 }, // a PC's 16550 at the usual clock
        { "serial", 1843200, 115200 },
        { "serial8250", 14745600, 921600 }, // an 8x clock card
        { "serial8250", 2048000, 128000 },
        { "serial8250", 921600, 19200 }, // too slow for any switch rate
        { "ftdi_sio", 0, 921600 },
        { "cp210x", 0, 921600 },
        { "ch341-uart", 0, 921600 },
        { "pl2303", 0, 921600 },
        { "cdc_acm", 0, 921600 },
        { "pty", 0, 921600 },
        { "some_unknown_driver", 0, 19200 },
        { "", 0, 19200 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialPort::maxBaudRateForDriver(c.driver, c.uartClock), c.expected)
            << c.driver << " with a " << c.uartClock << " Hz clock";

    PtyPair pty;
    EXPECT_EQ(SerialPort::maxBaudRateFor(pty.slavePath()), 921600u) << "a pty takes any rate";
    EXPECT_EQ(SerialPort::maxBaudRateFor("/nonexistent/ttyNONE"), 19200u);
}

TEST_F(OpenPty, AClientMayDetachItselfFromWithinItsOwnCall)
{
    class OneShot : public SerialClient {
    public:
        explicit OneShot(SerialPort& port)
            : m_port(port)
        {
        }
        bool DataChanged(const char*, int count) override
        {
            m_seen.fetch_add(count);
            m_port.detachClient(this); // from the reader thread: must not wait for itself
            return false;
        }
        int seen() const { return m_seen; }

    private:
        SerialPort& m_port;
        std::atomic<int> m_seen { 0 };
    } oneShot(port);

    port.attachClient(&oneShot);
    pty.write("first");
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 5; }, 5s)) << "the reader stopped in the client";
    pty.write("second");
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 11; }, 5s));
    EXPECT_EQ(oneShot.seen(), 5) << "a detached client got more blocks";
    EXPECT_EQ(received, QByteArray("firstsecond"));
}
