// Channel hit flags: scenarios of hits in time, with signature holds and pair windows.
#include "util/Channels.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// TDateTime counts days, so this is one second as a fraction of a day; step times are given in
// seconds and added to Start through it.
constexpr double Second = 1.0 / 86400.0;
const TDateTime Start(45000.5);

// One timed event in a scenario, with the ignored flag the hit routine is expected to report for
// it.
struct Step {
    double seconds;
    char channel; // 0: DFlag_CheckSigTime(4) at this time
    bool ignored;
};

// Per-channel settings are indexed 0 to 3 for A to D, and the pair mode at index 2 governs the C-D
// pair; counts are the expected totals after all steps.
struct Scenario {
    const char* name;
    int signature[4];
    int pairMode[4];
    std::vector<Step> steps;
    int counts[4];
};

} // namespace

TEST(ChannelFlags, HoldsAndWindowsInTime)
{
    // In the first scenario, A at 0 s counts and arms its hold, A at 2 s is ignored and uses up
    // the hold, and A at 3 s counts again, giving 2. A hold or pair window ends only through
    // DFlag_CheckSigTime: in the third scenario, a hit 60 s later with no check in between is
    // still ignored.
    const Scenario scenarios[] = {
        { "hold used by the second hit, third counts", { 1, 0, 0, 0 }, { 0, 0, 0, 0 },
            { { 0, 'A', false }, { 2, 'A', true }, { 3, 'A', false } }, { 2, 0, 0, 0 } },
        { "hold expires through the check", { 1, 0, 0, 0 }, { 0, 0, 0, 0 },
            { { 0, 'A', false }, { 5.5, 0, false }, { 6, 'A', false } }, { 2, 0, 0, 0 } },
        { "hold kept without the check", { 1, 0, 0, 0 }, { 0, 0, 0, 0 },
            { { 0, 'A', false }, { 60, 'A', true } }, { 1, 0, 0, 0 } },
        { "no signature: every hit counts", { 0, 0, 0, 0 }, { 0, 0, 0, 0 },
            { { 0, 'A', false }, { 0.1, 'A', false } }, { 2, 0, 0, 0 } },
        { "mode 2: A opens a window on B", { 0, 0, 0, 0 }, { 2, 0, 0, 0 },
            { { 0, 'A', false }, { 0.2, 'B', true } }, { 1, 0, 0, 0 } },
        { "mode 2: B opens none on A", { 0, 0, 0, 0 }, { 2, 0, 0, 0 },
            { { 0, 'B', false }, { 0.2, 'A', false } }, { 1, 1, 0, 0 } },
        { "mode 3: B opens a window on A", { 0, 0, 0, 0 }, { 3, 0, 0, 0 },
            { { 0, 'B', false }, { 0.2, 'A', true } }, { 0, 1, 0, 0 } },
        { "window expires through the check", { 0, 0, 0, 0 }, { 2, 0, 0, 0 },
            { { 0, 'A', false }, { 0.6, 0, false }, { 0.7, 'B', false } }, { 1, 1, 0, 0 } },
        { "an ignored signature hit still opens the partner's window", { 1, 0, 0, 0 }, { 2, 0, 0, 0 },
            { { 0, 'A', false }, { 0.1, 'B', true }, { 1, 'A', true }, { 1.2, 'B', true } }, { 1, 0, 0, 0 } },
        { "C-D pair mode at index 2", { 0, 0, 0, 0 }, { 0, 0, 2, 0 },
            { { 0, 'C', false }, { 0.1, 'D', true }, { 0.2, 'A', false }, { 0.3, 'B', false } },
            { 1, 1, 1, 0 } },
        { "lower-case letters change nothing", { 1, 0, 0, 0 }, { 3, 0, 0, 0 },
            { { 0, 'a', false }, { 0.1, 'b', false }, { 0.2, 'A', false } }, { 1, 0, 0, 0 } },
    };
    for (const Scenario& s : scenarios) {
        // The flags are global, so each scenario starts from a reset state.
        DFlag_Initialize();
        // Each scenario's settings are copied into local arrays, and only those copies are handed
        // to the hit routine.
        int signature[4], pairMode[4];
        std::copy(std::begin(s.signature), std::end(s.signature), signature);
        std::copy(std::begin(s.pairMode), std::end(s.pairMode), pairMode);
        int counts[4] = {};
        for (const Step& step : s.steps) {
            const TDateTime t = Start + step.seconds * Second;
            if (!step.channel) {
                // The check returns the count it was given; a step with channel 0 only runs the
                // check at that time.
                EXPECT_EQ(DFlag_CheckSigTime(4, t), 4);
                continue;
            }
            bool ignored = false;
            DFlag_ProcessHit(
                step.channel, counts[0], counts[1], counts[2], counts[3], signature, pairMode, t, ignored);
            EXPECT_EQ(ignored, step.ignored)
                << s.name << ": hit on " << step.channel << " at " << step.seconds << " s";
        }
        EXPECT_EQ(std::vector<int>(counts, counts + 4), std::vector<int>(s.counts, s.counts + 4)) << s.name;
    }
}

TEST(ChannelFlags, TwoCounterFormAndCheckBounds)
{
    // The two-counter form has no slots for C and D.
    DFlag_Initialize();
    int signature[4] = { 0, 0, 1, 0 };
    int pairMode[4] = { 0, 0, 3, 0 };
    int a = 0, b = 0;
    bool ignored = false;
    DFlag_ProcessHit('C', a, b, signature, pairMode, Start, ignored);
    EXPECT_FALSE(ignored);
    EXPECT_EQ(a + b, 0) << "C's count is discarded";
    EXPECT_TRUE(DFlag_SigFlag[2]) << "but channel C's hold is armed";
    // Under mode 3 at index 2, the C hit flags D's window, so the D hit 0.1 s later is ignored.
    EXPECT_TRUE(DFlag_PairFlag[3]);
    DFlag_ProcessHit('D', a, b, signature, pairMode, Start + 0.1 * Second, ignored);
    EXPECT_TRUE(ignored);
    // A count beyond the tables is clamped to them.
    DFlag_SigTime[15] = Start;
    DFlag_SigFlag[15] = true;
    EXPECT_EQ(DFlag_CheckSigTime(1000, Start + 10 * Second), 1000);
    // With the count clamped, the check still reaches entry 15 and clears it.
    EXPECT_FALSE(DFlag_SigFlag[15]);
    // C's hold, armed at Start, is gone 10 s later.
    EXPECT_FALSE(DFlag_SigFlag[2]);
    // A negative count comes back unchanged.
    EXPECT_EQ(DFlag_CheckSigTime(-3, Start), -3);
}
