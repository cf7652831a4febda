// The polled sender against scripted receivers: what goes on the wire for each reply, when a file
// and the transfer end, and how cancels, silence and unreadable files end it.
#include "LrzszPeer.h"
#include "PolledWire.h"

#include "../support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using polled::Outcome;
using polledwire::feedRead;
using polledwire::tokens;

namespace {

// Drives PolledSender against scripted receivers on a fake clock: the fixture records every byte
// sent and reads it back as tokens from polledwire::tokens, such as "B1", "H:name size", "EOT",
// "END" and "CAN", together with a log of file starts, ends and open failures, the latest block
// count and the outcome. A script feeds one receiver read, runs the given ticks, and compares the
// tokens sent since the previous step. Tables cover whole transfers, the ways a transfer ends, a
// link that closes after a given answer, and a local cancel. Standalone tests cover block
// numbering, header layout, unanswered EOTs, stray CANs and unopenable files.
class SenderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        PolledSender::Events ev;
        ev.send = [this](const char* d, int n) { wire.append(d, n); };
        // The index is zero-based; the log shows it as "i+1/n" with the base name and the size.
        ev.fileStarted = [this](int i, int n, const QString& p, int64_t size) {
            log << QString("start %1/%2 %3 %4").arg(i + 1).arg(n).arg(QFileInfo(p).fileName()).arg(size);
        };
        // Only the latest block number and byte count are kept.
        ev.blockSent = [this](int64_t b, int64_t bytes) { lastBlock = b, lastBytes = bytes; };
        ev.replyText = [this](const QString& t) { replies << t; };
        ev.fileDone = [this](const QString& p) { log << "done " + QFileInfo(p).fileName(); };
        ev.openFailed = [this](const QString&) { log << "Can't open file!"; };
        ev.finished = [this](Outcome o) { outcome = o, finishedCount++; };
        sender.setEvents(ev);
    }

    QString file(const QString& name, int size)
    {
        const QString path = dir.filePath(name);
        // The seed is size + 7, so two files of the same size hold the same bytes.
        testsupport::writeFile(path, lrzsz::randomBytes(size, uint32_t(size + 7)));
        return path;
    }
    // The wire output since the last call, as tokens.
    QStringList take()
    {
        QStringList t = tokens(wire);
        wire.clear();
        return t;
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            sender.tick();
    }

    QTemporaryDir dir;
    PolledSender sender;
    QByteArray wire;
    QStringList log;
    QStringList replies;
    int64_t lastBlock = 0;
    int64_t lastBytes = 0;
    Outcome outcome = Outcome::Success;
    int finishedCount = 0;
};

const QByteArray ACK(1, char(polled::ACK));
const QByteArray NAK(1, char(polled::NAK));
const QByteArray C("C");
const QByteArray CAN(1, char(polled::CAN));

// One exchange: the receiver's read, then what the sender must have sent (after `ticks` ticks).
struct Step {
    QByteArray read;
    // Ticks run after the read and before the comparison.
    int ticks;
    QStringList sent;
};

struct ScriptCase {
    const char* name;
    PolledSender::Protocol protocol;
    std::vector<int> sizes;
    std::vector<Step> steps;
    QStringList log;
};

class SenderScripts : public SenderFixture, public ::testing::WithParamInterface<ScriptCase> { };

TEST_P(SenderScripts, WireFollowsTheReplies)
{
    const ScriptCase& c = GetParam();
    QStringList files;
    for (size_t i = 0; i < c.sizes.size(); ++i)
        files << file(QString("f%1.bin").arg(i), c.sizes[i]);
    ASSERT_TRUE(sender.start(c.protocol, files));
    for (size_t i = 0; i < c.steps.size(); ++i) {
        feedRead(sender, c.steps[i].read);
        // A step with an empty read and some ticks tests what the sender does on its own.
        ticks(c.steps[i].ticks);
        EXPECT_EQ(take(), c.steps[i].sent) << "step " << i << " of " << c.name;
    }
    EXPECT_FALSE(sender.running());
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(outcome, Outcome::Success);
    // Every script ends with the receiver's ACK to the end, so every one must count as confirmed.
    EXPECT_TRUE(sender.endConfirmed()) << c.name;
    EXPECT_EQ(log, c.log);
}

