// The simulator's YMODEM receiver driven without a transport: the end of a file by the standard single
// EOT (acknowledged again when the sender repeats it after a silence) and by an older sender's burst.
#include "YmodemReceiver.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::chrono_literals;
using fxsim::Clock;

std::string block(uint8_t number, const std::string& data)
{
    std::string payload = data;
    payload.resize(128, '\0');
    const uint16_t crc = fxsim::crc16(payload.data(), payload.size());
    return std::string { fxsim::SOH, char(number), char(0xFF - number) } + payload + char(crc >> 8)
        + char(crc & 0xFF);
}

struct EotCase {
    const char* name;
    std::chrono::milliseconds gap; // between the EOTs the sender sends
    int eots;
    std::string replies; // to the EOTs
};

class SimReceiverEot : public ::testing::TestWithParam<EotCase> { };

TEST_P(SimReceiverEot, FileEndsAndEachRepeatIsAnswered)
{
    const EotCase& c = GetParam();
    fxsim::YmodemReceiver rx(std::nullopt, {});
    std::string out;
    Clock::time_point now {};
    rx.start(now, out);
    rx.feed(block(0,
                std::string("a.bin\0"
                            "5",
                    7))
                .data(),
        133, now, out);
    rx.feed(block(1, "hello").data(), 133, now, out);
    out.clear();
    for (int i = 0; i < c.eots; ++i) {
        now += c.gap;
        const char eot = fxsim::EOT;
        rx.feed(&eot, 1, now, out);
    }
    EXPECT_EQ(out, c.replies) << c.name;
    EXPECT_EQ(rx.memory(), "hello");
    const std::string end = block(0, "");
    rx.feed(end.data(), end.size(), now, out);
    EXPECT_TRUE(rx.succeeded()) << c.name;
}

const EotCase eotCases[] = {
    { "one EOT", 0ms, 1,
        "\x06"
        "C" },
    { "an EOT burst", 0ms, 3,
        "\x06"
        "C" },
    { "a single EOT resent after its ACK was lost", 1000ms, 2,
        "\x06"
        "C\x06"
        "C" },
};
INSTANTIATE_TEST_SUITE_P(Fxsim, SimReceiverEot, ::testing::ValuesIn(eotCases));

} // namespace
