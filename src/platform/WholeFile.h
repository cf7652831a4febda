#pragma once
// Writes a file whole or not at all: the bytes go into a new, hidden file beside the target, every
// write, the sync and the close are checked and the size is read back, and only a complete file is
// renamed over the target; the folder is synced after the rename. On any failure the target stays as
// it was and reason() gives the system's word for why. The new file takes the mode of the file it
// replaces, and its owner where the system lets it.
//
// A target that is a symbolic link is, by default, written where the link points, but only when that
// is a regular file; a link to nothing, to a folder, a device or a FIFO is left alone, as is a target
// that is itself no regular file. Files that arrive from outside replace the link itself instead
// (Link::Replace), so they never land outside the folder. Open once, write as often as needed (or
// through a QFile of the caller's own), then commit() or discard(); a writer that goes without a commit
// leaves nothing behind.
//
// The new file's name is ".<target name>.corvanite~<8 letters or digits>", its first part cut so the
// whole stays within the longest name the folder takes; RemoveWriterLeftovers() knows it by that form.
#include "platform/LinkSafeFile.h"
#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QFile;

class WholeFileWriter {
public:
    // What a symbolic link at the target stands for.
    enum class Link {
        WriteThrough, // the regular file it leads to is replaced; the link stays
        Replace, // the link itself is replaced; what it leads to stays as it was
    };

    explicit WholeFileWriter(QString target, Link link = Link::WriteThrough);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Makes the new file beside the target; false (with the reason) when it cannot be made.
    bool open();
    // The same, with `stream` opened for writing on the new file for a caller that writes through a
    // QFile: the caller flushes and closes it (checking its errors) before commit().
    bool open(QFile& stream);
    // Writes into the target itself instead, for a folder that takes no new file beside it: `size`
    // bytes are reserved first, so a disk without room refuses before anything changed. Once a write
    // went in, a failure leaves the target cut (changedTarget()).
    bool openInPlace(qint64 size);
    // Appends bytes; false once any write failed (later writes then do nothing).
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Syncs, checks the size, closes and renames the new file over the target; false, with the target
    // as it was and the new file gone, when any of it fails. In place: cuts the file at what was
    // written, syncs and closes it.
    bool commit();
    // Gives the whole new file the name `path` (in the same folder) only when nothing has that name:
    // Taken leaves the new file for another name, Failed drops it.
    FileOpen commitAs(const QString& path);
    // Drops the new file; the target stays as it was.
    void discard();
    // The time the new file is to carry as its modification time (a copy that keeps its original's),
    // set before it takes the target's place; an invalid time (the default) leaves the time of writing.
    void setModified(const QDateTime& time) { m_modified = time; }

    QString target() const { return m_target; }
    // The new file while it is written; empty when there is none.
    QString tempPath() const;
    // Why the last step failed, in the system's words ("No space left on device"); empty after success.
    QString reason() const { return m_reason; }
    // The system's error number of the last failure, 0 when it was no system error.
    int error() const { return m_error; }
    qint64 written() const { return m_written; }
    // An in-place write that failed after its first write: the target no longer holds its old bytes.
    bool changedTarget() const { return m_inPlace && m_failed && m_written > 0; }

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
    bool prepare();
    bool finishData();
    bool fail(int error);
    bool fail(const QString& reason);

    QString m_target;
    Link m_link;
    QByteArray m_real; // the file that is replaced: the target, or where its link points
    QByteArray m_temp; // the new file beside it while it is written
    int m_fd = -1;
    UniqueFd m_lock; // holds the new file's lock until it has its name, so no start removes it
    qint64 m_written = 0;
    int m_writes = 0;
    bool m_failed = false;
    bool m_streamed = false; // written through the caller's QFile: the writer never saw the bytes
    bool m_inPlace = false;
    bool m_faultArmed = false;
    QDateTime m_modified;
    Fault m_fault;
    QString m_reason;
    int m_error = 0;
};

// Writes `bytes` as the whole new content of `path`; false with `reason` set when the old file stays.
bool WriteFileWhole(const QString& path, const QByteArray& bytes, QString* reason = nullptr);

// How a user's save went.
enum class SaveOutcome {
    Saved,
    Kept, // not saved; the file is as it was
    Cut, // not saved; written in place, the file lost its old content part of the way
};
// Saves a file the user edits: a file the user may not write is refused, whatever the folder allows;
// otherwise it is written whole beside and put in place, or, where only the folder refuses a new file,
// written in place with every write checked. `reason` says why it was not saved.
SaveOutcome SaveFileWhole(const QString& path, const QByteArray& bytes, QString* reason);

// Removes what a cut-off writer (a crash, a kill) left beside `targetNames` in `folder`: regular files of
// the writer's own naming for those names, nothing else, and none that a running writer still holds.
// Gives the number removed.
int RemoveWriterLeftovers(const QString& folder, const QStringList& targetNames);
