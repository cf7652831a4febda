/*
 * Carries bytes between the program's end of a simulated line, either a pseudo-terminal or a TCP
 * client, and the core state machine m_core. The host loop calls addPollFds, polls, and then calls
 * service. service reads input into the core (or into a running sender), turns the core's actions
 * into a FIFO of timed Out entries, and drains that queue in pump, with optional pacing and
 * delayed rate switches or reboots. For a file send, the core starts an external sender on a
 * socket pair. The link relays bytes both ways and watches the sender's blocks until it exits, is
 * stopped, or the program returns to the command line after the end block. PtyLink publishes a pty
 * under a symlink and can reappear after a hangup; TcpLink serves one loopback client at a time,
 * and a new client replaces the old.
 */
#include "Link.h"

#include "PtySpeed.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fxsim {

namespace {

constexpr std::chrono::milliseconds RateSettle{100};  // the logger switches this long after its reply left
// The most bytes taken from one descriptor in a single read call.
constexpr size_t ReadChunk = 65536;

// Reads and writes on the descriptor then return EAGAIN instead of blocking the poll loop.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// The link starts at the configured power-on rate; TcpLink then sets it to 0 in its own
// constructor.
Link::Link(std::string name, const CoreOptions& core, const LinkOptions& options, Transcript& transcript)
    : m_name(std::move(name))
    , m_options(options)
    , m_transcript(transcript)
    , m_rate(options.powerOnBaud)
    , m_core(core)
{
}

// Stopping the sender here means no child process outlives the link.
Link::~Link() { stopSender(); }

// POLLOUT is requested only while output is queued, so the loop is not woken by a writable
// descriptor it has nothing to send on.
void Link::addPollFds(std::vector<pollfd>& fds) const
{
    if (ioFd() >= 0) {
        short events = POLLIN;
        if (!m_out.empty())
            events |= POLLOUT;
        fds.push_back({ioFd(), events, 0});
    }
    if (m_senderFd.valid())
        fds.push_back({m_senderFd.get(), POLLIN, 0});
    extraPollFds(fds);
}

// The order matters. extraService may accept a client or reopen the pty first, so ioFd is current
// for the read, and the core's actions are queued before pump drains them.
void Link::service(const std::vector<pollfd>& fds, Clock::time_point now)
{
    // A descriptor counts as ready on input, hangup or error, so a closed peer still reaches
    // readInput and its zero-length read.
    auto ready = [&](int fd) {
        for (const pollfd& p : fds)
            if (p.fd == fd && fd >= 0)
                return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        return false;
    };
    extraService(fds, now);
    if (ready(ioFd()))
        readInput(now);
    if (m_senderFd.valid() && ready(m_senderFd.get()))
        readSender(now);
    // If an end block gets no answer within EndAnswerWait, the sender is ended so the link does
    // not wait forever.
    if (m_senderFd.valid() && m_endBlockSent && now - *m_endBlockSent >= EndAnswerWait)
        finishSender("no answer to the end block", now);
    m_core.tick(now);
    takeActions(now);
    pump(now);
}

void Link::restart()
{
    stopSender();
    m_core.reset();
    m_out.clear();
    m_silentUntil = {};
    m_paceCredit = 0;
    // Of the actions reset produces, only notes are kept; queued writes and other actions are
    // dropped along with the old state.
    for (const Action& a : m_core.takeActions())
        if (a.kind == Action::Note)
            note(a.bytes);
}

void Link::powerCycle()
{
    restart();
    // Only a link with a line rate goes back to the power-on rate.
    if (hasLineRate())
        m_rate = m_options.powerOnBaud;
    note("power cycled; rate " + std::to_string(m_rate));
}

void Link::readInput(Clock::time_point now)
{
    char buf[ReadChunk];
    ssize_t n = ::read(ioFd(), buf, sizeof buf);
    // EAGAIN and EINTR mean there is nothing to read yet; a zero-length or other failed read means
    // the far end is gone.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        note("the program's side closed");
        hangup(now);
        return;
    }
    // Input is recorded in the transcript even when it is ignored below.
    m_transcript.data(m_name, false, buf, size_t(n));
    // Input is discarded during the reboot delay that pump set.
    if (now < m_silentUntil) {
        note("rebooting: input ignored");
        return;
    }
    uint32_t peer = peerRate();
    // A peer rate of 0 means the rate is unknown, and it is never treated as a mismatch.
    if (peer != 0 && peer != m_rate) {
        note("input at " + std::to_string(peer) + " baud while the logger runs at " + std::to_string(m_rate)
             + ": line noise");
        if (m_options.noise) {
            // The fixed seed makes the noise repeat from run to run. The generator is static, so
            // its sequence continues across calls.
            static std::minstd_rand rng(12345);
            Out o;
            // Each input byte becomes one or two random bytes.
            for (ssize_t i = 0; i < n; ++i)
                for (unsigned k = 0, count = 1 + rng() % 2; k < count; ++k)
                    o.bytes += char(rng() & 0xFF);
            o.notBefore = now;
            m_out.push_back(std::move(o));
        }
        return;
    }
    size_t done = 0;
    while (done < size_t(n)) {
        if (m_senderFd.valid()) {
            feedSender(buf + done, size_t(n) - done, now);
            if (m_senderFd.valid())
                return;
            // The batch ended on a byte of the command line; the rest goes there.
            continue;
        }
        // receive returns how many bytes the core took. The loop continues only when the resulting
        // actions started a sender, which then gets the rest of the batch.
        done += m_core.receive(buf + done, size_t(n) - done, now);
        takeActions(now);
        if (!m_senderFd.valid())
            break;
    }
}