// XMODEM: 1025 bytes take two 1K blocks, and the EOT is resent on a NAK or a C until an ACK comes.
// YMODEM: the header goes on the first C, block 1 on a later C or at the second tick without one,
// and a C that crossed block 1 is ignored. After the last file's EOT is acknowledged, END goes at
// the next tick, and a final ACK, three CANs or the grace time end the batch.
const ScriptCase scriptCases[] = {
    { "xmodem 1025 bytes: NAKs resend, one EOT until its ACK", PolledSender::XModem1K, { 1025 },
        { { C, 0, { "B1" } }, { NAK, 0, { "B1" } }, { ACK, 0, { "B2" } }, { ACK, 0, { "EOT" } },
            { NAK, 0, { "EOT" } }, { C, 0, { "EOT" } }, { ACK, 1, {} } },
        { "start 1/1 f0.bin 1025", "done f0.bin" } },
    { "xmodem empty file: no data block at all", PolledSender::XModem1K, { 0 },
        { { C, 0, { "EOT" } }, { ACK, 1, {} } }, { "start 1/1 f0.bin 0", "done f0.bin" } },
    { "ymodem single: NAK before the header is ignored; ACK and C in one read", PolledSender::YModem,
        { 1024 },
        { { NAK, 0, {} }, { C, 0, { "H:f0.bin 1024" } }, { ACK + C, 0, { "B1" } }, { ACK, 0, { "EOT" } },
            { ACK, 1, { "END" } }, { ACK, 0, {} } },
        { "start 1/1 f0.bin 1024", "done f0.bin" } },
    { "ymodem single: block 1 waits for the C that follows the header's ACK in a later read",
        PolledSender::YModem, { 100 },
        { { C, 0, { "H:f0.bin 100" } }, { ACK, 1, {} }, { C, 0, { "B1" } }, { C, 0, { "B1" } },
            { ACK, 0, { "EOT" } }, { ACK, 1, { "END" } }, { ACK, 0, {} } },
        { "start 1/1 f0.bin 100", "done f0.bin" } },
    { "ymodem single: without a C block 1 goes at the second tick; a C after it crossed it",
        PolledSender::YModem, { 100 },
        { { C, 0, { "H:f0.bin 100" } }, { ACK, 1, {} }, { QByteArray(), 1, { "B1" } }, { C, 0, {} },
            { C, 0, { "B1" } }, { ACK, 0, { "EOT" } }, { ACK + C, 1, { "END" } }, { C, 0, { "END" } },
            { ACK, 0, {} } },
        { "start 1/1 f0.bin 100", "done f0.bin" } },
    { "ymodem: a NAK to the header sends the header again", PolledSender::YModem, { 10 },
        { { C, 0, { "H:f0.bin 10" } }, { NAK, 0, { "H:f0.bin 10" } }, { ACK, 2, { "B1" } },
            { ACK, 0, { "EOT" } }, { ACK, 1, { "END" } }, { CAN + CAN + CAN, 0, {} } },
        { "start 1/1 f0.bin 10", "done f0.bin" } },
    { "ymodem batch with an empty and a 1-byte file: each file ends only on its own ACK",
        PolledSender::YModem, { 0, 1, 2000 },
        { { C, 0, { "H:f0.bin 0" } }, { ACK, 2, { "EOT" } }, { C, 0, {} },
            { C, 0,
                { "EOT" } }, // the receiver purged the EOT and asks again: it is resent, not the next header
            { ACK + C, 1, { "H:f1.bin 1" } }, { ACK + C, 0, { "B1" } }, { ACK, 0, { "EOT" } }, { ACK, 1, {} },
            { C, 0, { "H:f2.bin 2000" } }, { ACK + C, 0, { "B1" } }, { ACK, 0, { "B2" } },
            { ACK, 0, { "EOT" } }, { ACK, 1, { "END" } }, { C, 0, { "END" } }, { ACK, 0, {} } },
        { "start 1/3 f0.bin 0", "done f0.bin", "start 2/3 f1.bin 1", "done f1.bin", "start 3/3 f2.bin 2000",
            "done f2.bin" } },
    { "ymodem: a silent receiver after the end block ends the batch after the grace", PolledSender::YModem,
        { 5 },
        { { C, 0, { "H:f0.bin 5" } }, { ACK + C, 0, { "B1" } }, { ACK, 0, { "EOT" } }, { ACK, 1, { "END" } },
            { QByteArray(), PolledSender::EndBlockGraceTicks, {} } },
        { "start 1/1 f0.bin 5", "done f0.bin" } },
};

