#include "main/UpdateCheck.h"

#include "platform/IniFile.h"
#include "platform/LinkSafeFile.h"
#include "platform/NetPolicy.h"
#include "platform/WholeFile.h"
#include "setup/BuildInfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <utility>

const char* const UpdateCheck::DescriptionPath = "/updates/Corvanite/Corvanite.INF";

namespace {

const QString Section = QStringLiteral("Corvanite");
// The date and time formats of the check's record and log.
const QString StampFormat = QStringLiteral("dd/MM/yyyy hh:mm");

QString stamp()
{
    return QDateTime::currentDateTime().toString(StampFormat);
}

bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

// A text from the server quoted in a message: a bidirectional control in it shows as its code, so
// the message reads in the order it was written.
QString shownInOrder(QString text)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (isBidiControl(text[i]))
            text.replace(
                i, 1, QStringLiteral("<U+%1>").arg(text[i].unicode(), 4, 16, QLatin1Char('0')).toUpper());
    return text;
}

// Where a redirection sends us on: the address its Location names (perhaps relative to the reply's),
// or an invalid address when the answer is no redirection a browser follows.
QUrl redirectionTarget(const QNetworkReply* reply)
{
    switch (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return QUrl::fromEncoded(reply->rawHeader("Location").trimmed());
    default:
        return QUrl();
    }
}

} // namespace

int ParseVersionText(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,4})\\.(\\d{1,2})\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return -1;
    const QString minor = m.captured(2);
    // A decimal reading: 1.1 is 1.10, 1.01 is 1.01.
    return m.captured(1).toInt() * 100 + (minor.size() == 1 ? minor.toInt() * 10 : minor.toInt());
}

QString ParseUpdateDescription(const QByteArray& bytes, const QUrl& address, UpdateDescription& out)
{
    IniFile ini;
    ini.parse(bytes);
    out = UpdateDescription();
    const QString version = ini.readString(Section, QStringLiteral("Version"), QString());
    if (version.isEmpty())
        return QStringLiteral("it has no [Corvanite] Version");
    out.version = ParseVersionText(version);
    if (out.version < 0)
        return QStringLiteral("\"%1\" is not a version number").arg(shownInOrder(version));
    const QString release = ini.readString(Section, QStringLiteral("Release"), QStringLiteral("0"));
    bool ok = false;
    out.release = release.trimmed().toInt(&ok);
    if (!ok || out.release < 0)
        return QStringLiteral("\"%1\" is not a release number").arg(shownInOrder(release));
    out.date = ini.readString(Section, QStringLiteral("Date"), QString());

    const QString file = ini.readString(Section, QStringLiteral("File"), QString());
    if (file.isEmpty())
        return QString(); // nothing to fetch: enough to compare
    out.file = address.resolved(QUrl(file));
    if (!out.file.isValid() || UpdateFileName(out.file).isEmpty())
        return QStringLiteral("\"%1\" is not the address of a file").arg(shownInOrder(file));
    const QString size = ini.readString(Section, QStringLiteral("Size"), QString());
    out.size = size.trimmed().toLongLong(&ok);
    if (!ok || out.size < 0)
        return QStringLiteral("the file's Size \"%1\" is not a number of bytes").arg(shownInOrder(size));
    const QString sha = ini.readString(Section, QStringLiteral("SHA256"), QString()).trimmed().toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!sha.isEmpty() && !hex.match(sha).hasMatch())
        return QStringLiteral("the SHA256 \"%1\" is not 64 hexadecimal digits").arg(shownInOrder(sha));
    out.sha256 = sha.toLatin1();
    return QString();
}

QString UpdateFileName(const QUrl& file)
{
    // The last part is cut off before it is decoded: an encoded separator (%2F) stays in the name and
    // refuses it, as a plain one would.
    const QString path = file.path(QUrl::FullyEncoded);
    const QString name
        = QUrl::fromPercentEncoding(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLatin1());
    // No hidden file, no control characters: a name the user can see and recognise.
    static const QRegularExpression plain(
        QStringLiteral("^[^./\\\\\\x00-\\x1f\\x7f][^/\\\\\\x00-\\x1f\\x7f]*$"));
    if (name.size() > 255 || !plain.match(name).hasMatch())
        return QString();
    // Nor a name whose shown order differs from its real one ("update\u202Egz.rat.exe" shows as
    // "updateexe.tar.gz"): no bidirectional embedding, override or isolate.
    if (std::any_of(name.cbegin(), name.cend(), isBidiControl))
        return QString();
    return name;
}

