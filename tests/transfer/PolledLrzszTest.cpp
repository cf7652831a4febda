// The polled sender and receiver against lrzsz over a pseudo-terminal pair and over loopback TCP:
// files compared byte for byte with what the independent program wrote or sent.
#include "PolledLine.h"

#include "../support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using polled::Outcome;
using polledline::Link;

namespace {

// Runs the polled sender and receiver against real lrzsz programs through polledline::Line, over a
// pseudo-terminal or loopback TCP. Each parameterised case writes random files into a temporary
// folder, starts the peer program there, routes the engine's events to the line, and waits on an
// Ending for the outcome before waiting for the peer itself to exit. Upload cases compare what rb
// or rx wrote with the source files, and YMODEM cases also compare modification times. Download
// cases compare what the receiver kept with what sb or sx read. A last test interrupts the peer
// mid-transfer and expects anything but a success.
struct UploadCase {
    const char* name;
    Link link;
    PolledSender::Protocol protocol;
    std::vector<int> sizes;
};

class PolledUpload : public ::testing::TestWithParam<UploadCase> { };

TEST_P(PolledUpload, ArrivesWholeAtLrzsz)
{
    const UploadCase& c = GetParam();
    QTemporaryDir src, dst;
    QStringList files;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        files << src.filePath(QString("File_%1.bin").arg(i));
        // The seed mixes index and size so files in one batch differ, e.g. sizes {0, 1, 5000} give
        // seeds 0, 32 and 5062.
        testsupport::writeFile(files.last(), lrzsz::randomBytes(c.sizes[i], uint32_t(i * 31 + c.sizes[i])));
    }
    const bool y = c.protocol == PolledSender::YModem;
    // YMODEM runs rb and lets it name the files itself; XMODEM runs rx with one fixed output name,
    // since an XMODEM transfer carries no name.
    polledline::Line line(c.link, y ? "rb" : "rx",
        y ? QStringList { "-y", "-u" } : QStringList { "-c", "out.bin" }, dst.path());
    ASSERT_TRUE(line.connected());
    PolledSender sender;
    polledline::Ending end;
    // The events send the engine's bytes to the line and record the end in `end`, which waitEnd
    // polls.
    sender.setEvents(polledline::senderEvents(line, end));
    line.attach(sender);
    ASSERT_TRUE(sender.start(c.protocol, files));
    // The engine's own end is awaited first (up to 120 s); only then is the peer program's exit
    // status checked.
    ASSERT_TRUE(polledline::waitEnd(end, 120000)) << c.name;
    EXPECT_EQ(end.outcome, Outcome::Success) << c.name;
    // A zero exit status is expected; on failure the peer's stderr goes into the message.
    EXPECT_EQ(y ? line.waitBatchReceiver(20000) : line.waitPeer(20000), 0)
        << c.name << "; the peer said: " << (line.peer() ? line.peer()->stderrText().toStdString() : "");
    for (const QString& f : files) {
        const QByteArray sent = testsupport::readFile(f);
        if (y) {
            // rb wrote each file under its own base name in the destination folder.
            const QString got = QDir(dst.path()).filePath(QFileInfo(f).fileName());
            EXPECT_EQ(testsupport::readFile(got), sent) << c.name << " " << f.toStdString();
            // The header carried the file's own time.
            EXPECT_EQ(QFileInfo(got).lastModified().toSecsSinceEpoch(),
                QFileInfo(f).lastModified().toSecsSinceEpoch())
                << c.name;
        } else {
            const QByteArray got = testsupport::readFile(dst.filePath("out.bin"));
            // The XMODEM receiver keeps the padding of the last block, so only the first
            // sent.size() bytes must match.
            EXPECT_EQ(got.left(sent.size()), sent) << c.name;
            // Length rounded up to whole 1 KiB blocks: 3000 gives 3072, 70000 gives (71023 / 1024)
            // * 1024 = 70656.
            EXPECT_EQ(got.size(), (sent.size() + 1023) / 1024 * 1024) << c.name;
        }
    }
}

// Cases cover both links, empty and 1-byte files in one batch, a 5 MiB file, and XMODEM-1K files
// that are not a whole number of blocks.
const UploadCase uploadCases[] = {
    { "pty ymodem single", Link::Pty, PolledSender::YModem, { 3000 } },
    { "pty ymodem batch with empty and 1-byte files", Link::Pty, PolledSender::YModem, { 0, 1, 5000 } },
    { "pty ymodem 5 MB", Link::Pty, PolledSender::YModem, { 5 * 1024 * 1024 } },
    { "pty xmodem-1k", Link::Pty, PolledSender::XModem1K, { 3000 } },
    { "tcp ymodem single", Link::Tcp, PolledSender::YModem, { 3000 } },
    { "tcp ymodem batch with empty and 1-byte files", Link::Tcp, PolledSender::YModem, { 0, 1, 5000 } },
    { "tcp xmodem-1k", Link::Tcp, PolledSender::XModem1K, { 70000 } },
};
INSTANTIATE_TEST_SUITE_P(Lrzsz, PolledUpload, ::testing::ValuesIn(uploadCases));

struct DownloadCase {
    const char* name;
    Link link;
    PolledReceiver::Protocol protocol;
    // args[0] is the program; the rest, followed by the file names, become its arguments.
    QStringList args; // lrzsz sender and options; the files follow
    std::vector<int> sizes;
};

class PolledDownload : public ::testing::TestWithParam<DownloadCase> { };

