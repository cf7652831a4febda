// The ZMODEM component against lrzsz over pseudo-terminals: downloads from sz, uploads to rz, resume, cancel,
// hostile names, and line errors injected by the relay. Files are compared byte for byte.
#include "../support/TestSupport.h"
#include "LrzszPeer.h"
#include "ScriptedPeer.h"
#include "ZmodemLineFault.h"
#include "transfer/SerZmodem.h"
#include "transfer/SerZmodemFrame.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <random>
#include <thread>

using lrzsz::Direction;
using lrzsz::LrzszPeer;
using lrzsz::randomBytes;
using lrzsz::waitForTransferEnd;
using zmodemtest::LineFault;

namespace {

constexpr int TransferLimitMs = 90000;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Where two byte strings first differ, for messages.
std::string difference(const QByteArray& expected, const QByteArray& got)
{
    if (expected == got)
        return "identical";
    qsizetype i = 0;
    while (i < expected.size() && i < got.size() && expected[i] == got[i])
        ++i;
    return "expected " + std::to_string(expected.size()) + " bytes, got " + std::to_string(got.size())
        + ", first difference at " + std::to_string(i);
}

// One engine transfer against one lrzsz program, with temporary folders for both sides.
class ZmodemTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_ours.isValid() && m_theirs.isValid());
        ours = m_ours.path();
        theirs = m_theirs.path();
    }

    // Starts `program` in the peer's folder, then the engine; returns the engine's exit code.
    int run(LrzszPeer& peer, TSerZModem& zm, const QString& program, const QStringList& args)
    {
        peer.start(program, args, theirs);
        zm.SetComm(&peer.port());
        zm.Execute();
        return waitForTransferEnd(zm, TransferLimitMs);
    }

    void prepareDownload(TSerZModem& zm, int timeoutMs = 3000)
    {
        zm.SetMode(tmDownload);
        zm.SetTargetFolder(ours);
        zm.SetTimeout(timeoutMs);
        zm.OnError = [this](TSerProtocol*, int code, int) { errors.push_back(code); };
    }

    void prepareUpload(TSerZModem& zm, const QStringList& names, int timeoutMs = 3000)
    {
        zm.SetMode(tmUpload);
        QStringList files;
        for (const QString& name : names)
            files << ours + "/" + name;
        zm.SetFiles(files);
        zm.SetTimeout(timeoutMs);
        zm.OnError = [this](TSerProtocol*, int code, int) { errors.push_back(code); };
    }

    QString ours;
    QString theirs;
    std::vector<int> errors;

private:
    QTemporaryDir m_ours;
    QTemporaryDir m_theirs;
};

struct SzRow {
    const char* name;
    QStringList options;
};

class ZmodemDownload : public ZmodemTransfer, public ::testing::WithParamInterface<SzRow> {
};

}  // namespace

TEST_P(ZmodemDownload, BatchFromSzArrivesIdentical)
{
    const struct {
        const char* name;
        qsizetype size;
    } files[] = { { "empty.bin", 0 }, { "one.bin", 1 }, { "k1023.bin", 1023 }, { "k1024.bin", 1024 },
                  { "k1025.bin", 1025 }, { "random.bin", 300000 } };
    QStringList args = GetParam().options;
    args << "-q" << "-t" << "50";
    for (size_t i = 0; i < std::size(files); ++i) {
        writeAll(theirs + "/" + files[i].name, randomBytes(files[i].size, uint32_t(i + 1)));
        args << files[i].name;
    }
    LrzszPeer peer;
    TSerZModem zm;
    prepareDownload(zm);
    std::vector<int64_t> announced;
    int64_t lastProgress = -1;
    zm.OnFileInfo = [&](TSerProtocol*, const QString&, int64_t size) { announced.push_back(size); };
    zm.OnFileProgress = [&](TSerProtocol*, int64_t count) { lastProgress = count; };

    int exitCode = run(peer, zm, "sz", args);
    EXPECT_EQ(exitCode, ecSuccess) << peer.stderrText().toStdString();
    EXPECT_EQ(peer.wait(10000), 0) << "sz: " << peer.stderrText().toStdString();
    ASSERT_EQ(zm.Files().size(), qsizetype(std::size(files)));
    for (size_t i = 0; i < std::size(files); ++i) {
        QString expectedPath = ours + "/" + files[i].name;
        EXPECT_EQ(zm.Files()[qsizetype(i)], expectedPath);
        EXPECT_EQ(difference(readAll(theirs + "/" + files[i].name), readAll(expectedPath)), "identical")
            << files[i].name;
        if (i < announced.size()) {
            EXPECT_EQ(announced[i], files[i].size) << files[i].name;
        }
    }
    EXPECT_EQ(lastProgress, 300000) << "the last progress is the last file's size";
    // A pseudo-terminal often loses sz's closing "OO" (sz flushes its line right after writing it): no error.
    EXPECT_EQ(errors, std::vector<int>());
}

