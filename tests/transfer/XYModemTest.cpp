// XMODEM and YMODEM against lrzsz on a pseudo-terminal, both directions, files compared byte for byte;
// cancel from either side; names from the line; the header block reader.
#include "LrzszPeer.h"
#include "../support/TestSupport.h"
#include "transfer/SerXModem.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

using lrzsz::LrzszPeer;
using lrzsz::randomBytes;
using lrzsz::waitForTransferEnd;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Every component bound by the fixture waits up to 5 s for the peer.
constexpr int EngineTimeoutMs = 5000;
// The longest any test waits for the engine to end, enough for the 5 MiB transfers.
constexpr int TransferLimitMs = 120000;
// lrzsz time-outs in tenths of a second, so that a failing run ends soon.
const QString PeerTimeout = QStringLiteral("50");

// ---------------------------------------------------------------------------------------------------
// Names and header blocks from the line

TEST(XYModemNames, ReceivedNamesStayInsideTheTargetFolder)
{
    // raw is the name field as it came off the line; expected is the name the file gets inside the
    // target folder.
    struct Case {
        QByteArray raw;
        const char* expected;
    };
    // Only the part after the last '/' or '\\' is kept. A name that is empty, blank, '.' or '..'
    // becomes '_', and so does "dir/", whose last part is empty. Control characters and DEL become
    // '_'. The tab case is split into two literals so that \x07 is not read together with the
    // following "de" as one hex escape.
    const Case cases[] = {
        {"report.csv", "report.csv"},
        {"../../evil", "evil"},
        {"/etc/passwd", "passwd"},
        {"a/b", "b"},
        {"C:\\logs\\day1.txt", "day1.txt"},
        {"..", "_"},
        {".", "_"},
        {"dir/", "_"},
        {"", "_"},
        {"      ", "_"},
        {"dir/   ", "_"},
        {QByteArray("tab\tbell\x07" "del\x7F", 13), "tab_bell_del_"},
        {"caf\xC3\xA9.txt", "caf\u00E9.txt"},  // the system's encoding of names is kept
    };
    // The raw bytes go into the failure message as hex because several cases hold control bytes.
    for (const Case& c : cases)
        EXPECT_EQ(xymodem::SafeReceivedName(c.raw).toStdString(), c.expected) << c.raw.toHex().toStdString();
}

TEST(XYModemNames, HeaderBlockReaderStaysWithinTheBlock)
{
    struct Case {
        QByteArray block;
        QByteArray name;
        int64_t size;
        bool sizeKnown;
    };
    // Block zero holds the name, a NUL, then a decimal size with optional fields after a space.
    // The explicit lengths keep the inner NULs; the big case's 24 stops just before its final NUL.
    // 18 nines fit in int64_t, but 20 nines exceed its largest value, 9223372036854775807, so that
    // size is unknown rather than wrapped. With no NUL at all, the whole 1024 bytes are the name.
    const Case cases[] = {
        { QByteArray("f.bin\0"
                     "3000 15307241207 100644 0 1 3000\0",
              40),
            "f.bin", 3000, true },
        { QByteArray("empty\0"
                     "0\0",
              8),
            "empty", 0, true },
        { QByteArray("nosize\0\0", 8), "nosize", 0, false },
        { QByteArray(1024, 'x'), QByteArray(1024, 'x'), 0, false }, // no NUL anywhere
        { QByteArray("big\0"
                     "999999999999999999 1\0",
              24),
            "big", 999999999999999999, true },
        { QByteArray("huge\0"
                     "99999999999999999999\0",
              26),
            "huge", 0, false }, // 20 digits: no size
    };
    for (const Case& c : cases) {
        QByteArray block = c.block;
        block.append(QByteArray(128 - block.size() % 128, '\0'));
        // The reader gets exactly the case's bytes and their count, so any read past them would go
        // beyond the buffer.
        auto info = xymodem::ParseBlockZero(reinterpret_cast<const uint8_t*>(c.block.constData()),
                                            int(c.block.size()));
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.size, c.size) << c.name.left(20).toStdString();
        EXPECT_EQ(info.sizeKnown, c.sizeKnown) << c.name.left(20).toStdString();
    }
}

