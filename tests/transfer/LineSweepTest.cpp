// The engine and lrzsz side by side on the same faulty serial line: 115200 baud, 2 ms latency each way,
// bytes flipped, or dropped and inserted, at a fixed rate from a seed. For every protocol the same seeds run
// lrzsz to lrzsz, the engine sending to lrzsz and lrzsz sending to the engine. A run may fail, but a run that
// ends with success must have delivered the file byte for byte.
//
// One seed per row runs by default. scripts/line-fault-sweep sets CORVANITE_LINE_SWEEP_SEEDS, runs the rows
// in parallel and totals the "line-sweep:" verdict line each run prints into a table per protocol.
#include "../support/TestSupport.h"
#include "LrzszPeer.h"
#include "transfer/SerXModem.h"
#include "transfer/SerZmodem.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>

using lrzsz::Direction;
using lrzsz::LrzszPeer;
using lrzsz::randomBytes;
using lrzsz::waitForTransferEnd;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

constexpr qsizetype FileBytes = 49152;
constexpr double FaultRate = 1e-4;
constexpr lrzsz::LinePace Line115200 { 11520, 2 };
// A run that has not ended by then is a hang, not a failure.
constexpr int TransferLimitMs = 600000;
// How long the other side may take to end once the verdict is in (a sender that lost the last answer
// waits for it); the verdict does not depend on it.
constexpr int LingerMs = 3000;

int SeedCount()
{
    bool ok = false;
    int n = qEnvironmentVariableIntValue("CORVANITE_LINE_SWEEP_SEEDS", &ok);
    return ok && n > 0 ? n : 1;
}

enum class Protocol { XModem1K, YModem1K, ZModem };
enum class Faults { Flips, DropsInserts };
enum class Pairing { LrzszToLrzsz, EngineToLrzsz, LrzszToEngine };

struct Row {
    Protocol protocol;
    Faults faults;
    Pairing pairing;
};

const char* Name(Protocol p);
const char* Name(Faults f);
const char* Name(Pairing p);

void PrintTo(const Row& r, std::ostream* os)
{
    *os << Name(r.protocol) << " " << Name(r.faults) << " " << Name(r.pairing);
}

const char* Name(Protocol p)
{
    return p == Protocol::XModem1K ? "XMODEM-1K" : p == Protocol::YModem1K ? "YMODEM-1K" : "ZMODEM";
}
const char* Name(Faults f)
{
    return f == Faults::Flips ? "flips" : "drops+inserts";
}
const char* Name(Pairing p)
{
    return p == Pairing::LrzszToLrzsz ? "lrzsz->lrzsz"
        : p == Pairing::EngineToLrzsz ? "engine->lrzsz"
                                      : "lrzsz->engine";
}

// Every byte either way is hit at FaultRate: one bit flipped; or dropped, or followed by a random byte.
LrzszPeer::Mangler FaultyLine(Faults faults, uint32_t seed)
{
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, faults](Direction, std::vector<char>& chunk) {
        std::uniform_real_distribution<double> coin(0, 1);
        std::vector<char> out;
        out.reserve(chunk.size() + 4);
        for (char ch : chunk) {
            double toss = coin(*rng);
            if (faults == Faults::Flips) {
                out.push_back(toss < FaultRate ? char(ch ^ (1 << ((*rng)() % 8))) : ch);
            } else if (toss < FaultRate) {
                // dropped
            } else {
                out.push_back(ch);
                if (toss < 2 * FaultRate)
                    out.push_back(char((*rng)()));
            }
        }
        chunk.swap(out);
    };
}

// The lrzsz programs of one protocol: sender and receiver with their arguments (file names follow).
struct Programs {
    QString sender;
    QStringList senderArgs;
    QString receiver;
    QStringList receiverArgs;
};

Programs ProgramsFor(Protocol p)
{
    const QStringList quiet { "-q" };
    switch (p) {
    case Protocol::XModem1K:
        return { "sx", quiet + QStringList { "-k" }, "rx", quiet + QStringList { "-c" } };
    case Protocol::YModem1K:
        return { "sb", quiet + QStringList { "-k" }, "rb", quiet };
    case Protocol::ZModem:
        break;
    }
    return { "sz", quiet, "rz", quiet };
}

std::unique_ptr<TSerProtocol> Engine(Protocol p, bool upload, const QString& file, const QString& folder)
{
    if (p == Protocol::XModem1K) {
        auto x = std::make_unique<TSerXModem>();
        x->SetProtocol(XModem1K);
        x->SetFileName(file);
        return x;
    }
    if (p == Protocol::YModem1K) {
        auto y = std::make_unique<TSerYModem>();
        if (upload)
            y->SetFiles({ file });
        else
            y->SetTargetFolder(folder);
        return y;
    }
    auto z = std::make_unique<TSerZModem>();
    if (upload)
        z->SetFiles({ file });
    else
        z->SetTargetFolder(folder);
    return z;
}

