// Every protocol in both directions through a noisy line: the relay flips, drops and inserts bytes both
// ways at a fixed rate from a seed. A transfer may fail, but when the engine ends with success every file
// it sent or received must be byte-identical; and every file a receiving engine lists as received must be.
//
// A few seeds run by default. A long sweep sets CORVANITE_LINE_FAULT_SEEDS (scripts/line-fault-sweep runs
// it in parallel and totals the verdicts each run prints as a "line-fault:" line).
#include "../support/TestSupport.h"
#include "LrzszPeer.h"
#include "transfer/SerXModem.h"
#include "transfer/SerZmodem.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>

using lrzsz::Direction;
using lrzsz::LrzszPeer;
using lrzsz::randomBytes;
using lrzsz::waitForTransferEnd;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

constexpr int DefaultSeeds = 2;
constexpr int EngineTimeoutMs = 3000;
// lrzsz time-outs in tenths of a second.
const QString PeerTimeout = QStringLiteral("30");
// A transfer that has not ended by then is a hang, not a failure.
constexpr int TransferLimitMs = 180000;

// Faults per byte: the data direction carries about 100 KB a run, the reply direction a few hundred
// bytes, so replies get a higher rate to be hit at all.
constexpr double DataFaultRate = 3e-5;
constexpr double ReplyFaultRate = 3e-3;

int SeedCount()
{
    bool ok = false;
    int n = qEnvironmentVariableIntValue("CORVANITE_LINE_FAULT_SEEDS", &ok);
    return ok && n > 0 ? n : DefaultSeeds;
}

enum class Protocol { XModem1K, YModem, ZModem };

struct FaultCase {
    const char* name;
    Protocol protocol;
    bool upload;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

const FaultCase Cases[] = {
    { "XModem1KDownload", Protocol::XModem1K, false },
    { "XModem1KUpload", Protocol::XModem1K, true },
    { "YModemDownload", Protocol::YModem, false },
    { "YModemUpload", Protocol::YModem, true },
    { "ZModemDownload", Protocol::ZModem, false },
    { "ZModemUpload", Protocol::ZModem, true },
};

// A line that damages bytes both ways: each hit flips one bit, drops the byte or adds a random one
// after it, chosen at random. One generator for both ways, so a seed replays the same damage as long
// as the relay sees the same chunks.
LrzszPeer::Mangler NoisyLine(uint32_t seed, Direction dataDirection)
{
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, dataDirection](Direction dir, std::vector<char>& chunk) {
        const double rate = dir == dataDirection ? DataFaultRate : ReplyFaultRate;
        std::uniform_real_distribution<double> coin(0, 1);
        std::vector<char> out;
        out.reserve(chunk.size() + 4);
        for (char ch : chunk) {
            if (coin(*rng) >= rate) {
                out.push_back(ch);
                continue;
            }
            switch ((*rng)() % 3) {
            case 0:
                out.push_back(char(ch ^ (1 << ((*rng)() % 8))));
                break;
            case 1:
                break;
            default:
                out.push_back(ch);
                out.push_back(char((*rng)()));
                break;
            }
        }
        chunk.swap(out);
    };
}

// The files of one run: XMODEM moves the first only. Sizes are whole 1K blocks, so that an XMODEM
// receiver adds no padding and every protocol must deliver exactly these bytes.
struct SentFile {
    QString name;
    QByteArray bytes;
};

std::vector<SentFile> FilesFor(Protocol protocol, uint32_t seed)
{
    std::vector<SentFile> files { { "big.bin", randomBytes(100 * 1024, 1000 + seed) } };
    if (protocol != Protocol::XModem1K)
        files.push_back({ "small.bin", randomBytes(3 * 1024, 2000 + seed) });
    return files;
}

enum class Verdict { Completed, FailedCleanly, WrongWithSuccess, WrongListed, Hung };

const char* VerdictText(Verdict v)
{
    switch (v) {
    case Verdict::Completed:
        return "completed";
    case Verdict::FailedCleanly:
        return "failed cleanly";
    case Verdict::WrongWithSuccess:
        return "WRONG FILE WITH SUCCESS";
    case Verdict::WrongListed:
        return "WRONG FILE LISTED AS RECEIVED";
    case Verdict::Hung:
        return "HUNG";
    }
    return "?";
}

class LineFault : public ::testing::TestWithParam<std::tuple<FaultCase, int>> {
protected:
    QTemporaryDir m_engineDir;
    QTemporaryDir m_peerDir;
};

