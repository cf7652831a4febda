// The polled receiver on a fake clock: its replies to good, bad, repeated and short blocks, the ends
// of files and batches, and the names and sizes it takes from headers; then the polled sender and
// receiver talking to each other.
#include "LrzszPeer.h"
#include "PolledWire.h"

#include "../support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using polled::Outcome;
using polledwire::block;
using polledwire::feedRead;
using polledwire::tokens;

namespace {

// Drives PolledReceiver by hand on a fake clock: the fixture captures every byte it sends in
// `wire`, along with its remarks, block errors and final outcome, and tests feed bytes with
// feedRead and advance time with tick(). Blocks are built with polledwire::block, and take()
// returns and clears what was sent since the last call, so each check sees only the latest reply.
// Tables cover bad blocks and link closes at chosen points in a transfer. The pair tests join a
// PolledSender and a PolledReceiver through two byte buffers that are swapped every round.
const QByteArray ACK(1, char(polled::ACK));
const QByteArray NAK(1, char(polled::NAK));
const QByteArray EOT(1, char(polled::EOT));
const QByteArray CAN(1, char(polled::CAN));

class ReceiverFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        PolledReceiver::Events ev;
        ev.send = [this](const char* d, int n) { wire.append(d, n); };
        ev.remark = [this](const char* t) { remarks << t; };
        ev.blockError = [this](const QString& t, int n) { errors << QString("%1 %2").arg(t).arg(n); };
        // The comma operator both stores the outcome and counts calls, so tests can check that
        // finished fired exactly once.
        ev.finished = [this](Outcome o) { outcome = o, finishedCount++; };
        rx.setEvents(ev);
    }
    // Starts and runs the three ticks to the prompt.
    void start(PolledReceiver::Protocol p, const QString& target)
    {
        rx.start(p, target);
        ticks(3);
        // Either protocol sends "CK" within three ticks; taking it here leaves later takes holding
        // only replies.
        ASSERT_EQ(take(), QByteArray("CK"));
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            rx.tick();
    }
    QByteArray take()
    {
        QByteArray w = wire;
        wire.clear();
        return w;
    }
    QByteArray header(const QByteArray& name, const QByteArray& size)
    {
        // A header is block 0 in a 128-byte SOH block: the name, a NUL, then the size text.
        return block(polled::SOH, 0, name + '\0' + size);
    }

    QTemporaryDir dir;
    PolledReceiver rx;
    QByteArray wire;
    QStringList remarks;
    QStringList errors;
    Outcome outcome = Outcome::Success;
    int finishedCount = 0;
};

// After the prompt, ten quiet ticks give nothing and the eleventh gives a NAK, and the cycle
// repeats.
TEST_F(ReceiverFixture, NothingArrivingGetsANakEveryElevenTicks)
{
    start(PolledReceiver::XModem, dir.filePath("x.bin"));
    ticks(10);
    EXPECT_TRUE(take().isEmpty());
    ticks(1);
    EXPECT_EQ(take(), NAK);
    ticks(10);
    EXPECT_TRUE(take().isEmpty());
    ticks(1);
    EXPECT_EQ(take(), NAK);
}

// A bad block, and its reply after the line has been quiet.
struct BadCase {
    const char* name;
    QByteArray block;
    // Ticks that must pass with no reply; the reply comes on the tick after them.
    int quietTicks;
    QByteArray reply;
    QString error;
};

class BadBlocks : public ReceiverFixture, public ::testing::WithParamInterface<BadCase> { };

