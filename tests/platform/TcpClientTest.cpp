// The TCP link against a loopback server: bytes both ways in bounded reads, the server going away,
// refused connects and the loopback-only rule.
#include "platform/TcpClient.h"
#include "LinkTestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <random>

using namespace std::chrono_literals;

namespace {

// A client connected to a loopback server, with everything it reports recorded.
class LoopbackLink : public ::testing::Test {
protected:
    // Each signal is counted from before the open, so a report emitted at any point after it is
    // recorded; the tests in this fixture start from a peer socket that the server has already
    // accepted.
    void SetUp() override
    {
        // Port 0 lets the system choose a free port, which serverPort() then gives to the client.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&client, &TcpClient::connected, [this] { ++connects; });
        QObject::connect(&client, &TcpClient::disconnected, [this] {
            ++disconnects;
            // Taking the received size at the moment of the disconnect lets a test tell whether
            // the last bytes came before it; it stays at -1 when no disconnect is seen.
            receivedAtDisconnect = received.size();
        });
        QObject::connect(&client, &TcpClient::connectFailed, [this](const QString&) { ++failures; });
        QObject::connect(&client, &TcpClient::dataReceived, [this](const QByteArray& data) {
            // Keeps the largest single delivery, so a test can check that no read went over
            // TcpClient::MaxReadSize.
            largestRead = std::max(largestRead, data.size());
            received += data;
        });
        ASSERT_TRUE(client.open("127.0.0.1", server.serverPort())) << client.lastError().toStdString();
        EXPECT_TRUE(client.isActive());
        // Both must hold: the client reported exactly one connect and the server has queued the
        // accepted socket that becomes the peer.
        ASSERT_TRUE(waitUntil([this] { return connects == 1 && server.hasPendingConnections(); }, 5s));
        peer = server.nextPendingConnection();
        ASSERT_NE(peer, nullptr);
        EXPECT_TRUE(client.isConnected());
    }

    // Gathers the peer's bytes until at least count have come or 30 seconds pass; on a timeout it
    // returns fewer, and it can return more than count.
    QByteArray readAtPeer(qsizetype count)
    {
        QByteArray out;
        waitUntil(
            [&] {
                out += peer->readAll();
                return out.size() >= count;
            },
            30s);
        return out;
    }

    QTcpServer server;
    TcpClient client;
    QTcpSocket* peer = nullptr; // owned by the server
    QByteArray received;
    qsizetype largestRead = 0;
    qsizetype receivedAtDisconnect = -1;
    int connects = 0;
    int disconnects = 0;
    int failures = 0;
};

} // namespace

TEST_F(LoopbackLink, AMegabyteEachWayArrivesByteExactInReadsOfAtMostTenThousand)
{
    // 1 << 20 is 1,048,576 bytes, sent in each direction.
    const int size = 1 << 20;
    const QByteArray down = randomBytes(size, 5);
    const QByteArray up = randomBytes(size, 6);
    // The whole download is queued at once, while the upload is fed in pieces inside the wait
    // loop.
    peer->write(down);

    QByteArray atPeer;
    qint64 sent = 0;
    const bool done = waitUntil(
        [&] {
            if (sent < size) {
                // At most 4096 bytes are offered per round, and sent moves on only by what the
                // client took; with sent at 1,047,000 the round offers the last 1,576 bytes. A
                // negative result fails the check and counts as zero.
                qint64 n = client.write(up.constData() + sent, std::min<qint64>(size - sent, 4096));
                EXPECT_GE(n, 0) << "a connected link refused a write";
                sent += std::max<qint64>(n, 0);
            }
            // Draining the peer on every round keeps its incoming buffer from filling while the
            // upload goes on.
            atPeer += peer->readAll();
            return atPeer.size() >= size && received.size() >= size;
        },
        60s);
    ASSERT_TRUE(done) << "peer got " << atPeer.size() << ", client got " << received.size() << " of " << size;
    EXPECT_TRUE(atPeer == up) << "the bytes sent differ at the server";
    EXPECT_TRUE(received == down) << "the bytes received differ from what the server sent";
    EXPECT_LE(largestRead, TcpClient::MaxReadSize);
}

