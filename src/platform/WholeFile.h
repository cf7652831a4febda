#pragma once
// Writes a file whole or not at all: the bytes go into a new file beside the target, every write, the
// sync and the close are checked and the size is read back, and only a complete file is renamed over
// the target. On any failure the target stays as it was and reason() gives the system's word for why.
//
// A target that is a symbolic link is written where the link points, but only when that is a regular
// file; a link to nothing, to a folder, a device or a FIFO is left alone, as is a target that is itself
// no regular file. Open once, write as often as needed, then commit() or discard(); a writer that goes
// without a commit leaves nothing behind.
#include <QByteArray>
#include <QString>

class WholeFileWriter {
public:
    explicit WholeFileWriter(QString target);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Makes the new file beside the target; false (with the reason) when it cannot be made.
    bool open();
    // Appends bytes; false once any write failed (later writes then do nothing).
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Syncs, checks the size, closes and renames the new file over the target; false, with the target
    // as it was and the new file gone, when any of it fails.
    bool commit();
    // Drops the new file; the target stays as it was.
    void discard();

    QString target() const { return m_target; }
    // Why the last step failed, in the system's words ("No space left on device"); empty after success.
    QString reason() const { return m_reason; }
    qint64 written() const { return m_written; }

    // Makes a coming write or close fail as a full or closed disk would, for tests of the callers:
    // the `failingWrite`-th write call (1 = the first, 0 = none) or the close of the next writer whose
    // target path starts with `pathPrefix` fails with `error`. Used once, then cleared.
    struct Fault {
        QString pathPrefix;
        int failingWrite = 0;
        bool failClose = false;
        int error = 0;
    };
    static void setFault(const Fault& fault);

private:
    bool fail(int error);
    bool fail(const QString& reason);

    QString m_target;
    QByteArray m_real; // the file that is replaced: the target, or where its link points
    QByteArray m_temp; // the new file beside it while it is written
    int m_fd = -1;
    qint64 m_written = 0;
    int m_writes = 0;
    bool m_failed = false;
    bool m_faultArmed = false;
    Fault m_fault;
    QString m_reason;
};

// Writes `bytes` as the whole new content of `path`; false with `reason` set when the old file stays.
bool WriteFileWhole(const QString& path, const QByteArray& bytes, QString* reason = nullptr);
