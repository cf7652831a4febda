#pragma once
// Runs the logger simulator as a child process and talks to it like the program would: over the published
// pseudo-terminal or over its loopback TCP server. Also runs lrzsz on such a line.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <memory>

namespace fxsimtest {

using namespace std::chrono_literals;

// The simulator with a fresh file-system folder; stopped (SIGTERM to its own pid) when destroyed.
class Sim {
public:
    Sim();
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // The folder that is the logger's file system.
    QString root() const { return m_dir.path() + "/root"; }
    QString work() const { return m_dir.path(); }
    QString linkPath() const { return m_dir.path() + "/tty"; }
    QString transcriptPath() const { return m_dir.path() + "/transcript.txt"; }
    // Starts it with --root, --pty (linkPath), --tcp 127.0.0.1:0, --transcript and `extra`; false when it
    // did not come up (its stderr is in `error`).
    bool start(const QStringList& extra = {}, QString* error = nullptr);
    // Starts it with exactly these arguments and waits for it to exit; returns the exit code.
    static int runOnce(const QStringList& args, QByteArray* output);
    void stop();
    // Waits until the transcript holds `text` (a remark such as "## rate 921600"); false after `limit`.
    bool waitForTranscript(const QByteArray& text, std::chrono::milliseconds limit = 3000ms) const;
    int tcpPort() const { return m_tcpPort; }
    qint64 pid() const { return m_proc.processId(); }
    QString slavePath() const { return m_slave; }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    int m_tcpPort = 0;
    QString m_slave;
};

// One side of a line to the simulator, as the program holds it.
class Client {
public:
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Opens the simulator's pseudo-terminal through its link, raw, at `baud`.
    static std::unique_ptr<Client> pty(const QString& link, uint32_t baud = 19200);
    static std::unique_ptr<Client> tcp(int port);

    int fd() const { return m_fd; }
    bool isPty() const { return m_isPty; }
    void send(const QByteArray& bytes);
    // Reads until at least `count` bytes came (or `limit` passed), then whatever follows within `quiet`.
    QByteArray readAtLeast(int count, std::chrono::milliseconds limit = 5000ms,
                           std::chrono::milliseconds quiet = 60ms);
    // Reads until `marker` has arrived or `limit` passed.
    QByteArray readUntil(const QByteArray& marker, std::chrono::milliseconds limit = 5000ms);
    // Reads until nothing has come for `quiet`.
    QByteArray readQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 10000ms);
    // Sets the program side's line rate (pty only).
    bool setBaud(uint32_t baud);
    // True when the other end has gone (EOF, hang-up or error on read).
    bool hungUp() const { return m_hungUp; }

private:
    explicit Client(int fd, bool isPty);
    // Waits up to `wait` and reads what is there: the byte count, 0 when nothing came, -1 at a hang-up.
    int readSome(std::chrono::milliseconds wait, char* buf, size_t size);
    int m_fd = -1;
    bool m_isPty = false;
    bool m_hungUp = false;
};

// A YMODEM block with CRC-16: STX (1024 data bytes) or SOH (128), the payload padded with NULs.
QByteArray ymodemBlock(uint8_t number, QByteArray payload, int size = 1024);

// Runs `argv` in `cwd` with its standard input and output on `fd`; returns the exit code, or -1 when it
// did not end within `timeout` (it is then killed).
int runOnLine(const QStringList& argv, int fd, const QString& cwd, std::chrono::milliseconds timeout,
              QByteArray* stderrText = nullptr);

// What the program sent in a transcript (its "P>L" entries), unescaped and in order.
QByteArray programBytes(const QString& transcript);
// The same cut into commands: after each CR, and the single control bytes (ENQ, CAN) on their own.
QList<QByteArray> programLines(const QString& transcript);

}  // namespace fxsimtest
