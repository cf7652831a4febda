#pragma once
// The logger's own sending side of YMODEM (after "ULY"), as an alternative to running sb: starts on 'C' or
// NAK and ignores 'K', always CRC-16, sends block 1 as soon as the header is acknowledged, ignores 'C'
// during the data, never repeats an EOT within 3 s, and takes ACK or CAN as the answer to its end block.
#include "YmodemReceiver.h"

#include <optional>
#include <string>

namespace fxsim {

// The logger is back at its command line at the latest this long after its end-of-batch block went out
// without an answer, whichever side sends it: longer than a receiver that purged the block (lrzsz's rb
// purges its input just after it asks for a header) waits before it asks again.
constexpr std::chrono::milliseconds EndAnswerWait{12000};

class YmodemSender {
public:
    struct Settings {
        bool header1k = false;      // the header in a 1024-byte block
        bool emptyAsBlock = false;  // an empty file still gets one data block
        int corruptBlock = -1;      // this block goes out once with a wrong CRC
        int dropBlock = -1;         // the link drops where this block would go out
        bool dropAfterEot = false;  // the link drops just after the first EOT, without waiting for its answer
        int sendBlocks = -1; // only this many data blocks go out before the EOT (-1: all)
        std::optional<std::string> headerName; // the header names this file instead
        std::optional<std::string> headerSize; // the header's size field holds this text instead
        std::chrono::milliseconds startLimit{60000};
        std::chrono::milliseconds replyLimit{5000};
    };
    YmodemSender(std::string name, std::string data, Settings settings);

    void start(Clock::time_point now);
    // Takes received bytes; returns how many it consumed (it stops at its end).
    size_t feed(const char* data, size_t n, Clock::time_point now, std::string& out);
    void tick(Clock::time_point now, std::string& out);

    bool finished() const { return m_state == State::Done || m_state == State::Aborted; }
    bool succeeded() const { return m_state == State::Done && m_fileAcked; }
    // The sender stopped because the link is to drop here (dropBlock, dropAfterEot).
    bool dropsLink() const { return m_dropsLink; }
    std::string summary() const;

private:
    enum class State { WaitStart, WaitHeaderAck, WaitDataAck, WaitEotAck, WaitEndStart, WaitEndAck, Done, Aborted };
    void sendHeader(std::string& out);
    void sendBlock(std::string& out);
    void sendEot(Clock::time_point now, std::string& out);
    void sendEnd(Clock::time_point now, std::string& out);
    void nextAfterAck(Clock::time_point now, std::string& out);
    void retry(Clock::time_point now, std::string& out);
    void abort(const std::string& why);
    static std::string frame(char start, uint8_t number, std::string payload, size_t size, char pad, bool badCrc);

    std::string m_name;
    std::string m_data;
    Settings m_settings;
    State m_state = State::WaitStart;
    size_t m_block = 0;  // the data block in flight, from 1
    bool m_corrupted = false;
    bool m_dropsLink = false;
    bool m_fileAcked = false;
    int m_retries = 0;
    int m_canRun = 0;
    bool m_eotWanted = false;  // a NAK asked for the EOT again, sent once 3 s have passed
    std::string m_why;
    Clock::time_point m_sentAt{};
    Clock::time_point m_eotAt{};
};

}  // namespace fxsim