// Every action becomes a queued Out entry, except sender starts and notes, which take effect at
// once.
void Link::takeActions(Clock::time_point now)
{
    for (Action& a : m_core.takeActions()) {
        Out o;
        // Writes and hangups wait for their delay. Rate switches and reboots are queued for now
        // and get their own wait once they reach the front.
        o.notBefore = now + a.delay;
        switch (a.kind) {
        case Action::Write:
            o.bytes = std::move(a.bytes);
            m_out.push_back(std::move(o));
            break;
        case Action::SwitchRate:
            o.kind = Out::Rate;
            o.rate = a.rate;
            o.notBefore = now;
            m_out.push_back(std::move(o));
            break;
        case Action::Hangup:
            o.kind = Out::Hangup;
            m_out.push_back(std::move(o));
            break;
        case Action::Reboot:
            o.kind = Out::Reboot;
            o.notBefore = now;
            // For a reboot, the rate field carries the delay in milliseconds, which pump reads
            // back when arming.
            o.rate = uint32_t(a.delay.count());
            m_out.push_back(std::move(o));
            break;
        case Action::StartSender:
            startSender(a.hostPath);
            break;
        case Action::Note:
            note(a.bytes);
            break;
        }
    }
}

void Link::pump(Clock::time_point now)
{
    // Pacing models a serial line at ten bit times per byte, so 9600 baud gives 960 bytes a
    // second. Credit is capped at 10 ms worth, and at least one byte, so at 9600 baud a burst
    // never exceeds 9.6 bytes.
    if (m_options.pace && m_rate > 0) {
        double perSecond = m_rate / 10.0;
        // On the first pump there is no earlier time, so no credit is added.
        if (m_lastPump != Clock::time_point{})
            m_paceCredit += std::chrono::duration<double>(now - m_lastPump).count() * perSecond;
        m_paceCredit = std::min(m_paceCredit, std::max(1.0, perSecond * 0.01));
    }
    m_lastPump = now;
    while (!m_out.empty()) {
        Out& o = m_out.front();
        if (now < o.notBefore)
            return;
        // Rate and reboot entries take two passes: the first arms them and starts their wait, and
        // the second applies them. Because the queue is FIFO, the wait begins only after all
        // earlier output has left.
        if (o.kind == Out::Rate || o.kind == Out::Reboot) {
            if (!o.armed) {
                o.armed = true;
                auto wait = o.kind == Out::Rate ? RateSettle : std::chrono::milliseconds(o.rate);
                o.notBefore = now + wait;
                if (o.kind == Out::Reboot)
                    m_silentUntil = o.notBefore;
                // Going round the loop again returns at once, because notBefore now lies in the
                // future.
                continue;
            }
            if (hasLineRate()) {
                m_rate = o.kind == Out::Rate ? o.rate : m_options.powerOnBaud;
                note((o.kind == Out::Rate ? "rate " : "rebooted; rate ") + std::to_string(m_rate));
            } else {
                note(o.kind == Out::Rate ? "no line rate to switch" : "rebooted");
            }
            m_out.pop_front();
            continue;
        }
        if (o.kind == Out::Hangup) {
            m_out.pop_front();
            hangup(now);
            return;
        }
        // With nothing connected, queued output has nowhere to go and is discarded.
        if (ioFd() < 0) {
            m_out.clear();
            return;
        }
        size_t allowed = o.bytes.size();
        if (m_options.pace && m_rate > 0)
            allowed = std::min(allowed, size_t(m_paceCredit));
        if (allowed == 0)
            return;
        size_t done = 0;
        while (done < allowed) {
            // In bytewise mode each byte gets its own write call.
            size_t piece = m_options.bytewise ? 1 : allowed - done;
            ssize_t n = ::write(ioFd(), o.bytes.data() + done, piece);
            // A short or failed write ends the round; what was written is recorded and removed,
            // and the rest stays queued.
            if (n <= 0)
                break;
            done += size_t(n);
        }
        m_transcript.data(m_name, true, o.bytes.data(), done);
        o.bytes.erase(0, done);
        // done never exceeds the credit, so subtracting it leaves the credit at or above zero.
        if (m_options.pace && m_rate > 0)
            m_paceCredit -= double(done);
        if (!o.bytes.empty())
            return;  // the descriptor is full, or the pace allows no more now
        m_out.pop_front();
    }
}