TEST_P(LineFault, NeverEndsWithSuccessAndAWrongFile)
{
    const auto [c, seed] = GetParam();
    ASSERT_TRUE(m_engineDir.isValid() && m_peerDir.isValid());
    const QString engineDir = m_engineDir.path();
    const QString peerDir = m_peerDir.path();
    const std::vector<SentFile> files = FilesFor(c.protocol, uint32_t(seed));
    const QString senderDir = c.upload ? engineDir : peerDir;
    const QString receiverDir = c.upload ? peerDir : engineDir;
    QStringList sendPaths;
    QStringList names;
    for (const SentFile& f : files) {
        writeFile(senderDir + "/" + f.name, f.bytes);
        sendPaths << senderDir + "/" + f.name;
        names << f.name;
    }

    // With CORVANITE_TRACE_RELAY set, the damaged chunks are printed as they go on.
    LrzszPeer peer([noise = NoisyLine(uint32_t(seed), c.upload ? Direction::ToPeer : Direction::ToEngine),
                       trace = lrzsz::traceFromEnvironment()](Direction dir, std::vector<char>& chunk) {
        noise(dir, chunk);
        if (trace)
            trace(dir, chunk);
    });
    const QStringList quiet { "-q", "-t", PeerTimeout };
    std::unique_ptr<TSerProtocol> engine;
    // The files a receiving engine claims as complete.
    std::function<QStringList()> listed = [] { return QStringList(); };
    switch (c.protocol) {
    case Protocol::XModem1K: {
        auto x = std::make_unique<TSerXModem>();
        x->SetProtocol(XModem1K);
        x->SetFileName(c.upload ? sendPaths.first() : engineDir + "/" + names.first());
        if (c.upload)
            peer.start("rx", QStringList { "-c" } + quiet + QStringList { names.first() }, peerDir);
        else
            peer.start("sx", QStringList { "-k" } + quiet + QStringList { sendPaths.first() }, peerDir);
        engine = std::move(x);
        break;
    }
    case Protocol::YModem: {
        auto y = std::make_unique<TSerYModem>();
        if (c.upload) {
            y->SetFiles(sendPaths);
            peer.start("rb", quiet, peerDir);
        } else {
            y->SetTargetFolder(engineDir);
            peer.start("sb", QStringList { "-k" } + quiet + names, peerDir);
        }
        listed = [y = y.get()] { return y->Files(); };
        engine = std::move(y);
        break;
    }
    case Protocol::ZModem: {
        auto z = std::make_unique<TSerZModem>();
        if (c.upload) {
            z->SetFiles(sendPaths);
            peer.start("rz", quiet, peerDir);
        } else {
            z->SetTargetFolder(engineDir);
            peer.start("sz", quiet + names, peerDir);
        }
        listed = [z = z.get()] { return z->Files(); };
        engine = std::move(z);
        break;
    }
    }
    engine->SetMode(c.upload ? tmUpload : tmDownload);
    engine->SetTimeout(EngineTimeoutMs);
    engine->SetComm(&peer.port());
    std::map<int, int> errors;
    engine->OnError = [&errors](TSerProtocol*, int code, int) { ++errors[code]; };
    engine->Execute();
    int exitCode = waitForTransferEnd(*engine, TransferLimitMs);
    if (exitCode == INT32_MIN) {
        engine->Cancel();
        waitForTransferEnd(*engine, 30000);
    }
    int peerStatus = peer.wait(20000);

    std::string wrong;
    for (const SentFile& f : files) {
        QByteArray got = readFile(receiverDir + "/" + f.name);
        if (got != f.bytes)
            wrong += " " + f.name.toStdString() + " (" + std::to_string(got.size()) + " of "
                + std::to_string(f.bytes.size()) + " bytes, " + (got.size() ? "differs" : "missing") + ")";
    }
    std::string wrongListed;
    for (const QString& path : listed()) {
        auto it = std::find_if(
            files.begin(), files.end(), [&](const SentFile& f) { return engineDir + "/" + f.name == path; });
        if (it == files.end() || readFile(path) != it->bytes)
            wrongListed += " " + path.toStdString();
    }

    Verdict verdict = exitCode == INT32_MIN ? Verdict::Hung
        : !wrongListed.empty()              ? Verdict::WrongListed
        : exitCode != ecSuccess             ? Verdict::FailedCleanly
        : !wrong.empty()                    ? Verdict::WrongWithSuccess
                                            : Verdict::Completed;
    std::string errorText;
    for (const auto& [code, count] : errors)
        errorText += " " + std::to_string(code) + "x" + std::to_string(count);
    std::printf(
        "line-fault: %s seed %d: %s (engine %d, peer %d, %lld bytes to peer, %lld to engine, errors%s)\n",
        c.name, seed, VerdictText(verdict), exitCode == INT32_MIN ? 0 : exitCode, peerStatus,
        peer.bytesToPeer(), peer.bytesToEngine(), errorText.empty() ? " none" : errorText.c_str());
    std::fflush(stdout);

    EXPECT_NE(verdict, Verdict::Hung)
        << c.name << " seed " << seed << ": the engine did not end within " << TransferLimitMs / 1000 << " s";
    EXPECT_NE(verdict, Verdict::WrongWithSuccess)
        << c.name << " seed " << seed << ": expected identical files after exit 0, saw" << wrong;
    EXPECT_NE(verdict, Verdict::WrongListed)
        << c.name << " seed " << seed << ": listed as received but not identical:" << wrongListed;
}

