#pragma once
// The simulator's command line.
#include "Link.h"

#include <optional>
#include <string>
#include <vector>

namespace fxsim {

struct SimOptions {
    CoreOptions core;
    LinkOptions link;
    char edition = 'E';
    std::optional<std::string> ptyLink;      // publish a pseudo-terminal under this path
    std::chrono::milliseconds reappear{0};   // a vanished pty comes back after this long (0: never)
    std::optional<std::string> tcpAddress;   // serve TCP on this loopback address ...
    int tcpPort = 3333;                      // ... and port (0: any free port)
    std::string transcript;
    std::string readyFile;
};

// Parses the arguments (without the program name). False with `error` on a bad option.
bool parseOptions(const std::vector<std::string>& args, SimOptions& options, std::string& error);

// The usage text.
std::string usage();

}  // namespace fxsim
