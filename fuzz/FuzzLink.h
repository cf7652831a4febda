#pragma once
// A ZMODEM byte link that reads one fuzz input and then ends, for driving the frame readers without a worker.
#include "transfer/SerZmodemFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Thrown where the real worker would wait for more bytes (input used up) or end the transfer.
struct FuzzLinkEnd {
    int exitCode;
};

class FuzzLink : public TZModemLink {
public:
    FuzzLink(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    int ReadChar() override
    {
        if (m_pos >= m_size)
            throw FuzzLinkEnd { 0 };
        return m_data[m_pos++];
    }
    int PeekChar() override { return m_pos < m_size ? m_data[m_pos] : -1; }
    void WriteBuf(const uint8_t*, int count) override
    {
        if (count < 0)
            std::abort();
        m_written += size_t(count);
    }
    [[noreturn]] void SetExitCode(int code) override { throw FuzzLinkEnd { code }; }
    void ErrorEvent(int) override { ++m_errors; }
    // The real link forgets what arrived so far; here the rest of the input stands for what arrives later.
    void PurgeRead() override { }
    void PurgeWrite() override { }
    void Pause(int) override { }

    size_t Position() const { return m_pos; }
    int Errors() const { return m_errors; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    size_t m_written = 0;
    int m_errors = 0;
};

// Stops the run with a message a human can act on; libFuzzer saves the input that got here.
[[noreturn]] inline void FuzzFail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}
