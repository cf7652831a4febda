/*
 * Builds the CRC-16 and CRC-32 lookup tables at compile time and runs the header's one-byte steps
 * over whole buffers; Crc32Of wraps Crc32Update with the all-ones start and final inversion.
 */
#include "SerCrc.h"

namespace {

constexpr std::array<uint16_t, 256> makeCrc16Table()
{
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // Each entry is byte i shifted into the high byte, then eight most-significant-bit-first
        // steps.
        uint16_t crc = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> makeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Reflected form: the byte starts in the low bits and shifts right, matching CalcCRC32's
        // low-byte index.
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

}  // namespace

// constinit fills both tables before any dynamic static initialiser could read them.
constinit const std::array<uint16_t, 256> Crc16Table = makeCrc16Table();
constinit const std::array<uint32_t, 256> Crc32Table = makeCrc32Table();

uint16_t Crc16Of(const void* data, int count, uint16_t crc)
{
    auto bytes = static_cast<const uint8_t*>(data);
    // A count of zero or less returns crc unchanged.
    for (int i = 0; i < count; ++i)
        crc = CalcCRC16(bytes[i], crc);
    return crc;
}

uint32_t Crc32Update(const void* data, int count, uint32_t crc)
{
    auto bytes = static_cast<const uint8_t*>(data);
    for (int i = 0; i < count; ++i)
        crc = CalcCRC32(bytes[i], crc);
    return crc;
}

uint32_t Crc32Of(const void* data, int count)
{
    return ~Crc32Update(data, count, 0xFFFFFFFFu);
}