INSTANTIATE_TEST_SUITE_P(Sz, ZmodemDownload,
    ::testing::Values(SzRow{ "crc32", {} }, SzRow{ "crc16", { "-o" } }, SzRow{ "try8k", { "-8" } },
        SzRow{ "start8k", { "--start-8k" } }, SzRow{ "window4096", { "-w", "4096" } },
        SzRow{ "window4096crc16", { "-w", "4096", "-o" } }),
    [](const ::testing::TestParamInfo<SzRow>& info) { return std::string(info.param.name); });

TEST_F(ZmodemTransfer, UploadToRzArrivesIdenticalWithItsDate)
{
    const struct {
        const char* name;
        qsizetype size;
    } files[] = { { "empty.bin", 0 }, { "one.bin", 1 }, { "k1024.bin", 1024 }, { "k1025.bin", 1025 },
                  { "random.bin", 500000 } };
    QStringList names;
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1700000000 + 12345);
    for (size_t i = 0; i < std::size(files); ++i) {
        QString path = ours + "/" + files[i].name;
        writeAll(path, randomBytes(files[i].size, uint32_t(i + 10)));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(mtime, QFileDevice::FileModificationTime));
        names << files[i].name;
    }
    // Plain, and with rz asking for every control byte escaped (it drops raw ones).
    for (const QStringList& options : { QStringList{}, QStringList{ "-e" } }) {
        const std::string row = options.isEmpty() ? "rz" : "rz -e";
        LrzszPeer peer;
        TSerZModem zm;
        prepareUpload(zm, names);
        std::vector<int64_t> announced;
        zm.OnFileInfo = [&](TSerProtocol*, const QString&, int64_t size) { announced.push_back(size); };

        int exitCode = run(peer, zm, "rz", QStringList{ "-q", "-t", "50" } + options);
        EXPECT_EQ(exitCode, ecSuccess) << row;
        EXPECT_EQ(peer.wait(10000), 0) << row << ": " << peer.stderrText().toStdString();
        EXPECT_TRUE(zm.SkippedFiles().isEmpty()) << row;
        ASSERT_EQ(announced.size(), std::size(files)) << row;
        for (size_t i = 0; i < std::size(files); ++i) {
            QString got = theirs + "/" + files[i].name;
            EXPECT_EQ(difference(readAll(ours + "/" + files[i].name), readAll(got)), "identical")
                << row << " " << files[i].name;
            EXPECT_EQ(QFileInfo(got).lastModified().toSecsSinceEpoch(), mtime.toSecsSinceEpoch())
                << row << " " << files[i].name << ": the receiver reads the date as octal seconds";
            EXPECT_EQ(announced[i], files[i].size) << row;
            QFile::remove(got);
        }
    }
}

