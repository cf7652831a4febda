#pragma once
// The ZMODEM transfer component: sends a list of files, or receives files into a folder, in a worker thread.
#include "transfer/SerProtocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

// Upload: set Files (full paths, in order) and Execute. Download: set TargetFolder and Execute; Files then lists
// the full path of every file that arrived complete.
//
// The sender always offers each file for crash recovery (resume). A receiver that already holds a file of that
// name continues it from its own length: after an interrupted transfer of the same file this completes it, but a
// receiver holding an older, different file of that name keeps its old beginning (standard receivers keep a
// 1 KB-rounded prefix and append the new tail; a longer old file keeps its old tail). Send to a folder without
// stale copies when that matters. This component's own receiver resumes only a file shorter than the one
// offered and stores anything else under a new name (name-1.ext, ...).
class TSerZModem : public TSerProtocol {
public:
    explicit TSerZModem(QObject* parent = nullptr);
    ~TSerZModem() override;

    QStringList Files() const { return m_files; }
    void SetFiles(const QStringList& files) { m_files = files; }
    QString TargetFolder() const { return m_targetFolder; }
    void SetTargetFolder(const QString& folder) { m_targetFolder = folder; }
    // Upload: entries that were not delivered (missing here, or skipped by the receiver); the others still go.
    QStringList SkippedFiles() const { return m_skippedFiles; }

    // Download: a file is about to be opened (the path it will go to, the size announced).
    std::function<void(TSerProtocol* sender, const QString& name, int64_t size)> OnBeforeFileRead;
    // A file is about to be sent (its path and size), or has been opened for receiving (the path actually
    // written, the size announced).
    std::function<void(TSerProtocol* sender, const QString& name, int64_t size)> OnFileInfo;
    // Data was sent or stored; the file position after it. Reported at most every 100 ms and at each file's end.
    std::function<void(TSerProtocol* sender, int64_t byteCount)> OnFileProgress;

    void Execute() override;

protected:
    std::unique_ptr<TSerProtocolThread> CreateThread() override;

private:
    friend class TSerZModemThread;
    QStringList m_files;
    QString m_targetFolder;
    QStringList m_skippedFiles;
};

namespace zmodem {

// The file information of a ZFILE offer: name, NUL, decimal size, blank, modification time as octal seconds since
// 1970 (UTC), NUL, zero bytes up to 1024.
QByteArray BuildFileInfo(const QString& path, int64_t size, int64_t mtimeUtc);

}  // namespace zmodem
