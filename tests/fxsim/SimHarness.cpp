/*
 * Runs the simulator binary as a child process and gives the tests raw access to its line. Sim
 * creates a temporary folder with a root directory, starts the binary there with a pty link, a
 * loopback TCP server and a transcript, and waits for its "ready" line. It then reads the TCP port
 * and pty path from that same output, so start must succeed before tcpPort or slavePath mean
 * anything. Client wraps one descriptor, either the pty opened through its link or a loopback
 * socket, and builds every timed read on readSome, which also records hang-ups. runOnLine forks a
 * peer program onto a client's descriptor, and programBytes and programLines recover what the
 * program sent from the transcript's P>L entries.
 */
#include "SimHarness.h"

#include "../support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fxsimtest {

namespace {

// Resolved under the test build directory, so the simulator must be built before these tests run.
QString simProgram() { return testsupport::binaryDir() + "/tools/fxsim/fxsim"; }

QProcessEnvironment simEnvironment()
{
    auto env = QProcessEnvironment::systemEnvironment();
    // Listing dates are the files' times in UTC, so the expected lines do not depend on the machine.
    env.insert("TZ", "UTC");
    return env;
}

// Only the listed rates have termios codes here; any other rate maps to B0.
speed_t speedCode(uint32_t baud)
{
    switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
    }
}

}  // namespace

Sim::Sim()
{
    // The root exists from construction, so a test can put files into the logger's file system
    // before calling start.
    QDir().mkpath(root());
}

Sim::~Sim() { stop(); }

bool Sim::start(const QStringList& extra, QString* error)
{
    // The fixed arguments come first and `extra` is appended after them.
    QStringList args = {"--root", root(), "--pty", linkPath(), "--tcp", "127.0.0.1:0", "--transcript",
                        transcriptPath()};
    args += extra;
    m_proc.setProcessEnvironment(simEnvironment());
    m_proc.start(simProgram(), args);
    if (!m_proc.waitForStarted(5000))
        return false;
    QByteArray out;
    auto end = std::chrono::steady_clock::now() + 5s;
    // Output is accumulated across reads because the "ready" line can arrive in pieces; the loop
    // also stops early if the child exits or 5 s pass.
    while (!out.contains("ready\n") && std::chrono::steady_clock::now() < end
           && m_proc.state() == QProcess::Running) {
        m_proc.waitForReadyRead(100);
        out += m_proc.readAllStandardOutput();
    }
    // With no "ready" line, stderr is the only clue to the failure, so it goes to `error`.
    if (!out.contains("ready\n")) {
        if (error)
            *error = QString::fromLocal8Bit(m_proc.readAllStandardError());
        return false;
    }
    auto tcp = QRegularExpression("tcp [0-9.]+:(\\d+)").match(QString::fromLatin1(out));
    if (tcp.hasMatch())
        m_tcpPort = tcp.captured(1).toInt();
    // The pty path is taken up to the next space, so a path without a trailing space is not found
    // and slavePath stays empty.
    auto pty = QRegularExpression("pty (\\S+) ").match(QString::fromLatin1(out));
    if (pty.hasMatch())
        m_slave = pty.captured(1);
    return true;
}

void Sim::stop()
{
    if (m_proc.state() == QProcess::NotRunning)
        return;
    // SIGTERM is tried first, with up to 5 s to exit; only then is the child killed.
    m_proc.terminate();
    if (!m_proc.waitForFinished(5000)) {
        m_proc.kill();
        m_proc.waitForFinished(2000);
    }
}

bool Sim::waitForTranscript(const QByteArray& text, std::chrono::milliseconds limit) const
{
    auto end = std::chrono::steady_clock::now() + limit;
    // The whole transcript is re-read on every round, so text written at any point since start is
    // found; it polls every 10 ms.
    while (!testsupport::readFile(transcriptPath()).contains(text)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(10000);
    }
    return true;
}