TEST_F(ZmodemTransfer, FileSkippedByRzDoesNotStopTheBatch)
{
    // rz cannot store "a.bin" over a folder of that name and skips it; the next files must still go.
    ASSERT_TRUE(QDir(theirs).mkdir("a.bin"));
    writeAll(ours + "/a.bin", randomBytes(5000, 1));
    writeAll(ours + "/b.bin", randomBytes(7000, 2));
    LrzszPeer peer;
    TSerZModem zm;
    prepareUpload(zm, { "missing.bin", "a.bin", "b.bin" });

    int exitCode = run(peer, zm, "rz", { "-q", "-t", "50" });
    EXPECT_EQ(exitCode, ecSuccess);
    EXPECT_EQ(peer.wait(10000), 0) << "rz: " << peer.stderrText().toStdString();
    EXPECT_EQ(readAll(theirs + "/b.bin"), readAll(ours + "/b.bin"));
    EXPECT_EQ(zm.SkippedFiles(), QStringList({ ours + "/missing.bin", ours + "/a.bin" }));
}

TEST_F(ZmodemTransfer, InterruptedUploadResumesToTheWholeFile)
{
    const QByteArray content = randomBytes(3 * 1024 * 1024, 77);
    writeAll(ours + "/big.bin", content);
    {
        // The line dies in the middle: rz is gone without a word, and the user cancels. The line is held
        // half-way, so that rz is killed with the rest of the file still to come.
        LrzszPeer peer;
        peer.holdAt(Direction::ToPeer, content.size() / 2);
        TSerZModem zm;
        prepareUpload(zm, { "big.bin" });
        peer.start("rz", { "-q", "-t", "50" }, theirs);
        zm.SetComm(&peer.port());
        zm.Execute();
        ASSERT_TRUE(peer.waitUntilHeld(TransferLimitMs)) << "the upload never got half-way";
        peer.signal(SIGKILL);
        peer.wait(5000);
        zm.Cancel();
        peer.release();
        EXPECT_EQ(waitForTransferEnd(zm, TransferLimitMs), ecLocalCancel);
    }
    const qint64 partial = QFileInfo(theirs + "/big.bin").size();
    ASSERT_GT(partial, 0) << "rz kept nothing of the first attempt";
    ASSERT_LT(partial, content.size());

    LrzszPeer peer;
    TSerZModem zm;
    prepareUpload(zm, { "big.bin" });
    int64_t firstProgress = -1;
    zm.OnFileProgress = [&](TSerProtocol*, int64_t count) {
        if (firstProgress < 0)
            firstProgress = count;
    };
    EXPECT_EQ(run(peer, zm, "rz", { "-q", "-t", "50" }), ecSuccess);
    EXPECT_EQ(peer.wait(10000), 0) << "rz: " << peer.stderrText().toStdString();
    EXPECT_EQ(difference(content, readAll(theirs + "/big.bin")), "identical");
    EXPECT_GT(firstProgress, partial / 2) << "the second attempt started over instead of resuming";
}

TEST_F(ZmodemTransfer, ReceiverResumesOnlyAShorterFileAndKeepsOthers)
{
    const QByteArray content = randomBytes(200000, 5);
    writeAll(theirs + "/part.bin", content);
    writeAll(theirs + "/other.bin", content);
    // A prefix of part.bin was received before; an unrelated, longer other.bin is already here.
    writeAll(ours + "/part.bin", content.left(70000));
    const QByteArray unrelated = randomBytes(300000, 6);
    writeAll(ours + "/other.bin", unrelated);

    LrzszPeer peer;
    TSerZModem zm;
    prepareDownload(zm);
    EXPECT_EQ(run(peer, zm, "sz", { "-q", "-t", "50", "-r", "part.bin", "other.bin" }), ecSuccess);
    EXPECT_EQ(peer.wait(10000), 0) << "sz: " << peer.stderrText().toStdString();
    EXPECT_EQ(difference(content, readAll(ours + "/part.bin")), "identical");
    EXPECT_EQ(readAll(ours + "/other.bin"), unrelated) << "an existing longer file was changed";
    EXPECT_EQ(difference(content, readAll(ours + "/other-1.bin")), "identical");
    EXPECT_EQ(zm.Files(), QStringList({ ours + "/part.bin", ours + "/other-1.bin" }));
}

