#pragma once
// What the build fixes: the program's version (from the project's version in CMake), the date it was
// built on, and the update server's base address. Defined in a source file the build writes.
#include <QString>

extern const int ProgramVersionMajor;
extern const int ProgramVersionMinor;
extern const int ProgramReleaseNumber;
// "MM/DD/YYYY", in UTC.
extern const char* const ProgramBuildDate;
// Scheme and host (and port) of the update server, without a trailing '/'.
extern const char* const UpdateServerBase;

// A version as one number: 100 times the version number (101 is 1.01).
inline int ProgramVersionNumber()
{
    return ProgramVersionMajor * 100 + ProgramVersionMinor;
}

// "1.01 (Release #9)": a version number as 100 times the version, and a release number.
inline QString VersionText(int version, int release)
{
    return QString::asprintf("%i.%02i (Release #%i)", version / 100, version % 100, release);
}
