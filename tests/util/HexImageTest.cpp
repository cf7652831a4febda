// The Intel HEX image CRC against intelhex and crcmod, and the reader's handwritten quirks: records of
// other types, counts out of range, records past the image, unreadable pairs and short records.
#include "util/HexImage.h"
#include "../support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::writeFile;

namespace {

// A Python that has the given modules (the Debian packages install them for the system's Python).
QString pythonWith(const char* modules)
{
    for (const QString& python : { QString("/usr/bin/python3"), QString("python3") }) {
        if (testsupport::runCommand(python, { "-c", QString("import ") + modules }) == 0)
            return python;
    }
    return {};
}

unsigned short crcOf(const QByteArray& hex, int size, unsigned char fill, int start, bool* ok = nullptr)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/image.hex";
    writeFile(path, hex);
    bool flag = false;
    const unsigned short crc = CalculateCRCofIntelHEXFile(path, size, fill, start, flag);
    if (ok)
        *ok = flag;
    return crc;
}

unsigned short crcOfBytes(const QByteArray& bytes)
{
    return Crc16Xmodem(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
}

} // namespace

TEST(HexImageCrc, MatchesIntelhexAndCrcmod)
{
    const QString python = pythonWith("intelhex, crcmod");
    if (python.isEmpty())
        GTEST_SKIP() << "python3-intelhex and python3-crcmod are not installed";
    QTemporaryDir dir;
    QByteArray out;
    ASSERT_EQ(testsupport::runCommand(python,
                  { testsupport::sourceDir() + "/tests/util/hex_oracle.py", dir.path(), "60" }, 120000, &out),
        0);
    int checked = 0;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 5)
            continue;
        bool ok = false;
        const unsigned short crc = CalculateCRCofIntelHEXFile(
            QString(f[0]), f[1].toInt(), static_cast<unsigned char>(f[2].toInt()), f[3].toInt(), ok);
        EXPECT_TRUE(ok) << line.constData();
        EXPECT_EQ(crc, f[4].toUInt()) << line.constData();
        ++checked;
    }
    EXPECT_EQ(checked, 60);
}

