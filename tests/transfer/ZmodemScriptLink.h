#pragma once
// The framing layer over a test's end of a pseudo-terminal, for a scripted ZMODEM peer that runs on its
// own thread against the engine on the other end. A silent engine or a reader that ends throws
// std::runtime_error, which the script's runner reports.
#include "../support/TestSupport.h"
#include "transfer/SerZmodemFrame.h"

#include <QByteArray>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace zmodemtest {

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
