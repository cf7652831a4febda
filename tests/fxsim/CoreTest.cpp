// The simulator's protocol core without any transport: the YMODEM receive rules on awkward input, and the
// actions the console asks its transport for.
#include "../support/TestSupport.h"
#include "LoggerCore.h"
#include "SimHarness.h"
#include "YmodemReceiver.h"
#include "YmodemSender.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace fxsimtest;

namespace {

const QByteArray Header = ymodemBlock(0, QByteArray("f.bin") + '\0' + "1500" + '\0');
const QByteArray One = ymodemBlock(1, QByteArray(1024, 'a'));
const QByteArray Two = ymodemBlock(2, QByteArray(1024, 'b'));
QByteArray corrupt(QByteArray b)
{
    b[b.size() - 1] = char(b[b.size() - 1] ^ 1);
    return b;
}

struct RxCase {
    const char* what;
    std::vector<QByteArray> chunks;  // fed in turn after the first 'C'
    QByteArray replies;              // every byte the receiver sent back
    bool finished;
    bool succeeded;
    QByteArray stored;
};

void PrintTo(const RxCase& c, std::ostream* os) { *os << c.what; }

const RxCase RxCases[] = {
    {"a whole file, one EOT burst, the end block unprompted",
     {Header, One, Two, "\x04\x04\x04", "\x04\x04\x04", ymodemBlock(0, {})},
     "\x06" "C\x06\x06\x06" "C\x06", true, true, QByteArray(1024, 'a') + QByteArray(476, 'b')},
    {"a bad CRC is NAKed and the resent block taken", {Header, corrupt(One), One}, "\x06" "C\x15\x06", false, false,
     QByteArray(1024, 'a')},
    {"a repeated block is acknowledged and stored once", {Header, One, One}, "\x06" "C\x06\x06", false, false,
     QByteArray(1024, 'a')},
    {"a repeated header is acknowledged again", {Header, Header, One}, "\x06" "C\x06" "C\x06", false, false,
     QByteArray(1024, 'a')},
    {"a block out of sequence cancels", {Header, Two}, "\x06" "C\x18\x18", true, false, ""},
    {"CAN CAN from the sender ends it", {Header, One, "\x18\x18"}, "\x06" "C\x06", true, false,
     QByteArray(1024, 'a')},
    {"a block split over many reads", {Header, One.left(3), One.mid(3, 500), One.mid(503)}, "\x06" "C\x06", false,
     false, QByteArray(1024, 'a')},
    {"128-byte blocks from a classic sender",
     {ymodemBlock(0, QByteArray("g") + '\0' + "130" + '\0', 128), ymodemBlock(1, QByteArray(128, 'x'), 128),
      ymodemBlock(2, QByteArray(2, 'y'), 128), "\x04", ymodemBlock(0, {}, 128)},
     "\x06" "C\x06\x06\x06" "C\x06", true, true, QByteArray(128, 'x') + "yy"},
};

class Receiver : public ::testing::TestWithParam<RxCase> {};

TEST_P(Receiver, FollowsTheLoggerRules)
{
    const RxCase& c = GetParam();
    fxsim::YmodemReceiver rx(std::nullopt, {});
    auto now = fxsim::Clock::now();
    std::string out;
    rx.start(now, out);
    EXPECT_EQ(out, "C");
    out.clear();
    for (const QByteArray& chunk : c.chunks)
        rx.feed(chunk.constData(), size_t(chunk.size()), now, out);
    EXPECT_EQ(QByteArray::fromStdString(out).toHex().toStdString(), c.replies.toHex().toStdString());
    EXPECT_EQ(rx.finished(), c.finished);
    EXPECT_EQ(rx.succeeded(), c.succeeded);
    EXPECT_EQ(rx.memory(), c.stored.toStdString()) << rx.summary();
}

INSTANTIATE_TEST_SUITE_P(Cases, Receiver, ::testing::ValuesIn(RxCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(ReceiverTiming, RepeatsItsPromptAndGivesUpAfterTheIdleLimit)
{
    fxsim::YmodemReceiver rx(std::nullopt, {std::chrono::milliseconds(1000), std::chrono::milliseconds(5000), false});
    auto t = fxsim::Clock::now();
    std::string out;
    rx.start(t, out);
    rx.tick(t + 500ms, out);
    rx.tick(t + 1000ms, out);
    rx.tick(t + 2000ms, out);
    EXPECT_EQ(out, "CCC") << "one 'C' a second";
    rx.tick(t + 5000ms, out);
    EXPECT_TRUE(rx.finished());
    EXPECT_FALSE(rx.succeeded());
    EXPECT_EQ(out, "CCC\x18\x18");
}

struct SenderStep {
    int atMs;
    std::string in;       // received at atMs (empty: only a tick)
    std::string outHead;  // the first bytes sent in answer ("" for nothing)
    size_t outSize;
};

// Plays the steps against a sender of a 1500-byte file started at 0 ms; it must end with success.
void playSender(const std::vector<SenderStep>& steps)
{
    fxsim::YmodemSender tx("d.txt", std::string(1500, 'z'), {});
    auto t0 = fxsim::Clock::now();
    tx.start(t0);
    for (const SenderStep& s : steps) {
        SCOPED_TRACE("at " + std::to_string(s.atMs) + " ms");
        std::string out;
        auto now = t0 + std::chrono::milliseconds(s.atMs);
        tx.tick(now, out);
        tx.feed(s.in.data(), s.in.size(), now, out);
        EXPECT_EQ(out.size(), s.outSize);
        EXPECT_EQ(QByteArray::fromStdString(out.substr(0, s.outHead.size())).toHex().toStdString(),
                  QByteArray::fromStdString(s.outHead).toHex().toStdString());
    }
    EXPECT_TRUE(tx.finished());
    EXPECT_TRUE(tx.succeeded()) << tx.summary();
}

const std::string EndBlockHead("\x01\x00\xFF\x00", 4);

// The file's part of a transfer, up to the acknowledged EOT at 4700 ms.
const std::vector<SenderStep> FileSteps = {
    {250, "CK", std::string("\x01\x00\xFF", 3) + "d.txt", 133},  // 'K' ignored
    {300, "\x06", "\x02\x01\xFE", 1029},                          // block 1 without a 'C'
    {310, "C", "", 0},                                              // 'C' in the data phase ignored
    {400, "\x06", "\x02\x02\xFD", 1029},
    {500, "\x06", "\x04", 1},
    {1600, "\x15", "", 0},      // a NAK 1.1 s after the EOT: no new EOT before 3 s
    {3500, "", "\x04", 1},       // ... then one
    {4700, "\x06", "", 0},       // acknowledged: wait for a 'C'
};

std::vector<SenderStep> afterFile(std::vector<SenderStep> end)
{
    std::vector<SenderStep> steps = FileSteps;
    steps.insert(steps.end(), end.begin(), end.end());
    return steps;
}

// The own sender against the program's polled receiver: 'C' 'K' to start, no 'C' after the header, an
// EOT answered only after a quiet while, CAN CAN CAN for the end block.
TEST(Sender, FitsThePolledReceiver)
{
    playSender(afterFile({
        {5800, "\x15", EndBlockHead, 133},  // the end block on NAK
        {5900, "\x18\x18\x18", "", 0},
    }));
}

// A receiver that purges its input just after asking for a header loses the end block now and then, and
// asks again only after its ten-second wait: it gets the block again, not a sender gone back to its
// command line.
TEST(Sender, GivesTheEndBlockAgainToAReceiverThatLostIt)
{
    playSender(afterFile({
        {6300, "", EndBlockHead, 133},    // no 'C' for 1.5 s: sent unprompted
        {7000, "C", EndBlockHead, 133},   // asked for after all
        {17000, "C", EndBlockHead, 133},  // purged: asked for again after ten seconds
        {17100, "\x06", "", 0},
    }));
}

// The console asks its transport to switch the rate only after an accepted "BAUD=", and to run the
// sender only for a file that exists.
TEST(Console, AsksTheTransportForRateChangesAndTheSender)
{
    QTemporaryDir dir;
    testsupport::writeFile(dir.path() + "/a.txt", "abc");
    fxsim::CoreOptions o;
    o.root = dir.path().toStdString();
    fxsim::LoggerCore core(o);
    auto send = [&](const std::string& bytes) {
        core.receive(bytes.data(), bytes.size(), fxsim::Clock::now());
        return core.takeActions();
    };
    auto baud = send("BAUD=115200\r");
    ASSERT_EQ(baud.size(), 2u);
    EXPECT_EQ(baud[0].bytes, "BAUD=115200\r\nOK\r\n");
    EXPECT_EQ(baud[1].kind, fxsim::Action::SwitchRate);
    EXPECT_EQ(baud[1].rate, 115200u);

    std::string uly = "ULY \"/A.TXT\"\r\x06rest";
    size_t taken = core.receive(uly.data(), uly.size(), fxsim::Clock::now());
    EXPECT_EQ(taken, uly.size() - 5) << "bytes after the command belong to the sender";
    auto actions = core.takeActions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].bytes, "ULY \"/A.TXT\"\r\nUploading \"/A.TXT\" 3 bytes\r\n");
    EXPECT_EQ(actions[1].kind, fxsim::Action::StartSender);
    EXPECT_EQ(actions[1].hostPath.filename(), "a.txt");
    EXPECT_TRUE(core.senderRunning());
}

// The faults of a file received by "DLY": the logger's answers after the command's own, what it keeps
// under the file's name, and whether it drops the link.
struct DlyFaultCase {
    const char* what;
    std::function<void(fxsim::CoreOptions&)> fault;
    bool secondDly; // the fault is asked for the second DLY; the first goes as usual
    std::vector<QByteArray> sent; // the program's bytes after the command, up to the transfer's end
    QByteArray answers;
    std::optional<QByteArray> kept; // the file's content afterwards; nothing when there is no file
    bool hangsUp;
};

void PrintTo(const DlyFaultCase& c, std::ostream* os) { *os << c.what; }

const QByteArray EndBlock = ymodemBlock(0, {});
const QByteArray WholeFile = QByteArray(1024, 'a') + QByteArray(476, 'b');
const std::vector<QByteArray> AllOfIt = {Header, One, Two, "\x04", EndBlock};

const DlyFaultCase DlyFaultCases[] = {
    {"everything acknowledged, then the end answered with an error",
     [](fxsim::CoreOptions& o) { o.faults.push_back({fxsim::Fault::EndErr, "DLY", 0}); }, false, AllOfIt,
     "\x06" "C\x06\x06\x06" "C\x06" "ERR#10 Disk full\r\n", std::nullopt, false},
    {"the end error of the second DLY only: the file the first stored stays",
     [](fxsim::CoreOptions& o) { o.faults.push_back({fxsim::Fault::EndErr, "DLY", 2}); }, true, AllOfIt,
     "\x06" "C\x06\x06\x06" "C\x06" "ERR#10 Disk full\r\n", WholeFile, false},
    {"a disk full mid-file cancels and says so; the part that fitted stays",
     [](fxsim::CoreOptions& o) {
         o.diskRoom = 1124;
         o.keepPartial = true;
     },
     false, {Header, One, Two}, "\x06" "C\x06\x18\x18" "ERR#10 Disk full\r\n", WholeFile.left(1124), false},
    {"the link drops in the file; the part stays",
     [](fxsim::CoreOptions& o) {
         o.dropInFile = 1000;
         o.keepPartial = true;
     },
     false, {Header, One}, "\x06" "C", QByteArray(1024, 'a'), true},
};

class DlyFault : public ::testing::TestWithParam<DlyFaultCase> {};

TEST_P(DlyFault, AnswersKeepsAndDropsAsAsked)
{
    const DlyFaultCase& c = GetParam();
    QTemporaryDir dir;
    fxsim::CoreOptions o;
    o.root = dir.path().toStdString();
    c.fault(o);
    fxsim::LoggerCore core(o);
    QByteArray answers;
    bool hangsUp = false;
    auto send = [&](const QByteArray& bytes) {
        core.receive(bytes.constData(), size_t(bytes.size()), fxsim::Clock::now());
        for (const fxsim::Action& a : core.takeActions()) {
            if (a.kind == fxsim::Action::Write)
                answers += QByteArray::fromStdString(a.bytes);
            hangsUp = hangsUp || a.kind == fxsim::Action::Hangup;
        }
    };
    const QByteArray command = "DLY \"/f.bin\"\r";
    const QByteArray ready = "DLY \"/f.bin\"\r\nYMODEM Download \"/f.bin\" ready\r\nC";
    if (c.secondDly) {
        send(command);
        for (const QByteArray& part : AllOfIt)
            send(part);
        ASSERT_EQ(testsupport::readFile(dir.path() + "/f.bin"), WholeFile);
        answers.clear();
    }
    send(command);
    ASSERT_TRUE(answers.startsWith(ready)) << answers.toStdString();
    answers.remove(0, ready.size());
    for (const QByteArray& part : c.sent)
        send(part);
    EXPECT_EQ(answers.toHex().toStdString(), c.answers.toHex().toStdString());
    const QString file = dir.path() + "/f.bin";
    EXPECT_EQ(QFileInfo::exists(file), c.kept.has_value());
    if (c.kept) {
        EXPECT_EQ(testsupport::readFile(file), *c.kept);
    }
    EXPECT_EQ(hangsUp, c.hangsUp);
}

INSTANTIATE_TEST_SUITE_P(Faults, DlyFault, ::testing::ValuesIn(DlyFaultCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Console, IntelHexCheck)
{
    EXPECT_EQ(fxsim::checkIntelHex(":0100000000FF\r\n:00000001FF\r\n"), "");
    EXPECT_EQ(fxsim::checkIntelHex(":0100000000FE\r\n:00000001FF\r\n"), "bad checksum at line 1");
    EXPECT_EQ(fxsim::checkIntelHex(":0100000000FF\r\n"), "no end record");
    EXPECT_EQ(fxsim::checkIntelHex("hello\r\n:00000001FF\r\n"), "bad record at line 1");
    EXPECT_EQ(fxsim::checkIntelHex(":00000001FF"), "");
    // A strict loader stops at the end record's line: anything after it makes the image broken.
    EXPECT_EQ(fxsim::checkIntelHex(":00000001FF\r\n\x1a"), "bytes after the end record at line 2");
    EXPECT_EQ(fxsim::checkIntelHex(":00000001FF\n\n"), "bytes after the end record at line 2");
    EXPECT_EQ(fxsim::checkIntelHex(":00000001FF\x1a\r\n"), "bad record at line 1");
}

}  // namespace
