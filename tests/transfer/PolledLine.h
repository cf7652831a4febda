#pragma once
// Puts a polled sender or receiver on a real line to an lrzsz program: a pseudo-terminal pair (the
// program on one slave, our SerialPort on the other, through LrzszPeer's relay) or a loopback TCP
// connection (socat runs the program on a pty behind a listening port, our TcpClient connects).
// Received reads go to the machine as the main window hands them over (the rest of a read is dropped
// once the machine has acted); a 100 ms timer ticks it. Header-only, for tests and benchmarks.
#include "LrzszPeer.h"
#include "platform/TcpClient.h"
#include "transfer/PolledReceiver.h"
#include "transfer/PolledSender.h"

#include <QTcpServer>
#include <QTimer>
#include <memory>

namespace polledline {

enum class Link { Pty, Tcp };

class Line {
public:
    Line(Link link, const QString& program, const QStringList& args, const QString& workDir)
        : m_link(link)
    {
        if (link == Link::Pty) {
            m_peer = std::make_unique<lrzsz::LrzszPeer>(lrzsz::traceFromEnvironment());
            m_peer->start(program, args, workDir);
            QObject::connect(
                &m_peer->port(), &SerialPort::rxBlock, &m_timer, [this](const QByteArray& b) { deliver(b); });
        } else {
            // A free loopback port, then socat listening on it with the program behind a pty. The
            // trailing sleep keeps the pty open until the program's last reply has crossed.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const quint16 port = probe.serverPort();
            probe.close();
            QString command = program;
            for (const QString& a : args)
                command += " '" + a + "'";
            m_socat = lrzsz::spawn("/dev/null", "socat",
                { QString("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,nodelay").arg(port),
                    QString("SYSTEM:%1; sleep 1,pty,raw,echo=0").arg(command) },
                workDir, "/dev/null");
            QObject::connect(&m_client, &TcpClient::dataReceived, &m_timer, [this](const QByteArray& b) {
                m_endBlockWatch.toSender(b.constData(), size_t(b.size()));
                deliver(b);
            });
            // socat needs a moment to listen: connect until it takes us.
            QObject::connect(&m_client, &TcpClient::connectFailed, &m_timer, [this, port] {
                QTimer::singleShot(50, &m_timer, [this, port] { m_client.open("127.0.0.1", port); });
            });
            m_client.open("127.0.0.1", port);
            lrzsz::pumpEventsFor(0);
            QElapsedTimer t;
            t.start();
            while (!m_client.isConnected() && t.elapsed() < 10000)
                lrzsz::pumpEventsFor(10);
        }
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (!m_tick)
                return;
            m_started = true;
            if (!m_early.isEmpty())
                deliver(std::exchange(m_early, {}));
            m_tick();
        });
        m_timer.start(polled::TickMs);
    }
    ~Line()
    {
        m_timer.stop();
        if (m_socat > 0) {
            ::kill(m_socat, SIGKILL);
            lrzsz::waitFor(m_socat, 5000);
        }
    }

    bool connected() const { return m_link == Link::Pty || m_client.isConnected(); }
    void write(const char* data, int count)
    {
        if (m_link == Link::Pty) {
            m_peer->port().write(data, count);
        } else {
            m_client.write(data, count);
            m_endBlockWatch.toPeer(data, size_t(count));
        }
    }
    // The machine this line feeds.
    void attach(PolledSender& s)
    {
        m_byte = [&s](int b) { return s.onByte(b); };
        m_tick = [&s] { s.tick(); };
    }
    void attach(PolledReceiver& r)
    {
        m_byte = [&r](int b) { return r.onByte(b); };
        m_tick = [&r] { r.tick(); };
    }
    // Waits for the program to end (pty) or socat to end (TCP); its exit status or -1.
    int waitPeer(int ms)
    {
        if (m_link == Link::Pty)
            return m_peer->wait(ms);
        if (m_socat > 0)
            m_socatStatus = lrzsz::waitFor(m_socat, ms);
        return m_socat > 0 ? -1 : m_socatStatus;
    }
    // waitPeer() for a receiving rb after a YMODEM batch (see lrzsz::batchReceiverStatus).
    int waitBatchReceiver(int ms)
    {
        if (m_link == Link::Pty)
            return m_peer->waitBatchReceiver(ms);
        return lrzsz::batchReceiverStatus(waitPeer(ms), m_endBlockWatch, [this] {
            ::kill(m_socat, SIGKILL);  // the pty closes under rb
            waitPeer(5000);
        });
    }
    lrzsz::LrzszPeer* peer() { return m_peer.get(); }

private:
    void deliver(const QByteArray& read)
    {
        // The program may ask before the machine is attached and started (it starts as socat accepts
        // us): its first request waits for the first tick instead of being lost.
        if (!m_byte || !m_started) {
            m_early += read;
            return;
        }
        bool acted = false;
        for (char c : read) {
            if (!acted && m_byte)
                acted = m_byte(uint8_t(c));
        }
    }

    Link m_link;
    std::unique_ptr<lrzsz::LrzszPeer> m_peer;
    pid_t m_socat = -1;
    int m_socatStatus = -1;
    TcpClient m_client;
    QTimer m_timer;
    std::function<bool(int)> m_byte;
    std::function<void()> m_tick;
    QByteArray m_early;
    bool m_started = false;
    lrzsz::EndBlockWatch m_endBlockWatch;  // TCP only: a pty's relay has its own
};

// Events that send through `line` and record how the transfer ended.
struct Ending {
    bool done = false;
    polled::Outcome outcome = polled::Outcome::Success;
    int64_t sends = 0; // what the machine sent so far: its blocks, answers and requests
};

inline PolledSender::Events senderEvents(Line& line, Ending& end)
{
    PolledSender::Events ev;
    ev.send = [&line, &end](const char* d, int n) {
        ++end.sends;
        line.write(d, n);
    };
    ev.finished = [&end](polled::Outcome o) {
        end.done = true;
        end.outcome = o;
    };
    return ev;
}

inline PolledReceiver::Events receiverEvents(Line& line, Ending& end)
{
    PolledReceiver::Events ev;
    ev.send = [&line, &end](const char* d, int n) {
        ++end.sends;
        line.write(d, n);
    };
    ev.finished = [&end](polled::Outcome o) {
        end.done = true;
        end.outcome = o;
    };
    return ev;
}

// Runs Qt events until the transfer ended, or until `ms` passed in which the machine sent nothing (on a
// busy machine a long transfer may take any time while it moves); true when it ended.
inline bool waitEnd(const Ending& end, int ms)
{
    QElapsedTimer t;
    t.start();
    int64_t sends = end.sends;
    while (!end.done && t.elapsed() < ms) {
        lrzsz::pumpEventsFor(10);
        if (end.sends != sends) {
            sends = end.sends;
            t.restart();
        }
    }
    return end.done;
}

} // namespace polledline
