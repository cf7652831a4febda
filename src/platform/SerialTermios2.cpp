// The kernel's termios2 call, the only way to set a rate that has no Bnnn constant (28800, 4000000 ...).
// <asm/termbits.h> clashes with the C library's <termios.h>, so this file includes nothing that
// pulls that in.
#include "SerialTermios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

bool readLineTermios(int fd, LineTermios& line, uint32_t* rate)
{
    termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    line.iflag = t.c_iflag;
    line.oflag = t.c_oflag;
    line.cflag = t.c_cflag;
    line.lflag = t.c_lflag;
    line.vmin = t.c_cc[VMIN];
    line.vtime = t.c_cc[VTIME];
    if (rate)
        *rate = t.c_ospeed;
    return true;
}

bool writeLineTermios(int fd, const LineTermios& line, uint32_t rate, bool drain)
{
    // Start from the line's own control characters; only the four flag words, the timing and the rate change.
    termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_iflag = line.iflag;
    t.c_oflag = line.oflag;
    t.c_lflag = line.lflag;
    t.c_cflag = (line.cflag & ~(CBAUD | CIBAUD)) | BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    t.c_cc[VMIN] = line.vmin;
    t.c_cc[VTIME] = line.vtime;
    int rc;
    do {
        rc = ioctl(fd, drain ? TCSETSW2 : TCSETS2, &t);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}
