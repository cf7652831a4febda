#pragma once
// A scripted peer for what lrzsz never does: the script runs on its own thread at the test's end of a
// pseudo-terminal, the engine on the other end through our SerialPort. A script fails by throwing.
#include "../support/TestSupport.h"
#include "LrzszPeer.h"
#include "platform/SerialPort.h"
#include "transfer/SerProtocol.h"
#include "transfer/SerZmodemFrame.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace zmodemtest {

// Runs `script` against `engine` (its time-out and mode set by the caller) on the pty's other end; returns
// the engine's exit code, or INT_MIN when the port does not open. A script that throws has its text in
// `scriptError` and ends the engine at once instead of leaving it to wait out its time-out.
inline int runScript(TSerProtocol& engine, testsupport::PtyPair& pty,
    const std::function<void(testsupport::PtyPair&)>& script, std::string& scriptError)
{
    SerialPort port;
    port.setDeviceNode(pty.slavePath());
    if (!port.open()) {
        scriptError = "cannot open the pty";
        return INT_MIN;
    }
    engine.SetComm(&port);
    std::atomic<bool> failed { false };
    std::thread peer([&] {
        try {
            script(pty);
        } catch (const std::exception& e) {
            scriptError = e.what();
            failed = true;
        }
    });
    engine.Execute();
    QElapsedTimer timer;
    timer.start();
    while (engine.IsActive() && !failed && timer.elapsed() < 120000)
        lrzsz::pumpEventsFor(10);
    engine.Cancel();
    int exitCode = lrzsz::waitForTransferEnd(engine, 30000);
    peer.join();
    port.close();
    return exitCode;
}

// The ZMODEM framing layer over the script's end of the pty. A silent engine or a reader that ends
// throws std::runtime_error.

class ScriptLink : public TZModemLink {
public:
    // `answerWait`: how long a read waits for the engine's next byte.
    explicit ScriptLink(
        testsupport::PtyPair& pty, std::chrono::milliseconds answerWait = std::chrono::seconds(5))
        : m_pty(pty)
        , m_answerWait(answerWait)
    {
    }
    int ReadChar() override
    {
        if (m_peeked >= 0)
            return std::exchange(m_peeked, -1);
        QByteArray b = m_pty.read(1, m_answerWait);
        if (b.isEmpty())
            throw std::runtime_error("the engine fell silent");
        return uint8_t(b[0]);
    }
    int PeekChar() override
    {
        if (m_peeked < 0) {
            QByteArray b = m_pty.read(1, std::chrono::milliseconds(1));
            m_peeked = b.isEmpty() ? -1 : uint8_t(b[0]);
        }
        return m_peeked;
    }
    void WriteBuf(const uint8_t* data, int count) override
    {
        m_pty.write(QByteArray(reinterpret_cast<const char*>(data), count));
    }
    [[noreturn]] void SetExitCode(int code) override
    {
        throw std::runtime_error("the script's reader ended with " + std::to_string(code));
    }
    void ErrorEvent(int) override { }
    void PurgeRead() override { }
    void PurgeWrite() override { }
    void Pause(int) override { }

private:
    testsupport::PtyPair& m_pty;
    std::chrono::milliseconds m_answerWait;
    int m_peeked = -1;
};

} // namespace zmodemtest
