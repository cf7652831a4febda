/*
 * Keeps per-channel holds and pair windows in module arrays. DFlag_Initialize clears them,
 * DFlag_ProcessHit arms and uses them up, and DFlag_CheckSigTime expires them once their time is
 * reached.
 */
#include "Channels.h"

TDateTime DFlag_SigTime[DFlagEntries];
bool DFlag_SigFlag[DFlagEntries];
TDateTime DFlag_PairTime[DFlagEntries];
bool DFlag_PairFlag[DFlagEntries];

void DFlag_Initialize()
{
    for (int i = 0; i < DFlagEntries; ++i) {
        DFlag_SigTime[i] = TDateTime();
        DFlag_SigFlag[i] = false;
        DFlag_PairTime[i] = TDateTime();
        DFlag_PairFlag[i] = false;
    }
}

int DFlag_CheckSigTime(int n, TDateTime now)
{
    // n = 20 checks all 16 entries but returns 20 unchanged.
    const int count = n < 0 ? 0 : n > DFlagEntries ? DFlagEntries : n;
    for (int i = 0; i < count; ++i) {
        // A zero time means the entry is not armed.
        if (DFlag_SigTime[i].val() > 0 && now >= DFlag_SigTime[i]) {
            DFlag_SigTime[i] = TDateTime();
            DFlag_SigFlag[i] = false;
        }
        if (DFlag_PairTime[i].val() > 0 && now >= DFlag_PairTime[i]) {
            DFlag_PairTime[i] = TDateTime();
            DFlag_PairFlag[i] = false;
        }
    }
    return n;
}

void DFlag_ProcessHit(
    char channel, int& a, int& b, int& c, int& d, int* signature, int* pairMode, TDateTime t, bool& ignored)
{
    if (channel < 'A' || channel > 'D')
        return;
    const int x = channel - 'A';
    // x^1 pairs A with B and C with D; both members of a pair read the mode stored at the pair's
    // even index.
    const int partner = x ^ 1;
    const bool forward = x % 2 == 0;
    const int mode = pairMode[x & ~1];
    const bool opensPartner = forward ? (mode == 2 || mode == 3) : mode == 3;
    auto armPartner = [&] {
        if (opensPartner) {
            DFlag_PairFlag[partner] = true;
            DFlag_PairTime[partner] = t + DFlagWindowDays;
        }
    };
    // A hit swallowed by the hold is not counted, yet it still opens the partner's window.
    if (signature[x] == 1 && DFlag_SigFlag[x]) {
        DFlag_SigFlag[x] = false;
        ignored = true;
        armPartner();
        return;
    }
    // A hit swallowed by a window neither counts nor opens the partner's window.
    if (DFlag_PairFlag[x]) {
        DFlag_PairFlag[x] = false;
        ignored = true;
        return;
    }
    int* counters[4] = { &a, &b, &c, &d };
    ++*counters[x];
    if (signature[x] == 1) {
        DFlag_SigFlag[x] = true;
        DFlag_SigTime[x] = t + DFlagHoldDays;
    }
    armPartner();
}

void DFlag_ProcessHit(char channel, int& a, int& b, int* signature, int* pairMode, TDateTime t, bool& ignored)
{
    // The C and D counts are discarded.
    int c = 0;
    int d = 0;
    DFlag_ProcessHit(channel, a, b, c, d, signature, pairMode, t, ignored);
}
