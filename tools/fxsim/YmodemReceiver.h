#pragma once
// The logger's receiving side of YMODEM (after "DLY" and "NF=YES!"): asks with 'C', checks CRC-16 blocks,
// acknowledges a repeated block, takes the standard single EOT (acknowledged again when it is resent)
// as well as an older sender's EOT burst, and an end block sent without a 'C'.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace fxsim {

using Clock = std::chrono::steady_clock;

// Wire bytes of XMODEM/YMODEM.
constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char BS = 0x08;
constexpr char LF = 0x0A;
constexpr char CR = 0x0D;
constexpr char NAK = 0x15;
constexpr char CAN = 0x18;
constexpr char DEL = 0x7F;

// CRC-16/XMODEM (polynomial 0x1021, initial 0).
uint16_t crc16(const char* data, size_t n);

class YmodemReceiver {
public:
    struct Settings {
        std::chrono::milliseconds cInterval { 1000 }; // 'C' while waiting for a header
        std::chrono::milliseconds idleLimit { 60000 }; // silence that ends the transfer
        bool keepPartial = false;
        // The end of the file is never answered: from the first EOT on the receiver says nothing and
        // waits for ETX, which then ends it without the file (a logger whose end went wrong).
        bool silentEnd = false;
        // A full disk: the file takes at most this many bytes; the block that would pass them is
        // answered CAN CAN and ends the transfer (diskFull()), the bytes that fitted written.
        std::optional<uint64_t> room {};
        // The link drops once this many bytes of the file are in, before that block is acknowledged:
        // the transfer ends there (linkDrops()).
        std::optional<uint64_t> dropAfter {};
    };
    // Receives into `target` (a host file), or into memory when `target` is empty.
    YmodemReceiver(std::optional<std::filesystem::path> target, Settings settings);
    YmodemReceiver(const YmodemReceiver&) = delete;
    YmodemReceiver& operator=(const YmodemReceiver&) = delete;

    // Sends the first 'C'.
    void start(Clock::time_point now, std::string& out);
    // Takes received bytes; returns how many it consumed (it stops at the end of the batch, the rest
    // belongs to the command line). Replies are appended to `out`.
    size_t feed(const char* data, size_t n, Clock::time_point now, std::string& out);
    // Time-driven work: 'C' repeats, stale partial blocks, the idle limit.
    void tick(Clock::time_point now, std::string& out);

    // Ends the transfer from outside (the connection went away); a partial file is dropped.
    void cancel(const std::string& why);

    bool finished() const { return m_state == State::Done || m_state == State::Aborted; }
    bool succeeded() const { return m_state == State::Done && m_fileComplete; }
    // The transfer ended because the file did not fit in Settings::room.
    bool diskFull() const { return m_diskFull; }
    // The transfer ended where Settings::dropAfter asks for the link to drop.
    bool linkDrops() const { return m_linkDrops; }
    const std::string& headerName() const { return m_headerName; }
    uint64_t received() const { return m_written; }
    const std::string& memory() const { return m_memory; }
    // One line about how the transfer ended, for the transcript.
    std::string summary() const;

private:
    enum class State { WaitHeader, Data, AfterEot, Done, Aborted };
    void block(std::string& out);
    void header(const std::string& payload, std::string& out);
    void store(const char* data, size_t n);
    void finishFile();
    void abort(const std::string& why, std::string& out, bool sendCan);

    std::optional<std::filesystem::path> m_target;
    Settings m_settings;
    State m_state = State::WaitHeader;
    std::string m_buf;
    size_t m_need = 0;
    int m_canRun = 0;
    uint8_t m_expect = 1;
    bool m_gotFile = false;
    bool m_extraFile = false;
    bool m_fileComplete = false;
    std::optional<uint64_t> m_size;
    uint64_t m_written = 0;
    std::string m_headerName;
    std::string m_memory;
    std::string m_why;
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, FileCloser> m_file;
    Clock::time_point m_lastByte {};
    Clock::time_point m_lastC {};
    Clock::time_point m_lastEot {};
    int m_cCount = 0;
    bool m_silent = false; // silentEnd: the first EOT came
    bool m_diskFull = false;
    bool m_linkDrops = false;
};

} // namespace fxsim
