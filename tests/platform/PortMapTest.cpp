// The persistent COM-number map: lowest free numbers, stability across restarts, damaged files, atomic
// writes.
#include "platform/PortMap.h"

#include "../support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Each test gets a fresh temporary folder, so the map file starts absent unless a test writes it.
class PortMapTest : public ::testing::Test {
protected:
    QString mapPath() const { return m_dir.path() + "/" + PortMapFileName; }
    QTemporaryDir m_dir;
};

TEST_F(PortMapTest, NewDevicesTakeTheLowestFreeNumberAndKeepItAcrossRestarts)
{
    {
        // The inner scope destroys the first map before the second one loads the file it wrote.
        PortMap map(mapPath());
        EXPECT_EQ(map.comNumberFor("/dev/serial/by-id/usb-A"), 1);
        EXPECT_EQ(map.comNumberFor("/dev/ttyS0"), 2);
        EXPECT_EQ(map.comNumberFor("/dev/serial/by-id/usb-A"), 1) << "a known device keeps its number";
    }
    PortMap restarted(mapPath());
    EXPECT_EQ(restarted.identityOf(1), "/dev/serial/by-id/usb-A");
    EXPECT_EQ(restarted.identityOf(2), "/dev/ttyS0");
    EXPECT_EQ(restarted.comNumberFor("/dev/ttyS0"), 2);
    // A new identity after loading takes the next free number, 3.
    EXPECT_EQ(restarted.comNumberFor("/tmp/ttyV0"), 3);
}

TEST_F(PortMapTest, NewIdentitiesFillTheGapsThatALoadedFileLeaves)
{
    struct Case {
        const char* what;
        QByteArray file;
        std::vector<std::pair<QString, int>> asked; // identity, number expected, in this order
    };
    // In the second case COM1=/dev/b loses to the first COM1 line, and COM2=/dev/a loses because
    // /dev/a already holds 1. That leaves /dev/b unnumbered, so it takes the lowest free 2.
    const Case cases[] = {
        { "a gap is filled first", "[Ports]\nCOM1=/dev/a\nCOM3=/dev/c\n",
            { { "/dev/new", 2 }, { "/dev/newer", 4 } } },
        { "an identity dropped as a second claim is numbered anew", "COM1=/dev/a\nCOM1=/dev/b\nCOM2=/dev/a\n",
            { { "/dev/a", 1 }, { "/dev/b", 2 } } },
    };
    for (const Case& c : cases) {
        // The same path is rewritten for each case and a fresh map loads it.
        writeFile(mapPath(), c.file);
        PortMap map(mapPath());
        for (const auto& [identity, expected] : c.asked)
            EXPECT_EQ(map.comNumberFor(identity), expected) << c.what << ": " << qPrintable(identity);
    }
}

TEST_F(PortMapTest, NoNumberIsGivenOnceAll255AreTaken)
{
    PortMap map(mapPath());
    for (int i = 1; i <= PortMap::LastComNumber; ++i)
        ASSERT_EQ(map.comNumberFor(QString("/dev/x%1").arg(i)), i);
    // Zero stands for no number once 1 to 255 are all held.
    EXPECT_EQ(map.comNumberFor("/dev/one-too-many"), 0);
    // Reloading shows each of the 255 assignments was written out.
    EXPECT_EQ(PortMap(mapPath()).size(), 255) << "every number reached the file";
}

TEST_F(PortMapTest, IdentitiesThatCannotSurviveTheFileGetNoNumber)
{
    PortMap map(mapPath());
    // A newline would split the entry into a second line, and a leading space would be lost, since
    // loading trims blanks around parts.
    for (const QString& identity : { QString(), QString("/tmp/a\nCOM1=/dev/ttyS0"), QString(" /tmp/padded") })
        EXPECT_EQ(map.comNumberFor(identity), 0) << "identity " << qPrintable(identity);
    // Refused identities leave nothing in the file.
    EXPECT_EQ(PortMap(mapPath()).size(), 0);
}