// ---------------------------------------------------------------------------------------------------
// Against lrzsz

// Per-file events of one transfer, as the UI thread saw them.
struct FileEvents {
    // Names and sizes come from OnFileInfo, in arrival order.
    QStringList names;
    std::vector<int64_t> sizes;
    // -1 until the first block event, then the byte count that event reported.
    int64_t lastByteCount = -1;
    int packets = 0;
    std::vector<int> ends;
    bool offThread = false;  // an event off the UI thread, or after the end
};

class XYModemPeer : public ::testing::Test {
protected:
    // Puts the component on the peer's port with EngineTimeoutMs and records its file, block and
    // end events. The block handler then calls onPacket, the hook a test sets in order to act
    // mid-transfer.
    void bind(TSerXYModem& c)
    {
        c.SetComm(&peer.port());
        c.SetTimeout(EngineTimeoutMs);
        c.OnFileInfo = [this](TSerProtocol*, const QString& name, int64_t size) {
            // A file event counts as out of place both when it runs off the main thread and when
            // it comes after an end has been recorded.
            events.offThread |= QThread::currentThread() != qApp->thread() || !events.ends.empty();
            events.names << name;
            events.sizes.push_back(size);
        };
        c.OnPacketEvent = [this](TSerProtocol* sender, int, int64_t bytes) {
            events.offThread |= QThread::currentThread() != qApp->thread() || !events.ends.empty();
            events.lastByteCount = bytes;
            ++events.packets;
            if (onPacket)
                onPacket(sender, bytes);
        };
        c.OnTransferEnd = [this](TSerProtocol*, int code) { events.ends.push_back(code); };
    }
    // The peer's folder and the engine's folder.
    QString peerDir() const { return m_peerDir.path(); }
    QString engineDir() const { return m_engineDir.path(); }
    // Writes the bytes under name in the peer's folder and returns the full path, ready for
    // lrzsz's command line.
    QString peerFile(const QString& name, const QByteArray& bytes)
    {
        writeFile(peerDir() + "/" + name, bytes);
        return peerDir() + "/" + name;
    }
    QString engineFile(const QString& name, const QByteArray& bytes)
    {
        writeFile(engineDir() + "/" + name, bytes);
        return engineDir() + "/" + name;
    }
    // Ends the peer by a signal once `bytes` have gone. lrzsz then sends its cancel (ten CANs, ten
    // backspaces), but on a pseudo-terminal its exit may flush them before they are read; in that
    // case the same bytes are put on the line for it.
    void killPeerAt(int64_t bytes)
    {
        // m_killed makes the signal go only once, since block events keep arriving after the
        // threshold is passed.
        onPacket = [this, bytes](TSerProtocol* c, int64_t done) {
            if (done < bytes || m_killed)
                return;
            m_killed = true;
            peer.signal(SIGTERM);
            // c is the timer's context, so the check is dropped if the component is destroyed
            // first. The half second lets lrzsz's own cancel reach the line before the same bytes
            // are injected.
            QTimer::singleShot(500, c, [this] {
                if (!peer.peerCancelSeen())
                    peer.injectToEngine(QByteArray(10, '\x18') + QByteArray(10, '\x08'));
            });
        };
    }
    // A component on the peer's line with the events recorded.
    TSerXModem& xmodem(TSerTransferMode mode, TSerXProtocol protocol, const QString& file)
    {
        // Each call replaces the fixture's earlier XMODEM component; the reference stays valid
        // until the next call or the end of the fixture.
        m_x = std::make_unique<TSerXModem>();
        bind(*m_x);
        m_x->SetMode(mode);
        m_x->SetProtocol(protocol);
        m_x->SetFileName(file);
        return *m_x;
    }
    TSerYModem& ymodem(TSerTransferMode mode, const QString& targetFolder = {})
    {
        m_y = std::make_unique<TSerYModem>();
        bind(*m_y);
        m_y->SetMode(mode);
        // An empty folder means the engine's temporary folder.
        m_y->SetTargetFolder(targetFolder.isEmpty() ? engineDir() : targetFolder);
        return *m_y;
    }
    // Runs the engine to its end, then waits for the peer; both results.
    std::pair<int, int> run(TSerProtocol& c)
    {
        // The engine is waited for first; then the peer gets 30 s more to exit and report its
        // status.
        c.Execute();
        int engine = waitForTransferEnd(c, TransferLimitMs);
        int status = peer.wait(30000);
        return {engine, status};
    }
    void expectBothSucceed(TSerProtocol& c)
    {
        auto [engine, status] = run(c);
        EXPECT_EQ(engine, ecSuccess);
        EXPECT_EQ(status, 0) << peer.stderrText().toStdString();
        EXPECT_FALSE(events.offThread) << "file and block events belong on the UI thread, before the end";
        EXPECT_EQ(events.ends, std::vector<int>{ecSuccess}) << "one end per transfer";
    }

