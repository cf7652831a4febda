#pragma once
// The link's TCP client: connects to a logger's console server by address, writes bytes, and hands
// received data to the owner in reads of at most MaxReadSize bytes.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

class TcpClient : public QObject {
    Q_OBJECT
public:
    // One read event delivers at most this many bytes (the receive path's buffer).
    static constexpr int MaxReadSize = 10000;
    // Bytes the socket may hold unsent before write() accepts no more (the socket "would block").
    static constexpr qint64 SendQueueLimit = 1024 * 1024;

    explicit TcpClient(QObject* parent = nullptr);
    ~TcpClient() override;

    // Starts connecting to `address` (a literal IPv4 or IPv6 address; no name lookup) at `port`.
    // False at once, with lastError(), when the address does not parse, or when
    // CORVANITE_LOOPBACK_ONLY=1 and it is not a loopback address. The outcome arrives later as
    // connected() or as connectFailed().
    bool open(const QString& address, quint16 port);
    // Drops the connection at once (disconnected() follows when it was connected).
    void close();
    // Connecting or connected.
    bool isActive() const;
    bool isConnected() const;
    QString address() const;
    quint16 port() const;
    QString lastError() const;

    // Queues bytes for sending: the number accepted (0 when the send queue is full), -1 when not connected.
    qint64 write(const char* data, qint64 count);
    // Bytes written that the far end's computer has not taken yet: those still queued in this program
    // and those the system holds unacknowledged. 0 when not connected.
    qint64 unsentBytes() const;

signals:
    void connected();
    void disconnected();
    // A connect that failed after open() returned (refused, unreachable, timed out).
    void connectFailed(const QString& reason);
    // Received bytes, in order, each at most MaxReadSize long.
    void dataReceived(const QByteArray& data);

private:
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);

    QTcpSocket m_socket;
    QString m_address;
    quint16 m_port = 0;
    QString m_error;
    bool m_wasConnected = false;
};
