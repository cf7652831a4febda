#pragma once
// One-byte steps of the CRCs the transfer protocols use: CRC-16/XMODEM and the IEEE 802.3 CRC-32.
#include <array>
#include <cstdint>

// Table for CRC-16/XMODEM (polynomial 0x1021, most significant bit first).
extern const std::array<uint16_t, 256> Crc16Table;
// Table for the reflected CRC-32 (polynomial 0xEDB88320).
extern const std::array<uint32_t, 256> Crc32Table;

// One step of CRC-16/XMODEM. Callers start with 0, apply no final inversion and send the result
// high byte first.
inline uint16_t CalcCRC16(uint8_t byte, uint16_t crc)
{
    return uint16_t((crc << 8) ^ Crc16Table[((crc >> 8) ^ byte) & 0xFF]);
}

// One step of CRC-32. Callers start with 0xFFFFFFFF and invert the result.
inline uint32_t CalcCRC32(uint8_t byte, uint32_t crc)
{
    return (crc >> 8) ^ Crc32Table[(crc ^ byte) & 0xFF];
}

// The CRCs of a whole buffer, with the callers' usual start values and final steps.
uint16_t Crc16Of(const void* data, int count, uint16_t crc = 0);
uint32_t Crc32Of(const void* data, int count);
// The CRC-32 steps over a buffer from a running value, without the final inversion: for a check built
// up piece by piece.
uint32_t Crc32Update(const void* data, int count, uint32_t crc);