UpdateCheck::UpdateCheck(QObject* parent)
    : QObject(parent)
    , m_checkLimit(new QTimer(this))
{
    setCurrentVersion(ProgramVersionNumber(), ProgramReleaseNumber);
    m_checkLimit->setSingleShot(true);
    connect(m_checkLimit, &QTimer::timeout, this, [this] {
        stop(QStringLiteral("the server did not send the update description within %1 seconds")
                 .arg(m_timeLimitMs / 1000.0));
    });
}

UpdateCheck::~UpdateCheck()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    dropPart();
}

QUrl UpdateCheck::DescriptionUrl()
{
    QString base = qEnvironmentVariable("CORVANITE_UPDATE_BASE");
    if (base.isEmpty())
        base = QString::fromUtf8(UpdateServerBase);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1String(DescriptionPath));
}

void UpdateCheck::setCurrentVersion(int version, int release)
{
    m_version = version;
    m_release = release;
}

void UpdateCheck::fetch(const QUrl& url)
{
    // A loopback server is reached directly, whatever proxy the environment names.
    m_net.setProxy(IsLoopbackAddress(QHostAddress(url.host())) ? QNetworkProxy(QNetworkProxy::NoProxy)
                                                               : QNetworkProxy(QNetworkProxy::DefaultProxy));
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMs);
    // Redirections are followed here, hop by hop, each held to the rules of the first address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader,
        QString::asprintf(
            "Corvanite/%d.%02d.%d", ProgramVersionMajor, ProgramVersionMinor, ProgramReleaseNumber));
    m_visited.append(url);
    QNetworkReply* reply = m_net.get(request);
    m_reply = reply;
    // Each handler hears only the hop under way: a reply that is done with is disconnected, and one
    // that still speaks is not listened to.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_reply)
            hopData(reply);
    });
    if (m_fetching == Fetching::File) {
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
            if (reply == m_reply && !redirectionTarget(reply).isValid())
                emit progress(received, total);
        });
    }
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_reply)
            hopFinished(reply);
    });
}

void UpdateCheck::hopData(QNetworkReply* reply)
{
    if (redirectionTarget(reply).isValid()) {
        reply->readAll();
        return;
    }
    const QString why = m_fetching == Fetching::Description ? takeDescription(reply) : takeFile(reply);
    if (!why.isEmpty())
        stop(why);
}

void UpdateCheck::hopFinished(QNetworkReply* reply)
{
    reply->disconnect(this);
    reply->deleteLater();
    const QUrl to = redirectionTarget(reply);
    if (to.isValid() && m_stopReason.isEmpty() && reply->error() == QNetworkReply::NoError) {
        reply->readAll();
        m_stopReason = followRedirection(reply->url().resolved(to));
        if (m_stopReason.isEmpty())
            return;
    }
    m_reply = nullptr;
    if (m_fetching == Fetching::Description)
        descriptionFinished(reply);
    else
        downloadFinished(reply);
}

QString UpdateCheck::followRedirection(const QUrl& to)
{
    const QString refusal = WebAddressRefusal(to);
    if (!refusal.isEmpty())
        return QStringLiteral("the server sent us on to an address that is refused: %1").arg(refusal);
    if (m_visited.contains(to))
        return QStringLiteral("the server sent us on round a loop of redirections");
    if (m_visited.size() > MaxRedirections)
        return QStringLiteral("the server sent us on more than %1 times").arg(MaxRedirections);
    fetch(to);
    return QString();
}

QString UpdateCheck::failure(QNetworkReply* reply) const
{
    if (!m_stopReason.isEmpty())
        return m_stopReason;
    switch (reply->error()) {
    case QNetworkReply::NoError: {
        // Some answers end without an error: a redirection that is not followed (no address to go on
        // to, or a status no browser follows), chunks of no readable size (taken for the last chunk).
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status / 100 != 2)
            return QStringLiteral("the server answered with status %1").arg(status);
        return QString();
    }
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return QStringLiteral("the server did not answer within %1 seconds").arg(m_timeoutMs / 1000.0);
    default:
        return shownInOrder(reply->errorString()); // it may quote the server's reason phrase
    }
}

