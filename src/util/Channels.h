#pragma once
// Decides whether a hit reported on input channel A to D counts: after a counted hit on a channel whose
// signature check is on, its next hit within the hold time is ignored (using up the hold); on the pairs
// A-B and C-D, a hit within the window time after a counted hit on the partner is ignored. Holds and
// windows end when a hit uses them or when DFlag_CheckSigTime finds their time reached.
//
// Module state, entry 0 for A to 3 for D (entries up to 15 are only cleared and expired). Not for use
// from two threads at once.
#include "util/DateTime.h"

constexpr int DFlagEntries = 16;
constexpr double DFlagHoldDays = 5.787e-05; // five seconds
constexpr double DFlagWindowDays = 5.787e-06; // half a second

extern TDateTime DFlag_SigTime[DFlagEntries];
extern bool DFlag_SigFlag[DFlagEntries];
extern TDateTime DFlag_PairTime[DFlagEntries];
extern bool DFlag_PairFlag[DFlagEntries];

void DFlag_Initialize();
// Expires holds and windows of the first n channels (n clamped to 0..16) whose time has come; returns n.
int DFlag_CheckSigTime(int n, TDateTime now);
// Judges one hit on channel 'A' to 'D' (other letters change nothing). `signature[i]` 1 turns channel i's
// check on; `pairMode[0]` (A-B) and `pairMode[2]` (C-D) are 2 for windows from A to B (C to D) only and 3
// for both ways. `ignored` is only ever set, never cleared.
void DFlag_ProcessHit(
    char channel, int& a, int& b, int& c, int& d, int* signature, int* pairMode, TDateTime t, bool& ignored);
// The same with counters for A and B only; hits on C and D still change their state, so `signature` and
// `pairMode` must hold four entries.
void DFlag_ProcessHit(
    char channel, int& a, int& b, int* signature, int* pairMode, TDateTime t, bool& ignored);
