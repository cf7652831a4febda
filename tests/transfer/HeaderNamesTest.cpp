// File names in YMODEM header blocks, which carry bytes without their code page: how received names
// become text (the logger's code page for the device paths, UTF-8 or else Latin-1 for a peer of unknown
// code page), that hostile names still stay inside the folder whatever the decoder and hold no control or
// direction character, how sent names become bytes, a batch from sb with a Latin-1 and a UTF-8 name through
// the engine, and names holding controls or direction marks through every receiver.
#include "../support/TestSupport.h"
#include "PolledLine.h"
#include "device/DeviceReplies.h"
#include "transfer/PolledSender.h"
#include "transfer/SerXModem.h"
#include "transfer/SerZmodem.h"
#include "util/NameChars.h"

#include <QDir>
#include <QFileInfo>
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
        EXPECT_FALSE(name.contains('/') || name.contains(QChar(0xFFFD)) || name == "." || name == ".."
            || HoldsHiddenNameChar(name))
            << c.what << ": " << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ReceivedNameTest,
    ::testing::Values(ReceivedCase { "ASCII", "report.csv", "report.csv", "report.csv" },
        ReceivedCase { "Latin-1 bytes", Latin1Gruesse, Gruesse, Gruesse },
        ReceivedCase { "UTF-8 bytes (one of them a C1 control in the logger's code page)", Utf8Gruesse,
            QString::fromLatin1("Gr\xc3\xbc\xc3_e.txt"), Gruesse },
        ReceivedCase { "a folder in front", "../x/" + Latin1Gruesse, Gruesse, Gruesse },
        ReceivedCase { "a separator hidden in an overlong UTF-8 form", "a\xc0\xaf..",
            QString::fromLatin1("a\xc0\xaf.."), QString::fromLatin1("a\xc0\xaf..") },
        ReceivedCase { "control bytes", QByteArray("\xfc\x01\x7f", 3), QString::fromLatin1("\xfc__"),
            QString::fromLatin1("\xfc__") },
        ReceivedCase { "a byte order mark in front stays a visible part of the name", "\xef\xbb\xbfname",
            QString::fromLatin1("\xef\xbb\xbfname"), "_name" },
        ReceivedCase { "C1 controls as bytes",
            "a\x85"
            "b\x9b"
            "c.txt",
            "a_b_c.txt", "a_b_c.txt" },
        ReceivedCase { "C1 controls in UTF-8",
            "a\xc2\x85"
            "b\xc2\x9b"
            "c.txt",
            QString::fromLatin1("a\xc2_b\xc2_c.txt"), "a_b_c.txt" },
        ReceivedCase { "a direction override in UTF-8",
            "report\xe2\x80\xae"
            "txt.exe",
            QString::fromLatin1("report\xe2_\xaetxt.exe"), "report_txt.exe" },
        ReceivedCase { "invisible format characters",
            "a\xc2\xad"
            "b\xe2\x80\x8b"
            "c\xe2\x81\xa9.txt",
            QString::fromLatin1("a\xc2_b\xe2__c\xe2_\xa9.txt"), "a_b_c_.txt" }),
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

// sb and sz send each name as the bytes it has in the peer's folder (the shell passes them unchanged).
class HeaderNamesPeer : public ::testing::Test {
protected:
    // A name that is not UTF-8 cannot be removed through QString either: the folder would stay behind.
    void TearDown() override
    {
        for (const QByteArray& name : std::as_const(m_peerNames))
            std::remove((QFile::encodeName(m_peerDir.path()) + "/" + name).constData());
    }
    // Runs sb on every file of the peer's folder into a YMODEM engine with `decode`; the names of the
    // files written, as the computer shows them.
    QStringList receive(xymodem::NameDecoder decode)
    {
        TSerYModem y;
        if (decode)
            y.SetNameDecoder(decode);
        return runEngine(y, "sb");
    }
    // The same from sz into the ZMODEM engine.
    QStringList receiveByZmodem()
    {
        TSerZModem z;
        return runEngine(z, "sz");
    }
    // The same from sb into the polled YMODEM receiver over loopback TCP, with its default decoder.
    QStringList receiveByPolledTcp()
    {
        // On TCP the program runs in a shell command, which passes the names as they are; quoted
        // arguments would not reach it whole.
        polledline::Line line(polledline::Link::Tcp, "sb -q -t 50 *", {}, m_peerDir.path());
        EXPECT_TRUE(line.connected());
        PolledReceiver receiver;
        polledline::Ending end;
        PolledReceiver::Events events = polledline::receiverEvents(line, end);
        events.fileStarted = [this](const QString& path, int64_t) { m_reported << path; };
        receiver.setEvents(events);
        line.attach(receiver);
        receiver.start(PolledReceiver::YModem, m_engineDir.path());
        EXPECT_TRUE(polledline::waitEnd(end, 120000));
        EXPECT_EQ(end.outcome, polled::Outcome::Success);
        line.waitPeer(20000);
        return QDir(m_engineDir.path()).entryList(QDir::Files, QDir::Name);
    }
    // A file of the peer's folder by its name's bytes: a name that is not UTF-8 cannot go through
    // QString on its way to the disk.
    void peerFile(const QByteArray& name, const QByteArray& data)
    {
        m_peerNames << name;
        std::FILE* f = std::fopen((QFile::encodeName(m_peerDir.path()) + "/" + name).constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.constData(), 1, size_t(data.size()), f);
        std::fclose(f);
    }

