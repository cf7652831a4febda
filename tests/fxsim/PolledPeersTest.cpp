// The program's polled sender and receiver against the simulator's own YMODEM receiver and sender, on
// an in-memory line with a shared simulated clock: the exchanges the device session and the firmware
// update run against a logger.
#include "../support/TestSupport.h"
#include "YmodemReceiver.h"
#include "YmodemSender.h"
#include "transfer/PolledReceiver.h"
#include "transfer/PolledSender.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace {

using namespace std::chrono_literals;

// Seeded from the size, so each size gives the same bytes on every run.
std::string randomData(int size)
{
    std::mt19937 gen(uint32_t(size) + 11);
    std::string s(size_t(size), '\0');
    for (char& c : s)
        c = char(gen() & 0xFF);
    return s;
}

// Hands one read to a polled machine as the main window does: the rest is dropped once it acted.
template <typename Machine> void deliver(Machine& m, const std::string& read)
{
    // Bytes after the first one onByte reports as acted on are never delivered.
    for (char c : read) {
        if (m.onByte(uint8_t(c)))
            return;
    }
}

class PolledToSimulator : public ::testing::TestWithParam<int> { };

TEST_P(PolledToSimulator, SenderStoresTheFileInTheLogger)
{
    const int size = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("FXP_V107.HEX");
    const std::string data = randomData(size);
    testsupport::writeFile(path, QByteArray::fromStdString(data));
    fxsim::YmodemReceiver logger(std::nullopt, {});
    PolledSender sender;
    std::string toLogger, toSender;
    bool ended = false;
    polled::Outcome outcome = polled::Outcome::Timeout;
    PolledSender::Events ev;
    // Bytes sent by the program are collected here and handed to the logger on the next round.
    ev.send = [&](const char* d, int n) { toLogger.append(d, size_t(n)); };
    ev.finished = [&](polled::Outcome o) {
        ended = true;
        outcome = o;
    };
    sender.setEvents(ev);
    fxsim::Clock::time_point now {};
    ASSERT_TRUE(sender.start(PolledSender::YModem, { path }));
    logger.start(now, toSender);
    // Each round feeds the logger what the sender sent, delivers the logger's reply, advances the
    // shared clock 100 ms, then ticks both sides. 5000 rounds allow 500 simulated seconds, and the
    // loop ends early once both have finished.
    for (int t = 0; t < 5000 && !(ended && logger.finished()); ++t) {
        // std::exchange empties the buffer, so anything written during this round waits for the
        // next one.
        const std::string a = std::exchange(toLogger, {});
        logger.feed(a.data(), a.size(), now, toSender);
        deliver(sender, std::exchange(toSender, {}));
        now += 100ms;
        sender.tick();
        logger.tick(now, toSender);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(outcome, polled::Outcome::Success);
    EXPECT_TRUE(logger.succeeded()) << logger.summary();
    EXPECT_EQ(logger.headerName(), "FXP_V107.HEX");
    // The logger's received file must equal the source bytes exactly.
    EXPECT_EQ(logger.memory(), data);
}

TEST_P(PolledToSimulator, ReceiverTakesTheLoggersFile)
{
    const int size = GetParam();
    // Each size is run once with 128-byte headers and once with 1024-byte headers.
    for (const bool header1k : { false, true }) {
        QTemporaryDir dir;
        const std::string data = randomData(size);
        fxsim::YmodemSender::Settings settings;
        settings.header1k = header1k;
        // Only the 3000- and 300000-byte sizes get a corrupted block 2, which the receiver must
        // refuse and take again on the resend; -1 corrupts nothing.
        settings.corruptBlock = size > 2048 ? 2 : -1;
        fxsim::YmodemSender logger("Log 01.bin", data, settings);
        PolledReceiver receiver;
        std::string toLogger, toReceiver;
        bool ended = false;
        polled::Outcome outcome = polled::Outcome::Timeout;
        PolledReceiver::Events ev;
        ev.send = [&](const char* d, int n) { toLogger.append(d, size_t(n)); };
        ev.finished = [&](polled::Outcome o) {
            ended = true;
            outcome = o;
        };
        receiver.setEvents(ev);
        fxsim::Clock::time_point now {};
        logger.start(now);
        receiver.start(PolledReceiver::YModem, dir.path());
        // The same round order as the sender test, with the roles reversed.
        for (int t = 0; t < 5000 && !(ended && logger.finished()); ++t) {
            const std::string a = std::exchange(toLogger, {});
            logger.feed(a.data(), a.size(), now, toReceiver);
            deliver(receiver, std::exchange(toReceiver, {}));
            now += 100ms;
            receiver.tick();
            logger.tick(now, toReceiver);
        }
        EXPECT_TRUE(ended) << header1k;
        EXPECT_EQ(outcome, polled::Outcome::Success) << header1k;
        EXPECT_TRUE(logger.succeeded()) << logger.summary();
        // The receiver stores the file in `dir` under the name from the header block.
        EXPECT_EQ(
            testsupport::readFile(QDir(dir.path()).filePath("Log 01.bin")), QByteArray::fromStdString(data))
            << header1k;
    }
}

// Zero bytes tests an empty file and 300000 tests a long one; 1024 is exactly one 1024-byte block.
INSTANTIATE_TEST_SUITE_P(Sizes, PolledToSimulator, ::testing::Values(0, 1, 1024, 3000, 300000));

} // namespace