int Sim::runOnce(const QStringList& args, QByteArray* output)
{
    QProcess p;
    // Merged channels let callers search one buffer for the refusal message, whichever stream
    // carried it.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(simEnvironment());
    p.start(simProgram(), args);
    if (!p.waitForStarted(5000))
        return -1;
    if (!p.waitForFinished(5000)) {
        p.terminate();
        p.waitForFinished(2000);
        if (output)
            *output = p.readAll();
        return -2;  // still running: it came up
    }
    if (output)
        *output = p.readAll();
    return p.exitCode();
}

Client::Client(int fd, bool isPty)
    : m_fd(fd)
    , m_isPty(isPty)
{
}

Client::~Client()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<Client> Client::pty(const QString& link, uint32_t baud)
{
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    int fd = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    termios t {};
    tcgetattr(fd, &t);
    // Raw mode turns off echo and line editing, so bytes pass unchanged in both directions; the
    // results of these termios calls are not checked.
    cfmakeraw(&t);
    cfsetspeed(&t, speedCode(baud));
    tcsetattr(fd, TCSANOW, &t);
    return std::unique_ptr<Client>(new Client(fd, true));
}

std::unique_ptr<Client> Client::tcp(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect closes the socket and yields nullptr; the result of socket itself is not
    // checked.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return nullptr;
    }
    int one = 1;
    // TCP_NODELAY sends a single-byte write such as ENQ at once instead of holding it back to join
    // later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<Client>(new Client(fd, false));
}

bool Client::setBaud(uint32_t baud)
{
    termios t {};
    if (tcgetattr(m_fd, &t) != 0)
        return false;
    cfsetspeed(&t, speedCode(baud));
    return tcsetattr(m_fd, TCSANOW, &t) == 0;
}

