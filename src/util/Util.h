#pragma once
// The helpers the whole program calls: path joining, file sizes, a cleaned line reader, trimming,
// wide-to-narrow copies, the current date and time, the last occurrence of a character, the beep.
#include "util/DateTime.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <cstdio>

// Message-box sound types that MakeSound is given.
constexpr unsigned int MB_ICONHAND = 0x10; // the stop sound, on error paths
constexpr unsigned int MB_ICONEXCLAMATION = 0x30; // the exclamation sound, for notices and questions

// fstr reads at most this many bytes of a line; its caller's buffer holds at least FstrBufferSize bytes.
constexpr int FstrMaxLine = 289;
constexpr int FstrBufferSize = 291;

// Joins a folder and a file name with one '/', by plain concatenation: an absolute or empty name
// never replaces the folder. A narrow name is taken as Latin-1.
QString DFC(const QString& folder, const QString& name);
QString DFC(const QString& folder, const char* name);

// Today's date as "MM/DD/YY" and the time as "HH:MM:SS", each in its own static buffer that the
// next call of the same function overwrites.
char* FGetDate();
char* FGetTime();
// The two buffers behind them, which the library's other current-date and current-time texts share.
constexpr int ClockTextSize = 32;
char* ClockDateBuffer();
char* ClockTimeBuffer();
// The current local date and time, to the millisecond.
TDateTime TGetDateTime();

// The clock behind the three functions above; tests pin it. A null hook restores the system clock.
using ClockHook = QDateTime (*)();
void SetClockHook(ClockHook hook);
QDateTime CurrentLocalDateTime();

// Closes a file that is open and nulls the pointer; a null pointer is left alone.
void nullclose(std::FILE*& file);
// The size of an open file, its position kept; 0 for a null file or one that cannot seek.
// filesize saturates at INT32_MAX for files of 2 GiB and more.
int32_t filesize(std::FILE* file);
int64_t filesize64(std::FILE* file);
// The size of a regular file by its path (saturating like filesize); 0 when it is missing or not a file.
int32_t ClosedFileSize(const QString& path);

// Reads one line of at most FstrMaxLine bytes into `buffer` and removes every byte below 32 but TAB and
// every byte from 0x80 up. False at end of file. A longer line comes in pieces; a line end that follows
// a full piece at once comes back as an empty line.
bool fstr(std::FILE* file, char* buffer);
// The same with another limit: at most maxLine bytes, the buffer holding maxLine + 2.
bool fstrLimited(std::FILE* file, char* buffer, int maxLine);

// Trims blanks and TABs at both ends, in place; returns `text`.
char* KillSpaces(char* text);
// Trims blanks and TABs at the end, in place.
void KillTrailingSpaces(char* text);

// Wide text made narrow: characters up to 255 as one byte each, others dropped.
QByteArray NarrowText(const QString& text);
// The same as a malloc'd copy that the caller frees with free(); null when memory runs out.
char* makechar(const char16_t* text);
char* makechar(const QString& text);
// Copies wide text, made narrow, into `dest`, which must be large enough; returns `dest`.
char* strcpy(char* dest, const char16_t* source);
char* strcpy(char* dest, const QString& source);

// The last occurrence of byte value `c` (a signed char value) in `text`, or null; 0 is never found.
char* LastCharPos(char* text, int c);
const char* LastCharPos(const char* text, int c);

// Rings the system beep for a message-box sound type through the installed hook (none by default,
// so the library stays free of widgets; the program installs the desktop's beep at start).
using SoundHook = void (*)(unsigned int type);
void SetSoundHook(SoundHook hook);
void MakeSound(unsigned int type);
