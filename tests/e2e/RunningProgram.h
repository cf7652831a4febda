#pragma once
// The real program started as a child process on a seeded data folder, on the offscreen platform,
// seeing no real port and no host but loopback; ended by SIGTERM as a desktop session would end it.
#include "../support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <string>

inline QString programPath()
{
    return testsupport::binaryDir() + "/src/corvanite";
}

class RunningProgram {
public:
    explicit RunningProgram(const testsupport::DataFolder& folder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ALLUSERSPROFILE", folder.root());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("CORVANITE_ONLY_EXTRA_PORTS", "1");
        env.insert("CORVANITE_LOOPBACK_ONLY", "1");
        env.remove("CORVANITE_EXTRA_PORTS");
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
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(15000)) {
            m_ending = "did not end within 15 s";
            return false;
        }
        m_ending
            = QString("exit status %1, code %2").arg(int(m_process.exitStatus())).arg(m_process.exitCode());
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // How it ended, and what it printed.
    std::string output()
    {
        return (m_ending + "\n" + QString::fromLocal8Bit(m_process.readAll())).toStdString();
    }

private:
    QProcess m_process;
    QString m_ending;
};
