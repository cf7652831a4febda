/*
 * Two separate readers of Intel HEX text. The CRC path reads lines with fstr, lays each parsable
 * record into a fill-initialised image and runs Crc16Xmodem from the start offset, skipping
 * whatever it cannot parse. The checking path reads the whole file into memory, splits it into
 * lines, strips line ends, trailing blanks and Ctrl-Zs, and hands each text to recordFault,
 * stopping at the first fault with its line number. The two paths share no state.
 */
#include "HexImage.h"

#include "util/Util.h"

#include <QFile>
#include <QList>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

// Each byte is XORed into the high byte, then each of eight shifts XORs in 0x1021 when a set top
// bit falls out; the single byte 0x01 gives 0x1021, and a count of 0 or less gives 0.
uint16_t Crc16Xmodem(const unsigned char* data, int count)
{
    uint16_t crc = 0;
    for (int i = 0; i < count; ++i) {
        crc = uint16_t(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

unsigned short CrcOfIntelHexImage(std::FILE* file, int size, unsigned char fill, int start, bool& ok)
{
    // ok is cleared first so every early return reports failure; it turns true only once the read
    // loop has run to the file's end.
    ok = false;
    if (!file || size <= 0)
        return 0;
    std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[size_t(size) + 10]);
    if (!image)
        return 0;
    std::memset(image.get(), fill, size_t(size));
    char line[FstrBufferSize];
    while (fstr(file, line)) {
        const int length = int(std::strlen(line));
        if (line[0] != ':' || length < 10)
            continue;
        unsigned int count = 0;
        unsigned int address = 0;
        if (std::sscanf(line + 1, "%2x%4x", &count, &address) != 2)
            continue;
        // The first line that passes the ':' and length checks and parses sets start, even when
        // its count or address is rejected just below.
        if (start == -1)
            start = int(address);
        // Records over 16 data bytes or starting outside the image are dropped whole; one that
        // starts inside but runs past the end keeps only the bytes that fit.
        if (count == 0 || count > 16 || address >= unsigned(size))
            continue;
        for (unsigned int i = 0; i < count; ++i) {
            // A record shorter than its count ends at the line's end: the missing bytes are unreadable.
            const int at = 9 + 2 * int(i);
            if (at >= length)
                break;
            unsigned int byte = 0;
            if (std::sscanf(line + at, "%2x", &byte) == 1 && address + i < unsigned(size))
                image[address + i] = static_cast<unsigned char>(byte);
        }
    }
    // A start still at -1 means no line set it, so the CRC covers the whole image; a start at or
    // past size gives 0 with ok true.
    if (start < 0)
        start = 0;
    ok = true;
    return start >= size ? 0 : Crc16Xmodem(image.get() + start, size - start);
}

namespace {

// The longest record: ':' and the digits of a count, an address, a type, 255 data bytes and a checksum.
constexpr int LongestRecord = 1 + 2 * (1 + 2 + 1 + 255 + 1);

constexpr unsigned EndOfFileRecord = 1;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Only the low byte is shown, so a negative difference such as the needed checksum below prints as
// its byte value.
QString byteText(unsigned value)
{
    return QString::asprintf("%02X", value & 0xFF);
}

// Bytes a reader cannot see (blanks, control bytes, anything outside printable ASCII) are named by value.
bool shows(uchar c)
{
    return c > 0x20 && c < 0x7F;
}

QString byteAt(const QByteArray& line, qsizetype index)
{
    const uchar c = uchar(line[index]);
    const QString shown = shows(c) ? QStringLiteral("'%1'").arg(QChar(c))
                                   : QStringLiteral("the byte %1 (hex)").arg(byteText(c));
    return QStringLiteral("%1 at column %2").arg(shown).arg(index + 1);
}

constexpr char CtrlZ = 0x1A;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Why one line (without its line end and trailing blanks) is no record; empty when it is one. `end` is
// set for the end-of-file record.
QString recordFault(const QByteArray& line, bool& end)
{
    // The first failing check is reported: every character must be a hex digit before length,
    // count, checksum and type are looked at.
    if (line.isEmpty())
        return QStringLiteral("it is empty where a record should be");
    if (line[0] != ':') {
        if (!shows(uchar(line[0])))
            return QStringLiteral("it begins with the byte %1 (hex) where ':' should be")
                .arg(byteText(uchar(line[0])));
        return QStringLiteral("it does not begin with ':'");
    }
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (hexDigit(line[i]) < 0)
            return QStringLiteral("%1 is not a hexadecimal digit").arg(byteAt(line, i));
    }
    const qsizetype digits = line.size() - 1;
    if (digits % 2 != 0)
        return QStringLiteral("it has an odd number of hexadecimal digits");
    // Ten digits are the five bytes every record has (count, two address bytes, type, checksum),
    // which is why data is the byte total minus 5.
    if (digits < 10)
        return QStringLiteral("it is too short for a record");
    QList<unsigned> bytes;
    unsigned sum = 0;
    for (qsizetype i = 1; i < line.size(); i += 2) {
        bytes << unsigned(hexDigit(line[i]) * 16 + hexDigit(line[i + 1]));
        sum += bytes.last();
    }
    const qsizetype data = bytes.size() - 5;
    if (data != qsizetype(bytes[0]))
        return QStringLiteral("it has %1 data bytes where its byte count says %2").arg(data).arg(bytes[0]);
    // The checksum is inside sum, so a good record sums to 0 mod 256: ":00000001FF" gives
    // 00+00+00+01+FF = 0x100.
    if ((sum & 0xFF) != 0)
        return QStringLiteral("its checksum is %1 where its bytes need %2")
            .arg(byteText(bytes.last()), byteText(bytes.last() - sum));
    // Data, end of file, extended segment address, start segment address, extended linear address,
    // start linear address: the data bytes each type carries (-1: any number).
    static const int typeBytes[] = { -1, 0, 2, 4, 2, 4 };
    const unsigned type = bytes[3];
    if (type >= std::size(typeBytes))
        return QStringLiteral("its record type %1 is unknown").arg(byteText(type));
    if (typeBytes[type] >= 0 && data != typeBytes[type])
        return QStringLiteral("a record of type %1 carries %2 data bytes, this one %3")
            .arg(byteText(type))
            .arg(typeBytes[type])
            .arg(data);
    // Reached only when every check passed, so a faulty line leaves end unchanged.
    end = type == EndOfFileRecord;
    return QString();
}

} // namespace

IntelHexFault CheckIntelHexImage(const QByteArray& bytes, QByteArray* records)
{
    QByteArray kept;
    int number = 0;
    bool ended = false;
    qsizetype at = 0;
    // number counts every line, empty ones included, so a fault names the line an editor shows; a
    // last line without a newline gets an empty ending.
    while (at < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', at);
        const qsizetype lineEnd = newline < 0 ? bytes.size() : newline;
        QByteArray line = bytes.mid(at, lineEnd - at);
        at = newline < 0 ? bytes.size() : newline + 1;
        ++number;
        QByteArray ending = newline < 0 ? QByteArray() : QByteArray("\n");
        if (line.endsWith('\r')) {
            line.chop(1);
            ending.prepend('\r');
        }
        // Editors and tools leave blanks at line ends, and DOS tools Ctrl-Zs after the last record.
        qsizetype textEnd = line.size();
        bool ctrlZ = false;
        while (textEnd > 0 && (isBlank(line[textEnd - 1]) || line[textEnd - 1] == CtrlZ)) {
            ctrlZ = ctrlZ || line[textEnd - 1] == CtrlZ;
            --textEnd;
        }
        const QByteArray text = line.left(textEnd);
        // Past the end record only blank or Ctrl-Z lines may follow; the scan for the first other
        // byte stops inside text, whose last byte is neither blank nor Ctrl-Z.
        if (ended) {
            if (text.isEmpty())
                continue;
            qsizetype first = 0;
            while (isBlank(text[first]) || text[first] == CtrlZ)
                ++first;
            if (shows(uchar(text[first])))
                return { number, QStringLiteral("it follows the end-of-file record") };
            return { number, QStringLiteral("%1 follows the end-of-file record").arg(byteAt(line, first)) };
        }
        if (ctrlZ) {
            // Only the end record may be followed by a Ctrl-Z on its own line; elsewhere the Ctrl-Z is
            // judged as part of the record.
            bool end = false;
            // An end record trailed by Ctrl-Zs is kept without them; any other line loses only its
            // trailing blanks, so recordFault meets the Ctrl-Z itself, and a lone Ctrl-Z line is
            // reported as beginning with the byte 1A (hex).
            if (!text.isEmpty() && recordFault(text, end).isEmpty() && end) {
                kept += text + ending;
                ended = true;
                continue;
            }
            while (!line.isEmpty() && isBlank(line.back()))
                line.chop(1);
            return { number, recordFault(line, end) };
        }
        if (text.isEmpty())
            continue;
        // A file that is not HEX may have no line ends at all.
        if (text.size() > LongestRecord)
            return { number, QStringLiteral("it is longer than any record") };
        // recordFault sets ended directly, so a valid end record switches the loop into its
        // trailing-lines mode.
        if (const QString why = recordFault(text, ended); !why.isEmpty())
            return { number, why };
        kept += text + ending;
    }
    // number is 0 only for an empty byte array; a missing end record is placed on the line after
    // the last, and records is written only for a whole image.
    if (number == 0)
        return { 0, QStringLiteral("the file is empty") };
    if (!ended)
        return { number + 1, QStringLiteral("the file ends here without the end-of-file record") };
    if (records)
        *records = kept;
    return {};
}

IntelHexFault CheckIntelHexFile(const QString& path, QByteArray* records)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { 0, QStringLiteral("the file cannot be read: %1").arg(file.errorString()) };
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return { 0, QStringLiteral("the file cannot be read: %1").arg(file.errorString()) };
    return CheckIntelHexImage(bytes, records);
}

unsigned short CalculateCRCofIntelHEXFile(
    const QString& path, int size, unsigned char fill, int start, bool& ok)
{
    ok = false;
    // Opened in binary mode and closed after the CRC; ok stays false when the open fails.
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return 0;
    const unsigned short crc = CrcOfIntelHexImage(file, size, fill, start, ok);
    std::fclose(file);
    return crc;
}