// The sender is an external program, run with the configured arguments plus the file's bare name,
// and the socket pair becomes its line.
void Link::startSender(const std::filesystem::path& file)
{
    int sv[2];
    // Both ends are close-on-exec. dup2 gives the child new descriptors 0 and 1 without that flag,
    // so only those survive the exec.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        note("cannot start the sender: " + std::string(std::strerror(errno)));
        // A failed start is reported to the core as exit status -1, the same as a sender that
        // failed.
        m_core.senderFinished(-1);
        return;
    }
    std::vector<std::string> args = m_options.sender;
    args.push_back(file.filename().string());
    std::string folder = file.parent_path().string();
    pid_t pid = fork();
    if (pid == 0) {
        // Child: the socket is its line; it runs in the file's folder so it announces the bare name.
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        if (!m_options.verbose) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, 2);
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(sv[1]);
    // The parent has already closed the child's end in either case, so the socket reports end of
    // file once the sender exits. A failed fork is reported the same way as a failed socket pair.
    if (pid < 0) {
        ::close(sv[0]);
        note("cannot start the sender: " + std::string(std::strerror(errno)));
        m_core.senderFinished(-1);
        return;
    }
    // Block tracking starts fresh for each sender.
    m_senderPid = pid;
    m_senderFd.reset(sv[0]);
    m_senderBlock.clear();
    m_senderNeed = 0;
    m_senderSawEot = false;
    m_endBlockSent.reset();
    setNonBlocking(sv[0]);
    std::string cmd;
    for (const auto& a : args)
        cmd += (cmd.empty() ? "" : " ") + a;
    note("ULY sender: " + cmd);
}

