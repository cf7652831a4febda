// Kept apart from <termios.h>, whose struct clashes with the kernel's.
#include "PtyTermios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool readSlaveLine(int masterFd, SlaveLine& out)
{
    termios2 t{};
    if (ioctl(masterFd, TCGETS2, &t) != 0)
        return false;
    out.iflag = t.c_iflag;
    out.oflag = t.c_oflag;
    out.cflag = t.c_cflag;
    out.lflag = t.c_lflag;
    out.ispeed = t.c_ispeed;
    out.ospeed = t.c_ospeed;
    out.rateIsOther = (t.c_cflag & CBAUD) == BOTHER;
    return true;
}