void UpdateCheck::stop(const QString& reason)
{
    if (!m_reply)
        return;
    m_stopReason = reason;
    m_reply->abort();
}

void UpdateCheck::abort()
{
    stop(QStringLiteral("stopped by the user"));
}

void UpdateCheck::start(const QUrl& descriptionUrl)
{
    if (m_reply)
        return;
    m_descriptionUrl = descriptionUrl;
    m_description = UpdateDescription();
    m_haveNewer = false;
    m_body.clear();
    log(QStringLiteral("Checking %1").arg(descriptionUrl.toString()));
    const QString refusal = WebAddressRefusal(descriptionUrl);
    if (!refusal.isEmpty()) {
        finishCheck(Result::Failed, QStringLiteral("The update check failed: %1.").arg(refusal));
        return;
    }
    m_fetching = Fetching::Description;
    m_stopReason.clear();
    m_visited.clear();
    fetch(descriptionUrl);
    m_checkLimit->start(m_timeLimitMs);
}

QString UpdateCheck::takeDescription(QNetworkReply* reply)
{
    m_body += reply->readAll();
    if (m_body.size() > MaxDescriptionSize)
        return QStringLiteral("the answer is longer than an update description can be");
    return QString();
}

void UpdateCheck::descriptionFinished(QNetworkReply* reply)
{
    m_checkLimit->stop();
    if (m_stopReason.isEmpty())
        m_stopReason = takeDescription(reply);
    const QString why = failure(reply);
    if (!why.isEmpty()) {
        finishCheck(Result::Failed,
            QStringLiteral("The update check failed: %1 could not be fetched (%2).")
                .arg(m_descriptionUrl.toString(), why));
        return;
    }
    if (m_body.isEmpty()) {
        finishCheck(Result::Failed,
            QStringLiteral("The update check failed: %1 could not be fetched (the server sent nothing).")
                .arg(m_descriptionUrl.toString()));
        return;
    }
    // A file named relative to the description lies beside it where it was found, after any redirection.
    const QString damage = ParseUpdateDescription(m_body, reply->url(), m_description);
    if (!damage.isEmpty()) {
        finishCheck(Result::Failed,
            QStringLiteral("The update check failed: the update description from %1 is damaged (%2).")
                .arg(m_descriptionUrl.toString(), damage));
        return;
    }
    record(m_descriptionUrl);
    const QString ours = VersionText(m_version, m_release);
    const QString theirs = VersionText(m_description.version, m_description.release);
    const int order = m_description.version != m_version ? m_description.version - m_version
                                                         : m_description.release - m_release;
    if (order > 0) {
        if (m_description.file.isEmpty()) {
            finishCheck(Result::Failed,
                QStringLiteral("The update check failed: version %1 is available, but the update description "
                               "from %2 names no file to download.")
                    .arg(theirs, m_descriptionUrl.toString()));
            return;
        }
        m_haveNewer = true;
        QString text = QStringLiteral("A newer version is available: %1 (this is %2).").arg(theirs, ours);
        if (!m_description.date.isEmpty())
            text += QStringLiteral(" Released %1.").arg(shownInOrder(m_description.date));
        finishCheck(Result::Newer, text);
    } else if (order == 0) {
        finishCheck(
            Result::Same, QStringLiteral("Corvanite is up to date: %1 is the newest version.").arg(ours));
    } else {
        finishCheck(Result::Older,
            QStringLiteral("The update server offers version %1, which is older than this version (%2). "
                           "There is nothing to update.")
                .arg(theirs, ours));
    }
}

