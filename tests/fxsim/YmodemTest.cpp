// YMODEM through the simulator against independent peers: files the logger sends after "ULY" arrive
// byte-identical at lrzsz's rb; files lrzsz's sb sends after "DLY" (and "NF=YES!") arrive byte-identical in
// the logger's folder; the program's own sender habits (EOT bursts, an end block without a 'C') are taken.
#include "../support/TestSupport.h"
#include "SimHarness.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tuple>

using namespace fxsimtest;

namespace {

constexpr char SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, CAN = 0x18;

QByteArray randomBytes(int size)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(uint32_t(size) * 7919u + 1);
    for (int i = 0; i < size; ++i)
        b[i] = char(gen.generate() & 0xFF);
    return b;
}

// The simulator's last words on the line, for a failure message.
std::string transcriptEnd(const Sim& sim)
{
    return "transcript ends:\n" + testsupport::readFile(sim.transcriptPath()).right(1500).toStdString();
}

// Sizes: empty, one short block, a full block plus one byte, and 1 MB.
const int Sizes[] = {0, 300, 1025, 1 << 20};

class YmodemPeers : public ::testing::TestWithParam<std::tuple<bool, int>> {
protected:
    void SetUp() override
    {
        QDir(sim.root()).mkpath("data");
        ASSERT_TRUE(sim.start({}));
        client = std::get<0>(GetParam()) ? Client::pty(sim.linkPath()) : Client::tcp(sim.tcpPort());
        ASSERT_TRUE(client);
    }
    // Back in command mode after the transfer: the batch end, then the identity.
    void expectCommandMode()
    {
        client->send("\x03\r");
        client->readQuiet(200ms);
        client->send("\x05");
        EXPECT_EQ(client->readAtLeast(19).toStdString(), "FXP 106a 08/20/20\r\n")
            << transcriptEnd(sim);
    }
    Sim sim;
    std::unique_ptr<Client> client;
};

TEST_P(YmodemPeers, UlyFileArrivesWholeAtRb)
{
    int size = std::get<1>(GetParam());
    QByteArray data = randomBytes(size);
    testsupport::writeFile(sim.root() + "/data/Log 01.bin", data);
    client->send("ULY \"/data/log 01.bin\"\r");
    QByteArray handOver = client->readUntil(" bytes\r\n");
    EXPECT_EQ(handOver.toStdString(),
              "ULY \"/data/log 01.bin\"\r\nUploading \"/data/log 01.bin\" " + std::to_string(size) + " bytes\r\n");
    QTemporaryDir into;
    QByteArray err;
    int rc = runOnLine({"rb"}, client->fd(), into.path(), 120s, &err);
    EXPECT_EQ(rc, 0) << "rb said: " << err.toStdString();
    QString got = into.path() + "/Log 01.bin";
    ASSERT_TRUE(QFileInfo::exists(got)) << "rb wrote nothing; it said: " << err.toStdString();
    QByteArray received = testsupport::readFile(got);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the received file differs from the logger's";
    expectCommandMode();
}

TEST_P(YmodemPeers, FileSentBySbAfterDlyArrivesWhole)
{
    int size = std::get<1>(GetParam());
    QByteArray data = randomBytes(size);
    QTemporaryDir from;
    testsupport::writeFile(from.path() + "/up.bin", data);
    client->send("DLY \"/data/Up.bin\"\r");
    EXPECT_EQ(client->readUntil("ready\r\n").toStdString(),
              "DLY \"/data/Up.bin\"\r\nYMODEM Download \"/data/Up.bin\" ready\r\n");
    QByteArray err;
    int rc = runOnLine({"sb", "-k", "up.bin"}, client->fd(), from.path(), 120s, &err);
    EXPECT_EQ(rc, 0) << "sb said: " << err.toStdString();
    QByteArray stored = testsupport::readFile(sim.root() + "/data/Up.bin");
    EXPECT_EQ(stored.size(), data.size());
    EXPECT_TRUE(stored == data) << "the logger's copy differs from the sent file";
    EXPECT_TRUE(QDir(sim.root() + "/data").entryList(QDir::Hidden | QDir::Files).size() == 1)
        << "only the received file is left in the folder";
    expectCommandMode();
}