class LineSweep : public ::testing::TestWithParam<std::tuple<Row, int>> {
protected:
    QTemporaryDir m_senderDir;
    QTemporaryDir m_receiverDir;
};

TEST_P(LineSweep, SuccessOnlyWithTheWholeFile)
{
    const auto [row, seed] = GetParam();
    ASSERT_TRUE(m_senderDir.isValid() && m_receiverDir.isValid());
    const QByteArray content = randomBytes(FileBytes, 5000 + uint32_t(seed));
    const QString source = m_senderDir.path() + "/data.bin";
    const QString target = m_receiverDir.path() + "/data.bin";
    writeFile(source, content);
    const Programs programs = ProgramsFor(row.protocol);
    const QStringList receiverArgs = programs.receiverArgs
        + (row.protocol == Protocol::XModem1K ? QStringList { "data.bin" } : QStringList());

    // With CORVANITE_TRACE_RELAY set, the damaged chunks are printed as they go on.
    LrzszPeer peer(
        [faults = FaultyLine(row.faults, uint32_t(seed)), trace = lrzsz::traceFromEnvironment()](
            Direction dir, std::vector<char>& chunk) {
            faults(dir, chunk);
            if (trace)
                trace(dir, chunk);
        },
        Line115200);
    std::map<int, int> errors;
    int exitCode = INT_MIN; // of the side that decides: the engine, or lrzsz's receiver
    int peerStatus = -1;
    if (row.pairing == Pairing::LrzszToLrzsz) {
        peer.start(programs.receiver, receiverArgs, m_receiverDir.path());
        peer.startOnEngineSide(
            programs.sender, programs.senderArgs + QStringList { source }, m_senderDir.path());
        exitCode = peer.wait(TransferLimitMs);
        peerStatus = peer.waitEngineSide(LingerMs);
        if (exitCode < 0)
            exitCode = INT_MIN;
    } else {
        const bool upload = row.pairing == Pairing::EngineToLrzsz;
        if (upload)
            peer.start(programs.receiver, receiverArgs, m_receiverDir.path());
        else
            peer.start(programs.sender, programs.senderArgs + QStringList { source }, m_senderDir.path());
        std::unique_ptr<TSerProtocol> engine
            = Engine(row.protocol, upload, upload ? source : target, m_receiverDir.path());
        engine->SetMode(upload ? tmUpload : tmDownload);
        engine->SetComm(&peer.port());
        engine->OnError = [&errors](TSerProtocol*, int code, int) { ++errors[code]; };
        engine->Execute();
        exitCode = waitForTransferEnd(*engine, TransferLimitMs);
        if (exitCode == INT_MIN) {
            engine->Cancel();
            waitForTransferEnd(*engine, 30000);
        }
        peerStatus = peer.wait(LingerMs);
    }
    const QByteArray got = readFile(target);
    const bool identical = got == content;
    const char* verdict = exitCode == INT_MIN ? "HUNG"
        : exitCode != 0                       ? "failed"
        : identical                           ? "identical"
                                              : "WRONG FILE WITH SUCCESS";
    std::string errorText;
    for (const auto& [code, count] : errors)
        errorText += " " + std::to_string(code) + "x" + std::to_string(count);
    std::printf("line-sweep: %s | %s | %s | seed %d: %s (exit %d, other side %d, %lld bytes received, engine "
                "errors%s)\n",
        Name(row.protocol), Name(row.faults), Name(row.pairing), seed, verdict,
        exitCode == INT_MIN ? 0 : exitCode, peerStatus, static_cast<long long>(got.size()),
        errorText.empty() ? " none" : errorText.c_str());
    if (peerStatus >= 128)
        std::printf("line-sweep: the lrzsz program ended by signal %d: %s\n", peerStatus - 128,
            peer.stderrText().left(300).constData());
    std::fflush(stdout);
    EXPECT_NE(exitCode, INT_MIN) << "no end within " << TransferLimitMs / 1000 << " s";
    EXPECT_TRUE(exitCode != 0 || identical)
        << "success with " << got.size() << " bytes that differ from the " << content.size() << " sent";
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (Protocol p : { Protocol::XModem1K, Protocol::YModem1K, Protocol::ZModem })
        for (Faults f : { Faults::Flips, Faults::DropsInserts })
            for (Pairing pairing : { Pairing::LrzszToLrzsz, Pairing::EngineToLrzsz, Pairing::LrzszToEngine })
                rows.push_back({ p, f, pairing });
    return rows;
}

std::string TestName(const Row& r, int seed)
{
    std::string name = std::string(Name(r.protocol)) + "_" + Name(r.faults) + "_" + Name(r.pairing) + "_seed"
        + std::to_string(seed);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sweep, LineSweep,
    ::testing::Combine(::testing::ValuesIn(Rows()), ::testing::Range(1, SeedCount() + 1)),
    [](const ::testing::TestParamInfo<LineSweep::ParamType>& info) {
        return TestName(std::get<0>(info.param), std::get<1>(info.param));
    });

} // namespace
