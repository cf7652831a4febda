#pragma once
// File and folder helpers of the library: more path joins, the two-digit-year rule, a file's date and
// time in the packed MS-DOS layout, line readers for longer lines, editing an open file in place, and
// whole-tree delete, count, move and copy. Failures show only in the results, never as messages.
//
// Tree walks never follow a symbolic link to a folder: a link is removed, counted or moved as the link
// itself, so nothing outside the tree is touched.
#include <QString>
#include <cstdio>
#include <string>

QString DFC(const QString& folder, const std::string& name);
QString DFC(const std::string& folder, const QString& name);
// A narrow join into one of five 250-byte buffers used in turn; the result is cut at its first blank
// and truncated to 249 bytes.
char* DFCs(const char* folder, const char* name);

// 2000-2099 stay; any other year keeps its last two digits, 80-99 becoming 1980-1999, 00-79 2000-2079.
int GoodDate(int year);

// An open file's modification date and time through the MS-DOS word (so seconds are even and years
// are clamped to 1980-2107); a null file leaves the outputs alone.
void GetFileDate(std::FILE* file, int& month, int& day, int& year);
void GetFileTime(std::FILE* file, int& hour, int& minute, int& second);
// Stamps every regular, not hidden file that the path or mask matches; files that cannot be opened
// for writing are skipped. 29 February of a common year becomes 1 March.
void SetFileDateTime(const QString& mask, int month, int day, int year, int hour, int minute, int second);
void SetFileDateTime(const QString& mask);

// fstr with longer lines: at most 9998 bytes (buffer of 10000) and 998 bytes (buffer of 1000).
bool fstrbig(std::FILE* file, char* buffer);
bool fstrmed(std::FILE* file, char* buffer);

// Inserts `count` bytes at `offset` (0 to the size), filled with the low byte of `fill` when it is 0 or
// more; the position is at `offset` afterwards. False, file untouched, for a bad offset or count.
bool OpenFileInsert(std::FILE* file, long offset, long count, int fill);
// Removes `count` bytes at `offset`; a range past the end is cut at the end, and an offset at or past
// the end gives false with the file untouched.
bool OpenFileDelete(std::FILE* file, long offset, long count);
// Copies bytes first..last (both included) of `source` to the destination's position.
void OpenFileCopy(std::FILE* source, long first, long last, std::FILE* destination);

// Opens the file at its end, or creates it empty when missing or `startAfresh`; null on failure.
std::FILE* FileCheckOpen(const QString& path, bool startAfresh);
// Appends the source's bytes to the target; false when either is missing or cannot be opened.
bool FileAppend(const QString& target, const QString& source);

// Deletes a folder and everything below it; failures are ignored. An empty path or "/" does nothing.
void PruneDirectory(const QString& folder);
// The number of entries that are no folders in the tree.
int DirectoryFileCount(const QString& folder);
// Moves a folder's content into an existing destination folder and removes the source; false when a
// move fails or the destination lies inside the source.
bool MoveDirectory(const QString& source, const QString& destination);
// Copies what the mask matches into the destination folder, folders recursively; false when nothing
// matches, a copy fails or the destination lies inside the source. Links to folders are skipped.
bool DirectFileCopy(const QString& mask, const QString& destination, bool overwrite);
// Deletes the files the mask matches (folders stay); false when nothing matches or a delete fails.
bool DirectFileDelete(const QString& mask);
// The match whose name ends in the highest number (third-last character 1-9); "" and -1 without one.
QString FindLatest(const QString& mask, int& number);

std::string ExtractAnsiFileName(const QString& path);
// The same in static storage, valid until the next call.
const char* ExtractCFileName(const QString& path);