TEST_F(ZmodemTransfer, HostileNamesStayInTheTargetFolder)
{
    QDir(theirs).mkpath("deep/sub");
    writeAll(theirs + "/deep/evil.txt", "evil");
    writeAll(theirs + "/deep/sub/nested.txt", "nested");
    LrzszPeer peer;
    TSerZModem zm;
    prepareDownload(zm);
    // With -f sz sends the names as given: "../evil.txt" and "sub/nested.txt" relative to deep/sub and deep.
    peer.start("sz", { "-q", "-t", "50", "-f", "../evil.txt", "../sub/nested.txt", QDir(theirs).filePath("deep/evil.txt") },
        theirs + "/deep/sub");
    zm.SetComm(&peer.port());
    zm.Execute();
    EXPECT_EQ(waitForTransferEnd(zm, TransferLimitMs), ecSuccess);
    peer.wait(10000);
    EXPECT_EQ(zm.Files(), QStringList({ ours + "/evil.txt", ours + "/nested.txt", ours + "/evil-1.txt" }));
    EXPECT_EQ(readAll(ours + "/evil.txt"), "evil");
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(ours).absolutePath() + "/evil.txt"));
}

TEST_F(ZmodemTransfer, CancelEndsBothSidesAndClaimsNoPartialFile)
{
    const QByteArray content = randomBytes(4 * 1024 * 1024, 9);
    writeAll(theirs + "/down.bin", content);
    writeAll(ours + "/up.bin", content);
    struct Case {
        const char* what;
        bool upload;
        bool peerCancels;
        std::vector<int> expected;
    } cases[] = {
        { "engine cancels a download", false, false, { ecLocalCancel } },
        { "engine cancels an upload", true, false, { ecLocalCancel } },
        // A terminated lrzsz sends its cancel sequence, but it flushes its line as it exits, which on a
        // pseudo-terminal often swallows that sequence: then the engine only hears silence and gives up
        // after its time-outs. (An interrupt is no cancel: sz takes it in the middle of the data as a
        // request to resynchronise with the receiver, and goes on.)
        { "sz is terminated", false, true, { ecRemoteCancel, ecTooManyErrors } },
        { "rz is terminated", true, true, { ecRemoteCancel, ecTooManyErrors } },
    };
    for (const Case& c : cases) {
        // The line stops a third of the way through the data, so the cancel comes with most of the file
        // still to go, however fast the data flows.
        LrzszPeer peer;
        peer.holdAt(c.upload ? Direction::ToPeer : Direction::ToEngine, content.size() / 3);
        TSerZModem zm;
        if (c.upload)
            prepareUpload(zm, { "up.bin" }, 1000);
        else
            prepareDownload(zm, 1000);
        peer.start(c.upload ? "rz" : "sz",
            c.upload ? QStringList { "-q", "-t", "50" } : QStringList { "-q", "-t", "50", "down.bin" },
            theirs);
        zm.SetComm(&peer.port());
        zm.Execute();
        ASSERT_TRUE(peer.waitUntilHeld(TransferLimitMs))
            << c.what << ": the data never got a third of the way";
        int peerExit = -1;
        if (c.peerCancels) {
            peer.signal(SIGTERM);
            // sz may be stopped in a write to the full line: it ends only once the line moves. Once the
            // peer is gone, what the engine still sends is dropped instead of filling the line.
            peer.release();
            peerExit = peer.wait(10000);
        } else {
            zm.Cancel();
            peer.release();
        }
        int exitCode = waitForTransferEnd(zm, TransferLimitMs);
        EXPECT_TRUE(std::find(c.expected.begin(), c.expected.end(), exitCode) != c.expected.end())
            << c.what << ": exit " << exitCode;
        if (!c.peerCancels)
            peerExit = peer.wait(10000);
        EXPECT_NE(peerExit, 0) << c.what << ": the peer reported success";
        // A file listed as received is complete, even when the session itself did not end well.
        for (const QString& path : zm.Files())
            EXPECT_EQ(difference(content, readAll(path)), "identical") << c.what << ": " << path.toStdString();
        QDir(ours).remove("down.bin");
        QDir(theirs).remove("up.bin");
    }
}

