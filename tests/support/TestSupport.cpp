/*
 * Implements the shared test fixtures on top of POSIX and Qt calls. PtyPair opens a raw
 * pseudo-terminal pair and makes its master non-blocking, so its write, read and readUntilQuiet
 * loops wait in poll rather than in the system call. SocatPair runs socat as a child process and
 * polls for its two links. ScopedEnv and FullDisk undo their change in the destructor, while
 * DataFolder lives inside a QTemporaryDir. Set-up failures throw std::runtime_error or come back
 * as false or -1.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

QString sourceDir() { return QStringLiteral(CORVANITE_SOURCE_DIR); }
QString binaryDir() { return QStringLiteral(CORVANITE_BINARY_DIR); }

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file yields an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are created first, so a path deep inside a fresh temporary folder can
    // be written directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

PtyPair::PtyPair()
{
    char name[256] = {};
    int slave = -1;
    if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw on both sides, so the line discipline never changes a byte.
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    m_slavePath = QString::fromLocal8Bit(name);
    // Keeping one slave descriptor open stops the master from seeing a hang-up between opens.
    m_slaveKeepAlive = slave;
    // With a non-blocking master, read and write below see EAGAIN instead of stalling the test.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slaveKeepAlive >= 0)
        ::close(m_slaveKeepAlive);
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // Resetting to -1 lets the destructor run after an explicit closeMaster() without closing
    // twice.
    m_master = -1;
}

void PtyPair::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A short write advances done and the loop sends the rest: for 5000 bytes with 4096
        // accepted, 904 remain for the next pass.
        ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A full pty buffer waits up to 100 ms for room and retries; a zero return or any
            // other error throws.
            pollfd p{m_master, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            throw std::runtime_error("pty write failed");
        }
    }
}

QByteArray PtyPair::read(int count, std::chrono::milliseconds timeout)
{
    QByteArray out;
    auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
        // The remaining time is recomputed on each pass, so the whole call, not each poll, is
        // bounded by timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_master, POLLIN, 0};
        // A poll time-out or error loops back to the deadline check.
        if (poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buf[4096];
        // It asks for at most count minus what arrived, so the result never exceeds count and
        // later bytes stay queued for the next read.
        ssize_t n = ::read(m_master, buf, std::min<size_t>(sizeof buf, size_t(count - out.size())));
        if (n > 0)
            out.append(buf, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return out;
}

QByteArray PtyPair::readUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
{
    QByteArray out;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{m_master, POLLIN, 0};
        // Each poll waits up to quiet, and the first gap that long ends the read; limit is checked
        // only before each poll.
        if (poll(&p, 1, int(quiet.count())) <= 0)
            break;
        char buf[4096];
        ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0)
            out.append(buf, n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return out;
}

SocatPair::SocatPair(const QString& linkA, const QString& linkB)
    : m_linkA(linkA)
    , m_linkB(linkB)
{
}

SocatPair::~SocatPair()
{
    stop();
}

bool SocatPair::start()
{
    // Restarting ends any earlier socat and removes its links first.
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + m_linkA,
                                               QStringLiteral("pty,raw,echo=0,link=") + m_linkB});
    if (!m_process->waitForStarted(10000))
        return false;
    // Polls every 10 ms, 500 times, so about 5 s for both links to appear.
    for (int i = 0; i < 500; ++i) {
        if (QFileInfo::exists(m_linkA) && QFileInfo::exists(m_linkB))
            return true;
        usleep(10000);
    }
    return false;
}

void SocatPair::stop()
{
    if (!m_process)
        return;
    // socat removes its links when it ends on SIGTERM.
    m_process->terminate();
    // SIGTERM first lets socat remove its links; kill is only the fallback after 5 s.
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    // A socat that died without cleaning up leaves dangling links that a later pty could revive.
    QFile::remove(m_linkA);
    QFile::remove(m_linkB);
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : m_name(name)
    , m_previous(qgetenv(name))
    , m_wasSet(qEnvironmentVariableIsSet(name))
{
    // The old value and whether it was set are captured before this overwrites it, so an empty
    // variable and an unset one restore differently.
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_wasSet)
        qputenv(m_name, m_previous);
    else
        qunsetenv(m_name);
}

DataFolder::DataFolder()
{
    QDir().mkpath(dataDirectory());
}

void DataFolder::seedIni(const QByteArray& text)
{
    writeFile(iniPath(), text);
}

QByteArray DataFolder::loopbackIni(int tcpPort)
{
    const QByteArray port = QByteArray::number(tcpPort);
    QByteArray ini = "[Connections]\r\nCurrent=1,0\r\n";
    ini += "Connection1Settings=" + port + ",0,0,8,0,1,1,0,0,0\r\n";
    ini += "Connection1Name=Test loopback (127.0.0.1:" + port + ")\r\n";
    ini += "Connection1IP=127.0.0.1\r\n";
    return ini;
}

void DataFolder::seedLoopbackIni(int tcpPort)
{
    seedIni(loopbackIni(tcpPort));
}

int runCommand(const QString& program, const QStringList& args, int timeoutMs, QByteArray* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    // A run longer than timeoutMs is killed and reported as -1, like a failed start, and output
    // stays untouched.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = p.readAll();
    // A crash also gives -1.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

FullDisk::FullDisk(const QString& folder)
    : m_folder(QFile::encodeName(folder))
{
    // mount needs privileges; where it fails, m_mounted stays false and nothing is written.
    m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=64k") == 0;
    if (!m_mounted)
        return;
    QFile filler(folder + "/filler");
    // Writes 4 KB blocks until a write comes up short or flush fails, which happens once the 64 KB
    // tmpfs is full.
    const QByteArray block(4096, 'x');
    if (filler.open(QIODevice::WriteOnly))
        while (filler.write(block) == block.size() && filler.flush()) { }
}

FullDisk::~FullDisk()
{
    // MNT_DETACH detaches at once even if a file inside is still open.
    if (m_mounted)
        ::umount2(m_folder.constData(), MNT_DETACH);
}

}  // namespace testsupport
