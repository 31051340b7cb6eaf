// Vector paths of CPcmConversion, bit for bit its scalar rules. Plain C++
// with no platform names; no function allocates, locks or waits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo::pcm {

// Every conversion but averaging only moves bytes: each byte of an output
// unit (a frame, or a sample where channels map one to one) is a byte of the
// input unit or zero, then flipped by a mask (the 8-bit offset). A byte map
// says which: per output byte, the input byte (-1 for zero) and the flip.
struct ByteMap {
    static constexpr int kMaxOutBytes = 16;
    int cbInUnit = 0;
    int cbOutUnit = 0;  // at most kMaxOutBytes
    int16_t aSource[kMaxOutBytes] = {};
    uint8_t aFlip[kMaxOutBytes] = {};
};

// A byte map laid out for 16-byte byte shuffles: a group is as many units as
// fit 16 output bytes, and each window is a 16-byte load at an offset into
// the group's input with the shuffle that takes its bytes to their places.
struct ShufflePlan {
    static constexpr int kMaxWindows = 16;
    int cbInUnit = 0;
    int cbOutUnit = 0;
    int cUnitsPerGroup = 0;
    int cWindows = 0;
    // Bytes past a group's first input byte that its loads read.
    int cbInReach = 0;
    // Groups of 16 whole bytes with no byte flipped.
    bool bPlain = false;
    int aOffset[kMaxWindows] = {};
    alignas(16) uint8_t aShuffle[kMaxWindows][16] = {};
    alignas(16) uint8_t aFlip[16] = {};
    // Units of 4 output bytes whose input units are 16 to 31 bytes apart
    // (24- or 32-bit 5.1, 16-bit 7.1 into 16-bit stereo) take two units from
    // one 32-byte load instead: load k of a step, at cbPairOffset + 2k units,
    // has unit 2k in its low half and unit 2k + 1 in its high half, and
    // aPairShuffle[k] puts them in the k-th 4 bytes of each half, which a
    // final cross-half permutation orders.
    bool bUnitPairs = false;
    int cbPairOffset = 0;
    uint8_t aPairShuffle[4][32] = {};
};

// Lays out map for the shuffles; false (leaving *pPlan alone) when an output
// unit exceeds 16 bytes or no output byte comes from the input.
bool PlanShuffle(const ByteMap& map, ShufflePlan* pPlan);

// Converts the leading units of cUnits at pIn (plan.cbInUnit bytes each)
// into pOut (plan.cbOutUnit bytes each) and answers how many it converted:
// whole pairs of groups, as many as the loads and stores allow without
// touching a byte past either buffer. The caller converts the rest. Needs
// HaveAvx2().
size_t ShuffleUnitsAvx2(const ShufflePlan& plan, const uint8_t* pIn, uint8_t* pOut, size_t cUnits);

}  // namespace korvo::pcm