TEST_F(ZmodemTransfer, CancelSequenceFromTheSenderEndsWithRemoteCancel)
{
    // The sender's cancel sequence arrives in the middle of the data; whatever follows is lost.
    const QByteArray content = randomBytes(1024 * 1024, 10);
    writeAll(theirs + "/down.bin", content);
    auto seen = std::make_shared<long long>(0);
    LrzszPeer peer([seen](Direction dir, std::vector<char>& chunk) {
        if (dir != Direction::ToEngine)
            return;
        long long before = *seen;
        *seen += static_cast<long long>(chunk.size());
        if (before >= 300000) {
            chunk.clear();
        } else if (*seen >= 300000) {
            chunk.resize(size_t(300000 - before));
            chunk.insert(chunk.end(), 10, char(24));
            chunk.insert(chunk.end(), 10, char(8));
        }
    });
    TSerZModem zm;
    prepareDownload(zm, 1000);
    EXPECT_EQ(run(peer, zm, "sz", { "-q", "-t", "50", "down.bin" }), ecRemoteCancel);
    EXPECT_TRUE(zm.Files().isEmpty());
}

// ---------------------------------------------------------------------------------------------------
// Line errors between the engine and lrzsz

TEST_F(ZmodemTransfer, SingleLineErrorsAreRecovered)
{
    const QByteArray content = randomBytes(400000, 21);
    writeAll(theirs + "/down.bin", content);
    writeAll(ours + "/up.bin", content);
    struct Case {
        const char* what;
        bool upload;
        LineFault fault;
    } cases[] = {
        { "download, byte flipped early", false, { Direction::ToEngine, LineFault::Flip, 5000 } },
        { "download, byte flipped late", false, { Direction::ToEngine, LineFault::Flip, 395000 } },
        { "download, byte dropped", false, { Direction::ToEngine, LineFault::Drop, 150000 } },
        { "download, garbage inserted", false, { Direction::ToEngine, LineFault::Insert, 200000 } },
        { "upload, byte flipped", true, { Direction::ToPeer, LineFault::Flip, 100000 } },
        { "upload, byte dropped", true, { Direction::ToPeer, LineFault::Drop, 300000 } },
        { "upload, garbage inserted", true, { Direction::ToPeer, LineFault::Insert, 50000 } },
    };
    for (Case& c : cases) {
        LrzszPeer peer(c.fault.mangler());
        TSerZModem zm;
        errors.clear();
        if (c.upload)
            prepareUpload(zm, { "up.bin" }, 3000);
        else
            prepareDownload(zm, 3000);
        int exitCode = run(peer, zm, c.upload ? "rz" : "sz",
            c.upload ? QStringList{ "-q", "-t", "30" } : QStringList{ "-q", "-t", "30", "down.bin" });
        int peerExit = peer.wait(20000);
        QString got = c.upload ? theirs + "/up.bin" : ours + "/down.bin";
        EXPECT_EQ(exitCode, ecSuccess) << c.what;
        EXPECT_EQ(peerExit, 0) << c.what << ": " << peer.stderrText().toStdString();
        EXPECT_EQ(difference(content, readAll(got)), "identical") << c.what;
        if (!c.upload) {
            EXPECT_FALSE(errors.empty()) << c.what << ": the damage went unnoticed";
        }
        QDir(ours).remove("down.bin");
        QDir(theirs).remove("up.bin");
    }
}

