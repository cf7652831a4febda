#include "HexImage.h"

#include "util/Util.h"

#include <QFile>
#include <cstring>
#include <memory>
#include <new>

uint16_t Crc16Xmodem(const unsigned char* data, int count)
{
    uint16_t crc = 0;
    for (int i = 0; i < count; ++i) {
        crc = uint16_t(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

unsigned short CrcOfIntelHexImage(std::FILE* file, int size, unsigned char fill, int start, bool& ok)
{
    ok = false;
    if (!file || size <= 0)
        return 0;
    std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[size_t(size) + 10]);
    if (!image)
        return 0;
    std::memset(image.get(), fill, size_t(size));
    char line[FstrBufferSize];
    while (fstr(file, line)) {
        const int length = int(std::strlen(line));
        if (line[0] != ':' || length < 10)
            continue;
        unsigned int count = 0;
        unsigned int address = 0;
        if (std::sscanf(line + 1, "%2x%4x", &count, &address) != 2)
            continue;
        if (start == -1)
            start = int(address);
        if (count == 0 || count > 16 || address >= unsigned(size))
            continue;
        for (unsigned int i = 0; i < count; ++i) {
            // A record shorter than its count ends at the line's end: the missing bytes are unreadable.
            const int at = 9 + 2 * int(i);
            if (at >= length)
                break;
            unsigned int byte = 0;
            if (std::sscanf(line + at, "%2x", &byte) == 1 && address + i < unsigned(size))
                image[address + i] = static_cast<unsigned char>(byte);
        }
    }
    if (start < 0)
        start = 0;
    ok = true;
    return start >= size ? 0 : Crc16Xmodem(image.get() + start, size - start);
}

unsigned short CalculateCRCofIntelHEXFile(
    const QString& path, int size, unsigned char fill, int start, bool& ok)
{
    ok = false;
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return 0;
    const unsigned short crc = CrcOfIntelHexImage(file, size, fill, start, ok);
    std::fclose(file);
    return crc;
}