TEST_F(LoopbackLink, DataLeftAfterOneReadIsDeliveredWithoutWaitingForMore)
{
    // 25000 bytes at once, then silence: more than two reads' worth must all arrive.
    const QByteArray burst = randomBytes(25000, 7);
    peer->write(burst);
    // Pushes the burst onto the socket now, so the client gets all 25000 bytes while the server
    // stays silent.
    peer->flush();
    EXPECT_TRUE(waitUntil([&] { return received.size() >= burst.size(); }, 3s))
        << "received " << received.size() << " of " << burst.size() << " with the server silent";
    EXPECT_EQ(received, burst);
    EXPECT_LE(largestRead, TcpClient::MaxReadSize);
}

TEST_F(LoopbackLink, TheServerClosingIsNoticedAfterItsLastBytes)
{
    peer->write("bye\r\n");
    // Qt writes the pending "bye\r\n" before the socket closes, so the close follows the data.
    peer->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return disconnects == 1; }, 5s)) << "the close was not noticed";
    EXPECT_EQ(received, QByteArray("bye\r\n"));
    // 5 is the length of "bye\r\n", so every byte arrived before the disconnect.
    EXPECT_EQ(receivedAtDisconnect, 5) << "the last bytes must come before the disconnect";
    EXPECT_FALSE(client.isActive());
    EXPECT_EQ(client.write("x", 1), -1) << "nothing is accepted without a connection";
    EXPECT_EQ(failures, 0) << "a connection that ended is not a failed connect";
}

TEST_F(LoopbackLink, ClosingDropsTheConnectionAtOnce)
{
    EXPECT_EQ(client.write("hello", 5), 5);
    EXPECT_EQ(readAtPeer(5), QByteArray("hello"));
    client.close();
    EXPECT_FALSE(client.isActive());
    // Checked without waiting, so the disconnect must be reported within close() itself.
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(client.write("x", 1), -1);
}

TEST(TcpClient, ARefusedConnectIsReportedAfterTheOpen)
{
    // A port that was just free: nobody listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    // Closing the probe leaves a port that was just free, where a connect is refused.
    probe.close();

    TcpClient client;
    int failures = 0, connects = 0;
    QString reason;
    QObject::connect(&client, &TcpClient::connectFailed, [&](const QString& why) {
        ++failures;
        reason = why;
    });
    QObject::connect(&client, &TcpClient::connected, [&] { ++connects; });
    // The open succeeds; the refusal is reported only later, through connectFailed.
    ASSERT_TRUE(client.open("127.0.0.1", port));
    ASSERT_TRUE(waitUntil([&] { return failures > 0; }, 5s)) << "a refused connect was not reported";
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(connects, 0);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(client.isActive());
    // The address and port given to open stay readable after the failed connect.
    EXPECT_EQ(client.address(), QString("127.0.0.1"));
    EXPECT_EQ(client.port(), port);
}

TEST(TcpClient, OnlyLoopbackAddressesAreTriedWhenTheLinkIsKeptLocal)
{
    // The loopback-only rule depends on this variable, so the test stops at once without it.
    ASSERT_EQ(qgetenv("CORVANITE_LOOPBACK_ONLY"), QByteArray("1"));
    struct Case {
        const char* address;
        bool opens;
    } cases[] = {
        { "127.0.0.1", true },
        { "127.9.8.7", true },
        { "::1", true },
        { "::ffff:127.0.0.1", true },
        { "10.0.0.1", false },
        { "192.168.4.1", false },
        { "8.8.8.8", false },
        { "0.0.0.0", false },
        { "::2", false },
        { "fe80::1", false },
        { "::ffff:10.1.1.1", false },
        // Not addresses at all: no name is ever looked up.
        { "localhost", false },
        { "logger.example", false },
        { "", false },
        { "127.0.0.1:3333", false },
        { "300.1.1.1", false },
    };
    for (const Case& c : cases) {
        TcpClient client;
        int failures = 0;
        QObject::connect(&client, &TcpClient::connectFailed, [&](const QString&) { ++failures; });
        // Port 9 (discard): nothing listens there, and a refused connect is harmless.
        const bool opened = client.open(c.address, 9);
        EXPECT_EQ(opened, c.opens) << c.address << ": " << client.lastError().toStdString();
        // A refused address fails in open itself: the client never becomes active, and it gives a
        // reason.
        if (!c.opens) {
            EXPECT_FALSE(client.isActive()) << c.address << " must not even be tried";
            EXPECT_FALSE(client.lastError().isEmpty()) << c.address;
        }
        // Each client is closed before the next case, so an attempt on an allowed address does not
        // carry over.
        client.close();
    }
}