TEST_F(ZmodemTransfer, NoisyLineNeverYieldsAWrongFileWithSuccess)
{
    const QByteArray content = randomBytes(150000, 33);
    writeAll(theirs + "/down.bin", content);
    writeAll(ours + "/up.bin", content);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        for (bool upload : { false, true }) {
            LineFault fault{ upload ? Direction::ToPeer : Direction::ToEngine, LineFault::Kind(seed % 3), -1,
                2e-5, seed };
            LrzszPeer peer(fault.mangler());
            TSerZModem zm;
            if (upload)
                prepareUpload(zm, { "up.bin" }, 3000);
            else
                prepareDownload(zm, 3000);
            int exitCode = run(peer, zm, upload ? "rz" : "sz",
                upload ? QStringList{ "-q", "-t", "30" } : QStringList{ "-q", "-t", "30", "down.bin" });
            peer.wait(20000);
            QString got = upload ? theirs + "/up.bin" : ours + "/down.bin";
            if (exitCode == ecSuccess) {
                EXPECT_EQ(difference(content, readAll(got)), "identical")
                    << "seed " << seed << (upload ? " upload" : " download") << " ended 0 with a wrong file";
            }
            for (const QString& path : zm.Files())
                EXPECT_EQ(difference(content, readAll(path)), "identical") << "seed " << seed;

            QDir(ours).remove("down.bin");
            QDir(theirs).remove("up.bin");
        }
    }
}

TEST_F(ZmodemTransfer, LostResendRequestNearTheEndIsAskedAgain)
{
    // A damaged subpacket close to the end, and the receiver's first ZRPOS after it lost: sz reaches ZEOF while
    // the file still has a gap. The receiver must not close a short file; it asks again.
    const QByteArray content = randomBytes(200000, 41);
    writeAll(theirs + "/down.bin", content);
    struct State {
        long long toEngine = 0;  // relay thread only
        std::atomic<bool> damaged { false };
        std::atomic<bool> requestDropped { false };  // written by the relay, read by the test
    };
    auto state = std::make_shared<State>();
    LrzszPeer peer([state](Direction dir, std::vector<char>& chunk) {
        if (dir == Direction::ToEngine) {
            for (char& ch : chunk) {
                if (state->toEngine++ == 198000) {
                    ch ^= 0x10;
                    state->damaged = true;
                }
            }
        } else if (state->damaged && !state->requestDropped) {
            std::string text(chunk.begin(), chunk.end());
            if (text.find("**\x18" "B09") != std::string::npos) {
                chunk.clear();
                state->requestDropped = true;
            }
        }
    });
    TSerZModem zm;
    prepareDownload(zm);
    EXPECT_EQ(run(peer, zm, "sz", { "-q", "-t", "50", "down.bin" }), ecSuccess);
    peer.wait(10000);
    EXPECT_TRUE(state->requestDropped) << "the fault did not happen as planned";
    EXPECT_EQ(difference(content, readAll(ours + "/down.bin")), "identical");
    EXPECT_TRUE(std::find(errors.begin(), errors.end(), erPositionError) != errors.end())
        << "the early ZEOF went unnoticed";
}

TEST_F(ZmodemTransfer, LostClosingOOStillEndsWithSuccess)
{
    writeAll(theirs + "/a.bin", randomBytes(5000, 3));
    auto finSent = std::make_shared<bool>(false);
    LrzszPeer peer([finSent](Direction dir, std::vector<char>& chunk) {
        if (dir == Direction::ToPeer) {
            if (std::string(chunk.begin(), chunk.end()).find("**\x18" "B08") != std::string::npos)
                *finSent = true;
        } else if (*finSent) {
            chunk.clear();
        }
    });
    TSerZModem zm;
    prepareDownload(zm, 1000);
    EXPECT_EQ(run(peer, zm, "sz", { "-q", "-t", "50", "a.bin" }), ecSuccess);
    EXPECT_EQ(zm.Files(), QStringList({ ours + "/a.bin" }));
    EXPECT_EQ(readAll(ours + "/a.bin"), readAll(theirs + "/a.bin"));
    // Every file is in once the sender's ZFIN came: a lost "OO" is no error.
    EXPECT_EQ(errors, std::vector<int>());
}