void Link::feedSender(const char* data, size_t n, Clock::time_point now)
{
    size_t done = 0;
    // The answers are ACK, NAK, CAN, 'C' and 'K'; the first byte that is none of these ends the
    // sender's share of the batch.
    if (m_endBlockSent) {
        // After the end block only the receiver's answers belong to the sender; a command-line byte means
        // the program has moved on.
        size_t k = 0;
        while (k < n && (data[k] == ACK || data[k] == NAK || data[k] == CAN || data[k] == 'C' || data[k] == 'K'))
            ++k;
        if (k < n) {
            // The answers before that byte still reach the sender before it is stopped.
            feedSender(data, k, now);
            finishSender("the program is back at the command line", now);
            // The command-line bytes go to the core.
            m_core.receive(data + k, n - k, now);
            takeActions(now);
            return;
        }
    }
    while (done < n && m_senderFd.valid()) {
        ssize_t w = ::write(m_senderFd.get(), data + done, n - done);
        if (w > 0) {
            done += size_t(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{m_senderFd.get(), POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            break;  // the sender has gone; its end is read from the socket
        }
    }
}

void Link::readSender(Clock::time_point now)
{
    char buf[ReadChunk];
    ssize_t n = ::read(m_senderFd.get(), buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Everything the sender writes is queued for the program at once and also scanned for blocks.
    if (n > 0) {
        Out o;
        o.bytes.assign(buf, size_t(n));
        o.notBefore = now;
        m_out.push_back(std::move(o));
        watchSenderOutput(buf, size_t(n), now);
        return;
    }
    // End of file or a read error means the sender is gone. The blocking wait reaps it, and an
    // exit by signal is reported as -1.
    m_senderFd.reset();
    int status = 0;
    waitpid(m_senderPid, &status, 0);
    m_senderPid = -1;
    m_endBlockSent.reset();
    m_core.senderFinished(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    takeActions(now);
}

// Tracks block boundaries in the sender's output: SOH opens a block of 133 bytes in all and STX
// one of 1029, both counting the header byte. An EOT seen between blocks is remembered, and other
// bytes between blocks are ignored.
void Link::watchSenderOutput(const char* data, size_t n, Clock::time_point now)
{
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (m_senderNeed == 0) {
            if (c == SOH || c == STX) {
                m_senderBlock.assign(1, c);
                m_senderNeed = c == SOH ? 133 : 1029;
            } else if (c == EOT) {
                m_senderSawEot = true;
            }
            continue;
        }
        m_senderBlock += c;
        if (m_senderBlock.size() < m_senderNeed)
            continue;
        // A block that completes after an EOT and has zero as its second and fourth bytes counts
        // as the end block.
        m_senderNeed = 0;
        // Every end block, a repeated one too, gives the receiver the whole wait to answer it.
        if (m_senderSawEot && m_senderBlock[1] == 0 && m_senderBlock[3] == 0)
            m_endBlockSent = now;
    }
}

// The core is told the sender failed, with status -1, whatever reason is given.
void Link::finishSender(const std::string& why, Clock::time_point now)
{
    note("ULY sender stopped: " + why);
    stopSender();
    m_core.senderFinished(-1);
    takeActions(now);
}

void Link::stopSender()
{
    if (m_senderPid > 0) {
        // The wait blocks until the sender has exited, so no zombie is left behind.
        kill(m_senderPid, SIGTERM);
        int status = 0;
        waitpid(m_senderPid, &status, 0);
        m_senderPid = -1;
    }
    m_senderFd.reset();
    m_senderBlock.clear();
    m_senderNeed = 0;
    m_senderSawEot = false;
    m_endBlockSent.reset();
}

// ---------------------------------------------------------------------------------------------------------

PtyLink::PtyLink(const std::string& linkPath, std::chrono::milliseconds reappearAfter, const CoreOptions& core,
                 const LinkOptions& options, Transcript& transcript)
    : Link("pty", core, options, transcript)
    , m_linkPath(linkPath)
    , m_reappear(reappearAfter)
{
}

// The link is removed only while the pty is open; after a hangup it is already gone.
PtyLink::~PtyLink()
{
    if (m_master.valid())
        ::unlink(m_linkPath.c_str());
}

bool PtyLink::open(std::string& error)
{
    struct stat st {};
    // A symbolic link already at the path is replaced, but any other file there is refused.
    if (::lstat(m_linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = m_linkPath + " exists and is not a symbolic link";
            return false;
        }
        ::unlink(m_linkPath.c_str());
    }
    // O_NOCTTY keeps the new terminal from becoming the simulator's controlling terminal.
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[128] = {};
    if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0
        || ptsname_r(master.get(), name, sizeof name) != 0) {
        error = "cannot make a pseudo-terminal: " + std::string(std::strerror(errno));
        return false;
    }
    // The simulator keeps its own slave descriptor open for as long as the master.
    UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.valid()) {
        error = std::string("cannot open ") + name;
        return false;
    }
    termios t {};
    tcgetattr(slave.get(), &t);
    // Raw mode passes every byte through unchanged, with no echo or line editing.
    cfmakeraw(&t);
    tcsetattr(slave.get(), TCSANOW, &t);
    // The power-on rate is set on the slave, and peerRate reads the rate back through the master.
    setLineRate(slave.get(), m_options.powerOnBaud);
    // The program opens the fixed link path, while the pty's own name may differ each time one is
    // made.
    if (::symlink(name, m_linkPath.c_str()) != 0) {
        error = "cannot make the link " + m_linkPath + ": " + std::strerror(errno);
        return false;
    }
    setNonBlocking(master.get());
    // The descriptors pass to the members only after every step has succeeded; on any earlier
    // return, the UniqueFd locals close them.
    m_master.reset(master.release());
    m_slave.reset(slave.release());
    m_slavePath = name;
    m_rate = m_options.powerOnBaud;
    note("pty " + m_slavePath + " as " + m_linkPath + " at " + std::to_string(m_rate));
    return true;
}

// 0 means no pty is open.
uint32_t PtyLink::peerRate() const { return m_master.valid() ? lineRate(m_master.get()) : 0; }

// Closing both ends and removing the link takes the device away from the program; with a reappear
// delay set, it comes back later.
void PtyLink::hangup(Clock::time_point now)
{
    restart();
    m_master.reset();
    m_slave.reset();
    ::unlink(m_linkPath.c_str());
    note("pty closed");
    if (m_reappear.count() > 0)
        m_reappearAt = now + m_reappear;
}

void PtyLink::extraService(const std::vector<pollfd>&, Clock::time_point now)
{
    // The pty is reopened only when it is closed, a delay is set and that delay has passed.
    if (m_master.valid() || m_reappear.count() == 0 || now < m_reappearAt)
        return;
    std::string error;
    if (!open(error)) {
        note("pty cannot come back: " + error);
        // A failed reopen sets the delay to 0, so no further attempts are made.
        m_reappear = std::chrono::milliseconds(0);
    }
}

// ---------------------------------------------------------------------------------------------------------

TcpLink::TcpLink(const CoreOptions& core, const LinkOptions& options, Transcript& transcript)
    : Link("tcp", core, options, transcript)
{
    // With rate 0, pump never paces this link.
    m_rate = 0;
}

bool TcpLink::isLoopback(const std::string& address)
{
    in_addr a4 {};
    if (inet_pton(AF_INET, address.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6 {};
    if (inet_pton(AF_INET6, address.c_str(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6);
    // The name "localhost" is accepted as it stands, with no lookup.
    return address == "localhost";
}

bool TcpLink::listen(const std::string& address, int port, std::string& error)
{
    if (!isLoopback(address)) {
        error = "refusing to listen on " + address + ": only loopback addresses are served";
        return false;
    }
    std::string addr = address == "localhost" ? "127.0.0.1" : address;
    // A colon marks an IPv6 address.
    bool v6 = addr.find(':') != std::string::npos;
    UniqueFd s(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int one = 1;
    // SO_REUSEADDR lets a restarted simulator bind the same port while old connections linger.
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss {};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(port));
        inet_pton(AF_INET6, addr.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, addr.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    // A failed socket call shows up here as an invalid descriptor, with errno still set. The
    // backlog of 1 allows one pending client.
    if (!s.valid() || ::bind(s.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s.get(), 1) != 0) {
        error = "cannot listen on " + addr + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    len = sizeof ss;
    // Port 0 asks the system for a free port, and getsockname reads back the port it chose.
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    m_address = addr;
    m_listen.reset(s.release());
    note("listening on " + m_address + ":" + std::to_string(m_port));
    return true;
}

void TcpLink::extraPollFds(std::vector<pollfd>& fds) const
{
    if (m_listen.valid())
        fds.push_back({m_listen.get(), POLLIN, 0});
}

// Only POLLIN on the listening socket triggers an accept; a failed accept is ignored until the
// next event.
void TcpLink::extraService(const std::vector<pollfd>& fds, Clock::time_point)
{
    bool pending = false;
    for (const pollfd& p : fds)
        if (p.fd == m_listen.get() && (p.revents & POLLIN))
            pending = true;
    if (!pending)
        return;
    UniqueFd c(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!c.valid())
        return;
    if (m_client.valid())
        note("a new client replaces the old one");
    // restart resets the core for the new client; the old client's socket is closed when m_client
    // takes the new one.
    restart();
    int one = 1;
    // TCP_NODELAY sends small replies at once instead of holding them back to combine them.
    setsockopt(c.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_client.reset(c.release());
    note("client connected");
}

// Only the client is closed; the listening socket stays open, so a new client can connect.
void TcpLink::hangup(Clock::time_point)
{
    restart();
    m_client.reset();
    note("connection closed");
}

}  // namespace fxsim
