// fxsim: plays a Ferrox Plus logger on a pseudo-terminal and on loopback TCP, for the tests and the demo.
#include "Options.h"

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_powerCycle = 0;

void onSignal(int) { g_stop = 1; }
void onPowerCycle(int) { g_powerCycle = 1; }

}  // namespace

int main(int argc, char** argv)
{
    using namespace fxsim;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
    }
    SimOptions options;
    std::string error;
    if (!parseOptions(args, options, error)) {
        std::fprintf(stderr, "fxsim: %s\n\n%s", error.c_str(), usage().c_str());
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(options.core.root, ec)) {
        std::fprintf(stderr, "fxsim: %s is not a folder\n", options.core.root.c_str());
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    // SIGUSR1 switches the logger off and on (back to its power-on rate), as a user would by hand.
    std::signal(SIGUSR1, onPowerCycle);

    Transcript transcript(options.transcript);
    std::vector<std::unique_ptr<Link>> links;
    std::string ready;
    if (options.ptyLink) {
        auto pty = std::make_unique<PtyLink>(*options.ptyLink, options.reappear, options.core, options.link, transcript);
        if (!pty->open(error)) {
            std::fprintf(stderr, "fxsim: %s\n", error.c_str());
            return 1;
        }
        ready += "pty " + pty->slavePath() + " " + *options.ptyLink + "\n";
        links.push_back(std::move(pty));
    }
    if (options.tcpAddress) {
        auto tcp = std::make_unique<TcpLink>(options.core, options.link, transcript);
        if (!tcp->listen(*options.tcpAddress, options.tcpPort, error)) {
            std::fprintf(stderr, "fxsim: %s\n", error.c_str());
            return 1;
        }
        ready += "tcp " + tcp->address() + ":" + std::to_string(tcp->port()) + "\n";
        links.push_back(std::move(tcp));
    }
    if (!options.readyFile.empty()) {
        // Written under another name first, so a reader never sees half of it.
        std::string tmp = options.readyFile + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "w")) {
            std::fputs(ready.c_str(), f);
            std::fclose(f);
            std::rename(tmp.c_str(), options.readyFile.c_str());
        }
    }
    std::fputs((ready + "ready\n").c_str(), stdout);
    std::fflush(stdout);

    std::vector<pollfd> fds;
    while (!g_stop) {
        fds.clear();
        for (const auto& l : links)
            l->addPollFds(fds);
        // A short period keeps pacing, delays and the rate switch on time.
        ::poll(fds.data(), fds.size(), 5);
        auto now = Clock::now();
        if (g_powerCycle) {
            g_powerCycle = 0;
            for (const auto& l : links)
                l->powerCycle();
        }
        for (const auto& l : links)
            l->service(fds, now);
    }
    transcript.flush();
    return 0;
}