INSTANTIATE_TEST_SUITE_P(Transfers, YmodemPeers,
                         ::testing::Combine(::testing::Values(true, false), ::testing::ValuesIn(Sizes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Pty" : "Tcp") + "_"
                                 + std::to_string(std::get<1>(info.param));
                         });

// rb purges its input just after it asks for a header, so it can lose the end-of-batch block, and it asks
// again only about ten seconds later. The logger must still be sending then and give the block again:
// back at its command line it would echo the 'C', which rb takes for a garbled header.
TEST(YmodemSbSender, AnEndBlockAskedForAgainAfterASilenceComesAgain)
{
    Sim sim;
    QDir(sim.root()).mkpath("data");
    const QByteArray data = randomBytes(300);
    testsupport::writeFile(sim.root() + "/data/f.bin", data);
    ASSERT_TRUE(sim.start({}));
    auto client = Client::tcp(sim.tcpPort());
    ASSERT_TRUE(client);
    QByteArray pending;
    auto take = [&](int n) {
        while (pending.size() < n) {
            QByteArray more = client->readAtLeast(int(n - pending.size()), 30s, 0ms);
            if (more.isEmpty())
                break;
            pending += more;
        }
        QByteArray got = pending.left(n);
        pending.remove(0, got.size());
        return got;
    };
    // One block, or the single byte that is not the start of one.
    auto block = [&] {
        QByteArray first = take(1);
        int size = first == QByteArray(1, SOH) ? 133 : first == QByteArray(1, STX) ? 1029 : 1;
        return first + take(size - 1);
    };

    client->send("ULY \"/data/f.bin\"\r");
    client->readUntil(" bytes\r\n", 30s);
    client->send("C");
    QByteArray header = block();
    ASSERT_EQ(header.size(), 133) << header.toHex().toStdString();
    EXPECT_TRUE(header.mid(3).startsWith("f.bin"));
    client->send(QByteArray(1, ACK) + 'C');
    QByteArray received;
    for (QByteArray b = block(); b.size() > 1; b = block()) {
        received += b.mid(3, b.size() - 5);
        client->send(QByteArray(1, ACK));
    }
    EXPECT_EQ(received.left(data.size()), data);
    client->send(QByteArray(1, ACK) + 'C');  // the EOT's answer, then the ask for the next header
    const QByteArray end = block();
    ASSERT_EQ(end.left(3).toHex().toStdString(), "0100ff");

    // The end block lost: nothing is said until the receiver asks again.
    EXPECT_EQ(client->readQuiet(5s, 30s).toHex().toStdString(), "");
    client->send("C");
    EXPECT_EQ(block().toHex().toStdString(), end.toHex().toStdString()) << transcriptEnd(sim);
    client->send(QByteArray(1, ACK) + "\x03\r");
    client->readQuiet(200ms);
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19).toStdString(), "FXP 106a 08/20/20\r\n") << transcriptEnd(sim);
}

struct OwnSenderCase {
    bool pty;
    int size;
    QStringList options;
};

void PrintTo(const OwnSenderCase& c, std::ostream* os)
{
    *os << (c.pty ? "pty, " : "tcp, ") << c.size << " bytes " << c.options.join(' ').toStdString();
}

const OwnSenderCase OwnSenderCases[] = {
    {true, 0, {}},
    {false, 1025, {}},
    {true, 1 << 20, {}},
    {false, 3000, {"--corrupt-block", "2"}},  // rb refuses the bad block, the resend is taken
};

class OwnSender : public ::testing::TestWithParam<OwnSenderCase> {};

// The simulator's own sender (--uly own) against rb: the same file arrives.
TEST_P(OwnSender, UlyFileArrivesWholeAtRb)
{
    const OwnSenderCase& c = GetParam();
    Sim sim;
    QByteArray data = randomBytes(c.size);
    testsupport::writeFile(sim.root() + "/f.bin", data);
    ASSERT_TRUE(sim.start(QStringList{"--uly", "own"} + c.options));
    auto client = c.pty ? Client::pty(sim.linkPath()) : Client::tcp(sim.tcpPort());
    ASSERT_TRUE(client);
    client->send("ULY \"/f.bin\"\r");
    client->readUntil(" bytes\r\n");
    QTemporaryDir into;
    QByteArray err;
    EXPECT_EQ(runOnLine({"rb"}, client->fd(), into.path(), 120s, &err), 0)
        << err.toStdString() << "\n" << transcriptEnd(sim);
    QByteArray received = testsupport::readFile(into.path() + "/f.bin");
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the received file differs from the logger's";
    if (!c.options.isEmpty()) {
        EXPECT_TRUE(testsupport::readFile(sim.transcriptPath()).contains("P>L \"\\x15\""))
            << "the corrupted block was refused";
    }
}