TEST(ZmodemFileInfo, OfferCarriesLowerCaseNameSizeAndOctalTime)
{
    QByteArray info = zmodem::BuildFileInfo("/some/Folder/Data LOG.Bin", 123456, 1700000000);
    ASSERT_EQ(info.size(), 1024);
    EXPECT_EQ(QByteArray(info.constData()), "data log.bin");
    EXPECT_EQ(QByteArray(info.constData() + 13), "123456 14524770400") << "the time goes as octal seconds";
}

// ---------------------------------------------------------------------------------------------------
// A scripted peer on a pty, for what lrzsz never does

namespace {

// Runs `script` against the engine on a pty pair; returns the engine's exit code.
int runScript(TSerZModem& zm, const std::function<void(TZModemFrame&)>& script, std::string& scriptError)
{
    testsupport::PtyPair pty;
    zm.SetTimeout(3000);
    return zmodemtest::runScript(
        zm, pty,
        [&](testsupport::PtyPair& line) {
            zmodemtest::ScriptLink link(line);
            TZModemFrame frame(link);
            script(frame);
        },
        scriptError);
}

uint32_t pos(const uint8_t hdr[4]) { return zmodem::LongintFromHeader(hdr); }

void expectHeader(TZModemFrame& frame, int type, uint8_t hdr[4], const char* when)
{
    // The receiver answers both its own start and each ZRQINIT with ZRINIT: a second one is no news.
    int got = frame.ReadHeader(hdr);
    while (got == zmodem::ZRINIT && type != zmodem::ZRINIT)
        got = frame.ReadHeader(hdr);
    if (got != type)
        throw std::runtime_error(std::string(when) + ": expected frame type " + std::to_string(type) + ", got "
            + std::to_string(got));
}

// The sender's end of the session: ZFIN, the receiver's ZFIN, "OO".
void endSession(TZModemFrame& frame)
{
    const uint8_t zero[4] = {};
    uint8_t hdr[4];
    frame.WriteBinaryHeader(zmodem::ZFIN, zero);
    expectHeader(frame, zmodem::ZFIN, hdr, "end of session");
    frame.WriteZByte('O');
    frame.WriteZByte('O');
}

}  // namespace

TEST_F(ZmodemTransfer, SenderAnswersAPositionBeyondTheFileWithZferr)
{
    writeAll(ours + "/f.bin", randomBytes(3000, 4));
    TSerZModem zm;
    prepareUpload(zm, { "f.bin" });
    std::string scriptError;
    bool ferr = false;
    int exitCode = runScript(zm, [&](TZModemFrame& frame) {
        uint8_t hdr[4];
        expectHeader(frame, zmodem::ZRQINIT, hdr, "start");
        frame.WriteHexHeader(zmodem::ZRINIT, std::array<uint8_t, 4>{ 0, 0, 0, 0x23 }.data());
        expectHeader(frame, zmodem::ZFILE, hdr, "offer");
        std::vector<uint8_t> info(1024);
        int count;
        frame.ReadData(info.data(), 1024, count);
        zmodem::LongintToHeader(4000, hdr);
        frame.WriteHexHeader(zmodem::ZRPOS, hdr);
        int type = frame.ReadHeader(hdr);
        ferr = type == zmodem::ZFERR && pos(hdr) == 4000;
    }, scriptError);
    EXPECT_EQ(exitCode, ecSeekError);
    EXPECT_TRUE(ferr) << "no ZFERR for a position past the end " << scriptError;
}