    QTemporaryDir m_peerDir;
    QTemporaryDir m_engineDir;
    LrzszPeer peer{lrzsz::traceFromEnvironment()};
    FileEvents events;
    std::function<void(TSerProtocol*, int64_t)> onPacket;
    // Set once killPeerAt has signalled the peer.
    bool m_killed = false;
    // After the peer, so that they go first.
    std::unique_ptr<TSerXModem> m_x;
    std::unique_ptr<TSerYModem> m_y;
};

// What an XMODEM receiver stores: whole blocks, the last one padded by the sender.
void expectPadded(const QByteArray& got, const QByteArray& sent, char pad, int maxPadding)
{
    // For example, 307 277 bytes sent become 2 401 blocks of 128, 307 328 bytes, so the tail is 51
    // pad bytes. The size must be a multiple of 128 and the tail shorter than maxPadding.
    ASSERT_GE(got.size(), sent.size()) << "the received file is short";
    EXPECT_TRUE(got.left(sent.size()) == sent) << "the data differs";
    QByteArray tail = got.mid(sent.size());
    EXPECT_EQ(tail.count(pad), tail.size()) << "padding other than 0x" << std::hex << int(uint8_t(pad));
    EXPECT_LT(tail.size(), maxPadding);
    EXPECT_EQ(got.size() % 128, 0) << "not whole blocks: " << got.size();
}

TEST_F(XYModemPeer, XModem1KDownloadFromSx)
{
    // More than 256 1K blocks, so the block number wraps; every byte value occurs.
    const QByteArray data = randomBytes(300 * 1024 + 77, 1);
    // -k has sx use 1K blocks, and a -t of 50 tenths gives it 5 s time-outs.
    peer.start("sx", {"-k", "-q", "-t", PeerTimeout, peerFile("x.bin", data)}, peerDir());
    expectBothSucceed(xmodem(tmDownload, XModem1K, engineDir() + "/x.bin"));
    // A padding limit of 128 means sx must have sent the 77-byte tail in a 128-byte block; a 1K
    // block would leave 947 pad bytes.
    expectPadded(readFile(engineDir() + "/x.bin"), data, 0x1A, 128);
    // Progress counts whole blocks stored, padding included, so it equals the file's size on disk.
    EXPECT_EQ(events.lastByteCount, QFileInfo(engineDir() + "/x.bin").size()) << "final progress";
}

TEST_F(XYModemPeer, XModemChecksumDownloadFromSx)
{
    // 33 797 bytes take 265 blocks of 128, past 256, so the one-byte block number wraps. Without
    // -k, sx sends 128-byte blocks.
    const QByteArray data = randomBytes(33 * 1024 + 5, 2);  // > 256 blocks of 128
    peer.start("sx", {"-q", "-t", PeerTimeout, peerFile("c.bin", data)}, peerDir());
    expectBothSucceed(xmodem(tmDownload, XModem, engineDir() + "/c.bin"));
    expectPadded(readFile(engineDir() + "/c.bin"), data, 0x1A, 128);
}