INSTANTIATE_TEST_SUITE_P(Transfers, OwnSender, ::testing::ValuesIn(OwnSenderCases),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The program's polled sender: header on the logger's second 'C', one block per ACK, EOT EOT EOT on every
// later reply, and the end block at its next tick without waiting for a 'C'.
TEST(YmodemProgramSender, EotBurstsAndAnUnpromptedEndBlockAreTaken)
{
    Sim sim;
    ASSERT_TRUE(sim.start({"--c-interval", "200"}));
    auto client = Client::tcp(sim.tcpPort());
    ASSERT_TRUE(client);
    QByteArray data = randomBytes(2500);
    client->send("DLY \"/edit.txt\"\r");
    client->readUntil("ready\r\n");
    EXPECT_EQ(client->readAtLeast(1, 2s, 0ms), "C");  // consumed by the hand-over
    EXPECT_EQ(client->readAtLeast(1, 2s, 0ms), "C");
    client->send(ymodemBlock(0, QByteArray("edit.txt") + '\0' + QByteArray::number(data.size()) + " 013705363620" + '\0'));
    EXPECT_EQ(client->readAtLeast(2, 2s, 0ms).toStdString(), std::string({ACK, 'C'}));
    for (int i = 0; i * 1024 < data.size(); ++i) {
        client->send(ymodemBlock(uint8_t(i + 1), data.mid(i * 1024, 1024)));
        EXPECT_EQ(client->readAtLeast(1, 2s, 0ms).toStdString(), std::string(1, ACK)) << "block " << i + 1;
    }
    client->send(QByteArray(3, EOT));
    EXPECT_EQ(client->readAtLeast(2, 2s, 0ms).toStdString(), std::string({ACK, 'C'})) << "one ACK for the burst";
    client->send(QByteArray(3, EOT));  // repeated on that 'C': ignored
    client->send(ymodemBlock(0, {}));
    EXPECT_EQ(client->readAtLeast(1, 2s, 50ms).toStdString(), std::string(1, ACK));
    EXPECT_TRUE(testsupport::readFile(sim.root() + "/edit.txt") == data);
    client->send("\x03\r\x05");
    EXPECT_EQ(client->readAtLeast(21).toStdString(), "\r\nFXP 106a 08/20/20\r\n");
}

// A transfer cancelled half-way leaves the logger's old file as it was and no partial file behind.
TEST(YmodemProgramSender, CancelKeepsTheOldFile)
{
    Sim sim;
    testsupport::writeFile(sim.root() + "/keep.txt", "old contents");
    ASSERT_TRUE(sim.start({"--c-interval", "200"}));
    auto client = Client::tcp(sim.tcpPort());
    ASSERT_TRUE(client);
    client->send("DLY \"/keep.txt\"\r");
    client->readUntil("ready\r\n");
    client->readAtLeast(1, 2s, 0ms);
    client->send(ymodemBlock(0, QByteArray("keep.txt") + '\0' + "5000 013705363620" + '\0'));
    client->readAtLeast(2, 2s, 0ms);
    client->send(ymodemBlock(1, randomBytes(1024)));
    client->readAtLeast(1, 2s, 0ms);
    client->send(QByteArray(3, CAN) + "\r");
    client->readQuiet(300ms);
    EXPECT_EQ(testsupport::readFile(sim.root() + "/keep.txt").toStdString(), "old contents");
    EXPECT_EQ(QDir(sim.root()).entryList(QDir::Hidden | QDir::Files), QStringList{"keep.txt"});
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19).toStdString(), "FXP 106a 08/20/20\r\n");
}

// "NF=YES!" takes a firmware image by YMODEM, checks it, reboots to the power-on rate and reports the
// version from the image's name.
TEST(Firmware, ImageSentBySbIsTakenAndTheNewVersionReported)
{
    Sim sim;
    ASSERT_TRUE(sim.start({"--firmware-out", sim.work() + "/flash.hex", "--firmware", "105"}));
    auto client = Client::pty(sim.linkPath());
    ASSERT_TRUE(client);
    QByteArray hex = ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n";
    QTemporaryDir from;
    testsupport::writeFile(from.path() + "/FXP_V107b.HEX", hex);
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19).toStdString(), "FXP 105  08/20/20\r\n");
    client->send("NF=YES!\r");
    EXPECT_EQ(client->readUntil("...\r\n").toStdString(), "NF=YES!\r\nWaiting for firmware (YMODEM)...\r\n");
    QByteArray err;
    EXPECT_EQ(runOnLine({"sb", "-k", "FXP_V107b.HEX"}, client->fd(), from.path(), 60s, &err), 0)
        << err.toStdString();
    EXPECT_TRUE(testsupport::readFile(sim.work() + "/flash.hex") == hex);
    client->readQuiet(2500ms);  // the reboot
    client->send("\x05");
    EXPECT_EQ(client->readAtLeast(19).toStdString(), "FXP 107b 08/20/20\r\n");
    EXPECT_TRUE(testsupport::readFile(sim.transcriptPath()).contains("firmware image is valid Intel HEX"));
}

}  // namespace
