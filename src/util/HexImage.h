#pragma once
// The CRC-16/XMODEM of the memory image that an Intel HEX file describes: records are laid at their
// 16-bit address into an image of `size` bytes pre-filled with `fill`, and the CRC runs from `start`
// (or, for -1, from the first record's address) to the image's end. Record types and checksums are not
// examined and extended addresses are not applied: every record with 1 to 16 data bytes lands at its own
// address field.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>

// `ok` is true when the image could be made and the file read. A size of 0 or less gives 0 and false; a
// start of -1 that no record sets means the whole image.
unsigned short CalculateCRCofIntelHEXFile(
    const QString& path, int size, unsigned char fill, int start, bool& ok);
// The same over an open file.
unsigned short CrcOfIntelHexImage(std::FILE* file, int size, unsigned char fill, int start, bool& ok);
// CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection, no final inversion) of a buffer.
uint16_t Crc16Xmodem(const unsigned char* data, int count);

// Where an image first fails to be Intel HEX, unlike the CRC above, which skips what it cannot read: the
// line (counted from 1; 0 for the file as a whole) and why, as a clause ("its checksum is ..."), naming by
// value any byte that does not show. Empty `why` when the image is whole: every line one record (':',
// then pairs of hexadecimal digits in either case: byte count, 16-bit address, type 00 to 05 with the
// count its type needs, the data, and a checksum that brings the sum of all its bytes to 0), lines ending
// in LF or CR LF, the end-of-file record last. What editors and tools leave around the records is no
// fault: blanks at line ends, empty or blank lines, and after the end record Ctrl-Zs (DOS tools end a
// file with one, some with two) and further empty lines.
struct IntelHexFault {
    int line = 0;
    QString why;
    bool whole() const { return why.isEmpty(); }
};
// With `records`, a whole image's records as a device reading them strictly takes them: each record's
// text with its own line end, up to and including the end-of-file record's line, and nothing of what
// editors and tools left around them. Left empty for an image that is not whole.
IntelHexFault CheckIntelHexImage(const QByteArray& bytes, QByteArray* records = nullptr);
IntelHexFault CheckIntelHexFile(const QString& path, QByteArray* records = nullptr);