INSTANTIATE_TEST_SUITE_P(Polled, SenderScripts, ::testing::ValuesIn(scriptCases));

TEST_F(SenderFixture, BlocksCarryTheFileAndWrapTheirNumber)
{
    const QString path = file("big.bin", 300 * 1024 + 5);
    ASSERT_TRUE(sender.start(PolledSender::XModem1K, { path }));
    QByteArray sent;
    feedRead(sender, C);
    int blocks = 0;
    // Each ACK draws the next block, until the only thing sent is the EOT.
    while (tokens(wire) != QStringList { "EOT" }) {
        ASSERT_EQ(wire.size(), PolledSender::PacketSize);
        // Byte 1 is the block number, compared as uint8_t so it wraps after 255, as does
        // `++blocks`.
        ASSERT_EQ(uint8_t(wire[1]), uint8_t(++blocks));
        sent += wire.mid(3, 1024);
        wire.clear();
        feedRead(sender, ACK);
    }
    // 300 KiB + 5 bytes need 301 blocks of 1 KiB.
    EXPECT_EQ(blocks, 301);
    EXPECT_EQ(lastBlock, 301);
    EXPECT_EQ(lastBytes, 301 * 1024);
    const QByteArray original = testsupport::readFile(path);
    EXPECT_EQ(sent.left(original.size()), original);
    // This sender pads the last block with NULs: 301 * 1024 - (300 * 1024 + 5) = 1019 of them.
    EXPECT_EQ(sent.mid(original.size()), QByteArray(sent.size() - original.size(), '\0'));
}

TEST_F(SenderFixture, HeaderCarriesNameSizeAndTheFilesOwnTime)
{
    const QByteArray data
        = PolledSender::headerData("/some/dir/Name With Space.HEX", 5000000000LL, 1595271056);
    ASSERT_EQ(data.size(), 1024);
    // Only the base name is kept, spaces and case unchanged.
    EXPECT_EQ(QByteArray(data.constData()), "Name With Space.HEX");
    // The name is 19 bytes, so the size field starts after its NUL, at offset 20. It is followed
    // by a space and the time text the test expects.
    EXPECT_EQ(QByteArray(data.constData() + 20), "5000000000 013705363620");
    // 20 + 23 bytes of size and time + a NUL end the fields at 44; the rest of the 1024 bytes are
    // zero.
    EXPECT_EQ(data.mid(44), QByteArray(1024 - 44, '\0'));
}

TEST_F(SenderFixture, AnUnansweredEotIsSentAgainUntilTheReceiverIsPlainlyGone)
{
    ASSERT_TRUE(sender.start(PolledSender::XModem1K, { file("a.bin", 10) }));
    feedRead(sender, C);
    feedRead(sender, ACK);
    // The ACK to B1 draws the EOT straight away.
    EXPECT_EQ(take(), (QStringList { "B1", "EOT" }));
    ticks(PolledSender::EotRepeatTicks - 1);
    EXPECT_TRUE(take().isEmpty());
    ticks(1);
    EXPECT_EQ(take(), QStringList { "EOT" });
    EXPECT_TRUE(sender.running());
    // A NAK shows the receiver is there: the count of unanswered EOTs starts again.
    feedRead(sender, NAK);
    ticks(2 * PolledSender::EotRepeatTicks);
    // The NAK draws one EOT at once and two more come on the repeat ticks.
    EXPECT_EQ(take(), (QStringList { "EOT", "EOT", "EOT" }));
    EXPECT_TRUE(sender.running());
    // The third EOT into silence: every block was acknowledged, the receiver has gone. The end itself
    // was never confirmed, which a move must know before it deletes the source.
    ticks(PolledSender::EotRepeatTicks + 1);
    EXPECT_TRUE(take().isEmpty());
    EXPECT_FALSE(sender.running());
    EXPECT_EQ(outcome, Outcome::Success);
    EXPECT_FALSE(sender.endConfirmed());
}