TEST(HexImageCrc, RecordQuirksAndFaults)
{
    const QByteArray check = "123456789";
    EXPECT_EQ(crcOfBytes(check), 0x31C3);
    struct Case {
        const char* name;
        QByteArray hex;
        int size;
        int start;
        QByteArray image; // the image from the start on, fill 0xFF
    } cases[] = {
        { "nine bytes at 0", ":09000000313233343536373839XX\n:00000001FF\n", 9, 0, check },
        { "no records: fill bytes only", "junk\n", 4, 1, QByteArray(3, '\xff') },
        { "an extended address lands at 0", ":020000040800F2\n", 4, 0, QByteArray("\x08\x00\xff\xff", 4) },
        { "count 17 is skipped", ":11000000" + QByteArray(34, 'A') + "00\n", 2, 0, QByteArray(2, '\xff') },
        { "past the image: the first bytes only", ":10000200" + QByteArray(32, '1') + "00\n", 6, 0,
            QByteArray("\xff\xff\x11\x11\x11\x11", 6) },
        { "'x5' unreadable, '5x' reads 5", ":02000000x55x00\n", 2, 0, QByteArray("\xff\x05", 2) },
        { "start -1 takes the first record", ":01000300AB00\n:01000100CD00\n", 5, -1,
            QByteArray("\xab\xff", 2) },
        { "start -1 with no record: the whole image", "nothing\n", 3, -1, QByteArray(3, '\xff') },
        { "start at the end: no bytes", ":0100000011EE\n", 3, 3, QByteArray() },
        // A short record after a longer line: nothing left over from the earlier line is laid in.
        { "short record after a long one", ":10000000" + QByteArray(32, '2') + "00\n:10000000AB\n", 3, 0,
            QByteArray("\xab\x22\x22", 3) },
        { "a short line is skipped", ":0100000\n", 2, 0, QByteArray(2, '\xff') },
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(crcOf(c.hex, c.size, 0xFF, c.start, &ok), crcOfBytes(c.image)) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
    bool ok = true;
    EXPECT_EQ(crcOf(":00000001FF\n", 0, 0xFF, 0, &ok), 0);
    EXPECT_FALSE(ok) << "no image of size 0";
    EXPECT_EQ(crcOf(":00000001FF\n", -5, 0xFF, 0, &ok), 0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(CalculateCRCofIntelHEXFile("/nonexistent/x.hex", 16, 0, 0, ok), 0);
    EXPECT_FALSE(ok);
}

// What the firmware update accepts as Intel HEX: line ends of either kind, digits in either case, every
// record type with the data it carries, and what editors and tools leave around the records (blanks at
// line ends, empty and blank lines, Ctrl-Zs after the end). What it sends are the records alone, each with
// its line end, up to and including the end record's line. A record longer than any, a Ctrl-Z elsewhere
// or anything else after the end is still refused, with no records; the update shows the other refusals.
TEST(IntelHexCheck, TakesWhatEditorsLeaveAroundTheRecordsAndKeepsTheRecordsAlone)
{
    const QByteArray data255 = ":FF000000" + QByteArray(510, '0') + "01";
    const struct Case {
        const char* name;
        QByteArray hex;
        QByteArray records; // what is sent; for a refusal, where and why
    } cases[] = {
        { "CR LF", ":0100000000FF\r\n:00000001FF\r\n", ":0100000000FF\r\n:00000001FF\r\n" },
        { "LF, no line end at the end", ":0100000000FF\n:00000001FF", ":0100000000FF\n:00000001FF" },
        { "lower-case digits", ":02000000abcd86\n:00000001ff\n", ":02000000abcd86\n:00000001ff\n" },
        { "address and start records",
            ":020000040800F2\n:020000021000EC\n:0400000508000131BD\n"
            ":0400000300003800C1\n:0100000000FF\n:00000001FF\n",
            ":020000040800F2\n:020000021000EC\n:0400000508000131BD\n"
            ":0400000300003800C1\n:0100000000FF\n:00000001FF\n" },
        { "empty lines after the end", ":00000001FF\r\n\r\n\n", ":00000001FF\r\n" },
        { "blanks at line ends", ":0100000000FF  \r\n:00000001FF\t \n", ":0100000000FF\r\n:00000001FF\n" },
        { "a blank after the end record, no line end", ":00000001FF\t", ":00000001FF" },
        { "blank lines after the end", ":00000001FF\r\n \r\n\t\n", ":00000001FF\r\n" },
        { "Ctrl-Z after the end", ":00000001FF\r\n\x1a", ":00000001FF\r\n" },
        { "Ctrl-Z on its own line, then a blank line", ":00000001FF\n\x1a\r\n  \n", ":00000001FF\n" },
        { "Ctrl-Z ending the end record's line", ":00000001FF\x1a\r\n", ":00000001FF\r\n" },
        { "Ctrl-Z right after the end record", ":0100000000FF\r\n:00000001FF\x1a",
            ":0100000000FF\r\n:00000001FF" },
        { "two Ctrl-Zs after the end", ":00000001FF\r\n\x1a\x1a", ":00000001FF\r\n" },
        { "a Ctrl-Z on each of two lines", ":00000001FF\n\x1a\r\n\x1a", ":00000001FF\n" },
        { "empty lines before and between records", "\r\n\n:0100000000FF\r\n\r\n \r\n:00000001FF\r\n",
            ":0100000000FF\r\n:00000001FF\r\n" },
        { "blanks after a 255-byte record", data255 + "  \t\r\n:00000001FF\r\n",
            data255 + "\r\n:00000001FF\r\n" },
        { "a record longer than 255 data bytes", data255 + "00\n:00000001FF\n",
            "1: it is longer than any record" },
        { "a Ctrl-Z after a data record", ":0100000000FF\x1a\n:00000001FF\n",
            "1: the byte 1A (hex) at column 14 is not a hexadecimal digit" },
        { "a record after the end's Ctrl-Z", ":00000001FF\x1a\n:0100000000FF\n",
            "2: it follows the end-of-file record" },
        { "a form feed after the end", ":00000001FF\n\x1a\f\n",
            "2: the byte 0C (hex) at column 2 follows the end-of-file record" },
        { "only empty lines", "\r\n\n", "3: the file ends here without the end-of-file record" },
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        writeFile(dir.filePath("image.hex"), c.hex);
        QByteArray records;
        const IntelHexFault fault = CheckIntelHexFile(dir.filePath("image.hex"), &records);
        if (!fault.whole())
            records = QByteArray::number(fault.line) + ": " + fault.why.toUtf8();
        EXPECT_EQ(records, c.records) << c.name;
    }
    const IntelHexFault missing = CheckIntelHexFile(dir.filePath("none.hex"));
    EXPECT_EQ(missing.line, 0);
    EXPECT_TRUE(missing.why.startsWith("the file cannot be read")) << missing.why.toStdString();
}
