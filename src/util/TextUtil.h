#pragma once
// Small text helpers of the library: bounded copies between narrow and wide text, comparisons mixing
// the two, padding to a width, character tests, clamping, and scanners that read one comma-separated
// field at a time from a writable narrow line and hand back the cursor of the next field.
//
// Wide text is char16_t. Narrow text becomes wide by Latin-1 (byte value = code point) and wide text
// becomes narrow by dropping characters above 255, as everywhere in the library.
#include <QString>
#include <string>

// Copies. The destination holds at least count + 1 elements and is always terminated at index count;
// a negative count counts as 0.
char* strzcpy(char* dest, const char* source, int count);
char* strzcpykill(char* dest, const char* source, int count);
char* strzcpykill(char* dest, char* source, int count);
void strzcpy(char* dest, const char16_t* source, int count);
char* strzcpykill(char* dest, const char16_t* source, int count);
// Widens at most count bytes; returns the number of characters converted.
int strzcpy(char16_t* dest, const char* source, int count);
// Widens the whole text with its terminator; returns the number of characters converted.
int strcpy(char16_t* dest, const char* source);
char16_t* strzcpy(char16_t* dest, const char16_t* source, int count);
// Zeros every byte from the text's end up to index count - 1; returns max(length, count).
int ZeroFill(char* text, int count);

// Comparisons, negative, zero or positive; the wide side made narrow first. The case-blind forms fold
// ASCII letters only, whatever the locale.
int strcmp(char* a, const char16_t* b);
int strcmp(char16_t* a, const char* b);
int strncmp(char16_t* a, const char* b, int count);
int stricmp(char16_t* a, const char* b);
int stricmp(char* a, const char16_t* b);
int stricmp(char16_t* a, const char16_t* b);
int strnicmp(char16_t* a, const char* b, int count);
int strnicmp(char* a, const char16_t* b, int count);
int strcmp(char16_t* a, const char16_t* b);

// The first occurrence of `needle` in `text`, case-blind (ASCII letters) when `ignoreCase`; null when
// absent or when memory runs out.
char* stristr(char* text, char* needle, bool ignoreCase);
char* stristr(char* text, char* needle);

// `count` copies of a character (at most 999; 0 or less gives "") in a static buffer that the next
// call overwrites.
char* Reps(int count, int c);
void FillWithString(char* buffer, int count, int c);
// Pads with blanks to `width` or cuts at it, in place; returns `text`.
char* ForceWidth(char* text, int width);
// Copies at most `width` bytes of `source`, then pads with blanks to `width`.
char* SpacePad(char* dest, char* source, int width);

// Replaces every control byte (TAB included) and every byte from 0x80 up by a blank; returns the count.
int KillGarbage(char* text);
bool IsADigit(char c);
// '0'-'9' and 'A'-'F' only: lower-case letters are no hex digits here.
bool IsAHexDigit(char c);
// The last character, or 0 for an empty text.
int LastCharacter(const QString& text);
int LastCharacter(const std::string& text);
int atoi(const char16_t* text);

double dabs(double value);
// A whole number or a double made int, clamped to the int range (NaN gives 0) instead of overflowing.
int SaturatedInt(long long value);
int SaturatedInt(double value);
// Clamps `value` into low..high, low tested first (so with low > high a low value ends at low).
void range(int& value, int low, int high);
void range(unsigned int& value, unsigned int low, unsigned int high);
void range(long& value, long low, long high);
void range(double& value, double low, double high);
void range(int* value, int low, int high);
void swapnum(int& a, int& b);

// The decimal value of at most `width` (up to 9) characters from `position`; 0 outside the text or
// for a negative position or width.
int ValueAt(char* text, int position, int width);
// Just behind the n-th comma, or null; n <= 0 gives the text's start.
char* ValAfterComma(char* text, int n);

// Field scanners: a cursor at an end (null or at the terminator) comes back unchanged with the output
// untouched; otherwise the result is the cursor behind the field's comma, or null at the last field.
char* ScanForNumber(char* cursor, int& value);
char* ScanForNumber(char* cursor, unsigned int& value);
char* ScanForNumber(char* cursor, double& value);
// The field in tenths: the first digit after the point is the tenths, further digits are ignored, and
// a leading minus applies to the whole value ("12.25" is 122, "-1.5" is -15). A sign not followed at
// once by the number ("-+74", "++6", "- 5") leaves the field unreadable: 0.
char* ScanForTenthNumber(char* cursor, int& value);
char* ScanForTenthNumber(char* cursor, unsigned int& value);
// A field in double quotes keeps its commas; without a closing quote the output is untouched and the
// result is null. The unbounded form needs a buffer as long as the longest field; the bounded form
// writes at most size - 1 bytes and a terminator.
char* ScanForString(char* cursor, char* out);
char* ScanForString(char* cursor, char* out, int size);
char* ScanForString(char* cursor, QString& out);
char* ScanForDate(char* cursor, int& month, int& day, int& year);
char* ScanForTime(char* cursor, int& hour, int& minute, int& second);
char* ScanForTime(char* cursor, int& hour, int& minute, int& second, int& hundredths);
char* ScanForBool(char* cursor, bool& value);
char* ScanForChar(char* cursor, char& value);

// Reads tenths from "whole[.d...]" by the rule of ScanForTenthNumber; false when no number starts the text.
bool ReadTenths(const char* text, int& tenths);
