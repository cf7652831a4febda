#pragma once
// The real program started as a child process on a seeded data folder, on the offscreen platform,
// seeing no real port and no host but loopback; ended by SIGTERM as a desktop session would end it.
#include "../support/TestSupport.h"

#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

inline QString programPath()
{
    return testsupport::binaryDir() + "/src/corvanite";
}

class RunningProgram {
public:
    // `extra` adds variables, e.g. CORVANITE_EXTRA_PORTS with a test line.
    explicit RunningProgram(
        const testsupport::DataFolder& folder, const QList<QPair<QString, QString>>& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ALLUSERSPROFILE", folder.root());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("CORVANITE_ONLY_EXTRA_PORTS", "1");
        env.insert("CORVANITE_LOOPBACK_ONLY", "1");
        env.remove("CORVANITE_EXTRA_PORTS");
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(programPath(), {});
    }

    ~RunningProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool started() { return m_process.waitForStarted(10000); }

    // Sends SIGTERM and waits for the end; true when the program ended by itself with code 0.
    bool terminate()
    {
        signal(SIGTERM);
        return ended(15000);
    }

    void signal(int number) { ::kill(pid(), number); }
    pid_t pid() const { return pid_t(m_process.processId()); }

    // Waits up to `limitMs` for the end; true when the program ended by itself with code 0.
    bool ended(int limitMs)
    {
        if (!m_process.waitForFinished(limitMs)) {
            m_ending = QString("did not end within %1 ms").arg(limitMs);
            return false;
        }
        m_ending
            = QString("exit status %1, code %2").arg(int(m_process.exitStatus())).arg(m_process.exitCode());
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // How it ended, and what it printed.
    std::string output()
    {
        m_printed += m_process.readAll();
        return (m_ending + "\n" + QString::fromLocal8Bit(m_printed)).toStdString();
    }

    // Waits up to `limitMs` for the program to print `text`.
    bool printed(const QByteArray& text, int limitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            m_printed += m_process.readAll();
            if (m_printed.contains(text))
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !m_process.waitForReadyRead(int(left.count())))
                return m_printed.contains(text);
        }
    }

private:
    QProcess m_process;
    QString m_ending;
    QByteArray m_printed;
};

// The test's side of the program's test control: a Unix socket that the program, started with
// variable(), connects to; each line sent is a command (see src/setup/TestControl.cpp), each line
// back its reply, "ok ..." or "no ...".
class ProgramHand {
public:
    ProgramHand()
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = this->path().toLocal8Bit();
        std::copy(path.begin(), path.end(), address.sun_path);
        m_server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_server, 1) != 0) {
            ::close(m_server);
            m_server = -1;
        }
    }
    ~ProgramHand()
    {
        for (int fd : { m_server, m_line })
            if (fd >= 0)
                ::close(fd);
    }
    ProgramHand(const ProgramHand&) = delete;
    ProgramHand& operator=(const ProgramHand&) = delete;

    QString path() const { return m_dir.path() + "/hand"; }
    QPair<QString, QString> variable() const { return { "CORVANITE_TEST_CONTROL", path() }; }

    // Waits for the program to connect.
    bool connected(int limitMs = 20000)
    {
        pollfd p { m_server, POLLIN, 0 };
        if (m_server < 0 || ::poll(&p, 1, limitMs) != 1)
            return false;
        m_line = ::accept4(m_server, nullptr, nullptr, SOCK_CLOEXEC);
        return m_line >= 0;
    }

    // The reply to `command`; empty when none came within `limitMs` (the program has gone).
    QByteArray ask(const QByteArray& command, int limitMs = 10000)
    {
        const QByteArray line = command + '\n';
        if (m_line < 0 || ::write(m_line, line.constData(), size_t(line.size())) != line.size())
            return {};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!m_pending.contains('\n')) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p { m_line, POLLIN, 0 };
            char buffer[4096];
            ssize_t n = 0;
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1
                || (n = ::read(m_line, buffer, sizeof buffer)) <= 0)
                return {};
            m_pending.append(buffer, n);
        }
        const qsizetype end_ = m_pending.indexOf('\n');
        const QByteArray reply = m_pending.left(end_);
        m_pending.remove(0, end_ + 1);
        return reply;
    }

    // Asks `command` until its reply satisfies `ok` or `limitMs` has passed.
    bool waitFor(
        const QByteArray& command, const std::function<bool(const QByteArray&)>& ok, int limitMs = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end) {
            const QByteArray reply = ask(command);
            m_last = reply;
            if (ok(reply))
                return true;
            if (reply.isEmpty())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The reply waitFor() saw last.
    std::string last() const { return m_last.toStdString(); }

private:
    QTemporaryDir m_dir;
    int m_server = -1;
    int m_line = -1;
    QByteArray m_pending;
    QByteArray m_last;
};
