#pragma once
// The update check: fetches the update description (an INI text, see docs/UPDATES.md) from the update
// server, compares its version with this program's, and on request downloads the file it names into a
// folder, checking its size and checksum. It installs and runs nothing.
//
// Only HTTPS is spoken, or plain HTTP to a loopback address (tests); CORVANITE_UPDATE_BASE replaces the
// server's base address that the build fixed. Every failure ends in words, never in a verdict.
#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

class QTimer;
class WholeFileWriter;

// What a description says. Versions are 100 times the version number (102 is 1.02).
struct UpdateDescription {
    int version = 0;
    int release = 0;
    QUrl file; // resolved against the address the description came from, after any redirection
    qint64 size = -1;
    QByteArray sha256; // lower-case hex, or empty when the description gives none
    QString date; // as written, or empty
};

// "1.02" -> 102; -1 when the text is not a version (one or two digits after the point).
int ParseVersionText(const QString& text);
// Reads a description fetched from `address`; the empty text, or what is wrong with it.
QString ParseUpdateDescription(const QByteArray& bytes, const QUrl& address, UpdateDescription& out);
// The file name a download is stored under: the last part of the file's address, or the empty text
// when that is no plain file name (hidden, holding a separator, a control or a bidirectional control).
QString UpdateFileName(const QUrl& file);

class UpdateCheck : public QObject {
    Q_OBJECT
public:
    enum class Result { Newer, Same, Older, Failed };
    static constexpr int DefaultTimeoutMs = 30000;
    // Largest description read; a longer answer is no description.
    static constexpr qint64 MaxDescriptionSize = 64 * 1024;
    static const char* const DescriptionPath; // "/updates/Corvanite/Corvanite.INF"
    // Redirections followed for one fetch, one hop after the other.
    static constexpr int MaxRedirections = 10;

    explicit UpdateCheck(QObject* parent = nullptr);
    ~UpdateCheck() override;

    // The description's address: CORVANITE_UPDATE_BASE, or the build's base, + DescriptionPath.
    static QUrl DescriptionUrl();

    // How long the server may stay silent before the request fails.
    void setTimeout(int ms) { m_timeoutMs = ms; }
    // How long the whole check may take, however the server trickles its answer.
    static constexpr int DefaultTimeLimitMs = 60000;
    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    // The small settings file that keeps the last address and date of a check, and the check's log.
    void setRecordFile(const QString& path) { m_recordFile = path; }
    void setLogFile(const QString& path) { m_logFile = path; }
    // The version this program has (ProgramVersionNumber() and ProgramReleaseNumber by default).
    void setCurrentVersion(int version, int release);

    // Fetches and judges the description; checked() follows.
    void start(const QUrl& descriptionUrl);
    // After Result::Newer: fetches the described file into `folder`; downloaded() follows.
    void download(const QString& folder);
    // Stops a fetch; its signal follows with a failure.
    void abort();
    bool busy() const { return m_reply != nullptr; }

    const UpdateDescription& description() const { return m_description; }

signals:
    void checked(UpdateCheck::Result result, const QString& text);
    void progress(qint64 received, qint64 total);
    // ok: the whole file is at `path`; otherwise nothing is left behind and `text` says why.
    void downloaded(bool ok, const QString& text, const QString& path);

private:
    enum class Fetching { Description, File };
    // Asks for `url` as the next hop of the current fetch; its reply becomes m_reply.
    void fetch(const QUrl& url);
    // Takes what the current hop received; a redirection's own page counts for nothing.
    void hopData(QNetworkReply* reply);
    // Ends the current hop: follows a redirection, or ends the fetch.
    void hopFinished(QNetworkReply* reply);
    // Why the redirection to `to` is not followed, or the empty text when it is under way.
    QString followRedirection(const QUrl& to);
    // Why the reply failed, in words, or the empty text.
    QString failure(QNetworkReply* reply) const;
    // Take in the bytes that arrived: why they are not wanted, or the empty text.
    QString takeDescription(QNetworkReply* reply);
    QString takeFile(QNetworkReply* reply);
    void descriptionFinished(QNetworkReply* reply);
    void downloadFinished(QNetworkReply* reply);
    void finishCheck(Result result, const QString& text);
    void finishDownload(bool ok, const QString& text, const QString& path);
    void stop(const QString& reason);
    // Puts the whole download under its name (m_targetPath, or the next free one): the reason when it
    // cannot.
    QString placeDownload();
    // Deletes a download that did not become whole.
    void dropPart();
    void record(const QUrl& url);
    void log(const QString& line) const;

    QNetworkAccessManager m_net;
    // The one hop under way; every other reply is done with and no longer heard.
    QPointer<QNetworkReply> m_reply;
    Fetching m_fetching = Fetching::Description;
    QList<QUrl> m_visited; // the addresses of the fetch so far
    QString m_stopReason; // why we stopped the reply ourselves
    int m_timeoutMs = DefaultTimeoutMs;
    int m_timeLimitMs = DefaultTimeLimitMs;
    QTimer* m_checkLimit = nullptr;
    int m_version = 0;
    int m_release = 0;
    QString m_recordFile;
    QString m_logFile;
    QUrl m_descriptionUrl;
    UpdateDescription m_description;
    bool m_haveNewer = false;
    QByteArray m_body; // the description as it arrives
    std::unique_ptr<WholeFileWriter> m_writer; // the download as it arrives, beside m_targetPath
    QCryptographicHash m_hash { QCryptographicHash::Sha256 };
    QString m_targetPath;
    qint64 m_received = 0;
};