TEST_P(BadBlocks, AnsweredAfterTheQuietTime)
{
    const BadCase& c = GetParam();
    start(PolledReceiver::XModem, dir.filePath("x.bin"));
    // Block 1 is accepted first, so block 2 is the one expected when the bad block arrives.
    feedRead(rx, block(polled::STX, 1, "one"));
    EXPECT_EQ(take(), ACK);
    feedRead(rx, c.block);
    ticks(c.quietTicks);
    EXPECT_TRUE(take().isEmpty()) << c.name;
    ticks(1);
    EXPECT_EQ(take(), c.reply) << c.name;
    // Each bad block is reported exactly once through blockError.
    EXPECT_EQ(errors, QStringList { c.error }) << c.name;
    // Nothing of the bad block was written.
    feedRead(rx, EOT + EOT + EOT);
    ticks(1);
    // Three EOTs close the XMODEM file; it holds only block 1's data, i.e. the block minus its
    // 3-byte head, cut to 1024 bytes.
    EXPECT_EQ(testsupport::readFile(dir.filePath("x.bin")), block(polled::STX, 1, "one").mid(3, 1024));
}

QByteArray corruptCrc(QByteArray b)
{
    // Flipping the low bit of the last byte breaks the CRC that ends the block.
    b[b.size() - 1] = char(b[b.size() - 1] ^ 0x01);
    return b;
}
QByteArray corruptComplement(QByteArray b)
{
    // Byte 2 is the block number's complement; the number itself stays correct.
    b[2] = char(b[2] ^ 0x10);
    return b;
}

// A repeat of block 1 still gets an ACK although it is logged. A short block is answered after
// ShortBlockTicks rather than ReplyQuietTicks. The CRC case uses a 128-byte SOH block.
const BadCase badCases[] = {
    { "a repeat of the accepted block is acknowledged", block(polled::STX, 1, "one"),
        PolledReceiver::ReplyQuietTicks, ACK, "BlkNum! 1" },
    { "a block ahead of the expected one", block(polled::STX, 3, "three"), PolledReceiver::ReplyQuietTicks,
        NAK, "BlkNum! 1" },
    { "a wrong complement", corruptComplement(block(polled::STX, 2, "two")), PolledReceiver::ReplyQuietTicks,
        NAK, "~BlkNum! 1" },
    { "a wrong CRC", corruptCrc(block(polled::SOH, 2, "two")), PolledReceiver::ReplyQuietTicks, NAK,
        "Bad CRC! 1" },
    { "a block that stops half way", block(polled::STX, 2, "two").left(500), PolledReceiver::ShortBlockTicks,
        NAK, "SHORT! 1" },
};
INSTANTIATE_TEST_SUITE_P(Polled, BadBlocks, ::testing::ValuesIn(badCases));

TEST_F(ReceiverFixture, XmodemKeepsPaddingAndEndsOnTheThirdEot)
{
    const QString target = dir.filePath("x.bin");
    // The old content is overwritten: the size checked below is 128 + 1024 = 1152, whatever was
    // there before.
    testsupport::writeFile(target, "old content");
    start(PolledReceiver::XModem, target);
    feedRead(rx, block(polled::SOH, 1, "abc"));
    feedRead(rx, block(polled::STX, 2, "def"));
    EXPECT_EQ(take(), ACK + ACK);
    feedRead(rx, EOT);
    ticks(PolledReceiver::ReplyQuietTicks + 1);
    EXPECT_EQ(take(), NAK); // a single EOT is not yet the end
    feedRead(rx, EOT);
    feedRead(rx, EOT);
    // The second and third EOT come back as a single ACK.
    EXPECT_EQ(take(), ACK);
    ticks(1);
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(outcome, Outcome::Success);
    // SOH gives a 128-byte block and STX a 1024-byte one, and the padding of both is kept.
    EXPECT_EQ(testsupport::readFile(target).size(), 128 + 1024);
    EXPECT_EQ(rx.receivedFiles(), QStringList { target });
    EXPECT_EQ(remarks, QStringList { "Got end of file!" });
}

