// The layout of a byte map for the shuffle kernels (plain C++, done once per
// conversion).
#include "host/pcm/ConversionKernels.h"

#include <algorithm>
#include <utility>

namespace korvo::pcm {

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
    *pPlan = plan;
    return true;
}

}  // namespace korvo::pcm
