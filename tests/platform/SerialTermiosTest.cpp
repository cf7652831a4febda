// The raw line flags built for each data format, and the settings a pty slave really gets.
#include "platform/SerialTermios.h"
#include "../support/TestSupport.h"
#include "LinkTestSupport.h"
#include "platform/SerialPort.h"

#include <gtest/gtest.h>
#include <termios.h>

using testsupport::PtyPair;

namespace {

struct FormatCase {
    int dataBits;
    int stopBits;
    int parity;
    uint32_t size; // expected CSIZE bits
    uint32_t formatBits; // expected among CSTOPB | PARENB | PARODD | CMSPAR
};

constexpr uint32_t FormatMask = CSTOPB | PARENB | PARODD | CMSPAR;

const FormatCase FormatCases[] = {
    { 8, sbOne, paNone, CS8, 0 },
    { 7, sbOne, paEven, CS7, PARENB },
    { 7, sbTwo, paOdd, CS7, CSTOPB | PARENB | PARODD },
    { 6, sbOne, paMark, CS6, PARENB | CMSPAR | PARODD },
    { 5, sbOne, paSpace, CS5, PARENB | CMSPAR },
    // No 1.5 in termios: two stop bits (a UART sends 1.5 at 5-bit words for this setting).
    { 5, sbOneAndHalf, paNone, CS5, CSTOPB },
    { 8, sbOneAndHalf, paEven, CS8, CSTOPB | PARENB },
};

} // namespace

TEST(SerialTermios, EachFormatGivesItsBitsOnAFullyRawLine)
{
    for (const FormatCase& c : FormatCases) {
        SCOPED_TRACE(testing::Message()
            << c.dataBits << " bits, stop code " << c.stopBits << ", parity code " << c.parity);
        // A line as a login terminal leaves it: cooked, echoing, with software flow control and a rate.
        LineTermios line;
        line.iflag = ICRNL | IXON | IXOFF | BRKINT | INPCK | ISTRIP | IGNPAR | PARMRK | IMAXBEL;
        line.oflag = OPOST | ONLCR;
        line.lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
        line.cflag = B9600 | CS8 | CRTSCTS | PARENB | PARODD | CSTOPB;
        QString why;
        ASSERT_TRUE(makeRawLine(line, c.dataBits, c.stopBits, c.parity, &why)) << why.toStdString();
        EXPECT_EQ(line.cflag & CSIZE, c.size);
        EXPECT_EQ(line.cflag & FormatMask, c.formatBits);
        EXPECT_EQ(line.cflag & CBAUD, uint32_t(B9600)) << "the rate bits are not the format's business";
        EXPECT_EQ(line.cflag & (CREAD | CLOCAL | HUPCL), uint32_t(CREAD | CLOCAL | HUPCL));
        EXPECT_EQ(line.cflag & CRTSCTS, 0u) << "no hardware handshake";
        EXPECT_EQ(line.iflag, uint32_t(IGNBRK))
            << "only breaks are ignored; nothing mapped, stripped, marked or flow-controlled";
        EXPECT_EQ(line.oflag, 0u);
        EXPECT_EQ(line.lflag, 0u);
        EXPECT_EQ(line.vmin, 1);
        EXPECT_EQ(line.vtime, 0);
    }
}

TEST(SerialTermios, FormatsTheSystemCannotRunAreRefusedAndTheLineIsKept)
{
    struct Refused {
        int dataBits, stopBits, parity;
        const char* says;
    } cases[] = {
        { 4, sbOne, paNone, "4 data bits" },
        { 9, sbOne, paNone, "9 data bits" },
        { 8, 3, paNone, "Stop-bit" },
        { 8, sbOne, 5, "Parity" },
    };
    for (const Refused& c : cases) {
        LineTermios line;
        line.cflag = CS7 | PARENB;
        line.iflag = ICRNL;
        QString why;
        EXPECT_FALSE(makeRawLine(line, c.dataBits, c.stopBits, c.parity, &why));
        EXPECT_TRUE(why.contains(QLatin1String(c.says)))
            << "expected a reason naming '" << c.says << "', saw '" << why.toStdString() << "'";
        EXPECT_EQ(line.cflag, uint32_t(CS7 | PARENB));
        EXPECT_EQ(line.iflag, uint32_t(ICRNL));
    }
}

