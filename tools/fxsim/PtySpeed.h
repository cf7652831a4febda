#pragma once
// Reads and sets a terminal line's rate in bits per second, standard or not (a pty master reports its slave's).
#include <cstdint>

namespace fxsim {

// The output rate of the line behind `fd`; 0 when it cannot be read.
uint32_t lineRate(int fd);
// Sets input and output rate of the line behind `fd`.
bool setLineRate(int fd, uint32_t rate);

}  // namespace fxsim