TEST_F(ZmodemTransfer, ReceiverRefusesDataForAnotherPositionAndCommands)
{
    TSerZModem zm;
    prepareDownload(zm);
    std::string scriptError;
    std::vector<std::string> seen;
    int exitCode = runScript(zm, [&](TZModemFrame& frame) {
        uint8_t hdr[4] = {};
        const uint8_t zero[4] = {};
        auto data = [&](const std::string& bytes, uint8_t end) {
            frame.WriteData(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), end);
        };
        frame.WriteHexHeader(zmodem::ZRQINIT, zero);
        expectHeader(frame, zmodem::ZRINIT, hdr, "start");
        // The file, with a hostile name.
        uint8_t file[4] = { 0, 0, 0, zmodem::ZCBIN };
        frame.WriteBinaryHeader(zmodem::ZFILE, file);
        data(std::string("/etc/x.bin\0" "10", 13), zmodem::ZCRCW);
        expectHeader(frame, zmodem::ZRPOS, hdr, "offer");
        seen.push_back("rpos " + std::to_string(pos(hdr)));
        // As if that answer was lost: the same offer again is answered again.
        frame.WriteBinaryHeader(zmodem::ZFILE, file);
        data(std::string("/etc/x.bin\0" "10", 13), zmodem::ZCRCW);
        expectHeader(frame, zmodem::ZRPOS, hdr, "offer again");
        seen.push_back("rpos " + std::to_string(pos(hdr)));
        // Data for position 5 while the file is at 0: asked again for 0, the data is not stored.
        zmodem::LongintToHeader(5, hdr);
        frame.WriteBinaryHeader(zmodem::ZDATA, hdr);
        data("56789", zmodem::ZCRCW);
        expectHeader(frame, zmodem::ZRPOS, hdr, "wrong position");
        seen.push_back("rpos " + std::to_string(pos(hdr)));
        frame.WriteBinaryHeader(zmodem::ZDATA, zero);
        data("01234", zmodem::ZCRCW);
        expectHeader(frame, zmodem::ZACK, hdr, "ZCRCW");
        seen.push_back("ack " + std::to_string(pos(hdr)));
        zmodem::LongintToHeader(5, hdr);
        frame.WriteBinaryHeader(zmodem::ZDATA, hdr);
        data("56789", zmodem::ZCRCE);
        zmodem::LongintToHeader(10, hdr);
        frame.WriteBinaryHeader(zmodem::ZEOF, hdr);
        expectHeader(frame, zmodem::ZRINIT, hdr, "end of file");
        endSession(frame);
    }, scriptError);
    EXPECT_EQ(exitCode, ecSuccess) << scriptError;
    EXPECT_EQ(seen, std::vector<std::string>({ "rpos 0", "rpos 0", "rpos 0", "ack 5" })) << scriptError;
    EXPECT_EQ(zm.Files(), QStringList({ ours + "/x.bin" }));
    EXPECT_EQ(readAll(ours + "/x.bin"), "0123456789");
    EXPECT_TRUE(std::find(errors.begin(), errors.end(), erPositionError) != errors.end());

    // A command is answered ZCOMPL and never carried out; the session then ends as usual.
    TSerZModem commanded;
    prepareDownload(commanded);
    scriptError.clear();
    exitCode = runScript(commanded, [&](TZModemFrame& frame) {
        uint8_t hdr[4] = {};
        const uint8_t zero[4] = {};
        frame.WriteHexHeader(zmodem::ZRQINIT, zero);
        expectHeader(frame, zmodem::ZRINIT, hdr, "start");
        frame.WriteBinaryHeader(zmodem::ZCOMMAND, zero);
        const std::string command = "touch " + ours.toStdString() + "/pwned";
        frame.WriteData(reinterpret_cast<const uint8_t*>(command.c_str()), int(command.size()) + 1, zmodem::ZCRCW);
        expectHeader(frame, zmodem::ZCOMPL, hdr, "command");
        frame.WriteHexHeader(zmodem::ZNAK, zero);
        expectHeader(frame, zmodem::ZCOMPL, hdr, "command again");
        endSession(frame);
    }, scriptError);
    EXPECT_EQ(exitCode, ecSuccess) << scriptError;
    EXPECT_TRUE(scriptError.empty()) << scriptError;
    EXPECT_TRUE(commanded.Files().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(ours + "/pwned"));
}