// Unlike the XMODEM case above, the EOTs draw END once they go unanswered, and endUnconfirmed is
// set while the sender still waits out the grace time.
TEST_F(SenderFixture, AYmodemFileWhoseEndGoesUnansweredIsNoSuccess)
{
    // A YMODEM receiver stays for the next header, so its silence after the EOTs means the file's end
    // went wrong (an XMODEM receiver may just have exited with its ACK flushed away, above).
    ASSERT_TRUE(sender.start(PolledSender::YModem, { file("a.bin", 10) }));
    feedRead(sender, C);
    feedRead(sender, ACK + C);
    feedRead(sender, ACK);
    EXPECT_EQ(take(), (QStringList { "H:a.bin 10", "B1", "EOT" }));
    ticks(PolledSender::SilentEotLimit * PolledSender::EotRepeatTicks + 1);
    EXPECT_EQ(take(), (QStringList { "EOT", "EOT", "END" }));
    EXPECT_TRUE(sender.endUnconfirmed());
    ticks(PolledSender::EndBlockGraceTicks);
    EXPECT_FALSE(sender.running());
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(outcome, Outcome::EndUnconfirmed);
}

struct EndCase {
    const char* name;
    QByteArray read;
    int ticks;
    Outcome outcome;
    QStringList sent;
};

class SenderEnds : public SenderFixture, public ::testing::WithParamInterface<EndCase> { };

TEST_P(SenderEnds, TransferEndsOnce)
{
    const EndCase& c = GetParam();
    // The file is 3000 bytes, so the transfer is still in its data blocks when each end arrives.
    ASSERT_TRUE(sender.start(PolledSender::YModem, { file("a.bin", 3000) }));
    feedRead(sender, C);
    feedRead(sender, ACK + C);
    // Clears the header and B1, so the check sees only what the ending sends.
    take();
    feedRead(sender, c.read);
    ticks(c.ticks);
    EXPECT_EQ(take(), c.sent) << c.name;
    EXPECT_FALSE(sender.running()) << c.name;
    EXPECT_EQ(finishedCount, 1) << c.name;
    EXPECT_EQ(outcome, c.outcome) << c.name;
}

// Two CANs end the transfer with nothing sent back; silence makes the sender send its own cancel
// before ending as Timeout.
const EndCase endCases[] = {
    { "two CANs: the receiver cancelled", CAN + CAN, 0, Outcome::RemoteCancel, {} },
    { "a long silence", QByteArray(), polled::SilenceLimitTicks, Outcome::Timeout,
        { "CAN", "CAN", "CAN", "d" } },
};
INSTANTIATE_TEST_SUITE_P(Polled, SenderEnds, ::testing::ValuesIn(endCases));

// The link closes after the receiver's last answer: what that answer settled decides how the transfer
// ends, without another tick.
struct LinkCloseCase {
    const char* name;
    PolledSender::Protocol protocol;
    int files; // of 10 bytes each
    QList<QByteArray> reads; // the receiver's reads before the close
    Outcome outcome;
    // Defaults to 0, so most cases close straight after their reads.
    int ticks = 0; // of silence after the reads
};

class SenderLinkCloses : public SenderFixture, public ::testing::WithParamInterface<LinkCloseCase> { };

TEST_P(SenderLinkCloses, TheReceiversLastAnswerDecides)
{
    const LinkCloseCase& c = GetParam();
    QStringList files;
    for (int i = 0; i < c.files; ++i)
        files << file(QString("f%1.bin").arg(i), 10);
    ASSERT_TRUE(sender.start(c.protocol, files));
    for (const QByteArray& read : c.reads)
        feedRead(sender, read);
    ticks(c.ticks);
    ASSERT_TRUE(sender.running()) << c.name;
    // The outcome is decided in linkLost itself, with no tick after it.
    sender.linkLost();
    EXPECT_FALSE(sender.running()) << c.name;
    EXPECT_EQ(finishedCount, 1) << c.name;
    EXPECT_EQ(outcome, c.outcome) << c.name;
}