void Client::send(const QByteArray& bytes)
{
    qsizetype done = 0;
    // A partial write moves `done` on and writes the rest; EINTR retries, and any other error or a
    // zero-length write ends the send silently.
    while (done < bytes.size()) {
        ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

int Client::readSome(std::chrono::milliseconds wait, char* buf, size_t size)
{
    pollfd p{m_fd, POLLIN, 0};
    // A negative wait is clamped to 0, which makes poll only check what is already waiting; a
    // timeout or a poll error counts as nothing received.
    if (poll(&p, 1, int(std::max<int64_t>(0, wait.count()))) <= 0)
        return 0;
    ssize_t n = ::read(m_fd, buf, size);
    // An end of file or a read error is taken as the other end gone, and the flag stays set for
    // the life of the Client.
    if (n <= 0) {
        m_hungUp = true;
        return -1;
    }
    return int(n);
}

QByteArray Client::readAtLeast(int count, std::chrono::milliseconds limit, std::chrono::milliseconds quiet)
{
    QByteArray out;
    auto end = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    for (;;) {
        // While fewer than `count` bytes have arrived, each wait uses the time left to `limit`;
        // after that, each wait is only `quiet`, so trailing bytes are still collected. For
        // example, with count 19 and quiet 60 ms, the 19 identity bytes are followed by one wait
        // of up to 60 ms. A quiet of 0 takes only what is already buffered. Reading can run past
        // `limit` while data keeps arriving.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (out.size() < count && left.count() <= 0)
            break;
        int n = readSome(out.size() >= count ? quiet : left, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

QByteArray Client::readUntil(const QByteArray& marker, std::chrono::milliseconds limit)
{
    QByteArray out;
    auto end = std::chrono::steady_clock::now() + limit;
    char c;
    // One byte at a time, so nothing after the marker is taken from the line.
    while (!out.contains(marker)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The loop stops at the deadline, at a silence lasting until the deadline, or at a
        // hang-up; the partial data is returned without the marker.
        if (left.count() <= 0 || readSome(left, &c, 1) <= 0)
            break;
        out.append(c);
    }
    return out;
}

QByteArray Client::readQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
{
    QByteArray out;
    auto end = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    int n;
    // Each chunk restarts the `quiet` window, and `limit` caps the total even if data never
    // pauses.
    while (std::chrono::steady_clock::now() < end && (n = readSome(quiet, buf, sizeof buf)) > 0)
        out.append(buf, n);
    return out;
}

QByteArray ymodemBlock(uint8_t number, QByteArray payload, int size)
{
    // The payload is padded with NULs up to `size`.
    payload.append(QByteArray(size - payload.size(), '\0'));
    // CRC-16 with polynomial 0x1021, starting at 0 and taken most significant bit first, over the
    // padded payload only.
    uint16_t crc = 0;
    for (char c : payload) {
        crc ^= uint16_t(uint8_t(c)) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    // Any size other than 128 gets the STX start byte.
    char start = size == 128 ? 0x01 : 0x02;
    // The block number is followed by its complement (1 gives 0x01 0xFE), and the CRC is sent high
    // byte first; a 1024-byte block is 1029 bytes in total.
    return QByteArray(1, start) + char(number) + char(255 - number) + payload + char(crc >> 8) + char(crc & 0xFF);
}

int runOnLine(const QStringList& argv, int fd, const QString& cwd, std::chrono::milliseconds timeout,
              QByteArray* stderrText)
{
    int errPipe[2];
    // Both pipe ends are close-on-exec; the child's dup2 onto fd 2 makes a copy without that flag,
    // so only stderr stays open in the exec'd program.
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return -1;
    std::vector<QByteArray> args;
    for (const QString& a : argv)
        args.push_back(QFile::encodeName(a));
    QByteArray dir = QFile::encodeName(cwd);
    pid_t pid = fork();
    // In the child, a failed chdir exits with 126 and a failed execvp with 127, which the parent
    // reports as ordinary exit codes.
    if (pid == 0) {
        if (chdir(dir.constData()) != 0)
            _exit(126);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(errPipe[1], 2);
        std::vector<char*> cargs;
        for (auto& a : args)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execvp(cargs[0], cargs.data());
        _exit(127);
    }
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(errPipe[0]);
        return -1;
    }
    // Non-blocking reads let each round drain stderr without stalling the exit check.
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    QByteArray err;
    auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    int result = -1;
    for (;;) {
        char buf[4096];
        ssize_t n;
        // stderr is drained every round, so a chatty child cannot block on a full pipe before it
        // exits.
        while ((n = ::read(errPipe[0], buf, sizeof buf)) > 0)
            err.append(buf, n);
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // A child ended by a signal is reported as 128 plus the signal number.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // On timeout the child is killed and reaped, and the result stays -1.
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    ::close(errPipe[0]);
    if (stderrText)
        *stderrText = err;
    return result;
}

namespace {

// The bytes of one transcript entry, unescaped.
QByteArray unescape(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A trailing lone backslash is kept as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

}  // namespace

QByteArray programBytes(const QString& transcript)
{
    QByteArray sent;
    for (const QByteArray& line : testsupport::readFile(transcript).split('\n')) {
        // The six characters of ` P>L "` are skipped, and chopped(1) drops the closing quote of
        // the entry.
        const qsizetype at = line.indexOf(" P>L \"");
        if (at >= 0)
            sent += unescape(line.mid(at + 6).chopped(1));
    }
    return sent;
}

QList<QByteArray> programLines(const QString& transcript)
{
    QList<QByteArray> out;
    QByteArray current;
    for (char c : programBytes(transcript)) {
        // ENQ (0x05) and CAN (0x18) each become their own entry and end any command collected
        // before them.
        if (c == 0x05 || c == 0x18) {
            if (!current.isEmpty())
                out << current;
            out << QByteArray(1, c);
            current.clear();
            continue;
        }
        current += c;
        // A CR ends a command and stays part of it, so "CK\r\x05" gives "CK\r" and "\x05".
        if (c == '\r') {
            out << current;
            current.clear();
        }
    }
    // Bytes after the last CR or control byte still form one final entry.
    if (!current.isEmpty())
        out << current;
    return out;
}

}  // namespace fxsimtest
