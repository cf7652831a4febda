#pragma once
// Whole-number unit conversions (lengths, speeds, weights, temperatures, a 15-bit full scale, ticks of
// 1/32768 s), readers of typed lengths and speeds in the user's unit system, and small integer helpers.
//
// A conversion multiplies in double precision, adds 0.5 and truncates toward zero; results beyond the
// int range are clamped to it.
#include <QString>
#include <cstdint>

// When true, temperatures are differences: the 32-degree offset is left out. False at start.
extern bool TempIsOffset;

int CMToFeet(int centimetres); // to tenths of a foot
unsigned int CMToFeet(unsigned int centimetres); // above 0xEFFF gives 0xFFFF
int CMToInches(int centimetres);
// Tenths of a foot to centimetres, corrected by one step where that makes CMToFeet give the value back.
int FeetToCM(int tenthsOfFoot);
unsigned int FeetToCM(unsigned int tenthsOfFoot); // above 0xEFFF gives 0xFFFF
int FPSToKPH(int value);
int FPSToMPH(int value);
int KPHToFPS(int value);
int MPHToFPS(int value);
int MPHToKPH(int value);
int KPHToMPH(int value);
int aCPSToKPH(int cmPerSecond); // to tenths of a km/h
int aCPSToKPH(double cmPerSecond);
int aKPHToCPS(int tenthsKph);
int aKPHToCPS(double tenthsKph);
int KPHToCPS(int kph);
int LBSToKG(int pounds);
int KGToLBS(int kilograms);
// Pounds moved to the nearest multiple of 5 (remainders 1 and 2 down, 3 and 4 up).
int KGToLBS5(int kilograms);
int RR3ToHundThou(int value);
int OX3ToHundThou(int value);
int HundThouToRR3(int value);
int HundThouToOX3(int value);
int Convert32768ToMs(int ticks);
int ConvertMsTo32768(int milliseconds);

int CentiToFaren(int celsius);
int CentiToFarenTenths(int tenthsCelsius);
int CentiToFarenHund(int hundredthsCelsius);
int FarenToCenti(int fahrenheit);

// A typed length: unit system 1 reads feet with one decimal and gives centimetres, any other system
// reads whole centimetres. The forms without a unit system follow the user's.
int LengthFromText(int unitSystem, const QString& text);
int LengthFromText(const QString& text);
int LengthFromText(const char* text);
// A typed speed: unit system 1 reads miles per hour with one decimal and gives tenths of a km/h, any
// other system gives the whole number typed.
int SpeedFromText(int unitSystem, const QString& text);
int SpeedFromText(const QString& text);

// Divides both by their greatest common divisor; both stay when either is 0.
void FindSmallestFraction(unsigned long& numerator, unsigned long& denominator);
// Remaps between unsigned 32-bit words and signed values: 0x80000000 is -1, 0xFFFFFFFF is INT_MIN.
int DWORDToInteger(uint32_t value);
uint32_t IntegerToDWORD(int value);
// The same for 16 bits: 0x8000 is -1, 0xFFFF is -32768; a value below -32768 gives 0.
int UnsignedToInteger(unsigned int value);
unsigned int IntegerToUnsigned(int value);
// Writes the low `count` bits of `value` big-endian into the bit field from bit `first` (bit 0 being
// 0x80 of byte 0); the bits around it stay.
void putvalat(unsigned char* bytes, int value, int first, int count);