// An unanswered block is LinkLost. An XMODEM end left unanswered after a NAK is EndUnconfirmed. A
// YMODEM end without its ACK is EndUnconfirmed. A batch that closes with a file still unsent is
// LinkLost even though the first file was confirmed.
const LinkCloseCase linkCloseCases[] = {
    { "xmodem, a block unanswered", PolledSender::XModem1K, 1, { C }, Outcome::LinkLost },
    // Only the receiver's ACK confirms an XMODEM end: this program's own receiver NAKs a single EOT and
    // keeps the file only at the third, and any receiver may still have been answering.
    // As from a receiver that ACKed the EOT and left with its link: nothing says the end was refused.
    { "xmodem, the first EOT unanswered", PolledSender::XModem1K, 1, { C, ACK }, Outcome::Success },
    { "xmodem, the second EOT unanswered after a NAK", PolledSender::XModem1K, 1, { C, ACK, NAK },
        Outcome::EndUnconfirmed },
    { "xmodem, the third EOT unanswered after two NAKs", PolledSender::XModem1K, 1, { C, ACK, NAK, C },
        Outcome::EndUnconfirmed },
    { "xmodem, a NAK, then EOTs into silence short of the silent end", PolledSender::XModem1K, 1,
        { C, ACK, NAK }, Outcome::EndUnconfirmed, PolledSender::EotRepeatTicks },
    { "xmodem, the EOT acknowledged", PolledSender::XModem1K, 1, { C, ACK, NAK, ACK }, Outcome::Success },
    { "xmodem, EOTs into silence as long as the ticks wait", PolledSender::XModem1K, 1, { C, ACK },
        Outcome::Success, (PolledSender::SilentEotLimit - 1) * PolledSender::EotRepeatTicks },
    { "ymodem, the file's end acknowledged", PolledSender::YModem, 1, { C, ACK + C, ACK, ACK },
        Outcome::Success },
    { "ymodem, the file's EOT unanswered", PolledSender::YModem, 1, { C, ACK + C, ACK },
        Outcome::EndUnconfirmed },
    { "ymodem, the EOT asked for again, then unanswered", PolledSender::YModem, 1, { C, ACK + C, ACK, NAK },
        Outcome::EndUnconfirmed },
    { "ymodem, the first of two files acknowledged", PolledSender::YModem, 2, { C, ACK + C, ACK, ACK },
        Outcome::LinkLost },
};
INSTANTIATE_TEST_SUITE_P(Polled, SenderLinkCloses, ::testing::ValuesIn(linkCloseCases));

TEST_F(SenderFixture, OneStrayCanChangesNothing)
{
    ASSERT_TRUE(sender.start(PolledSender::XModem1K, { file("a.bin", 3000) }));
    feedRead(sender, C);
    // One CAN alone, between two proper answers, is ignored.
    feedRead(sender, CAN);
    feedRead(sender, ACK);
    // B1 went on the C and B2 on the ACK, as though the CAN had not come.
    EXPECT_EQ(take(), (QStringList { "B1", "B2" }));
    EXPECT_TRUE(sender.running());
}

// A local cancel: the receiver's answer to what is in flight comes first (a receiver purges its input
// after answering, with anything right behind the block), then the sequence, and again for whatever the
// receiver still sends for a while.
struct CancelCase {
    const char* name;
    PolledSender::Protocol protocol;
    // Reads that bring the sender to the point where it is cancelled.
    QList<QByteArray> lead; // reads before the cancel
    std::vector<Step> steps; // after it
};

class SenderCancel : public SenderFixture, public ::testing::WithParamInterface<CancelCase> { };

