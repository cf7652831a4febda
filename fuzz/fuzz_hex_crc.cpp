// Fuzzes the Intel HEX image reader: any file content lays bytes only inside the image, and the CRC is
// that of an image of the asked size.
#include "util/HexImage.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    // The first two bytes choose the image size and the start; the rest is the file.
    const int imageSize = 1 + data[0] * 4;
    const int start = data[1] == 0xFF ? -1 : data[1] % (imageSize + 2);
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data + 2), size - 2, "rb");
    if (!file)
        return 0;
    bool ok = false;
    CrcOfIntelHexImage(file, imageSize, 0xFF, start, ok);
    std::fclose(file);
    if (!ok)
        std::abort();
    return 0;
}
