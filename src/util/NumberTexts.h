#pragma once
// Number texts for lists and reports: percentages in fixed layouts (some a measure of agreement between
// two counts), thousands separators, decimals without trailing zeros, a short exponent form, seconds from
// milliseconds, spreadsheet column letters, and range lists of channel numbers ("1-3,5,7-9").
//
// Results are static storage that the next call of the same family overwrites: one buffer for the
// percentages but PercentOf2B and ShortPercentOf, which have their own; one for Strip and AddCommas; one
// each for StripF, Unum3String and FormRangeString; a ring of 20 for LetterForColNum. Counts are worked
// in 64 bits, and a text too long for its buffer is cut, never written past it.

// Percentages of `part` in `whole`; a whole of 0 gives the layout's fixed text.
char* PercentOf(long part, long whole);
char* FlatPercentOf(long part, long whole);
char* HighPercentOf(long part, long whole);
char* PercentOf2(long part, long whole);
char* PercentOf2B(long part, long whole);
char* PercentOf2P(long part, long whole);
char* ShortPercentOf(long part, long whole);

// Agreement of two counts: r is the smaller over the larger. A second count of 0, or a negative count,
// gives the fixed text.
char* ErrorPercentOf(long a, long b);
char* ErrorPercentOf1(long a, long b);
char* ErrorPercentOf2(long a, long b);
char* ErrorPercentOf3(long a, long b);
char* ErrorPercentOf4(long a, long b);
char* ErrorPercentOf5(long a, long b);

char* Strip(int value);
char* Strip(long value);
// The value with commas between groups of three digits, fitted to `width` (up to 31) when above 0.
char* AddCommas(long value, int width);
// The value without trailing zeros, with at least `decimals` decimals.
char* StripF(double value, int decimals);
// Milliseconds as "s.mmm".
char* Unum3String(int milliseconds);
// A value of 10^n or more as mantissa and exponent in at most n characters (n from 3 to 9; a larger n
// counts as 9): 12345 with n 3 is "1e4". Smaller values, every negative one included, and any value with
// n below 3 are plain digits. Returns the number of characters written; `dest` holds at least 16 bytes.
int ConvertToEnum(char* dest, int value, int n);
// "A" to "ZZ" for columns 1 to 702; "" outside.
char* LetterForColNum(int column);

// The flagged numbers of first..last as runs "a" or "a-b" joined by ','; fitted to `width` when above 0.
char* FormRangeString(int* flags, int width, int first, int last);
// Sets the flags of a range list; false when a number lay outside first..last (it is clamped in).
bool UndoRangeString(const char* text, int* flags, int first, int last);
bool UndoRangeString(const char16_t* text, int* flags, int first, int last);
