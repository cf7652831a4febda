#pragma once
// Writes the session log: the link's bytes in both directions as direction-tagged text lines in a
// dated file, remark lines, and each received byte to a running capture file.
#include <QDateTime>
#include <QString>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

class SessionLog {
public:
    // Directions of a logged byte.
    static constexpr int Sent = 1;
    static constexpr int Received = -1;
    // A line is ended once it holds this many characters or more.
    static constexpr int LineWidth = 90;

    using Clock = std::function<QDateTime()>;
    // The clock names new logs; the default reads the local time.
    explicit SessionLog(Clock clock = {});
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // "Corvanite Log (yyyy-mm-dd hhmmss).txt" for the given local time.
    static QString fileNameFor(const QDateTime& when);

    // Opens a new log named by the clock's time in `folder` (created when missing), continuing a
    // file of the same name. Starts at the beginning of a line. False when it cannot be opened.
    bool open(const QString& folder);
    // Opens the log at the path used last again, keeping the open line's direction and column.
    bool reopen();
    // Closes the log, so everything written is in the file; a close that cannot write the rest is a
    // failure like a failed write.
    void close();
    void flush();
    bool isOpen() const { return SessionLogFile != nullptr; }
    QString path() const { return SessionLogPath; }
    QString fileName() const;
    // Whether `path` names the log file opened last (the file the program appends to).
    bool isLogPath(const QString& path) const;

    // One byte of the link's traffic (0..255) with its direction. It is written when the log is
    // open, unless a transfer runs and logging during transfers is off; a received byte then also
    // goes to `capture` when one is given (the capture runs).
    void write(
        int direction, int byte, bool transferActive, bool logDuringTransfers, std::FILE* capture = nullptr);
    // The same for a run of bytes in one direction (a read), by the same rules, in one write to the
    // file: each call into the file stream takes its lock.
    void write(int direction, const char* bytes, qsizetype count, bool transferActive,
        bool logDuringTransfers, std::FILE* capture = nullptr);
    // A remark line "* text", written whenever the log is open.
    void addRemark(const char* text);
    // Why the log stopped being written, in the system's words ("No space left on device"), once after
    // it happened; empty otherwise. A write that fails closes the log: nothing more goes into it. A log
    // this class created that stops before anything reached it is removed.
    QString takeFailure() { return std::exchange(m_failure, QString()); }
    // Why the capture file could not be written, once after it happened; empty otherwise.
    QString takeCaptureFailure() { return std::exchange(m_captureFailure, QString()); }
    // The file the last failure was about (the log may have moved on to a new file since).
    QString failedPath() const { return m_failedPath; }

    // The log's state, shared with the main window under these names. The file is owned here:
    // only open(), reopen() and close() change it.
    std::FILE* SessionLogFile = nullptr; // null while closed
    QString SessionLogPath; // the log opened last
    int LogDirection = 0; // 1 sent, -1 received, 0 at the start of a line
    int LogColumn = 0; // characters on the current line

private:
    void format(int direction, int byte, bool transferActive);
    void endLine();
    void put(const char* text);
    bool openFile();
    // Closes the log when a write to it failed, keeping the reason.
    void checkWritten();
    void fail(int error);

    Clock m_clock;
    std::string m_text; // the text of the bytes being written, before it goes to the file
    QString m_failure;
    QString m_failedPath;
    QString m_captureFailure;
    bool m_created = false; // the log's file did not exist before this log opened it
    bool m_failed = false; // a write to the open file failed
};
