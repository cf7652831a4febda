// Fuzzes the ZMODEM data subpacket reader. The first input byte sets the check (CRC-16 or CRC-32), the
// largest subpacket taken and the escaping of the re-encoding; the rest is the line. The reader must
// never write past its buffer, and every subpacket it accepts must encode back to the same bytes and end.
#include "FuzzLink.h"

#include <string>
#include <vector>

namespace {

constexpr uint8_t UseCrc32 = 0x01;
constexpr uint8_t EscapeAll = 0x02;
constexpr uint8_t SmallBuffer = 0x04;
constexpr uint8_t LargeBuffer = 0x08;

bool IsSubpacketEnd(int value)
{
    return value == zmodem::GOTCRCE || value == zmodem::GOTCRCG || value == zmodem::GOTCRCQ
        || value == zmodem::GOTCRCW;
}

void CheckReadsBack(const std::vector<uint8_t>& payload, int count, int end, bool crc32, bool escapeAll)
{
    FuzzLink unused(nullptr, 0);
    TZModemFrame writer(unused);
    writer.FUseCRC32 = crc32;
    writer.EscapeControls = escapeAll;
    std::string wire;
    writer.AppendData(wire, payload.data(), count, uint8_t(end & 0xFF));

    FuzzLink link(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    TZModemFrame reader(link);
    reader.FUseCRC32 = crc32;
    std::vector<uint8_t> again(payload.size());
    int againCount = -1;
    try {
        if (reader.ReadData(again.data(), int(again.size()), againCount) != end)
            FuzzFail("a subpacket read back with another end or failed its check");
    } catch (const FuzzLinkEnd&) {
        FuzzFail("a subpacket written by the encoder was not read back whole");
    }
    if (againCount != count || !std::equal(again.begin(), again.begin() + count, payload.begin()))
        FuzzFail("a subpacket read back with other bytes");
    if (link.Position() != wire.size())
        FuzzFail("reading a subpacket back left bytes of it on the line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t options = data[0];
    const bool crc32 = options & UseCrc32;
    const int max = options & SmallBuffer ? 1 + (options >> 4)
        : options & LargeBuffer           ? 8192
                                          : zmodem::ZMaxSubpacket;
    FuzzLink link(data + 1, size - 1);
    TZModemFrame frame(link);
    frame.FUseCRC32 = crc32;
    try {
        for (;;) {
            // Exactly `max` bytes on the heap, so that a write past the end is caught.
            std::vector<uint8_t> buf(size_t(max), 0);
            int count = -1;
            int result = frame.ReadData(buf.data(), max, count);
            if (count < 0 || count > max)
                FuzzFail("a subpacket count outside 0..max");
            if (result == -1)
                continue;
            if (!IsSubpacketEnd(result))
                FuzzFail("a subpacket reader result that is neither -1 nor a subpacket end");
            CheckReadsBack(buf, count, result, crc32, options & EscapeAll);
        }
    } catch (const FuzzLinkEnd& end) {
        if (end.exitCode != 0 && end.exitCode != ecRemoteCancel && end.exitCode != ecPacketTooLong)
            FuzzFail("the subpacket reader ended the transfer with an unexpected code");
    }
    return 0;
}
