/*
 * Serves canned HTTP/1.1 answers on a loopback port that the system picks. The constructor starts
 * listening at once, and each accepted socket gathers bytes until the blank line that ends the
 * headers. answer() then looks the request path up in the table that set() fills. Every parsed
 * path is logged, whatever comes back. Unknown paths get 404 "not here", silent answers never
 * reply, and trickled bodies go out one byte per timer tick. An answer takes effect only if it is
 * set before its request completes.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the update check's tests: each path gets a canned answer, which
// may be cut short or never come; every request's path is recorded.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

class HttpTestServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        qint64 contentLength = -1; // announced length; -1 announces the body's own length
        bool silent = false; // read the request, never answer
        QByteArray extraHeaders; // "Name: value\r\n" lines; with a Transfer-Encoding, no Content-Length
        int trickleMs = 0; // sends the body one byte per this many ms

        Answer() = default;
        // Leaves contentLength at -1 unless it is given, so the body's own size is announced.
        Answer(int status, QByteArray body, qint64 contentLength = -1)
            : status(status)
            , body(std::move(body))
            , contentLength(contentLength)
        {
        }
        static Answer never()
        {
            Answer a;
            a.silent = true;
            return a;
        }
        // The body is empty, so "Content-Length: 0" goes out next to the Location line.
        static Answer redirect(int status, const QByteArray& location)
        {
            Answer a(status, {});
            a.extraHeaders = "Location: " + location + "\r\n";
            return a;
        }
        // The body is written unchanged; only the header announces chunking, and it suppresses
        // Content-Length.
        static Answer chunked(const QByteArray& body)
        {
            Answer a(200, body);
            a.extraHeaders = "Transfer-Encoding: chunked\r\n";
            return a;
        }
        static Answer trickle(const QByteArray& body, int ms)
        {
            Answer a(200, body);
            a.trickleMs = ms;
            return a;
        }
    };

    HttpTestServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Held by a shared pointer so that every copy of the lambda appends to the same
                // buffer for this connection.
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (request->contains("\r\n\r\n"))
                        answer(socket, *request);
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    QString url(const QString& path) const { return base() + path; }
    void set(const QString& path, const Answer& answer) { m_answers[path] = answer; }
    QStringList requests() const { return m_requests; }
    // The reason phrase of every answer's status line.
    void setReason(const QByteArray& reason) { m_reason = reason; }
    // Stops listening: a new connection is then refused.
    void close() { m_server.close(); }

private:
    void answer(QTcpSocket* socket, const QByteArray& request)
    {
        // The request line's second word is the path: "GET /v HTTP/1.1" gives "/v". A line with
        // fewer words gives an empty path.
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
        m_requests << path;
        Answer a = m_answers.value(path, Answer { 404, "not here" });
        if (a.silent)
            return;
        // A larger announced length makes a cut-short reply: contentLength 10 with a 4-byte body
        // announces 10, sends 4 and closes.
        const qint64 length = a.contentLength >= 0 ? a.contentLength : a.body.size();
        const QByteArray lengthHeader = a.extraHeaders.contains("Transfer-Encoding")
            ? QByteArray()
            : "Content-Length: " + QByteArray::number(length) + "\r\n";
        socket->write("HTTP/1.1 " + QByteArray::number(a.status) + " " + m_reason + "\r\n" + lengthHeader
            + "Connection: close\r\n" + a.extraHeaders + "\r\n");
        if (a.trickleMs <= 0) {
            socket->write(a.body);
            // Closes once the written bytes have gone, which ends the reply for a client that
            // reads until the close.
            socket->disconnectFromHost();
            return;
        }
        // Parented to the socket, so it stops with it.
        auto* timer = new QTimer(socket);
        auto left = std::make_shared<QByteArray>(a.body);
        // A 2-byte body at 50 ms goes out at 50 and 100 ms. The tick at 150 ms finds nothing left
        // and disconnects.
        QObject::connect(timer, &QTimer::timeout, socket, [socket, left] {
            if (left->isEmpty())
                return socket->disconnectFromHost();
            socket->write(left->left(1));
            left->remove(0, 1);
        });
        timer->start(a.trickleMs);
    }

    QTcpServer m_server;
    QHash<QString, Answer> m_answers;
    QStringList m_requests;
    // Unless setReason changes it, the status line reads for example "HTTP/1.1 200 X".
    QByteArray m_reason = "X";
};