// One extra ACK on the line lets the sender run a block ahead: it takes each ACK as the answer to the
// block after the one acknowledged. When the last block then arrives damaged, the receiver asks for it
// again, but the sender already holds an ACK for it and answers with EOT. A receiver that takes that
// EOT as the end of the file keeps it one block short and reports success.
TEST(LineFaultAhead, EotAfterARejectedLastBlockIsNoSuccess)
{
    constexpr int BlockBytes = 3 + 1024 + 2;
    constexpr int Blocks = 100;
    struct Case {
        const char* name;
        bool batch;
        int dataStart; // stream offset of the first data block (after YMODEM's header block)
    };
    const Case cases[] = {
        { "XMODEM-1K from sx", false, 0 },
        { "YMODEM from sb", true, 3 + 128 + 2 },
    };
    for (const Case& c : cases) {
        QTemporaryDir engineDir;
        QTemporaryDir peerDir;
        const QByteArray data = randomBytes(Blocks * 1024, 77);
        writeFile(peerDir.path() + "/big.bin", data);
        const long long damageAt = c.dataStart + (Blocks - 1) * BlockBytes + 500;
        // Counted on the relay's thread, read here.
        auto acks = std::make_shared<std::atomic<int>>(0);
        auto toEngine = std::make_shared<std::atomic<long long>>(0);
        LrzszPeer peer([acks, toEngine, damageAt](Direction dir, std::vector<char>& chunk) {
            if (dir == Direction::ToPeer) {
                for (size_t i = 0; i < chunk.size(); ++i) {
                    if (chunk[i] == char(xymodem::ACK) && ++*acks == 10) {
                        chunk.insert(chunk.begin() + long(i) + 1, char(xymodem::ACK));
                        ++i;
                    }
                }
                return;
            }
            for (char& ch : chunk) {
                if ((*toEngine)++ == damageAt)
                    ch ^= 0x01;
            }
        });
        std::unique_ptr<TSerProtocol> engine;
        QString received = engineDir.path() + "/big.bin";
        if (c.batch) {
            auto y = std::make_unique<TSerYModem>();
            y->SetTargetFolder(engineDir.path());
            peer.start("sb", { "-k", "-q", "-t", PeerTimeout, "big.bin" }, peerDir.path());
            engine = std::move(y);
        } else {
            auto x = std::make_unique<TSerXModem>();
            x->SetProtocol(XModem1K);
            x->SetFileName(received);
            peer.start("sx", { "-k", "-q", "-t", PeerTimeout, "big.bin" }, peerDir.path());
            engine = std::move(x);
        }
        engine->SetMode(tmDownload);
        engine->SetTimeout(EngineTimeoutMs);
        engine->SetComm(&peer.port());
        engine->Execute();
        const int exitCode = waitForTransferEnd(*engine, TransferLimitMs);
        peer.wait(20000);
        const QByteArray got = readFile(received);
        EXPECT_GE(acks->load(), 10) << c.name << ": the extra ACK was never placed";
        EXPECT_GT(toEngine->load(), damageAt) << c.name << ": the last block was never damaged";
        EXPECT_TRUE(exitCode != ecSuccess || got == data)
            << c.name << ": expected a failure or the whole file, saw exit 0 with " << got.size() << " of "
            << data.size() << " bytes" << (got == data.left(got.size()) ? " (a short file)" : " (differs)");
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LineFault,
    ::testing::Combine(::testing::ValuesIn(Cases), ::testing::Range(1, SeedCount() + 1)),
    [](const ::testing::TestParamInfo<LineFault::ParamType>& info) {
        return std::string(std::get<0>(info.param).name) + "_seed" + std::to_string(std::get<1>(info.param));
    });

} // namespace