    QTemporaryDir m_peerDir;
    QTemporaryDir m_engineDir;
    lrzsz::LrzszPeer m_peer;
    QList<QByteArray> m_peerNames;
    QStringList m_reported; // each file's path as the receiver reported it, for the dialog to show

private:
    template <class Engine> QStringList runEngine(Engine& engine, const QString& sender)
    {
        engine.SetComm(&m_peer.port());
        engine.SetTimeout(5000);
        engine.SetMode(tmDownload);
        engine.SetTargetFolder(m_engineDir.path());
        engine.OnFileInfo = [this](TSerProtocol*, const QString& path, int64_t) { m_reported << path; };
        m_peer.start("sh", { "-c", "exec " + sender + " -q -t 50 *" }, m_peerDir.path());
        engine.Execute();
        EXPECT_EQ(lrzsz::waitForTransferEnd(engine, 120000), ecSuccess);
        EXPECT_EQ(m_peer.wait(30000), 0) << m_peer.stderrText().toStdString();
        return QDir(m_engineDir.path()).entryList(QDir::Files, QDir::Name);
    }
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

// Every receiver that makes a file of a header's name: the engine's YMODEM and ZMODEM on a
// pseudo-terminal, the polled YMODEM receiver on loopback TCP.
enum class Receiver { EngineYModem, EngineZModem, PolledYModemTcp };

class HiddenCharsInHeaderNames : public HeaderNamesPeer, public ::testing::WithParamInterface<Receiver> { };

// A name that holds controls or direction marks is saved with '_' in their place, and the name the
// receiver reports for the dialog's title is the one saved.
TEST_P(HiddenCharsInHeaderNames, AreSavedAndReportedAsUnderscores)
{
    const struct {
        QByteArray sent;
        QString saved;
    } names[] = {
        { "a\x85"
          "b\x9b"
          "c.txt",
            "a_b_c.txt" },
        { "d\xc2\x85"
          "e\xc2\x9b"
          "f.txt",
            "d_e_f.txt" },
        { "report\xe2\x80\xae"
          "txt.exe",
            "report_txt.exe" },
    };
    QStringList saved;
    for (const auto& n : names) {
        peerFile(n.sent, n.saved.toUtf8());
        saved << n.saved;
    }
    saved.sort();
    QStringList written;
    switch (GetParam()) {
    case Receiver::EngineYModem:
        written = receive(nullptr);
        break;
    case Receiver::EngineZModem:
        written = receiveByZmodem();
        break;
    case Receiver::PolledYModemTcp:
        written = receiveByPolledTcp();
        break;
    }
    EXPECT_EQ(written, saved);
    for (const QString& name : std::as_const(saved))
        EXPECT_EQ(testsupport::readFile(m_engineDir.filePath(name)), name.toUtf8()) << name.toStdString();
    QStringList reported;
    for (const QString& path : std::as_const(m_reported))
        reported << QFileInfo(path).fileName();
    reported.sort();
    EXPECT_EQ(reported, saved);
}

INSTANTIATE_TEST_SUITE_P(Receivers, HiddenCharsInHeaderNames,
    ::testing::Values(Receiver::EngineYModem, Receiver::EngineZModem, Receiver::PolledYModemTcp),
    [](const ::testing::TestParamInfo<Receiver>& info) {
        switch (info.param) {
        case Receiver::EngineYModem:
            return "EngineYModem";
        case Receiver::EngineZModem:
            return "EngineZModem";
        default:
            return "PolledYModemTcp";
        }
    });

} // namespace
