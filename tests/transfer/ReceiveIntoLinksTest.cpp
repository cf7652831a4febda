// Links in a receive folder: whichever receiver takes a file from the line (the engine's ZMODEM resume
// and YMODEM, the polled receiver over TCP), a link of the file's name is never written through. What
// the link leads to (a file outside the folder, or nothing) stays as it was, the link stays, and the
// file arrives whole beside it.
#include "LrzszPeer.h"
#include "PolledLine.h"

#include "../support/TestSupport.h"
#include "transfer/SerXModem.h"
#include "transfer/SerZmodem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr int TransferLimitMs = 120000;
// lrzsz time-outs in tenths of a second, so that a failing run ends soon.
const QString PeerTimeout = QStringLiteral("50");

enum class Receiver {
    ZmodemResume, // sz -r offers to go on with a file of that name
    Ymodem, // the engine's batch receiver, from sb
    PolledTcp, // the dialogs' polled receiver, from sb over loopback TCP
    PolledTcpLinkLate, // the same, the link made after the receiver chose the name
};

struct LinkCase {
    const char* name;
    Receiver receiver;
    bool outside; // the link leads to a file outside the folder; otherwise to nothing
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReceiveIntoLink : public ::testing::TestWithParam<LinkCase> { };

TEST_P(ReceiveIntoLink, NothingOutsideChangesAndTheFileArrivesBeside)
{
    const LinkCase& c = GetParam();
    QTemporaryDir src, dst, outer;
    const QByteArray data = lrzsz::randomBytes(50000, 77);
    testsupport::writeFile(src.filePath("a.txt"), data);
    const QString elsewhere = outer.filePath("elsewhere.txt");
    // Shorter than the file sent, so that a resume would go on with it.
    const QByteArray outsideBytes = "a file outside the folder";
    if (c.outside)
        testsupport::writeFile(elsewhere, outsideBytes);
    const QString link = dst.filePath("a.txt");
    if (c.receiver != Receiver::PolledTcpLinkLate) {
        ASSERT_TRUE(QFile::link(elsewhere, link));
    }

    QStringList received;
    if (c.receiver == Receiver::ZmodemResume || c.receiver == Receiver::Ymodem) {
        lrzsz::LrzszPeer peer(lrzsz::traceFromEnvironment());
        TSerZModem z;
        TSerYModem y;
        TSerProtocol& engine = c.receiver == Receiver::ZmodemResume ? static_cast<TSerProtocol&>(z) : y;
        z.SetTargetFolder(dst.path());
        y.SetTargetFolder(dst.path());
        engine.SetMode(tmDownload);
        engine.SetTimeout(5000);
        engine.SetComm(&peer.port());
        if (c.receiver == Receiver::ZmodemResume)
            peer.start("sz", { "-q", "-t", PeerTimeout, "-r", "a.txt" }, src.path());
        else
            peer.start("sb", { "-k", "-q", "-t", PeerTimeout, "a.txt" }, src.path());
        engine.Execute();
        EXPECT_EQ(lrzsz::waitForTransferEnd(engine, TransferLimitMs), ecSuccess) << c.name;
        EXPECT_EQ(peer.wait(30000), 0) << c.name << ": " << peer.stderrText().toStdString();
        received = c.receiver == Receiver::ZmodemResume ? z.Files() : y.Files();
    } else {
        polledline::Line line(polledline::Link::Tcp, "sb", { "-k", "a.txt" }, src.path());
        ASSERT_TRUE(line.connected());
        PolledReceiver rx;
        polledline::Ending end;
        PolledReceiver::Events ev = polledline::receiverEvents(line, end);
        if (c.receiver == Receiver::PolledTcpLinkLate)
            ev.fileStarted = [&](const QString& path, int64_t) { QFile::link(elsewhere, path); };
        rx.setEvents(ev);
        rx.setKeepExisting(true);
        line.attach(rx);
        rx.start(PolledReceiver::YModem, dst.path());
        ASSERT_TRUE(polledline::waitEnd(end, TransferLimitMs)) << c.name;
        EXPECT_EQ(end.outcome, polled::Outcome::Success) << c.name;
        line.waitPeer(20000);
        received = rx.receivedFiles();
    }

    if (c.outside)
        EXPECT_EQ(testsupport::readFile(elsewhere), outsideBytes) << c.name << ": written through the link";
    else
        EXPECT_FALSE(QFileInfo::exists(elsewhere)) << c.name << ": a file was made through the link";
    EXPECT_EQ(QFile::symLinkTarget(link), elsewhere) << c.name << ": the link itself went";
    EXPECT_EQ(received, QStringList { dst.filePath("a-1.txt") }) << c.name;
    EXPECT_TRUE(testsupport::readFile(dst.filePath("a-1.txt")) == data) << c.name << ": not whole beside";
    EXPECT_EQ(
        QDir(dst.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
        (QStringList { "a-1.txt", "a.txt" }))
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(Receivers, ReceiveIntoLink,
    ::testing::Values(LinkCase { "zmodem resume, link to a file outside", Receiver::ZmodemResume, true },
        LinkCase { "zmodem resume, link to nothing", Receiver::ZmodemResume, false },
        LinkCase { "ymodem, link to a file outside", Receiver::Ymodem, true },
        LinkCase { "ymodem, link to nothing", Receiver::Ymodem, false },
        LinkCase { "polled over tcp, link to a file outside", Receiver::PolledTcp, true },
        LinkCase { "polled over tcp, link to nothing", Receiver::PolledTcp, false },
        LinkCase { "polled over tcp, link to a file outside made late", Receiver::PolledTcpLinkLate, true },
        LinkCase { "polled over tcp, link to nothing made late", Receiver::PolledTcpLinkLate, false }),
    testsupport::CaseName());

} // namespace
