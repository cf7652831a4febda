#include "util/ReceivedNames.h"

#include "util/NameChars.h"

#include <QStringDecoder>
#include <algorithm>

QString ReadableName(const QByteArray& bytes)
{
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QString SafeReceivedName(const QByteArray& raw, NameDecoder decode)
{
    qsizetype cut = -1;
    for (char sep : { '/', '\\', ':' })
        cut = std::max(cut, raw.lastIndexOf(sep));
    // The characters are judged once the bytes are text: a C1 control or a direction mark may come as
    // one byte or as several, whichever code page the decoder reads.
    QString name = decode(raw.mid(cut + 1));
    for (QChar& c : name) {
        if (IsHiddenNameChar(c.unicode()))
            c = u'_';
    }
    // A name of blanks only would make a file no one can tell from an empty name.
    if (name.trimmed().isEmpty() || name == u"." || name == u"..")
        return QStringLiteral("_");
    return name;
}
