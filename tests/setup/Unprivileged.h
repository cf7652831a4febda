#pragma once
// Runs a block as the user "nobody" when the tests run as root, so that file permissions apply to the
// code under test; a test run by an ordinary user stays as it is. Also hands files to that user.
#include <QFile>
#include <QString>
#include <unistd.h>

constexpr uid_t NobodyId = 65534;

class Unprivileged {
public:
    // With `realIdsToo` the real user and group change as well, for code that asks the system with the
    // real ids (access(), QFileInfo::isReadable()); the saved ids stay root's, so the block can go back.
    explicit Unprivileged(bool realIdsToo = false)
        : m_realIds(realIdsToo)
    {
        if (::geteuid() != 0)
            return;
        if (m_realIds)
            m_switched = ::setresgid(NobodyId, NobodyId, 0) == 0 && ::setresuid(NobodyId, NobodyId, 0) == 0;
        else
            m_switched = ::setegid(NobodyId) == 0 && ::seteuid(NobodyId) == 0;
    }
    ~Unprivileged()
    {
        if (!m_switched)
            return;
        const bool back = m_realIds ? ::setresuid(0, 0, 0) == 0 && ::setresgid(0, 0, 0) == 0
                                    : ::seteuid(0) == 0 && ::setegid(0) == 0;
        if (!back)
            std::abort();
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    // Makes `path` belong to the user the block runs as.
    static void giveAway(const QString& path)
    {
        if (::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), NobodyId, NobodyId) != 0)
            std::abort();
    }

private:
    bool m_realIds;
    bool m_switched = false;
};
