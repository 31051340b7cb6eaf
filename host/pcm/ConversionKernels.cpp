// The layout of a byte map for the shuffle kernels (plain C++, done once per
// conversion).
#include "host/pcm/ConversionKernels.h"

#include <algorithm>
#include <utility>

namespace korvo::pcm {

namespace {

void PlanUnitPairs(const ByteMap& map, ShufflePlan* pPlan) {
    if (map.cbOutUnit != 4) {
        return;
    }
    int lo = map.cbInUnit;
    int hi = -1;
    for (int b = 0; b < 4; ++b) {
        if (map.aSource[b] >= 0) {
            lo = std::min<int>(lo, map.aSource[b]);
            hi = std::max<int>(hi, map.aSource[b]);
        }
    }
    // Both units of a load within its halves.
    const int stride = map.cbInUnit;
    if (hi < 0 || stride < 16 || stride + hi - lo > 31) {
        return;
    }
    for (int k = 0; k < 4; ++k) {
        std::fill(pPlan->aPairShuffle[k], pPlan->aPairShuffle[k] + 32, uint8_t{0x80});
        for (int b = 0; b < 4; ++b) {
            const int source = map.aSource[b];
            if (source >= 0) {
                pPlan->aPairShuffle[k][4 * k + b] = static_cast<uint8_t>(source - lo);
                pPlan->aPairShuffle[k][16 + 4 * k + b] =
                    static_cast<uint8_t>(stride + source - lo - 16);
            }
        }
    }
    pPlan->cbPairOffset = lo;
    pPlan->bUnitPairs = true;
}

}  // namespace

bool PlanShuffle(const ByteMap& map, ShufflePlan* pPlan) {
    if (map.cbInUnit <= 0 || map.cbOutUnit <= 0 || map.cbOutUnit > ByteMap::kMaxOutBytes) {
        return false;
    }
    ShufflePlan plan;
    plan.cbInUnit = map.cbInUnit;
    plan.cbOutUnit = map.cbOutUnit;
    plan.cUnitsPerGroup = 16 / map.cbOutUnit;
    const int cbOutGroup = plan.cUnitsPerGroup * map.cbOutUnit;
    // Each output byte of the group that the input fills, by its input byte.
    std::pair<int, int> aFrom[16];
    int cFrom = 0;
    for (int p = 0; p < 16; ++p) {
        plan.aFlip[p] = p < cbOutGroup ? map.aFlip[p % map.cbOutUnit] : 0;
        const int source = p < cbOutGroup ? map.aSource[p % map.cbOutUnit] : -1;
        if (source >= 0) {
            aFrom[cFrom++] = {p / map.cbOutUnit * map.cbInUnit + source, p};
        }
    }
    plan.bPlain = cbOutGroup == 16 &&
                  std::all_of(plan.aFlip, plan.aFlip + 16, [](uint8_t flip) { return flip == 0; });
    if (cFrom == 0) {
        return false;
    }
    std::sort(aFrom, aFrom + cFrom);
    // Windows from the lowest input byte up, each as far as a load reaches.
    for (int i = 0; i < cFrom; ++plan.cWindows) {
        const int w = plan.cWindows;
        const int offset = aFrom[i].first;
        plan.aOffset[w] = offset;
        std::fill(plan.aShuffle[w], plan.aShuffle[w] + 16, uint8_t{0x80});
        for (; i < cFrom && aFrom[i].first < offset + 16; ++i) {
            plan.aShuffle[w][aFrom[i].second] = static_cast<uint8_t>(aFrom[i].first - offset);
        }
        plan.cbInReach = offset + 16;
    }
    PlanUnitPairs(map, &plan);
    *pPlan = plan;
    return true;
}

}  // namespace korvo::pcm