struct DamagedFileCase {
    const char* what;
    QByteArray text;
    std::vector<std::pair<int, QString>> expected; // every number held after loading
};

// Gives gtest the case's description to print in place of its raw bytes.
void PrintTo(const DamagedFileCase& c, std::ostream* os)
{
    *os << c.what;
}

class PortMapDamagedFile : public PortMapTest, public ::testing::WithParamInterface<DamagedFileCase> { };

TEST_P(PortMapDamagedFile, LoadsWhatIsSoundAndIgnoresTheRest)
{
    const DamagedFileCase& c = GetParam();
    writeFile(mapPath(), c.text);
    PortMap map(mapPath());
    EXPECT_EQ(map.size(), int(c.expected.size())) << c.what;
    for (const auto& [n, identity] : c.expected)
        EXPECT_EQ(map.identityOf(n), identity) << c.what << ": COM" << n;
}

// Case names are Case0, Case1 and so on. The outcomes show that padded numbers like COM0007 are
// rejected, lowercase com6 is accepted and a value is split at its first '='.
INSTANTIATE_TEST_SUITE_P(Files, PortMapDamagedFile,
    ::testing::Values(DamagedFileCase { "empty file", "", {} },
        DamagedFileCase {
            "CRLF lines and blanks around the parts", "[Ports]\r\n COM2 = /dev/b \r\n", { { 2, "/dev/b" } } },
        DamagedFileCase { "a number claimed twice: the first line holds", "COM1=/dev/a\nCOM1=/dev/b\n",
            { { 1, "/dev/a" } } },
        DamagedFileCase { "an identity under two numbers: the first line holds", "COM4=/dev/a\nCOM5=/dev/a\n",
            { { 4, "/dev/a" } } },
        DamagedFileCase { "numbers outside 1 to 255",
            "COM0=/dev/a\nCOM256=/dev/b\nCOM-1=/dev/c\nCOM0007=/dev/d\nCOM9=/dev/e\n", { { 9, "/dev/e" } } },
        DamagedFileCase { "garbage, missing values, other keys",
            "garbage\n=x\nCOM3=\nCOMX=/dev/x\nPORT4=/dev/y\n\x01\xff\xfe\ncom6=/dev/f\n",
            { { 6, "/dev/f" } } },
        DamagedFileCase { "an identity with '=' in it", "COM7=/tmp/a=b\n", { { 7, "/tmp/a=b" } } }),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(PortMapTest, TheFileIsReplacedWholeAndNoTemporaryFileStaysBehind)
{
    PortMap map(mapPath());
    map.comNumberFor("/dev/a");
    map.comNumberFor("/dev/b");
    EXPECT_EQ(readFile(mapPath()), QByteArray("[Ports]\nCOM1=/dev/a\nCOM2=/dev/b\n"));
    // Listing hidden files too means a dot-named temporary file left beside the map would show up.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { PortMapFileName });
}

TEST_F(PortMapTest, AMapThatCannotBeWrittenStillNumbersForThisRun)
{
    // A folder stands where the file should be, so the rename over it fails even for root.
    QDir().mkpath(mapPath());
    // Numbers keep being handed out from memory even though every save fails.
    PortMap map(mapPath());
    EXPECT_EQ(map.comNumberFor("/dev/a"), 1);
    EXPECT_EQ(map.comNumberFor("/dev/a"), 1);
    EXPECT_EQ(map.comNumberFor("/dev/b"), 2);
}

TEST_F(PortMapTest, TheSharedMapFollowsTheFileItIsPointedAt)
{
    writeFile(mapPath(), "COM5=/tmp/ttyV0\n");
    PortMap::setFile(mapPath());
    EXPECT_EQ(PortMap::shared().filePath(), mapPath());
    EXPECT_EQ(PortMap::shared().identityOf(5), "/tmp/ttyV0");
    // With no file set, the shared map holds nothing.
    PortMap::setFile({});
    EXPECT_EQ(PortMap::shared().size(), 0);
}

} // namespace
