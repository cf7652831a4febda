#pragma once
// The termios side of a serial line: builds fully raw line flags for a data format, and reads and
// writes them together with any bit rate (the kernel's termios2 call, kept in its own file).
#include <QString>
#include <cstdint>

// A line's flag words and read timing, as the kernel keeps them; the rate travels apart.
struct LineTermios {
    uint32_t iflag = 0;
    uint32_t oflag = 0;
    uint32_t cflag = 0;
    uint32_t lflag = 0;
    uint8_t vmin = 0;
    uint8_t vtime = 0;
};

// Makes `line` fully raw for a data line of `dataBits` (5 to 8), `stopBits` (sbOne, sbOneAndHalf,
// sbTwo) and `parity` (paNone .. paSpace): no echo, no signals, no software or hardware flow control,
// no mapping of CR or LF, breaks ignored instead of read as NUL bytes, bytes with parity or framing
// errors passed on as received, the receiver on and modem-control lines dropped at the last close.
// The rate bits of cflag are left alone. False (and `error` says why, `line` unchanged) for a format
// the system cannot run.
bool makeRawLine(LineTermios& line, int dataBits, int stopBits, int parity, QString* error);

// Reads the line's flags and its output rate in bit/s; false with errno set when the call fails
// (a descriptor that is no terminal).
bool readLineTermios(int fd, LineTermios& line, uint32_t* rate);

// Writes the flags and sets input and output to exactly `rate` bit/s, whatever the rate; when
// `drain` is set the kernel first waits until queued output has gone out. False with errno set.
bool writeLineTermios(int fd, const LineTermios& line, uint32_t rate, bool drain);
