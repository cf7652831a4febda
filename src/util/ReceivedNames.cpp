#include "util/ReceivedNames.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdint>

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
    QByteArray name = raw.mid(cut + 1);
    for (char& c : name) {
        if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F)
            c = '_';
    }
    // A name of blanks only would make a file no one can tell from an empty name.
    if (name.trimmed().isEmpty() || name == "." || name == "..")
        name = "_";
    return decode(name);
}