// The master side of a pty sees the slave's settings. The pty driver forces CS8 and clears PARENB,
// so word size and parity on/off were checked above; rate, stop bits, PARODD and CMSPAR show here.
namespace {

// The kernel's "rate given as a number" code (BOTHER), which the C library calls CBAUDEX.
constexpr uint32_t RateAsNumber = CBAUDEX;
constexpr int InputRateShift = 16;

struct SlaveLine {
    LineTermios flags;
    uint32_t rate = 0;
};

bool readSlaveLine(int master, SlaveLine& line)
{
    return readLineTermios(master, line.flags, &line.rate);
}

} // namespace

TEST(SerialTermios, APtySlaveGetsEveryRateAndFormatWhileThePortStaysOpen)
{
    PtyPair pty;
    SerialPort port;
    port.setDeviceNode(pty.slavePath());
    ASSERT_TRUE(port.open()) << port.lastError().toStdString();

    SlaveLine line;
    ASSERT_TRUE(readSlaveLine(pty.master(), line));
    EXPECT_EQ(line.rate, 19200u) << "the rate set before the open";
    EXPECT_EQ(
        line.flags.iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT | PARMRK | ISTRIP | INPCK), 0u);
    EXPECT_NE(line.flags.iflag & IGNBRK, 0u);
    EXPECT_EQ(line.flags.oflag & OPOST, 0u);
    EXPECT_EQ(line.flags.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    for (uint32_t rate : { 300u, 28800u, 12345u, 921600u, 4000000u, 115200u }) {
        ASSERT_TRUE(port.setBaudRate(rate)) << port.lastError().toStdString();
        ASSERT_TRUE(readSlaveLine(pty.master(), line));
        EXPECT_EQ(line.rate, rate);
        EXPECT_EQ(line.flags.cflag & (CBAUD | CIBAUD), RateAsNumber | (RateAsNumber << InputRateShift))
            << rate << " baud should be set as a number for output and input, not as a Bnnn code";
        EXPECT_EQ(port.baudRate(), rate);
    }

    struct FormatOnPty {
        int stopBits, parity;
        uint32_t visible; // CSTOPB | PARODD | CMSPAR as the master reads them
    } formats[] = {
        { sbTwo, paNone, CSTOPB },
        { sbOne, paOdd, PARODD },
        { sbOne, paMark, CMSPAR | PARODD },
        { sbOne, paSpace, CMSPAR },
        { sbOneAndHalf, paEven, CSTOPB },
        { sbOne, paNone, 0 },
    };
    for (const FormatOnPty& f : formats) {
        ASSERT_TRUE(port.setStopBits(f.stopBits)) << port.lastError().toStdString();
        ASSERT_TRUE(port.setParity(f.parity)) << port.lastError().toStdString();
        ASSERT_TRUE(readSlaveLine(pty.master(), line));
        EXPECT_EQ(line.flags.cflag & (CSTOPB | PARODD | CMSPAR), f.visible)
            << "stop code " << f.stopBits << ", parity code " << f.parity;
        EXPECT_EQ(line.rate, 115200u) << "a format change keeps the rate";
    }

    // Still the same open line: bytes go through after all the changes.
    ASSERT_TRUE(port.isOpen());
    ASSERT_TRUE(port.writeText("after changes"));
    EXPECT_EQ(pty.read(13, std::chrono::seconds(5)), QByteArray("after changes"));
}

TEST(SerialTermios, RefusedSettingsKeepThePreviousOnesOnTheOpenLine)
{
    PtyPair pty;
    SerialPort port;
    port.setDeviceNode(pty.slavePath());
    ASSERT_TRUE(port.setDataBits(7));
    ASSERT_TRUE(port.setBaudRate(28800));
    ASSERT_TRUE(port.open()) << port.lastError().toStdString();

    EXPECT_FALSE(port.setDataBits(4));
    EXPECT_TRUE(port.lastError().contains("4 data bits")) << port.lastError().toStdString();
    EXPECT_TRUE(port.lastError().contains("keeps 7 data bits")) << port.lastError().toStdString();
    EXPECT_EQ(port.dataBits(), 7);

    for (uint32_t rate : { 0u, 299u, 4000001u }) {
        EXPECT_FALSE(port.setBaudRate(rate)) << rate;
        EXPECT_FALSE(port.lastError().isEmpty());
    }
    EXPECT_EQ(port.baudRate(), 28800u);
    SlaveLine line;
    ASSERT_TRUE(readSlaveLine(pty.master(), line));
    EXPECT_EQ(line.rate, 28800u);
    EXPECT_TRUE(port.isOpen());
}