void UpdateCheck::download(const QString& folder)
{
    if (m_reply)
        return;
    if (!m_haveNewer) {
        finishDownload(false, QStringLiteral("There is no newer version to download."), QString());
        return;
    }
    const QUrl& url = m_description.file;
    const QString refusal = WebAddressRefusal(url);
    if (!refusal.isEmpty()) {
        finishDownload(false, QStringLiteral("The download failed: %1.").arg(refusal), QString());
        return;
    }
    // An earlier file of the same name is kept: the new one gets a number. Whatever has the name, a
    // link that leads nowhere too, is passed by and never written through; the file arrives under a
    // hidden name beside and takes its own only once it is whole.
    const QString path = FreeName(QDir(folder).filePath(UpdateFileName(url)), NameNumbering::Bracket);
    m_writer = std::make_unique<WholeFileWriter>(path, WholeFileWriter::Link::Replace);
    if (!m_writer->open()) {
        const QString why = m_writer->reason();
        m_writer.reset();
        finishDownload(false,
            QStringLiteral("The download failed: %1 cannot be written (%2).").arg(path, why), QString());
        return;
    }
    m_targetPath = path;
    m_received = 0;
    m_hash.reset();
    log(QStringLiteral("Downloading %1 to %2").arg(url.toString(), path));
    m_fetching = Fetching::File;
    m_stopReason.clear();
    m_visited.clear();
    fetch(url);
}

QString UpdateCheck::takeFile(QNetworkReply* reply)
{
    const QByteArray chunk = reply->readAll();
    m_received += chunk.size();
    if (m_received > m_description.size)
        return QStringLiteral("the server sent more than the %1 bytes the description gives")
            .arg(m_description.size);
    m_hash.addData(chunk);
    if (!m_writer->write(chunk))
        return QStringLiteral("%1 cannot be written (%2)").arg(m_targetPath, m_writer->reason());
    return QString();
}

void UpdateCheck::downloadFinished(QNetworkReply* reply)
{
    // The last bytes, and what came before a failure, count towards the size.
    if (m_stopReason.isEmpty())
        m_stopReason = takeFile(reply);
    QString why = failure(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_stopReason.isEmpty() && status / 100 == 2 && m_received < m_description.size) {
        const QString cut = QStringLiteral("the download was cut short: %1 of %2 bytes arrived")
                                .arg(m_received)
                                .arg(m_description.size);
        why = why.isEmpty() ? cut : QStringLiteral("%1 (%2)").arg(cut, why);
    }
    if (why.isEmpty() && !m_description.sha256.isEmpty() && m_hash.result().toHex() != m_description.sha256)
        why = QStringLiteral("the file's SHA256 checksum is not the one the description gives");
    if (why.isEmpty())
        why = placeDownload();
    if (!why.isEmpty()) {
        dropPart();
        finishDownload(
            false, QStringLiteral("The download failed: %1. Nothing was kept.").arg(why), QString());
        return;
    }
    finishDownload(true,
        QStringLiteral("Version %1 was downloaded to %2. It is not installed: install it as you installed "
                       "Corvanite.")
            .arg(VersionText(m_description.version, m_description.release), m_targetPath),
        m_targetPath);
}

QString UpdateCheck::placeDownload()
{
    const std::unique_ptr<WholeFileWriter> writer = std::move(m_writer);
    // A name that was taken meanwhile is passed by as the first ones were.
    const QString wanted = QFileInfo(m_targetPath).dir().filePath(UpdateFileName(m_description.file));
    const QString placed = TakeFreeName(
        wanted, NameNumbering::Bracket, [&](const QString& name) { return writer->commitAs(name); });
    if (placed.isEmpty())
        return QStringLiteral("%1 cannot be written (%2)").arg(m_targetPath, writer->reason());
    m_targetPath = placed;
    return QString();
}

void UpdateCheck::dropPart()
{
    m_writer.reset();
}

void UpdateCheck::finishCheck(Result result, const QString& text)
{
    log(text);
    emit checked(result, text);
}

void UpdateCheck::finishDownload(bool ok, const QString& text, const QString& path)
{
    log(text);
    emit downloaded(ok, text, path);
}

void UpdateCheck::record(const QUrl& url)
{
    if (m_recordFile.isEmpty())
        return;
    IniFile ini;
    ini.load(m_recordFile);
    ini.writeString(QStringLiteral("UpdateDate"), QStringLiteral("URL"), url.toString());
    ini.writeString(QStringLiteral("UpdateDate"), QStringLiteral("Date"), stamp());
    // A record that cannot be written costs nothing but the date of the last check.
    ini.save(m_recordFile);
}

void UpdateCheck::log(const QString& line) const
{
    if (m_logFile.isEmpty())
        return;
    QFile file(m_logFile);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write((stamp() + QLatin1String("  ") + line + QLatin1Char('\n')).toUtf8());
}
