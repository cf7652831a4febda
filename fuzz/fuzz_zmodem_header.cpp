// Fuzzes the ZMODEM header hunt and the hex and binary header readers with anything a line may carry.
// Every header found must encode back, in each of the three forms, to bytes that read as the same header.
#include "FuzzLink.h"

#include <cstring>
#include <string>

namespace {

void CheckReadsBack(const std::string& wire, int type, const uint8_t hdr[4])
{
    FuzzLink link(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    TZModemFrame reader(link);
    uint8_t got[4] = {};
    try {
        if (reader.ReadHeader(got) != type)
            FuzzFail("a header read back with another type");
    } catch (const FuzzLinkEnd&) {
        FuzzFail("a header written by the encoder was not found again");
    }
    if (std::memcmp(got, hdr, 4) != 0)
        FuzzFail("a header read back with other bytes");
    if (link.Errors() != 0)
        FuzzFail("a header written by the encoder counted a header error");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLink link(data, size);
    TZModemFrame frame(link);
    try {
        for (;;) {
            uint8_t hdr[4] = {};
            int type = frame.ReadHeader(hdr);
            if (type < 0 || type > 0xFF)
                FuzzFail("a header type outside 0..255");
            FuzzLink unused(nullptr, 0);
            for (int form = 0; form < 3; ++form) {
                TZModemFrame writer(unused);
                std::string wire;
                if (form == 0) {
                    writer.AppendHexHeader(wire, type, hdr);
                } else {
                    writer.FUseCRC32 = form == 2;
                    writer.AppendBinaryHeader(wire, type, hdr);
                }
                CheckReadsBack(wire, type, hdr);
            }
        }
    } catch (const FuzzLinkEnd& end) {
        if (end.exitCode != 0 && end.exitCode != ecRemoteCancel)
            FuzzFail("the header reader ended the transfer with a code other than a remote cancel");
    }
    return 0;
}
