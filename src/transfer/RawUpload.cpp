#include "transfer/RawUpload.h"

#include "util/Util.h"

#include <QFile>

RawUploadJob::RawUploadJob() = default;

RawUploadJob::~RawUploadJob()
{
    closeFile();
}

void RawUploadJob::start(Kind kind, const QStringList& files)
{
    closeFile();
    m_kind = kind;
    m_files = files;
    m_index = -1;
    m_path.clear();
    m_taken = 0;
    m_allRead = false;
    m_pending.clear();
    m_pendingEcho.clear();
    m_sinceDrain = 0;
    m_stopRequested = false;
    m_succeeded = false;
    m_running = true;
}

void RawUploadJob::closeFile()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

void RawUploadJob::stop()
{
    if (m_stopRequested)
        return;
    m_stopRequested = true;
    m_lastTaken = std::chrono::steady_clock::now();
}

void RawUploadJob::abandon(const QString& why)
{
    if (m_running)
        end(false, why, sentText());
}

QString RawUploadJob::sentText() const
{
    if (m_kind == Binary)
        return QStringLiteral("%1 of %2 bytes sent").arg(m_taken).arg(m_size);
    return QStringLiteral("%1 bytes sent").arg(m_taken);
}

void RawUploadJob::end(bool ok, const QString& why, const QString& detail)
{
    closeFile();
    m_running = false;
    m_succeeded = ok;
    m_pending.clear();
    m_pendingEcho.clear();
    if (!ok && m_events.failed)
        m_events.failed(m_path, why, detail);
}

RawUploadJob::Step RawUploadJob::finishBatch()
{
    // Done only once the link has sent everything it took: until then the far end may not have it.
    const qint64 left = m_events.unsent ? m_events.unsent() : 0;
    if (left < 0) {
        end(false, QStringLiteral("Send error"), sentText());
        return Step::Finished;
    }
    if (left > 0 && !m_stopRequested)
        return Step::Blocked;
    end(left == 0, QString(), sentText());
    return Step::Finished;
}

bool RawUploadJob::openNext()
{
    closeFile();
    if (++m_index >= m_files.size()) {
        m_allRead = true;
        return false;
    }
    m_path = m_files[m_index];
    // Read-only: a file the user may not change can still be sent.
    m_file = std::fopen(QFile::encodeName(m_path).constData(), "rb");
    if (!m_file) {
        end(false, QStringLiteral("Can't open file!"));
        return false;
    }
    m_size = filesize64(m_file);
    m_sent = 0;
    m_taken = 0;
    m_lastPercent = 0;
    if (m_events.fileStarted)
        m_events.fileStarted(m_path);
    if (m_kind == Binary && m_events.echo)
        m_events.echo("Sending...");
    return true;
}

bool RawUploadJob::nextChunk()
{
    if (m_kind == Text) {
        char line[FstrBufferSize];
        if (!fstr(m_file, line))
            return false;
        m_pending = QByteArray(line) + "\r\n";
        m_pendingEcho = m_pending;
        return true;
    }
    if (m_sent >= m_size)
        return false;
    char piece[PieceSize];
    const size_t want = size_t(std::min<int64_t>(PieceSize, m_size - m_sent));
    const size_t got = std::fread(piece, 1, want, m_file);
    if (got != want) {
        // Only what was read goes out; a file that cannot be read to its end is not reported as sent.
        end(false, QStringLiteral("Read error"), sentText());
        return false;
    }
    m_pending = QByteArray(piece, qsizetype(got));
    m_sent += int64_t(got);
    m_pendingEcho.clear();
    if (m_sent >= m_size) {
        if (m_lastPercent != 100) {
            m_pendingEcho = "100%\r\nDone!\r\n";
            m_lastPercent = 100;
        }
    } else {
        const int p = int(double(m_sent) * 100.0 / double(m_size));
        const bool show = m_size < SmallFile ? p >= m_lastPercent + 10 : p != m_lastPercent;
        if (show) {
            m_pendingEcho = QByteArray::number(p) + "%\r\nSending...";
            m_lastPercent = p;
        }
    }
    return true;
}

RawUploadJob::Step RawUploadJob::step()
{
    if (!m_running)
        return Step::Finished;
    if (m_allRead)
        return finishBatch();
    if (m_pending.isEmpty()) {
        if (m_stopRequested) {
            end(false, QString());
            return Step::Finished;
        }
        while (!m_file || !nextChunk()) {
            if (!m_running)
                return Step::Finished;
            if (!openNext())
                return m_allRead ? finishBatch() : Step::Finished;
        }
        m_pendingStarted = false;
    }
    const qint64 took = m_events.write(m_pending.constData(), m_pending.size());
    if (took < 0) {
        end(false, QStringLiteral("Send error"), sentText());
        return Step::Finished;
    }
    if (took == 0) {
        // A stop does not wait for a link that has taken nothing of the line or piece; one that has
        // taken part of it gets the rest, so the far end never holds half a line, as long as the
        // link takes anything at all: a line held for good ends the job without the rest.
        if (m_stopRequested && !m_pendingStarted) {
            end(false, QString());
            return Step::Finished;
        }
        if (m_stopRequested && std::chrono::steady_clock::now() - m_lastTaken >= m_stopStallLimit) {
            end(false, QStringLiteral("Send error"),
                sentText()
                    + (m_kind == Text
                            ? QStringLiteral(
                                "; the link took nothing more after the stop, the last line may be cut")
                            : QStringLiteral(
                                "; the link took nothing more after the stop, the last piece may be cut")));
            return Step::Finished;
        }
        return Step::Blocked;
    }
    m_pendingStarted = true;
    m_taken += took;
    m_lastTaken = std::chrono::steady_clock::now();
    m_pending.remove(0, qsizetype(took));
    m_sinceDrain += int(took);
    if (m_pending.isEmpty() && !m_pendingEcho.isEmpty() && m_events.echo)
        m_events.echo(std::exchange(m_pendingEcho, {}));
    return Step::Progress;
}
