#pragma once
// Reads a pty slave's line settings from its master side with the kernel's termios2 call, so tests
// can see exactly what the port class asked for (rates outside the Bnnn table included).
#include <cstdint>

struct SlaveLine {
    uint32_t iflag = 0;
    uint32_t oflag = 0;
    uint32_t cflag = 0;
    uint32_t lflag = 0;
    uint32_t ispeed = 0;
    uint32_t ospeed = 0;
    bool rateIsOther = false;  // the output rate is given as a number (BOTHER), not a Bnnn code
};

bool readSlaveLine(int masterFd, SlaveLine& out);
