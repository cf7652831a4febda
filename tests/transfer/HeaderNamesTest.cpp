// File names in YMODEM header blocks, which carry bytes without their code page: how received names
// become text (the logger's code page for the device paths, UTF-8 or else Latin-1 for a peer of unknown
// code page), that hostile names still stay inside the folder whatever the decoder, how sent names
// become bytes, and a batch from sb with a Latin-1 and a UTF-8 name through the engine.
#include "../support/TestSupport.h"
#include "LrzszPeer.h"
#include "device/DeviceReplies.h"
#include "transfer/PolledSender.h"
#include "transfer/SerXModem.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

const QByteArray Latin1Gruesse = "Gr\xfc\xdf"
                                 "e.txt";
const QByteArray Utf8Gruesse = "Gr\xc3\xbc\xc3\x9f"
                               "e.txt";
const QString Gruesse = QString::fromUtf8(Utf8Gruesse);

struct ReceivedCase {
    const char* what;
    QByteArray raw;
    QString asLogger; // SafeReceivedName with the logger's code page
    QString readable; // SafeReceivedName with the default for an unknown peer
};

class ReceivedNameTest : public ::testing::TestWithParam<ReceivedCase> { };

TEST_P(ReceivedNameTest, DecodesTheNameAndKeepsItInsideTheFolder)
{
    const ReceivedCase& c = GetParam();
    EXPECT_EQ(xymodem::SafeReceivedName(c.raw, DeviceText), c.asLogger) << c.what;
    EXPECT_EQ(xymodem::SafeReceivedName(c.raw), c.readable) << c.what;
    for (const QString& name :
        { xymodem::SafeReceivedName(c.raw, DeviceText), xymodem::SafeReceivedName(c.raw) }) {
        EXPECT_FALSE(name.contains('/') || name.contains(QChar(0xFFFD)) || name == "." || name == "..")
            << c.what << ": " << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ReceivedNameTest,
    ::testing::Values(ReceivedCase { "ASCII", "report.csv", "report.csv", "report.csv" },
        ReceivedCase { "Latin-1 bytes", Latin1Gruesse, Gruesse, Gruesse },
        ReceivedCase { "UTF-8 bytes", Utf8Gruesse, QString::fromLatin1(Utf8Gruesse), Gruesse },
        ReceivedCase { "a folder in front", "../x/" + Latin1Gruesse, Gruesse, Gruesse },
        ReceivedCase { "a separator hidden in an overlong UTF-8 form", "a\xc0\xaf..",
            QString::fromLatin1("a\xc0\xaf.."), QString::fromLatin1("a\xc0\xaf..") },
        ReceivedCase { "control bytes", QByteArray("\xfc\x01\x7f", 3), QString::fromLatin1("\xfc__"),
            QString::fromLatin1("\xfc__") },
        ReceivedCase { "a byte order mark is part of the name", "\xef\xbb\xbfname",
            QString::fromLatin1("\xef\xbb\xbfname"), QString(QChar(0xFEFF)) + "name" }),
    [](const ::testing::TestParamInfo<ReceivedCase>& info) { return std::to_string(info.index); });

TEST(HeaderNames, TwoLoggerNamesThatDifferBeyondAsciiStayTwoNames)
{
    const QByteArray groesse = "Gr\xf6\xdf"
                               "e.txt";
    EXPECT_NE(
        xymodem::SafeReceivedName(Latin1Gruesse, DeviceText), xymodem::SafeReceivedName(groesse, DeviceText));
    EXPECT_NE(xymodem::SafeReceivedName(Latin1Gruesse), xymodem::SafeReceivedName(groesse));
}

TEST(HeaderNames, TheSendersHeaderCarriesTheNameInTheChosenCodePage)
{
    const QString path = "/some/dir/" + Gruesse;
    EXPECT_TRUE(PolledSender::headerData(path, 7, 0, DeviceBytes).startsWith(Latin1Gruesse + '\0' + "7 0"));
    EXPECT_TRUE(PolledSender::headerData(path, 7, 0).startsWith(Utf8Gruesse + '\0' + "7 0"));
}

// sb sends each name as the bytes it has in the peer's folder.
class HeaderNamesPeer : public ::testing::Test {
protected:
    // Runs sb on every file of the peer's folder (the shell passes the names' bytes unchanged) into
    // a YMODEM engine with `decode`; the names of the files written, as the computer shows them.
    QStringList receive(xymodem::NameDecoder decode)
    {
        TSerYModem y;
        y.SetComm(&m_peer.port());
        y.SetTimeout(5000);
        y.SetMode(tmDownload);
        y.SetTargetFolder(m_engineDir.path());
        if (decode)
            y.SetNameDecoder(decode);
        m_peer.start("sh", { "-c", "exec sb -q -t 50 *" }, m_peerDir.path());
        y.Execute();
        EXPECT_EQ(lrzsz::waitForTransferEnd(y, 120000), ecSuccess);
        EXPECT_EQ(m_peer.wait(30000), 0) << m_peer.stderrText().toStdString();
        return QDir(m_engineDir.path()).entryList(QDir::Files, QDir::Name);
    }
    // A file of the peer's folder by its name's bytes: a name that is not UTF-8 cannot go through
    // QString on its way to the disk.
    void peerFile(const QByteArray& name, const QByteArray& data)
    {
        std::FILE* f = std::fopen((QFile::encodeName(m_peerDir.path()) + "/" + name).constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.constData(), 1, size_t(data.size()), f);
        std::fclose(f);
    }

    QTemporaryDir m_peerDir;
    QTemporaryDir m_engineDir;
    lrzsz::LrzszPeer m_peer;
};

TEST_F(HeaderNamesPeer, LoggerNamesArriveInTheLoggersCodePage)
{
    peerFile(Latin1Gruesse, "gruesse");
    EXPECT_EQ(receive(DeviceText), QStringList({ Gruesse }));
    EXPECT_EQ(testsupport::readFile(m_engineDir.path() + "/" + Gruesse), "gruesse");
}

TEST_F(HeaderNamesPeer, AnUnknownPeersNamesArriveReadableWhateverTheirCodePage)
{
    peerFile(Latin1Gruesse, "latin");
    peerFile("Gr\xc3\xb6\xc3\x9f"
             "e.txt",
        "utf8");
    const QString groesse = QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                              "e.txt");
    EXPECT_EQ(receive(nullptr), QStringList({ groesse, Gruesse }));
    EXPECT_EQ(testsupport::readFile(m_engineDir.path() + "/" + Gruesse), "latin");
    EXPECT_EQ(testsupport::readFile(m_engineDir.path() + "/" + groesse), "utf8");
}

} // namespace
