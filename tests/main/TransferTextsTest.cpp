// The texts the transfer dialogs and the device tab show for the engine's exit codes and error events.
#include "main/TransferDialog.h"
#include "transfer/SerProtocol.h"

#include <gtest/gtest.h>

namespace {

struct CodeText {
    int code;
    const char* text;
};

const CodeText exitTexts[] = {
    { ecSuccess, "ERR#0" }, // a success is reported as "Success!" before this table is asked
    { erTimeout, "Timeout!" },
    { ecLocalCancel, "Local Cancel!" },
    { ecLinkLost, "Link Lost!" },
    { ecRemoteCancel, "Remote Cancel!" },
    { ecOutOfSync, "Out of Sync!" },
    { erBadCrc, "ERR#-6" },
    { ecReadError, "ERR#-7" },
    { ecWriteError, "Write Error!" },
    { ecTooManyErrors, "Too Many Errors!" },
    { ecInvalidStart, "Invalid Start!" },
    { ecCreateError, "File Create Err!" },
    { ecOpenError, "ERR#-12" },
    { ecBufferOverrun, "Buffer Overrun!" },
    { erBadPacket, "Invalid Packet!" },
    { erInvalidChar, "Invalid Char!" },
    { ecSeekError, "ERR#-17" },
    { ecRemoteFileError, "ERR#-21" },
    { ecPacketTooLong, "ERR#-23" },
};

TEST(TransferTexts, ExitCodes)
{
    for (const CodeText& c : exitTexts)
        EXPECT_EQ(ExitCodeText(c.code), c.text) << "exit code " << c.code;
}

const CodeText errorTexts[] = {
    { erTimeout, "Timeout (3)" },
    { erOutOfSync, "Sync (3)" },
    { erBadCrc, "CRC (3)" },
    // The engine's code for a block that failed its check reads as the CRC error it mostly is.
    { erBadPacket, "CRC (3)" },
    { erInvalidChar, "3" },
    { erPositionError, "3" },
    { erHeaderError, "3" },
    { erNakReceived, "3" },
    { erCommandRefused, "3" },
};

TEST(TransferTexts, ErrorEvents)
{
    for (const CodeText& c : errorTexts)
        EXPECT_EQ(ErrorEventText(c.code, 3), c.text) << "error code " << c.code;
}

} // namespace
