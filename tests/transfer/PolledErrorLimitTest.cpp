// The polled sender and receiver give up after polled::MaxErrors errors in a row, as the engine does:
// a receiver that asks for the same block again and again, a sender whose blocks keep arriving bad.
// Progress clears the count; the end is "Too Many Errors!" with the cancel sequence on the line.
#include "LrzszPeer.h"
#include "PolledWire.h"

#include "../support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using polled::Outcome;
using polledwire::block;
using polledwire::feedRead;
using polledwire::tokens;

namespace {

const QByteArray ACK(1, char(polled::ACK));
const QByteArray NAK(1, char(polled::NAK));
const QByteArray C("C");
const QStringList CancelTokens { "CAN", "CAN", "CAN", "d" };

TEST(PolledErrorLimit, IsTheEnginesLimit)
{
    EXPECT_EQ(polled::MaxErrors, 10);
    EXPECT_EQ(polled::outcomeText(Outcome::TooManyErrors), "Too Many Errors!");
}

class SenderErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        PolledSender::Events ev;
        ev.send = [this](const char* d, int n) { wire.append(d, n); };
        ev.finished = [this](Outcome o) { outcome = o, ++finishedCount; };
        sender.setEvents(ev);
    }
    QStringList take()
    {
        QStringList t = tokens(wire);
        wire.clear();
        return t;
    }
    // Feeds `read`, each followed by a tick, until the sender has sent `count` times in answer; returns
    // what each answer was.
    QStringList answers(const QByteArray& read, int count)
    {
        QStringList out;
        for (int i = 0; i < count && sender.running(); ++i) {
            feedRead(sender, read);
            sender.tick();
            out << take().join(' ');
        }
        return out;
    }

    QTemporaryDir dir;
    PolledSender sender;
    QByteArray wire;
    Outcome outcome = Outcome::Success;
    int finishedCount = 0;
};

// Where the receiver starts asking again, and what the sender resends until it gives up.
struct SenderCase {
    const char* name;
    PolledSender::Protocol protocol;
    int size;
    QList<QByteArray> lead; // reads that bring the sender there
    QByteArray ask;
    QString resent;
};

class SenderErrorRun : public SenderErrors, public ::testing::WithParamInterface<SenderCase> { };

TEST_P(SenderErrorRun, TheTenthRequestInARowEndsTheTransfer)
{
    const SenderCase& c = GetParam();
    const QString path = dir.filePath("f.bin");
    testsupport::writeFile(path, lrzsz::randomBytes(c.size, 11));
    ASSERT_TRUE(sender.start(c.protocol, { path }));
    for (const QByteArray& read : c.lead)
        feedRead(sender, read);
    take();

    QStringList expected(polled::MaxErrors - 1, c.resent);
    expected << CancelTokens.join(' ');
    EXPECT_EQ(answers(c.ask, polled::MaxErrors + 5), expected) << c.name;
    EXPECT_FALSE(sender.running()) << c.name;
    EXPECT_EQ(finishedCount, 1) << c.name;
    EXPECT_EQ(outcome, Outcome::TooManyErrors) << c.name;
}

const SenderCase senderCases[] = {
    { "a receiver that NAKs block 1", PolledSender::XModem1K, 3000, { C }, NAK, "B1" },
    { "a receiver that asks with C for block 2", PolledSender::XModem1K, 3000, { C, ACK }, C, "B2" },
    { "a receiver that NAKs the header", PolledSender::YModem, 10, { C }, NAK, "H:f.bin 10" },
    { "a receiver that NAKs every EOT", PolledSender::YModem, 10, { C, ACK + C, ACK }, NAK, "EOT" },
};
INSTANTIATE_TEST_SUITE_P(Polled, SenderErrorRun, ::testing::ValuesIn(senderCases));

TEST_F(SenderErrors, AReceiverThatGivesUpInTheSameReadIsTheReason)
{
    // rx in checksum mode takes no 1K CRC block: it asks again until its own limit, then sends its last
    // NAK and its cancel together.
    const QString path = dir.filePath("f.bin");
    testsupport::writeFile(path, lrzsz::randomBytes(3000, 11));
    ASSERT_TRUE(sender.start(PolledSender::XModem1K, { path }));
    feedRead(sender, NAK);
    take();
    EXPECT_EQ(answers(NAK, polled::MaxErrors - 1), QStringList(polled::MaxErrors - 1, "B1"));
    EXPECT_TRUE(sender.running());
    feedRead(sender, NAK + QByteArray(10, char(polled::CAN)));
    sender.tick();
    EXPECT_FALSE(sender.running());
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(outcome, Outcome::RemoteCancel);
}

