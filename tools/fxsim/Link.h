#pragma once
// The logger's transports: one console per link (a pseudo-terminal that follows the program's line rate, or a
// loopback TCP server with one client at a time), each feeding its own LoggerCore, writing its answers with
// the chosen granularity, pace and delays, and relaying the YMODEM sender that "ULY" runs.
#include "LoggerCore.h"
#include "Transcript.h"
#include "platform/UniqueFd.h"

#include <deque>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fxsim {

struct LinkOptions {
    bool bytewise = false;   // one write() per byte instead of one per reply
    bool pace = false;       // write at the line rate (rate / 10 bytes per second)
    bool noise = false;      // answer input at a wrong rate with line noise instead of silence
    uint32_t powerOnBaud = 19200;
    std::vector<std::string> sender{"sb", "-k", "-q"};  // the YMODEM sender run after "ULY"; the file is added
    bool verbose = false;
};

class Link {
public:
    Link(std::string name, const CoreOptions& core, const LinkOptions& options, Transcript& transcript);
    virtual ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Adds this link's descriptors to the poll set.
    void addPollFds(std::vector<pollfd>& fds) const;
    // Handles what poll reported for this link, then writes and runs the timers.
    void service(const std::vector<pollfd>& fds, Clock::time_point now);
    // True while the link can still serve (a vanished pty that does not come back cannot).
    virtual bool alive() const { return true; }
    // The logger is switched off and on: back at its command line and its power-on rate.
    void powerCycle();

protected:
    // The descriptor bytes are read from and written to; -1 when there is none now.
    virtual int ioFd() const = 0;
    // The rate the program's side runs at; 0 for a link without a rate.
    virtual uint32_t peerRate() const { return 0; }
    // True for a link that has a line rate (a serial line; not TCP).
    virtual bool hasLineRate() const { return false; }
    // Ends the connection as a real logger would: the TCP client dropped, the pty closed.
    virtual void hangup(Clock::time_point now) = 0;
    virtual void extraPollFds(std::vector<pollfd>&) const {}
    virtual void extraService(const std::vector<pollfd>&, Clock::time_point) {}

    // A new peer: everything pending is dropped and the console starts afresh.
    void restart();
    void note(const std::string& text) { m_transcript.note(m_name, text); }

    std::string m_name;
    LinkOptions m_options;
    Transcript& m_transcript;
    uint32_t m_rate = 0;  // the logger's own line rate

private:
    struct Out {
        enum Kind { Bytes, Rate, Hangup, Reboot } kind = Bytes;
        std::string bytes;
        Clock::time_point notBefore{};
        uint32_t rate = 0;
        bool armed = false;  // a rate change waits a moment after the bytes before it have gone out
    };
    void readInput(Clock::time_point now);
    void readSender(Clock::time_point now);
    void takeActions(Clock::time_point now);
    void pump(Clock::time_point now);
    void startSender(const std::filesystem::path& file);
    void stopSender();
    void feedSender(const char* data, size_t n, Clock::time_point now);
    void finishSender(const std::string& why, Clock::time_point now);
    void watchSenderOutput(const char* data, size_t n, Clock::time_point now);

    LoggerCore m_core;
    std::deque<Out> m_out;
    double m_paceCredit = 0;
    Clock::time_point m_lastPump{};
    Clock::time_point m_silentUntil{};
    UniqueFd m_senderFd;
    pid_t m_senderPid = -1;
    // The sender's output framed into blocks, to see when its end-of-batch block has gone out: from then
    // on the batch is over whatever the sender thinks (its last ACK may never come).
    std::string m_senderBlock;
    size_t m_senderNeed = 0;
    bool m_senderSawEot = false;
    std::optional<Clock::time_point> m_endBlockSent;
};

// The serial edition: a pseudo-terminal whose slave is published under a stable symbolic link.
class PtyLink : public Link {
public:
    PtyLink(const std::string& linkPath, std::chrono::milliseconds reappearAfter, const CoreOptions& core,
            const LinkOptions& options, Transcript& transcript);
    ~PtyLink() override;
    // Opens the pair and publishes the link; false and `error` when it cannot.
    bool open(std::string& error);
    std::string slavePath() const { return m_slavePath; }
    bool alive() const override { return m_master.valid() || m_reappear.count() > 0; }

protected:
    int ioFd() const override { return m_master.get(); }
    uint32_t peerRate() const override;
    bool hasLineRate() const override { return true; }
    void hangup(Clock::time_point now) override;
    void extraService(const std::vector<pollfd>&, Clock::time_point now) override;

private:
    std::string m_linkPath;
    std::string m_slavePath;
    std::chrono::milliseconds m_reappear;
    Clock::time_point m_reappearAt{};
    UniqueFd m_master;
    UniqueFd m_slave;  // kept open so the master never sees a hang-up while the program has the port closed
};

// The -E edition's network console: a TCP server on a loopback address, one client at a time.
class TcpLink : public Link {
public:
    TcpLink(const CoreOptions& core, const LinkOptions& options, Transcript& transcript);
    // Listens on a loopback address; false and `error` for any other address or when it cannot.
    bool listen(const std::string& address, int port, std::string& error);
    int port() const { return m_port; }
    std::string address() const { return m_address; }

    // True for 127.0.0.0/8 and ::1 (and the name "localhost").
    static bool isLoopback(const std::string& address);

protected:
    int ioFd() const override { return m_client.get(); }
    void hangup(Clock::time_point now) override;
    void extraPollFds(std::vector<pollfd>& fds) const override;
    void extraService(const std::vector<pollfd>& fds, Clock::time_point now) override;

private:
    UniqueFd m_listen;
    UniqueFd m_client;
    int m_port = 0;
    std::string m_address;
};

}  // namespace fxsim