TEST_F(XYModemPeer, YModemBatchDownloadFromSb)
{
    const QByteArray big = randomBytes(5 * 1024 * 1024, 3);
    // An empty file, a one-byte file holding CAN (0x18), and 5 MiB of data. The single CAN is
    // data, not a cancel, and the header sizes must come back as 0, 1 and the big size.
    QStringList sent = {peerFile("empty.bin", {}), peerFile("one.bin", "\x18"), peerFile("big.bin", big)};
    peer.start("sb", QStringList{"-k", "-q", "-t", PeerTimeout} + sent, peerDir());
    TSerYModem& y = ymodem(tmDownload);
    expectBothSucceed(y);
    QStringList expected;
    for (const QString& f : sent)
        expected << engineDir() + "/" + QFileInfo(f).fileName();
    // Files lists full paths in arrival order, the same names OnFileInfo reported.
    EXPECT_EQ(y.Files(), expected);
    EXPECT_EQ(events.names, expected);
    EXPECT_EQ(events.sizes, (std::vector<int64_t>{0, 1, big.size()}));
    EXPECT_EQ(events.lastByteCount, big.size());
    for (const QString& f : sent)
        EXPECT_TRUE(readFile(engineDir() + "/" + QFileInfo(f).fileName()) == readFile(f))
            << QFileInfo(f).fileName().toStdString() << " differs";
}

// A caller that reads the port itself hands the engine every block (here from the port's own signal on
// the UI thread, as the device session does) and lets the engine's events run in between: the engine
// neither reads nor purges the port, and no byte is lost or reordered.
TEST_F(XYModemPeer, YModemDownloadFedByTheCallerFromSb)
{
    const QByteArray big = randomBytes(300 * 1024, 5);
    QStringList sent = {peerFile("a.bin", "abc"), peerFile("big.bin", big)};
    TSerYModem& y = ymodem(tmDownload);
    // y is the connection's context, so feeding stops once y is destroyed; each block the port
    // raises goes to Feed in the order it came.
    QObject::connect(&peer.port(), &SerialPort::rxBlock, &y,
                     [&y](const QByteArray& block) { y.Feed(block.constData(), int(block.size())); });
    // sb starts only after the connection exists, so none of its first bytes can pass by unfed.
    peer.start("sb", QStringList{"-k", "-q", "-t", PeerTimeout} + sent, peerDir());
    y.ExecuteFed();
    EXPECT_EQ(waitForTransferEnd(y, TransferLimitMs), ecSuccess);
    EXPECT_EQ(peer.wait(30000), 0) << peer.stderrText().toStdString();
    EXPECT_EQ(events.sizes, (std::vector<int64_t>{3, big.size()}));
    for (const QString& f : sent)
        EXPECT_TRUE(readFile(engineDir() + "/" + QFileInfo(f).fileName()) == readFile(f))
            << QFileInfo(f).fileName().toStdString() << " differs";
}

TEST_F(XYModemPeer, YModemDownloadFromSbWith128ByteBlocksIntoAFolderThatHasTheName)
{
    // 34 792 bytes; without -k, sb sends 128-byte blocks.
    const QByteArray data = randomBytes(33 * 1024 + 1000, 4);
    const QByteArray old = "the older file stays as it was";
    // An older a.txt already sits in the folder, so the received file must take the next free
    // name, a-1.txt, and leave the old one untouched.
    engineFile("a.txt", old);
    peer.start("sb", {"-q", "-t", PeerTimeout, peerFile("a.txt", data)}, peerDir());
    TSerYModem& y = ymodem(tmDownload);
    expectBothSucceed(y);
    EXPECT_EQ(y.Files(), QStringList{engineDir() + "/a-1.txt"}) << "Files names the file written";
    EXPECT_TRUE(readFile(engineDir() + "/a-1.txt") == data);
    EXPECT_EQ(readFile(engineDir() + "/a.txt"), old);
}

TEST_F(XYModemPeer, YModemDownloadNeverWritesThroughALinkOfTheName)
{
    const QByteArray data = "arrives beside the link";
    QTemporaryDir outer;
    const QString elsewhere = outer.path() + "/elsewhere.txt";
    // a.txt is a link to a file that does not exist. The engine must still count the name as taken
    // and write a-1.txt, and nothing may appear at the link's target.
    ASSERT_TRUE(QFile::link(elsewhere, engineDir() + "/a.txt")) << "a link to a file that does not exist";
    peer.start("sb", {"-q", "-t", PeerTimeout, peerFile("a.txt", data)}, peerDir());
    TSerYModem& y = ymodem(tmDownload);
    expectBothSucceed(y);
    EXPECT_EQ(y.Files(), QStringList{engineDir() + "/a-1.txt"});
    EXPECT_EQ(readFile(engineDir() + "/a-1.txt"), data);
    EXPECT_FALSE(QFileInfo::exists(elsewhere)) << "the file was written through the link, outside the folder";
}