TEST_F(SenderErrors, AnAcknowledgedBlockClearsTheCount)
{
    const QString path = dir.filePath("f.bin");
    testsupport::writeFile(path, lrzsz::randomBytes(3000, 12));
    ASSERT_TRUE(sender.start(PolledSender::XModem1K, { path }));
    feedRead(sender, C);
    take();
    for (int block = 1; block <= 3; ++block) {
        const QStringList resent(polled::MaxErrors - 1, QString("B%1").arg(block));
        EXPECT_EQ(answers(NAK, polled::MaxErrors - 1), resent);
        feedRead(sender, ACK);
        take();
    }
    EXPECT_TRUE(sender.running());
    EXPECT_EQ(finishedCount, 0);
}

class ReceiverErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        PolledReceiver::Events ev;
        ev.send = [this](const char* d, int n) { wire.append(d, n); };
        ev.blockError = [this](const QString&, int n) { errorCount = n; };
        ev.finished = [this](Outcome o) { outcome = o, ++finishedCount; };
        rx.setEvents(ev);
    }
    void ticks(int n)
    {
        for (int i = 0; i < n && rx.running(); ++i)
            rx.tick();
    }
    QStringList take()
    {
        QStringList t = tokens(wire);
        wire.clear();
        return t;
    }

    QTemporaryDir dir;
    PolledReceiver rx;
    QByteArray wire;
    int errorCount = 0;
    Outcome outcome = Outcome::Success;
    int finishedCount = 0;
};

QByteArray badCrc(uint8_t number)
{
    QByteArray b = block(polled::STX, number, "data");
    b[b.size() - 1] = char(b[b.size() - 1] ^ 0x01);
    return b;
}
QByteArray shortBlock(uint8_t number)
{
    return block(polled::STX, number, "data").left(300);
}

// A bad block in place of the expected one, and the ticks until the receiver answers it.
struct ReceiverCase {
    const char* name;
    QByteArray (*bad)(uint8_t number);
    int quietTicks;
};

class ReceiverErrorRun : public ReceiverErrors, public ::testing::WithParamInterface<ReceiverCase> { };

TEST_P(ReceiverErrorRun, TheTenthBadBlockInARowEndsTheTransferAndDropsTheFile)
{
    const ReceiverCase& c = GetParam();
    rx.start(PolledReceiver::YModem, dir.path());
    ticks(3);
    feedRead(rx, block(polled::SOH, 0, QByteArray("part.bin\0" "5000", 13)));
    ticks(1);
    feedRead(rx, block(polled::STX, 1, "one"));
    ASSERT_EQ(take(), (QStringList { "43", "4b", "6", "6" }));
    for (int i = 1; i < polled::MaxErrors; ++i) {
        feedRead(rx, c.bad(2));
        ticks(c.quietTicks + 1);
        ASSERT_EQ(take(), QStringList { "15" }) << c.name << ", error " << i;
    }
    // A good block clears the run; ten more bad ones end it.
    feedRead(rx, block(polled::STX, 2, "two"));
    EXPECT_EQ(take(), QStringList { "6" }) << c.name;
    for (int i = 1; i <= polled::MaxErrors && rx.running(); ++i) {
        feedRead(rx, c.bad(3));
        ticks(c.quietTicks + 1);
    }
    EXPECT_EQ(take(), QStringList(polled::MaxErrors - 1, "15") + CancelTokens) << c.name;
    EXPECT_FALSE(rx.running()) << c.name;
    EXPECT_EQ(finishedCount, 1) << c.name;
    EXPECT_EQ(outcome, Outcome::TooManyErrors) << c.name;
    EXPECT_EQ(errorCount, 2 * polled::MaxErrors - 1) << c.name;
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList()) << c.name;
}

const ReceiverCase receiverCases[] = {
    { "a block with a bad CRC", badCrc, PolledReceiver::ReplyQuietTicks },
    { "a block that stops half way", shortBlock, PolledReceiver::ShortBlockTicks },
};
INSTANTIATE_TEST_SUITE_P(Polled, ReceiverErrorRun, ::testing::ValuesIn(receiverCases));

TEST_F(ReceiverErrors, StoppingMidFileLeavesNothingUnderItsName)
{
    rx.start(PolledReceiver::YModem, dir.path());
    ticks(3);
    feedRead(rx, block(polled::SOH, 0, QByteArray("a.bin\0" "3", 7)));
    ticks(1);
    // The first file is whole, the second has only begun.
    feedRead(rx, block(polled::STX, 1, "abc"));
    feedRead(rx, QByteArray(3, char(polled::EOT)));
    ticks(1);
    feedRead(rx, block(polled::SOH, 0, QByteArray("b.bin\0" "5000", 10)));
    ticks(1);
    feedRead(rx, block(polled::STX, 1, "part"));
    rx.stop();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { "a.bin" });
    EXPECT_EQ(testsupport::readFile(dir.filePath("a.bin")), "abc");
}

} // namespace
