#include "SerialTermios.h"

#include "SerialPort.h"

#include <termios.h>

bool makeRawLine(LineTermios& line, int dataBits, int stopBits, int parity, QString* error)
{
    auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };

    uint32_t size = 0;
    switch (dataBits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    case 4:
        // The termios interface has no 4-bit word; silently running 5 or 8 bits would garble every byte.
        return refuse(QStringLiteral("4 data bits cannot be set on this system"));
    default:
        return refuse(QStringLiteral("%1 data bits cannot be set").arg(dataBits));
    }

    uint32_t stop = 0;
    switch (stopBits) {
    case sbOne:
        stop = 0;
        break;
    // termios has no 1.5 stop bits; a UART sends 1.5 stop bits for CSTOPB at 5-bit words and 2 otherwise.
    case sbOneAndHalf:
    case sbTwo:
        stop = CSTOPB;
        break;
    default:
        return refuse(QStringLiteral("Stop-bit setting %1 is unknown").arg(stopBits));
    }

    uint32_t parityBits = 0;
    switch (parity) {
    case paNone:
        parityBits = 0;
        break;
    case paOdd:
        parityBits = PARENB | PARODD;
        break;
    case paEven:
        parityBits = PARENB;
        break;
    case paMark:
        parityBits = PARENB | CMSPAR | PARODD;
        break;
    case paSpace:
        parityBits = PARENB | CMSPAR;
        break;
    default:
        return refuse(QStringLiteral("Parity setting %1 is unknown").arg(parity));
    }

    // IGNBRK: a break is dropped, not read as a NUL byte. No INPCK and no IGNPAR, so a byte with a
    // parity or framing error is neither dropped (the UART driver ignores such bytes under IGNPAR) nor
    // replaced: it arrives as received, as line errors are ignored by the program.
    line.iflag = IGNBRK;
    line.oflag = 0;
    line.lflag = 0;
    // HUPCL: DTR and RTS drop when the port closes, as they did when the original platform closed a port.
    line.cflag = (line.cflag & (CBAUD | CIBAUD)) | CREAD | CLOCAL | HUPCL | size | stop | parityBits;
    // With poll() deciding when to read, a read returns what is there at once.
    line.vmin = 1;
    line.vtime = 0;
    return true;
}