TEST_F(XYModemPeer, YModemDownloadKeepsHostileNamesInsideTheTargetFolder)
{
    // sb with -f sends the path as given on its command line.
    QDir(peerDir()).mkpath("sub");
    const QByteArray data = "not for outside";
    peerFile("evil.txt", data);
    // sb runs in sub and sends "../evil.txt" as the name. target lies one level under outer, so a
    // name that climbed one folder would land at outer/evil.txt, which is checked below.
    peer.start("sb", {"-f", "-q", "-t", PeerTimeout, "../evil.txt"}, peerDir() + "/sub");
    QTemporaryDir outer;
    QString target = outer.path() + "/target";
    QDir().mkpath(target);
    TSerYModem& y = ymodem(tmDownload, target);
    expectBothSucceed(y);
    EXPECT_EQ(y.Files(), QStringList{target + "/evil.txt"});
    EXPECT_EQ(readFile(target + "/evil.txt"), data);
    EXPECT_FALSE(QFileInfo::exists(outer.path() + "/evil.txt")) << "a file was written outside the target";
}

TEST_F(XYModemPeer, XModem1KUploadToRx)
{
    const QByteArray data = randomBytes(300 * 1024 + 77, 5);
    QString out = peerDir() + "/out.bin";
    // -c has rx ask for CRCs; rx writes what it receives to out.bin in its folder.
    peer.start("rx", {"-c", "-q", "-t", PeerTimeout, "out.bin"}, peerDir());
    expectBothSucceed(xmodem(tmUpload, XModem1K, engineFile("up.bin", data)));
    // The engine pads its last block with NUL. With a 1K last block, 307 277 bytes fill 300 blocks
    // and 77 bytes of a 301st, which is padded to 308 224 bytes, a tail of 947.
    expectPadded(readFile(out), data, '\0', 1024);
    // One file event, carrying the file's size as it was on disk.
    EXPECT_EQ(events.sizes, std::vector<int64_t>{data.size()});
}

TEST_F(XYModemPeer, XModemChecksumUploadToRx)
{
    const QByteArray data = randomBytes(33 * 1024 + 5, 6);
    QString out = peerDir() + "/out.bin";
    peer.start("rx", {"-q", "-t", PeerTimeout, "out.bin"}, peerDir());
    expectBothSucceed(xmodem(tmUpload, XModem, engineFile("up.bin", data)));
    expectPadded(readFile(out), data, '\0', 128);
}

TEST_F(XYModemPeer, XModemUploadOfAFileThatShrinksEndsWithTheReadError)
{
    QString file = engineFile("shrinks.bin", randomBytes(300 * 1024, 13));
    peer.start("rx", {"-c", "-q", "-t", PeerTimeout, "out.bin"}, peerDir());
    // Once 100 KiB have gone, the file is cut to 50 KiB, behind the sender's position, so its next
    // read falls short.
    onPacket = [file](TSerProtocol*, int64_t bytes) {
        if (bytes >= 100 * 1024)
            QFile::resize(file, 50 * 1024);
    };
    auto [engine, status] = run(xmodem(tmUpload, XModem1K, file));
    EXPECT_EQ(engine, ecReadError) << "the sender must not loop or end as if the file were whole";
    EXPECT_NE(status, 0) << "rx must hear the cancel";
}

