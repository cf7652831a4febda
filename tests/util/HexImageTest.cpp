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
// record type with the data it carries, blanks at line ends, and blank lines and one Ctrl-Z only after
// the end. What it refuses is shown with the update itself.
TEST(IntelHexCheck, AcceptsWellFormedFilesInEveryUsualSpelling)
{
    const struct Case {
        const char* name;
        QByteArray hex;
    } cases[] = {
        { "CR LF", ":0100000000FF\r\n:00000001FF\r\n" },
        { "LF, no line end at the end", ":0100000000FF\n:00000001FF" },
        { "lower-case digits", ":02000000abcd86\n:00000001ff\n" },
        { "address and start records",
            ":020000040800F2\n:020000021000EC\n:0400000508000131BD\n"
            ":0400000300003800C1\n:0100000000FF\n:00000001FF\n" },
        { "empty lines after the end", ":00000001FF\r\n\r\n\n" },
        { "blanks at line ends", ":0100000000FF  \r\n:00000001FF\t \n" },
        { "blank lines after the end", ":00000001FF\r\n \r\n\t\n" },
        { "Ctrl-Z after the end", ":00000001FF\r\n\x1a" },
        { "Ctrl-Z on its own line, then a blank line", ":00000001FF\n\x1a\r\n  \n" },
        { "Ctrl-Z ending the end record's line", ":00000001FF\x1a\r\n" },
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        writeFile(dir.filePath("image.hex"), c.hex);
        const IntelHexFault fault = CheckIntelHexFile(dir.filePath("image.hex"));
        EXPECT_TRUE(fault.whole()) << c.name << ": line " << fault.line << " " << fault.why.toStdString();
    }
    const IntelHexFault missing = CheckIntelHexFile(dir.filePath("none.hex"));
    EXPECT_EQ(missing.line, 0);
    EXPECT_TRUE(missing.why.startsWith("the file cannot be read")) << missing.why.toStdString();
}
