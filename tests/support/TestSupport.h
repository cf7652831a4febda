#pragma once
// Small fixtures shared by the tests: temporary folders, pseudo-terminal pairs, seeded data folders, child processes.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cctype>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

class QProcess;

namespace testsupport {

// The source and build folders, for fixtures and for the programs the build makes.
QString sourceDir();
QString binaryDir();

// Reads or writes a whole file as bytes.
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// A pseudo-terminal pair: the program side opens slavePath() like a serial device, the test keeps the master.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return m_master; }
    QString slavePath() const { return m_slavePath; }
    // Writes all bytes to the master side.
    void write(const QByteArray& bytes);
    // Reads from the master until `count` bytes arrived or the time-out passed; returns what arrived.
    QByteArray read(int count, std::chrono::milliseconds timeout);
    // Reads whatever arrives until nothing has come for `quiet`.
    QByteArray readUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
    // Closes the master: the slave side then sees a hang-up.
    void closeMaster();

private:
    int m_master = -1;
    int m_slaveKeepAlive = -1;
    QString m_slavePath;
};

// A socat pseudo-terminal pair published as two links (a serial port that can be plugged and
// pulled): start() creates linkA() and linkB(), stop() ends socat, which removes both links.
class SocatPair {
public:
    SocatPair(const QString& linkA, const QString& linkB);
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    QString linkA() const { return m_linkA; }
    QString linkB() const { return m_linkB; }
    // Starts socat and waits until both links exist; false when they did not appear.
    bool start();
    void stop();

private:
    QString m_linkA;
    QString m_linkB;
    std::unique_ptr<QProcess> m_process;
};

// Sets an environment variable for one scope and restores its previous value (or its absence) at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    QByteArray m_previous;
    bool m_wasSet;
};

// A small file system mounted over a folder for the test's time, filled to the last byte; nothing
// where the test may not mount (mounted() says which).
class FullDisk {
public:
    explicit FullDisk(const QString& folder);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    bool mounted() const { return m_mounted; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// A data folder for one test: ALLUSERSPROFILE points at root(); the program's data folder is
// root()/Orlemark/Corvanite. seedIni() writes a settings file there.
class DataFolder {
public:
    DataFolder();
    QString root() const { return m_dir.path(); }
    QString dataDirectory() const { return m_dir.path() + "/Orlemark/Corvanite"; }
    QString iniPath() const { return dataDirectory() + "/Corvanite.ini"; }
    void seedIni(const QByteArray& text);
    // A settings file whose only entry (current) is an IP entry for a loopback port, so that nothing
    // the program opens at start can reach a real device or another host.
    void seedLoopbackIni(int tcpPort = 9);
    // That settings file's text, for a test that adds sections of its own.
    static QByteArray loopbackIni(int tcpPort = 9);

private:
    QTemporaryDir m_dir;
};

// Runs a command and waits for it; returns its exit code (-1 when it could not run or timed out).
int runCommand(const QString& program, const QStringList& args, int timeoutMs = 60000,
               QByteArray* output = nullptr);

// Names a parameterised test's cases by their `name` field, every character but letters and digits
// made '_' (gtest takes no other): INSTANTIATE_TEST_SUITE_P(..., testsupport::CaseName()).
struct CaseName {
    template <typename Info> std::string operator()(const Info& info) const
    {
        std::string name(info.param.name);
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    }
};

}  // namespace testsupport

// Readable texts in the tests' failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