TEST_P(PolledDownload, ArrivesWholeFromLrzsz)
{
    const DownloadCase& c = GetParam();
    QTemporaryDir src, dst;
    QStringList names;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        names << QString("f%1.bin").arg(i);
        testsupport::writeFile(
            src.filePath(names.last()), lrzsz::randomBytes(c.sizes[i], uint32_t(i * 17 + c.sizes[i])));
    }
    // The peer runs in the source folder, so the bare names in its arguments resolve there.
    polledline::Line line(c.link, c.args[0], c.args.mid(1) + names, src.path());
    ASSERT_TRUE(line.connected());
    PolledReceiver receiver;
    polledline::Ending end;
    receiver.setEvents(polledline::receiverEvents(line, end));
    line.attach(receiver);
    const bool x = c.protocol == PolledReceiver::XModem;
    // XMODEM takes a file path as target; YMODEM takes a folder and names files from headers.
    receiver.start(c.protocol, x ? dst.filePath("x.bin") : dst.path());
    ASSERT_TRUE(polledline::waitEnd(end, 120000)) << c.name;
    EXPECT_EQ(end.outcome, Outcome::Success) << c.name;
    // The peer's exit status is not checked here; the wait only lets it finish before the files
    // are read.
    line.waitPeer(20000);
    for (const QString& n : names) {
        const QByteArray sent = testsupport::readFile(src.filePath(n));
        if (x) {
            // The sender pads the last block with 0x1A; the receiver keeps the padding.
            const QByteArray got = testsupport::readFile(dst.filePath("x.bin"));
            EXPECT_EQ(got.left(sent.size()), sent) << c.name;
            // Every byte past the data must be the padding byte 0x1A.
            EXPECT_EQ(got.mid(sent.size()), QByteArray(got.size() - sent.size(), 0x1A)) << c.name;
        } else {
            EXPECT_EQ(testsupport::readFile(dst.filePath(n)), sent) << c.name << " " << n.toStdString();
        }
    }
    if (!x) {
        // Only a YMODEM batch reports one received file per name, the empty file included.
        EXPECT_EQ(receiver.receivedFiles().size(), names.size());
    }
}

// The batch sizes include an empty file, exactly one 1 KiB block, and a file that spans many
// blocks.
const DownloadCase downloadCases[] = {
    { "pty sb -k batch", Link::Pty, PolledReceiver::YModem, { "sb", "-k" }, { 3000, 0, 1024, 70000 } },
    { "pty sb 128-byte blocks", Link::Pty, PolledReceiver::YModem, { "sb" }, { 1000 } },
    { "pty sx -k", Link::Pty, PolledReceiver::XModem, { "sx", "-k" }, { 3000 } },
    { "tcp sb -k batch", Link::Tcp, PolledReceiver::YModem, { "sb", "-k" }, { 3000, 0, 5000 } },
    { "tcp sb", Link::Tcp, PolledReceiver::YModem, { "sb" }, { 1000 } },
    { "tcp sx -k", Link::Tcp, PolledReceiver::XModem, { "sx", "-k" }, { 3000 } },
};
INSTANTIATE_TEST_SUITE_P(Lrzsz, PolledDownload, ::testing::ValuesIn(downloadCases));

// A receiver that goes away mid-file, and a sender that cancels: never a success.
TEST(PolledLrzsz, ACancelledOrVanishedPeerIsNoSuccess)
{
    // One test runs both directions in turn, each with its own temporary folders, line and
    // engines.
    for (const bool upload : { true, false }) {
        QTemporaryDir src, dst;
        // 2 MiB keeps the transfer running long enough to be interrupted in the middle.
        testsupport::writeFile(src.filePath("big.bin"), lrzsz::randomBytes(2 * 1024 * 1024, 5));
        polledline::Line line(Link::Pty, upload ? "rb" : "sb",
            upload ? QStringList { "-y" } : QStringList { "-k", "big.bin" },
            upload ? dst.path() : src.path());
        polledline::Ending end;
        PolledSender sender;
        PolledReceiver receiver;
        if (upload) {
            sender.setEvents(polledline::senderEvents(line, end));
            line.attach(sender);
            ASSERT_TRUE(sender.start(PolledSender::YModem, { src.filePath("big.bin") }));
        } else {
            receiver.setEvents(polledline::receiverEvents(line, end));
            line.attach(receiver);
            receiver.start(PolledReceiver::YModem, dst.path());
        }
        // Once data flows, the program is interrupted (lrzsz then cancels with CANs).
        QElapsedTimer t;
        t.start();
        // Waits until 200000 bytes have passed in the two directions together, or 30 s, pumping
        // events in 5 ms slices.
        while (line.peer()->bytesToPeer() + line.peer()->bytesToEngine() < 200000 && t.elapsed() < 30000)
            lrzsz::pumpEventsFor(5);
        // A program that dies may take its cancel with it: then a short silence ends the transfer.
        sender.setSilenceLimit(50);
        receiver.setSilenceLimit(50);
        line.peer()->signal(SIGINT);
        ASSERT_TRUE(polledline::waitEnd(end, 90000)) << upload;
        // Any outcome other than Success passes.
        EXPECT_NE(end.outcome, Outcome::Success) << upload;
        if (!upload) {
            // The partly received file must not be left behind.
            EXPECT_FALSE(QFile::exists(dst.filePath("big.bin")));
        }
    }
}

} // namespace