TEST_F(ReceiverFixture, EmptyXmodemTransferLeavesAnEmptyFile)
{
    const QString target = dir.filePath("x.bin");
    start(PolledReceiver::XModem, target);
    // With no data block at all, the third EOT still creates the target file.
    feedRead(rx, EOT + EOT + EOT);
    ticks(1);
    EXPECT_EQ(outcome, Outcome::Success);
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

TEST_F(ReceiverFixture, BlockNumbersWrapAfter255)
{
    const QString target = dir.filePath("x.bin");
    start(PolledReceiver::XModem, target);
    // uint8_t wraps the numbers to 1…255, 0, 1; the receiver must take 0 as the block after 255
    // and the next 1 after that.
    for (int n = 1; n <= 257; ++n)
        feedRead(rx, block(polled::SOH, uint8_t(n), QByteArray::number(n)));
    EXPECT_EQ(take(), QByteArray(257, char(polled::ACK)));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ReceiverFixture, YmodemBatchCutsEachFileToItsSizeAndEndsOnAnEmptyHeader)
{
    start(PolledReceiver::YModem, dir.path());
    // The text after the size is carried in the header alongside it; only the 1000 bytes announced
    // are kept.
    feedRead(rx, header("a.bin", "1000 13705363620"));
    EXPECT_TRUE(take().isEmpty());
    ticks(1);
    // The header's ACK comes on the next tick, not in answer to the read itself.
    EXPECT_EQ(take(), ACK); // at the next tick, and no 'C'
    feedRead(rx, block(polled::STX, 1, QByteArray(1000, 'a')));
    feedRead(rx, EOT);
    // This ACK is for the data block; the single EOT is not answered yet.
    EXPECT_EQ(take(), ACK);
    ticks(PolledReceiver::ReplyQuietTicks); // one EOT and quiet: the whole size is in
    ticks(1);
    // This ACK answers the lone EOT: the announced 1000 bytes are all in.
    EXPECT_EQ(take(), ACK);
    feedRead(rx, header("empty.bin", "0"));
    ticks(1);
    feedRead(rx, EOT + EOT + EOT);
    ticks(1);
    // One ACK for the empty file's header and one for its EOTs.
    EXPECT_EQ(take(), ACK + ACK);
    // The empty header ends the batch; the rest of its read is not taken.
    EXPECT_TRUE(feedRead(rx, header("", "") + ACK));
    // The reply to the empty header is three CANs.
    EXPECT_EQ(tokens(take()), (QStringList { "CAN", "CAN", "CAN" }));
    ticks(1);
    EXPECT_EQ(outcome, Outcome::Success);
    // The 1024-byte block was cut to the 1000 bytes the header announced.
    EXPECT_EQ(testsupport::readFile(dir.filePath("a.bin")), QByteArray(1000, 'a'));
    EXPECT_EQ(QFileInfo(dir.filePath("empty.bin")).size(), 0);
    EXPECT_EQ(rx.receivedFiles(), (QStringList { dir.filePath("a.bin"), dir.filePath("empty.bin") }));
    EXPECT_EQ(remarks,
        (QStringList { "Got end of multi-file!", "Got end of file!", "Got end of YModem Receive!" }));
}

TEST_F(ReceiverFixture, HeaderWithoutSizeKeepsEveryByteAndWaitsForThreeEots)
{
    start(PolledReceiver::YModem, dir.path());
    feedRead(rx, header("n.bin", ""));
    ticks(1);
    feedRead(rx, block(polled::SOH, 1, QByteArray(100, 'n')));
    feedRead(rx, EOT);
    take();
    ticks(PolledReceiver::ReplyQuietTicks + 1);
    // Without a size, a single EOT cannot end the file and is answered with a NAK once the line is
    // quiet.
    EXPECT_EQ(take(), NAK);
    feedRead(rx, EOT + EOT);
    ticks(1);
    EXPECT_EQ(take(), ACK);
    // All 128 bytes of the SOH block are kept, padding included, since no size says where the data
    // ends.
    EXPECT_EQ(testsupport::readFile(dir.filePath("n.bin")).size(), 128);
}

TEST_F(ReceiverFixture, HeaderNamesNeverLeaveTheFolder)
{
    const QString folder = dir.filePath("in");
    QDir().mkpath(folder);
    start(PolledReceiver::YModem, folder);
    // Parent steps, absolute paths and backslash separators are stripped down to the last part; a
    // bare ".." becomes "_".
    const QByteArray names[] = { "../up.bin", "/etc/abs.bin", "..\\win.bin", ".." };
    const QString expected[] = { "up.bin", "abs.bin", "win.bin", "_" };
    // Each name is its own file in one batch, each with its own header, block and three EOTs.
    for (int i = 0; i < 4; ++i) {
        feedRead(rx, header(names[i], "3"));
        ticks(1);
        feedRead(rx, block(polled::SOH, 1, "xyz"));
        feedRead(rx, EOT + EOT + EOT);
        ticks(1);
        EXPECT_EQ(testsupport::readFile(QDir(folder).filePath(expected[i])), "xyz") << names[i].constData();
    }
    // Nothing was written into the parent folder of the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// The link closes after the sender's last bytes, before the receiver's next tick: a file whose end
// came is whole and stays (an XMODEM one once an EOT came behind its last block, a YMODEM one once its
// announced size is in and one EOT came), and a batch that closes between whole files has lost nothing;
// anything still arriving is lost and not kept.
struct LinkCloseCase {
    const char* name;
    PolledReceiver::Protocol protocol;
    // One tick follows each read, so its replies are sent before the next read.
    QList<QByteArray> reads; // each followed by one tick
    // No tick follows this read; linkLost is called at once.
    QByteArray last; // the read the link closes behind
    Outcome outcome;
    QStringList kept; // the files in the folder afterwards
};

class ReceiverLinkCloses : public ReceiverFixture, public ::testing::WithParamInterface<LinkCloseCase> { };

TEST_P(ReceiverLinkCloses, AFileWhoseEndCameIsKept)
{
    const LinkCloseCase& c = GetParam();
    const bool x = c.protocol == PolledReceiver::XModem;
    start(c.protocol, x ? dir.filePath("x.bin") : dir.path());
    for (const QByteArray& read : c.reads) {
        feedRead(rx, read);
        ticks(1);
    }
    feedRead(rx, c.last);
    // linkLost decides from the state the reads left, with no further tick.
    rx.linkLost();
    EXPECT_FALSE(rx.running()) << c.name;
    EXPECT_EQ(finishedCount, 1) << c.name;
    EXPECT_EQ(outcome, c.outcome) << c.name;
    // Hidden files are listed too, so a hidden partial file would also fail the check.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), c.kept) << c.name;
    QStringList received;
    for (const QString& name : c.kept)
        received << dir.filePath(name);
    EXPECT_EQ(rx.receivedFiles(), received) << c.name;
    for (const QString& name : c.kept)
        EXPECT_EQ(testsupport::readFile(dir.filePath(name)).left(3072), QByteArray(3072, name[0].toLatin1()))
            << c.name;
}

QByteArray header(const QByteArray& name, int size)
{
    // Same header as the fixture's, but with the size given as a number.
    return block(polled::SOH, 0, name + '\0' + QByteArray::number(size));
}

// Three 1 KiB blocks of `fill`.
QByteArray threeBlocks(char fill)
{
    // Each STX block is 1029 bytes on the wire (3-byte head, 1024 data, 2 CRC), so left(2 * 1029)
    // is exactly two whole blocks and left(1029) one.
    return block(polled::STX, 1, QByteArray(1024, fill)) + block(polled::STX, 2, QByteArray(1024, fill))
        + block(polled::STX, 3, QByteArray(1024, fill));
}

// A YMODEM file needs both its whole announced size and an EOT to be kept. An XMODEM file is kept
// with an EOT behind its last block, but not when another block starts after that EOT. A file
// already closed stays when the next one breaks off.
const LinkCloseCase linkCloseCases[] = {
    { "ymodem, the whole announced size and one EOT", PolledReceiver::YModem,
        { header("a.bin", 3072), threeBlocks('a') }, EOT, Outcome::Success, { "a.bin" } },
    { "ymodem, the whole size and three EOTs", PolledReceiver::YModem,
        { header("a.bin", 3072), threeBlocks('a') }, EOT + EOT + EOT, Outcome::Success, { "a.bin" } },
    { "ymodem, one EOT after two of three blocks", PolledReceiver::YModem,
        { header("a.bin", 3072), threeBlocks('a').left(2 * 1029) }, EOT, Outcome::LinkLost, {} },
    { "ymodem, the whole size but no EOT", PolledReceiver::YModem, { header("a.bin", 3072) },
        threeBlocks('a'), Outcome::LinkLost, {} },
    { "ymodem, a whole file acknowledged, and the link closes before the next header", PolledReceiver::YModem,
        { header("a.bin", 3072), threeBlocks('a'), EOT + EOT + EOT }, {}, Outcome::Success, { "a.bin" } },
    { "ymodem, a whole file, then the next one half way", PolledReceiver::YModem,
        { header("a.bin", 3072), threeBlocks('a'), EOT + EOT + EOT, header("b.bin", 3072) },
        threeBlocks('b').left(1029), Outcome::LinkLost, { "a.bin" } },
    { "xmodem, one EOT", PolledReceiver::XModem, {}, threeBlocks('x') + EOT, Outcome::Success, { "x.bin" } },
    { "xmodem, one EOT, then a block half way", PolledReceiver::XModem, { threeBlocks('x') + EOT },
        block(polled::STX, 4, QByteArray(1024, 'x')).left(500), Outcome::LinkLost, {} },
    { "xmodem, one EOT, then a further block without one", PolledReceiver::XModem, { threeBlocks('x') + EOT },
        block(polled::STX, 4, QByteArray(1024, 'x')), Outcome::LinkLost, {} },
    { "xmodem, three EOTs", PolledReceiver::XModem, {}, threeBlocks('x') + EOT + EOT + EOT, Outcome::Success,
        { "x.bin" } },
};
INSTANTIATE_TEST_SUITE_P(
    Polled, ReceiverLinkCloses, ::testing::ValuesIn(linkCloseCases), testsupport::CaseName());

TEST_F(ReceiverFixture, TwoCansEndTheTransferAndDropThePartialFile)
{
    start(PolledReceiver::YModem, dir.path());
    feedRead(rx, header("p.bin", "5000"));
    ticks(1);
    feedRead(rx, block(polled::STX, 1, "part"));
    feedRead(rx, CAN);
    // A single CAN does not end the transfer.
    EXPECT_TRUE(rx.running());
    // feedRead returns true here because the second CAN ends the transfer.
    EXPECT_TRUE(feedRead(rx, CAN));
    EXPECT_EQ(outcome, Outcome::RemoteCancel);
    EXPECT_FALSE(rx.running());
    // The partly received file is deleted.
    EXPECT_FALSE(QFile::exists(dir.filePath("p.bin")));
}

TEST_F(ReceiverFixture, AFileThatCannotBeCreatedCancelsTheTransfer)
{
    // A target folder that does not exist makes creating the first file fail.
    start(PolledReceiver::YModem, dir.filePath("no/such/folder"));
    feedRead(rx, header("a.bin", "3"));
    // The cancel goes out straight from the read that carried the header.
    EXPECT_EQ(tokens(take()), (QStringList { "CAN", "CAN", "CAN", "d" }));
    EXPECT_EQ(outcome, Outcome::CreateFailed);
    EXPECT_FALSE(rx.running());
}

TEST_F(ReceiverFixture, ALongSilenceEndsTheTransfer)
{
    start(PolledReceiver::YModem, dir.path());
    // SilenceLimitTicks ticks with nothing received end the transfer as Timeout.
    ticks(polled::SilenceLimitTicks);
    EXPECT_EQ(outcome, Outcome::Timeout);
    EXPECT_FALSE(rx.running());
}

// The polled sender and receiver on one in-memory line, each read delivered whole. (A batch between
// the two cannot run: this receiver never asks for a further header with 'C', and the sender waits
// for one, as standard batch receivers send it.)
struct PairCase {
    PolledSender::Protocol sender;
    PolledReceiver::Protocol receiver;
    int size;
};

class PolledPair : public ::testing::TestWithParam<PairCase> { };

TEST_P(PolledPair, FileArrivesWhole)
{
    const PairCase& c = GetParam();
    QTemporaryDir src, dst;
    const QString file = src.filePath("s.bin");
    // The size is the seed, so each case has its own data.
    const QByteArray data = lrzsz::randomBytes(c.size, uint32_t(c.size));
    testsupport::writeFile(file, data);
    PolledSender tx;
    PolledReceiver rx;
    QByteArray toRx, toTx;
    int ended = 0;
    PolledSender::Events se;
    se.send = [&](const char* d, int n) { toRx.append(d, n); };
    se.finished = [&](Outcome o) {
        // Both ends must report Success; `ended` reaches 2 only once both have finished.
        EXPECT_EQ(o, Outcome::Success);
        ++ended;
    };
    tx.setEvents(se);
    PolledReceiver::Events re;
    re.send = [&](const char* d, int n) { toTx.append(d, n); };
    re.finished = [&](Outcome o) {
        EXPECT_EQ(o, Outcome::Success);
        ++ended;
    };
    rx.setEvents(re);
    const QString target = c.receiver == PolledReceiver::XModem ? dst.filePath("s.bin") : dst.path();
    rx.start(c.receiver, target);
    ASSERT_TRUE(tx.start(c.sender, { file }));
    // Each round hands over everything sent since the last round, as one whole read, then ticks
    // both; std::exchange empties the buffer as it goes. 2000 rounds bound a transfer that stalls.
    for (int t = 0; t < 2000 && ended < 2; ++t) {
        feedRead(rx, std::exchange(toRx, {}));
        feedRead(tx, std::exchange(toTx, {}));
        tx.tick();
        rx.tick();
    }
    EXPECT_EQ(ended, 2);
    QByteArray got = testsupport::readFile(dst.filePath("s.bin"));
    if (c.receiver == PolledReceiver::XModem) {
        // XMODEM keeps the last block's padding.
        EXPECT_EQ(got.size(), (c.size + 1023) / 1024 * 1024);
        got.truncate(c.size);
    }
    EXPECT_EQ(got, data);
}

const PairCase pairCases[] = {
    { PolledSender::YModem, PolledReceiver::YModem, 0 },
    { PolledSender::YModem, PolledReceiver::YModem, 1 },
    { PolledSender::YModem, PolledReceiver::YModem, 1024 },
    { PolledSender::YModem, PolledReceiver::YModem, 300000 },
    { PolledSender::XModem1K, PolledReceiver::XModem, 0 },
    { PolledSender::XModem1K, PolledReceiver::XModem, 3000 },
};
INSTANTIATE_TEST_SUITE_P(Polled, PolledPair, ::testing::ValuesIn(pairCases));

// The two on one line that closes once the receiver has had the sender's EOT number `eots`: the sender
// says Success only when the receiver kept the file.
struct PairCloseCase {
    const char* name;
    PolledSender::Protocol sender;
    int eots;
    // When set, the receiver is ticked until it replies, and that reply reaches the sender before
    // both links are lost.
    bool answerCrosses; // the receiver's answer to that EOT reaches the sender before the close
    Outcome sent;
    // What the receiver reports when its link is lost.
    Outcome received;
};

class PolledPairLinkCloses : public ::testing::TestWithParam<PairCloseCase> { };

TEST_P(PolledPairLinkCloses, TheSenderClaimsNoEndTheReceiverDidNotKeep)
{
    const PairCloseCase& c = GetParam();
    const bool x = c.sender == PolledSender::XModem1K;
    QTemporaryDir src, dst;
    const QString file = src.filePath("s.bin");
    const QByteArray data = lrzsz::randomBytes(3000, 3);
    testsupport::writeFile(file, data);
    PolledSender tx;
    PolledReceiver rx;
    QByteArray toRx, toTx;
    std::optional<Outcome> sent, received;
    PolledSender::Events se;
    se.send = [&](const char* d, int n) { toRx.append(d, n); };
    se.finished = [&](Outcome o) { sent = o; };
    tx.setEvents(se);
    PolledReceiver::Events re;
    re.send = [&](const char* d, int n) { toTx.append(d, n); };
    re.finished = [&](Outcome o) { received = o; };
    rx.setEvents(re);
    rx.start(x ? PolledReceiver::XModem : PolledReceiver::YModem, x ? dst.filePath("s.bin") : dst.path());
    ASSERT_TRUE(tx.start(c.sender, { file }));
    // Each read whole, as the receive path hands it over, up to the EOT the link closes behind.
    int eots = 0;
    // Feeds bytes one at a time so delivery can stop right behind the chosen EOT; the bytes after
    // it in the buffer are dropped, as on a closed link. It returns true once the line closes. It
    // returns false when the buffer runs out, or when onByte reports that the receiver has ended.
    const auto deliverToRx = [&] {
        for (const char ch : std::exchange(toRx, {})) {
            // Only an EOT that comes between packets while the receiver is receiving is counted,
            // not an EOT byte inside a block's data. The state is read before onByte, because
            // onByte changes it.
            const bool eot = uint8_t(ch) == polled::EOT && rx.RxState == PolledReceiver::RxReceiving
                && rx.PacketIndex == PolledReceiver::PacketIdle;
            if (rx.onByte(uint8_t(ch)))
                return false;
            if (eot && ++eots == c.eots)
                return true;
        }
        return false;
    };
    bool closed = false;
    // The loop ends when the line closes, when the sender has finished, or after 2000 rounds.
    for (int t = 0; t < 2000 && !closed && !sent; ++t) {
        closed = deliverToRx();
        if (!closed) {
            feedRead(tx, std::exchange(toTx, {}));
            tx.tick();
            rx.tick();
        }
    }
    ASSERT_TRUE(closed) << c.name;
    if (c.answerCrosses) {
        // This receiver answers an early EOT only when the line stays quiet: a NAK on its ticks.
        for (int t = 0; t < 2000 && toTx.isEmpty(); ++t)
            rx.tick();
        feedRead(tx, std::exchange(toTx, {}));
    }
    // The sender's link is lost first, with only the answers it already had.
    tx.linkLost();
    rx.linkLost();
    ASSERT_TRUE(sent && received) << c.name;
    EXPECT_EQ(*sent, c.sent) << c.name;
    EXPECT_EQ(*received, c.received) << c.name;
    const QByteArray got = testsupport::readFile(dst.filePath("s.bin"));
    if (c.received == Outcome::Success) {
        EXPECT_EQ(got.left(data.size()), data) << c.name;
    } else {
        // A receiver that did not keep the file must not leave it in place.
        EXPECT_FALSE(QFile::exists(dst.filePath("s.bin"))) << c.name;
    }
}

// With no answer behind EOT 1, the XMODEM sender counts the transfer a success. Once a NAK or a
// later EOT is in play, an unanswered end is EndUnconfirmed, and only the ACK to EOT 3 gives
// Success. The receiver keeps the file in every case.
const PairCloseCase pairCloseCases[] = {
    { "xmodem, closed right behind EOT 1", PolledSender::XModem1K, 1, false, Outcome::Success,
        Outcome::Success },
    { "xmodem, closed after EOT 1 and its NAK", PolledSender::XModem1K, 1, true, Outcome::EndUnconfirmed,
        Outcome::Success },
    { "xmodem, closed after EOT 2", PolledSender::XModem1K, 2, false, Outcome::EndUnconfirmed,
        Outcome::Success },
    { "xmodem, closed after EOT 3, its ACK lost", PolledSender::XModem1K, 3, false, Outcome::EndUnconfirmed,
        Outcome::Success },
    { "xmodem, closed after EOT 3 and its ACK", PolledSender::XModem1K, 3, true, Outcome::Success,
        Outcome::Success },
    { "ymodem, closed after EOT 1 of a file whose size is in", PolledSender::YModem, 1, false,
        Outcome::EndUnconfirmed, Outcome::Success },
};
INSTANTIATE_TEST_SUITE_P(
    Polled, PolledPairLinkCloses, ::testing::ValuesIn(pairCloseCases), testsupport::CaseName());

} // namespace
