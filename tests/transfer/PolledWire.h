#pragma once
// Helpers for the polled sender's and receiver's tests: wire blocks built and read back as short
// tokens ("H:name", "B1", "EOT", "END", "ACK", ...), and a read-at-a-time feed that drops the rest of a
// read once the machine has acted, as the main window's receive path does.
#include "transfer/PolledReceiver.h"
#include "transfer/PolledSender.h"
#include "transfer/SerCrc.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace polledwire {

// A block as a sender puts it on the line.
inline QByteArray block(uint8_t start, uint8_t number, const QByteArray& data)
{
    const int length = start == polled::SOH ? 128 : 1024;
    QByteArray payload = data.left(length);
    payload.append(length - payload.size(), '\0');
    QByteArray out;
    out += char(start);
    out += char(number);
    out += char(0xFF - number);
    out += payload;
    const uint16_t crc = Crc16Of(payload.constData(), length);
    out += char(crc >> 8);
    out += char(crc & 0xFF);
    return out;
}

// Reads a sender's output back as tokens: "H:<name> <size>" for a header, "END" for the end block,
// "B<n>" for a data block (wire number; a block 0 right after a data block is one after a wrap), "BAD" for a
// block with a wrong CRC, "EOT", "CAN", or the byte in hex.
inline QStringList tokens(const QByteArray& wire)
{
    QStringList out;
    int i = 0;
    while (i < wire.size()) {
        const uint8_t c = uint8_t(wire[i]);
        if ((c == polled::STX || c == polled::SOH) && i + 5 <= wire.size()) {
            const int len = c == polled::STX ? 1024 : 128;
            const QByteArray data = wire.mid(i + 3, len);
            const uint16_t crc = uint16_t((uint8_t(wire[i + 3 + len]) << 8) | uint8_t(wire[i + 4 + len]));
            const uint8_t n = uint8_t(wire[i + 1]);
            if (Crc16Of(data.constData(), len) != crc || uint8_t(wire[i + 2]) != 0xFF - n)
                out << "BAD";
            else if (n == 0 && data[0] == '\0')
                out << "END";
            else if (n == 0 && (out.isEmpty() || !out.last().startsWith("B") || out.last() == "BAD"))
                out << "H:" + QString::fromUtf8(data.constData()) + " "
                        + QString::fromLatin1(
                            data.mid(int(qstrlen(data.constData())) + 1).split(' ').value(0));
            else
                out << "B" + QString::number(n);
            i += len + 5;
        } else if (c == polled::EOT) {
            out << "EOT";
            ++i;
        } else if (c == polled::CAN) {
            out << "CAN";
            ++i;
        } else {
            out << QString::number(c, 16);
            ++i;
        }
    }
    return out;
}

// Feeds one read: each byte goes in until the machine reports it has acted.
template <typename Machine> bool feedRead(Machine& m, const QByteArray& read)
{
    for (char c : read) {
        if (m.onByte(uint8_t(c)))
            return true;
    }
    return false;
}

} // namespace polledwire
