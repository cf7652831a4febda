/*
 * Keeps the session log file: open() names a file by one reading of the clock and appends to it,
 * and reopen() opens the same path again. write() formats a run of bytes into m_text as lines
 * tagged "> " or "< ", with printable bytes as they are and others as "[HH]", then writes it with
 * one fwrite. LogDirection and LogColumn carry the open line across calls; open() resets them and
 * reopen() keeps them. A stream error records the first reason and path and closes the file, and
 * close() removes an empty file this log created.
 */
#include "SessionLog.h"

#include "platform/RegularFile.h"
#include "util/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

SessionLog::SessionLog(Clock clock)
    : m_clock(std::move(clock))
{
    // An empty clock is replaced, so m_clock can always be called.
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTime(); };
}

SessionLog::~SessionLog()
{
    close();
}

QString SessionLog::fileNameFor(const QDateTime& when)
{
    // The year is written as 2000 plus its last two digits.
    const QDate d = when.date();
    const QTime t = when.time();
    char name[80];
    // For 5 March at 09:07:02 this gives "-03-05 090702".
    std::snprintf(name, sizeof name, "Corvanite Log (%04i-%02i-%02i %02i%02i%02i).txt", 2000 + d.year() % 100,
        d.month(), d.day(), t.hour(), t.minute(), t.second());
    return QString::fromLatin1(name);
}

bool SessionLog::open(const QString& folder)
{
    close();
    // One reading of the clock names the file, so date and time always belong together.
    const QString name = fileNameFor(m_clock());
    // A folder that cannot be made shows up as fopen failing below.
    QDir().mkpath(folder);
    SessionLogPath = DFC(folder, name);
    LogDirection = 0;
    LogColumn = 0;
    // Checked before opening, because opening with "ab" creates the file.
    m_created = !QFileInfo::exists(SessionLogPath);
    return openFile();
}

bool SessionLog::openFile()
{
    // Appending: a file of the same name goes on; line ends are written as CR LF by this class.
    SessionLogFile = std::fopen(QFile::encodeName(SessionLogPath).constData(), "ab");
    // Reset for each opened file, so close() judges only failures on this file.
    m_failed = false;
    return isOpen();
}

bool SessionLog::reopen()
{
    close();
    if (SessionLogPath.isEmpty())
        return false;
    return openFile();
}

void SessionLog::close()
{
    if (!SessionLogFile)
        return;
    // The close writes what is still buffered: it fails as a write does.
    if (std::fclose(std::exchange(SessionLogFile, nullptr)) != 0)
        fail(errno);
    // A log that could not start leaves no empty file behind.
    if (m_failed && m_created && QFileInfo(SessionLogPath).size() == 0)
        QFile::remove(SessionLogPath);
}

void SessionLog::fail(int error)
{
    // Only the first failure since the file was opened is kept.
    if (m_failed)
        return;
    m_failed = true;
    m_failure = SystemReason(error);
    m_failedPath = SessionLogPath;
}

void SessionLog::flush()
{
    if (SessionLogFile && std::fflush(SessionLogFile) != 0)
        checkWritten();
}

void SessionLog::checkWritten()
{
    if (!SessionLogFile || !std::ferror(SessionLogFile))
        return;
    // Recorded before closing, so close() sees m_failed and can remove a file it left empty.
    fail(errno);
    // What is still buffered cannot be written either; the file keeps what reached it.
    close();
}

QString SessionLog::fileName() const
{
    return QFileInfo(SessionLogPath).fileName();
}

bool SessionLog::isLogPath(const QString& path) const
{
    if (SessionLogPath.isEmpty() || path.isEmpty())
        return false;
    if (path == SessionLogPath)
        return true;
    // A missing file has an empty canonical path, so two missing paths never match here.
    const QString a = QFileInfo(path).canonicalFilePath();
    return !a.isEmpty() && a == QFileInfo(SessionLogPath).canonicalFilePath();
}

void SessionLog::put(const char* text)
{
    // Written straight to the stream; addRemark() checks the stream afterwards.
    std::fputs(text, SessionLogFile);
}

void SessionLog::endLine()
{
    m_text += "\r\n";
    LogColumn = 0;
    LogDirection = 0;
}

void SessionLog::format(int direction, int byte, bool transferActive)
{
    // A new direction starts a new tagged line; at the start of a line LogDirection is 0, so the
    // first byte is always tagged.
    if (LogDirection != direction) {
        if (LogColumn > 0)
            m_text += "\r\n";
        m_text += direction == Sent ? "> " : "< ";
        LogColumn = 2;
    }
    LogDirection = direction;
    // During a transfer every byte is bracketed and LF does not end the line; otherwise byte 0x0A
    // gives "[0A]" and ends it.
    if (byte < 0x20 || byte > 0x7F || transferActive) {
        static const char hex[] = "0123456789ABCDEF";
        const char bracketed[] = { '[', hex[byte >> 4], hex[byte & 0x0F], ']' };
        m_text.append(bracketed, sizeof bracketed);
        LogColumn += 4;
        if (byte == '\n' && !transferActive)
            endLine();
    } else {
        m_text += char(byte);
        LogColumn += 1;
    }
    // A line of 22 bracketed bytes after its tag reaches 2 + 88 = 90 and ends.
    if (LogColumn >= LineWidth)
        endLine();
}

void SessionLog::write(
    int direction, int byte, bool transferActive, bool logDuringTransfers, std::FILE* capture)
{
    const char c = char(byte);
    write(direction, &c, 1, transferActive, logDuringTransfers, capture);
}

void SessionLog::write(int direction, const char* bytes, qsizetype count, bool transferActive,
    bool logDuringTransfers, std::FILE* capture)
{
    if (count <= 0)
        return;
    if (SessionLogFile && (!transferActive || logDuringTransfers)) {
        m_text.clear();
        for (qsizetype i = 0; i < count; ++i)
            format(direction, bytes[i] & 0xFF, transferActive);
        std::fwrite(m_text.data(), 1, m_text.size(), SessionLogFile);
        checkWritten();
    }
    // The capture does not depend on the log being open; only the first capture failure is kept
    // until it is taken.
    if (direction == Received && capture && std::fwrite(bytes, 1, size_t(count), capture) != size_t(count)
        && m_captureFailure.isEmpty())
        m_captureFailure = SystemReason(errno);
}

void SessionLog::addRemark(const char* text)
{
    if (!SessionLogFile)
        return;
    // A remark always starts its own line, and resetting LogDirection makes the next byte start a
    // new tagged line.
    if (LogColumn != 0) {
        put("\r\n");
        LogColumn = 0;
    }
    put("* ");
    put(text);
    put("\r\n");
    LogDirection = 0;
    checkWritten();
}
