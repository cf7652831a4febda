/*
 * Wraps one QTcpSocket and relays its events to the owner as connected, disconnected,
 * connectFailed and dataReceived. open() only connects to a literal IP address, and, when the
 * loopback policy is on, only to a loopback one. Incoming bytes are drained in chunks of at most
 * MaxReadSize. write() keeps Qt's send buffer under SendQueueLimit, and unsentBytes() adds the
 * kernel's unacknowledged queue to it. m_wasConnected is set by the connected handler and cleared
 * by the disconnected one, and onError reads it to tell a failed connect from a later error.
 */
#include "TcpClient.h"

#include "NetPolicy.h"

#include <QHostAddress>
#include <linux/sockios.h>
#include <sys/ioctl.h>

TcpClient::TcpClient(QObject* parent)
    : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_wasConnected = true;
        // The protocols' handshakes are single bytes; do not hold them back.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit connected();
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        onReadyRead(); // whatever arrived before the close still belongs to the owner
        m_wasConnected = false;
        emit disconnected();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &TcpClient::onReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpClient::onError);
}

TcpClient::~TcpClient()
{
    // No signal may reach a half-destroyed owner while the socket shuts down.
    QObject::disconnect(&m_socket, nullptr, this, nullptr);
    m_socket.abort();
}

bool TcpClient::open(const QString& address, quint16 port)
{
    // Any earlier connection is dropped first. Address and port are stored even when the checks
    // below fail, so address() reports what was asked for.
    close();
    m_address = address;
    m_port = port;
    QHostAddress host;
    if (!host.setAddress(address.trimmed())) {
        m_error = QStringLiteral("%1 is not an IP address").arg(address);
        return false;
    }
    if (LoopbackOnly() && !IsLoopbackAddress(host)) {
        m_error = QStringLiteral("Connections to %1 are not allowed: only this computer may be reached")
                      .arg(address);
        return false;
    }
    m_error.clear();
    m_socket.connectToHost(host, port);
    return true;
}

void TcpClient::close()
{
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
}

bool TcpClient::isActive() const
{
    return m_socket.state() != QAbstractSocket::UnconnectedState;
}

bool TcpClient::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

QString TcpClient::address() const
{
    return m_address;
}

quint16 TcpClient::port() const
{
    return m_port;
}

QString TcpClient::lastError() const
{
    return m_error;
}

qint64 TcpClient::write(const char* data, qint64 count)
{
    if (!isConnected())
        return -1;
    // With the 1,048,576-byte limit and 1,000,000 bytes queued, room is 48,576, so a 100,000-byte
    // write accepts only 48,576 and the caller keeps the rest.
    const qint64 room = SendQueueLimit - m_socket.bytesToWrite();
    if (room <= 0 || count <= 0)
        return 0;
    const qint64 accepted = m_socket.write(data, std::min(count, room));
    if (accepted > 0)
        m_socket.flush();
    // QTcpSocket::write gives -1 on error, which is passed on as it is.
    return accepted < 0 ? -1 : accepted;
}

qint64 TcpClient::unsentBytes() const
{
    if (!isConnected())
        return 0;
    qint64 unsent = m_socket.bytesToWrite();
    int inSystem = 0;
    const qintptr fd = m_socket.socketDescriptor();
    // SIOCOUTQ reports the bytes the kernel holds that the peer has not acknowledged. When the
    // ioctl fails, only Qt's own buffer is counted.
    if (fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &inSystem) == 0)
        unsent += inSystem;
    return unsent;
}

void TcpClient::onReadyRead()
{
    // The socket announces new data once; what is left unread now would wait for the next arrival.
    while (m_socket.bytesAvailable() > 0) {
        const QByteArray chunk = m_socket.read(MaxReadSize);
        if (chunk.isEmpty())
            break;
        emit dataReceived(chunk);
    }
}

void TcpClient::onError(QAbstractSocket::SocketError error)
{
    m_error = m_socket.errorString();
    // Errors after a connection was made only update lastError(); the disconnected signal reports
    // those. A remote close is never a failed connect.
    if (!m_wasConnected && error != QAbstractSocket::RemoteHostClosedError)
        emit connectFailed(m_error);
}