TEST_P(SenderCancel, TheSequenceFollowsTheBlockInFlight)
{
    const CancelCase& c = GetParam();
    ASSERT_TRUE(sender.start(c.protocol, { file("a.bin", 3000) }));
    for (const QByteArray& read : c.lead)
        feedRead(sender, read);
    take();
    // cancel() ends the transfer for the caller at once, but the sender goes on answering on the
    // wire until cancelling() turns false.
    sender.cancel();
    // The transfer has ended for its caller at once.
    EXPECT_EQ(finishedCount, 1) << c.name;
    EXPECT_EQ(outcome, Outcome::LocalCancel) << c.name;
    EXPECT_FALSE(sender.running()) << c.name;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        feedRead(sender, c.steps[i].read);
        ticks(c.steps[i].ticks);
        EXPECT_EQ(take(), c.steps[i].sent) << "step " << i << " of " << c.name;
    }
    // After the echo ticks the sender has stopped answering the receiver.
    EXPECT_FALSE(sender.cancelling()) << c.name;
    EXPECT_EQ(finishedCount, 1) << c.name;
}

// The token sequence a cancel puts on the wire.
const QStringList Cancel { "CAN", "CAN", "CAN", "d" };

// The cancel waits for the receiver's answer to whatever is in flight. It goes out on that answer,
// or after CancelDrainTicks if the answer is lost. It is repeated for each later read until
// CancelEchoTicks have passed, after which reads get no reply.
const CancelCase cancelCases[] = {
    { "nothing in flight: the header waits for its C", PolledSender::YModem, {},
        { { QByteArray(), 0, Cancel }, { C, 0, Cancel }, { QByteArray(), PolledSender::CancelEchoTicks, {} },
            { NAK, 0, {} } } },
    { "block 2 in flight: the sequence goes on its ACK, and on each later read", PolledSender::XModem1K,
        { C, ACK },
        { { QByteArray(), 1, {} }, { ACK, 0, Cancel }, { NAK + NAK, 0, Cancel },
            { QByteArray(), PolledSender::CancelEchoTicks, {} }, { NAK, 0, {} } } },
    { "the header in flight and its answer lost: the sequence once the line had time to drain",
        PolledSender::YModem, { C },
        { { QByteArray(), PolledSender::CancelDrainTicks - 1, {} }, { QByteArray(), 1, Cancel },
            { C, 0, Cancel }, { QByteArray(), PolledSender::CancelEchoTicks, {} } } },
    { "an EOT in flight", PolledSender::XModem1K, { C, ACK, ACK, ACK },
        { { ACK + C, 0, Cancel }, { QByteArray(), PolledSender::CancelEchoTicks, {} } } },
};
INSTANTIATE_TEST_SUITE_P(Polled, SenderCancel, ::testing::ValuesIn(cancelCases));

TEST_F(SenderFixture, UnopenableFilesEndTheBatchWithoutAWord)
{
    // A read-only file is sent: it is only read.
    const QString ro = file("ro.bin", 10);
    // The owner may only read the file; sending needs nothing more.
    QFile::setPermissions(ro, QFile::ReadOwner);
    ASSERT_TRUE(sender.start(PolledSender::YModem, { ro, dir.filePath("missing.bin"), file("c.bin", 5) }));
    feedRead(sender, C);
    feedRead(sender, ACK + C);
    feedRead(sender, ACK);
    feedRead(sender, ACK);
    ticks(1);
    // The missing file ends the batch with no cancel on the wire, and c.bin is never offered.
    EXPECT_EQ(take(), (QStringList { "H:ro.bin 10", "B1", "EOT" }));
    EXPECT_EQ(log, (QStringList { "start 1/3 ro.bin 10", "done ro.bin", "Can't open file!" }));
    EXPECT_EQ(outcome, Outcome::OpenFailed);
    EXPECT_FALSE(sender.running());

    finishedCount = 0;
    log.clear();
    // When the only file cannot be opened, start returns false, but finished is still called once
    // and nothing is sent.
    EXPECT_FALSE(sender.start(PolledSender::XModem1K, { dir.filePath("missing.bin") }));
    EXPECT_EQ(log, QStringList { "Can't open file!" });
    EXPECT_EQ(finishedCount, 1);
    EXPECT_TRUE(wire.isEmpty());
}

} // namespace
