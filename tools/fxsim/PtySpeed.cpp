// The one place that reads a line's rate through termios2, which also reports rates without a B-constant.
// It includes the kernel's own termios header, which cannot share a file with <termios.h>.
#include "PtySpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace fxsim {

uint32_t lineRate(int fd)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    if ((t.c_cflag & CBAUD) == BOTHER)
        return t.c_ospeed;
    static const struct {
        unsigned code;
        uint32_t rate;
    } table[] = {{B50, 50},         {B75, 75},         {B110, 110},         {B134, 134},
                 {B150, 150},       {B200, 200},       {B300, 300},         {B600, 600},
                 {B1200, 1200},     {B1800, 1800},     {B2400, 2400},       {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},     {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800},   {B500000, 500000},
                 {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000},
                 {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
                 {B3500000, 3500000}, {B4000000, 4000000}};
    for (const auto& e : table)
        if ((t.c_cflag & CBAUD) == e.code)
            return e.rate;
    return 0;
}

bool setLineRate(int fd, uint32_t rate)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~tcflag_t(CBAUD);
    t.c_cflag |= BOTHER;
    t.c_ispeed = t.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace fxsim
