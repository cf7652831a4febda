/*
 * Decides from the environment and the literal host of a URL whether the program may fetch it. The
 * decision is given as a refusal text, empty when allowed.
 */
#include "NetPolicy.h"

#include <QHostAddress>
#include <QUrl>

bool LoopbackOnly()
{
    // Only the exact value "1" turns the restriction on.
    return qgetenv("CORVANITE_LOOPBACK_ONLY") == "1";
}

bool IsLoopbackAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped); // also unwraps ::ffff:a.b.c.d
    if (mapped)
        return (v4 >> 24) == 127;
    return address == QHostAddress(QHostAddress::LocalHostIPv6);
}

QString WebAddressRefusal(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("\"%1\" is not a web address").arg(url.toString());
    const QString scheme = url.scheme().toLower();
    // A host name could resolve anywhere; only a literal address is known to stay on this computer.
    const bool loopback = IsLoopbackAddress(QHostAddress(url.host()));
    if (scheme == QLatin1String("https")) {
        if (LoopbackOnly() && !loopback)
            return QStringLiteral("%1 may not be reached: only this computer may be reached").arg(url.host());
        return QString();
    }
    if (scheme == QLatin1String("http")) {
        if (!loopback)
            return QStringLiteral("%1 is not a secure (https) address").arg(url.toString());
        return QString();
    }
    // Every other scheme, "ftp" or "file" for example, is refused.
    return QStringLiteral("%1 is not an https address").arg(url.toString());
}