TEST_F(XYModemPeer, YModemBatchUploadToRb)
{
    const QByteArray big = randomBytes(700 * 1024 + 3, 7);
    // one.bin holds 0x1A, the XMODEM pad byte, so the one-byte file arrives whole only if the size
    // in the header block trims the padding.
    QStringList files = {engineFile("empty.bin", {}), engineFile("one.bin", "\x1A"), engineFile("big.bin", big)};
    peer.start("rb", {"-q", "-t", PeerTimeout}, peerDir());
    TSerYModem& y = ymodem(tmUpload);
    y.SetFiles(files);
    expectBothSucceed(y);
    for (const QString& f : files)
        EXPECT_TRUE(readFile(peerDir() + "/" + QFileInfo(f).fileName()) == readFile(f))
            << QFileInfo(f).fileName().toStdString() << " differs at the peer";
}

TEST_F(XYModemPeer, YModemUploadGoesOnPastAFileThatCannotBeRead)
{
    const QByteArray data = randomBytes(5000, 8);
    // The missing file comes first: the engine must report ecOpenError for the batch yet still
    // send there.bin, and rb still exits with status 0.
    QStringList files = {engineDir() + "/missing.bin", engineFile("there.bin", data)};
    peer.start("rb", {"-q", "-t", PeerTimeout}, peerDir());
    TSerYModem& y = ymodem(tmUpload);
    y.SetFiles(files);
    auto [engine, status] = run(y);
    EXPECT_EQ(engine, ecOpenError) << "a batch with a missing file is not a success";
    EXPECT_EQ(status, 0) << peer.stderrText().toStdString();
    EXPECT_TRUE(readFile(peerDir() + "/there.bin") == data) << "the next file still went";
}

// Cancel from either side, in either direction: the documented exit codes, the peer fails too, and a
// partial file is never listed as received.
TEST_F(XYModemPeer, CancelByTheEngineDuringADownload)
{
    // 5 MiB, so a cancel at 100 KiB lands far from the end of the file.
    peer.start("sb", {"-k", "-q", "-t", PeerTimeout, peerFile("big.bin", randomBytes(5 << 20, 9))}, peerDir());
    TSerYModem& y = ymodem(tmDownload);
    // The cancel is made from inside the block event, while the worker is still running.
    onPacket = [](TSerProtocol* c, int64_t bytes) {
        if (bytes >= 100 * 1024)
            c->Cancel();
    };
    auto [engine, status] = run(y);
    EXPECT_EQ(engine, ecLocalCancel);
    EXPECT_NE(status, 0) << "sb must see the cancel";
    EXPECT_TRUE(y.Files().isEmpty()) << "a partial file is not listed";
    EXPECT_EQ(events.ends, std::vector<int>{ecLocalCancel});
}

TEST_F(XYModemPeer, CancelBySbDuringADownload)
{
    peer.start("sb", {"-k", "-q", "-t", PeerTimeout, peerFile("big.bin", randomBytes(5 << 20, 10))}, peerDir());
    TSerYModem& y = ymodem(tmDownload);
    // The cancel comes from the peer's side once 100 KiB have arrived.
    killPeerAt(100 * 1024);
    auto [engine, status] = run(y);
    EXPECT_EQ(engine, ecRemoteCancel);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(y.Files().isEmpty()) << "a partial file is not listed";
}

TEST_F(XYModemPeer, CancelByTheEngineDuringAnUpload)
{
    peer.start("rb", {"-q", "-t", PeerTimeout}, peerDir());
    TSerYModem& y = ymodem(tmUpload);
    y.SetFiles({engineFile("big.bin", randomBytes(5 << 20, 11))});
    onPacket = [](TSerProtocol* c, int64_t bytes) {
        if (bytes >= 100 * 1024)
            c->Cancel();
    };
    auto [engine, status] = run(y);
    EXPECT_EQ(engine, ecLocalCancel);
    EXPECT_NE(status, 0) << "rb must see the cancel";
}

TEST_F(XYModemPeer, CancelByRbDuringAnUpload)
{
    peer.start("rb", {"-q", "-t", PeerTimeout}, peerDir());
    TSerYModem& y = ymodem(tmUpload);
    y.SetFiles({engineFile("big.bin", randomBytes(5 << 20, 12))});
    // Here the killed peer is the receiver, so its cancel must reach the sending engine.
    killPeerAt(100 * 1024);
    auto [engine, status] = run(y);
    EXPECT_EQ(engine, ecRemoteCancel);
    EXPECT_NE(status, 0);
}

}  // namespace
