#pragma once
// The raw text and binary uploads as a job of small steps, so the window's event loop runs between
// them (no nested message loop): a text file goes out line by line (each line cleaned by fstr and
// ended with CR LF), a binary file in 1024-byte pieces with percentage lines for the terminal. The job
// writes through a callback that may take part of a piece or nothing (a full send queue, a slow or
// held line); a line or piece once begun goes out whole, a stop included, unless the link takes nothing
// more for StopStallLimitMs after the stop. The batch ends only once the link holds none of it unsent.
// A send error or a short read ends the job with a message instead of a false "Done!".
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

class RawUploadJob {
public:
    enum Kind { Text, Binary };
    enum class Step { Progress, Blocked, Finished };
    static constexpr int PieceSize = 1024;
    // Below this size a binary file shows its percentage in steps of at least 10.
    static constexpr int64_t SmallFile = 200000;
    // Bytes after which the sender lets the line drain (serial) and the terminal is trimmed.
    static constexpr int DrainEvery = 7000;
    // After a stop, how long the link may take nothing of a begun line or piece before the job ends
    // without the rest.
    static constexpr int StopStallLimitMs = 10000;

    struct Events {
        // Writes bytes to the link: how many it took (0 while its queue is full), -1 on a send error.
        std::function<qint64(const char* data, qint64 count)> write;
        // Bytes the link took but still holds in this program or computer, -1 when the link failed;
        // the batch ends once it is 0. Unset: the link holds nothing.
        std::function<qint64()> unsent;
        // Text for the terminal's echo.
        std::function<void(const QByteArray& text)> echo;
        // A file's send begins.
        std::function<void(const QString& path)> fileStarted;
        // The job ended early: the file, why (empty for a stop request) and how far it got (how much
        // of the file the link took, and what that means for the far end); the detail is empty when
        // the file never started.
        std::function<void(const QString& path, const QString& why, const QString& detail)> failed;
    };

    RawUploadJob();
    ~RawUploadJob();
    RawUploadJob(const RawUploadJob&) = delete;
    RawUploadJob& operator=(const RawUploadJob&) = delete;

    void setEvents(Events events) { m_events = std::move(events); }
    void start(Kind kind, const QStringList& files);
    // Sends the next line or piece (opening the next file when one ended). Blocked: the link took
    // nothing, try again later. Finished: every file was sent, or the job ended early.
    Step step();
    // Ends the job after the current line or piece (at once when the link has taken none of it yet);
    // the batch does not go on.
    void stop();
    // Ends the job at once, sending nothing more, with `why` for the file being sent.
    void abandon(const QString& why);
    void setStopStallLimit(std::chrono::milliseconds limit) { m_stopStallLimit = limit; }
    bool running() const { return m_running; }
    Kind kind() const { return m_kind; }
    bool succeeded() const { return m_succeeded; }
    // Bytes written since the last drain point; the caller resets it once the line has drained.
    int bytesSinceDrain() const { return m_sinceDrain; }
    void drained() { m_sinceDrain = 0; }

private:
    bool openNext();
    bool nextChunk();
    void end(bool ok, const QString& why, const QString& detail = QString());
    void closeFile();
    Step finishBatch();
    QString sentText() const;

    Events m_events;
    Kind m_kind = Text;
    QStringList m_files;
    int m_index = -1;
    QString m_path;
    std::FILE* m_file = nullptr;
    int64_t m_size = 0;
    int64_t m_sent = 0; // bytes of the file read into pieces
    int64_t m_taken = 0; // bytes of the file the link took
    int m_lastPercent = 0;
    QByteArray m_pending; // bytes of the current line or piece the link has not taken yet
    QByteArray m_pendingEcho; // the terminal text that follows once they went
    bool m_pendingStarted = false; // the link has taken part of the current line or piece
    int m_sinceDrain = 0;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_allRead = false; // every file went to the link; the batch waits until the link sent it
    std::chrono::milliseconds m_stopStallLimit { StopStallLimitMs };
    std::chrono::steady_clock::time_point m_lastTaken; // since the stop, when the link last took bytes
    bool m_succeeded = false;
};
