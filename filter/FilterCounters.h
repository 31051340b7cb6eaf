// CFilterCounters: the filter's own counters, all written by the main
// input's streaming thread (under m_csReceive), on a cache line of their own.
#pragma once

#include "filter/StatCounters.h"
#include "korvo/korvo_mixer.h"
#include "platform/platform.h"

struct alignas(64) CFilterCounters {
    CStatCounter cPasses;
    CStatCounter cDelivered;
    CStatCounter cCopyPathPasses;
    CStatLongest rtLongestPassWait;

    // The sums since creation and the maximum of epoch lEpoch into *pStats
    // (its other members are left alone). Any thread.
    void Read(LONG lEpoch, KORVO_MIXER_FILTER_STATISTICS* pStats) const {
        pStats->cPasses = cPasses.Read();
        pStats->cDelivered = cDelivered.Read();
        pStats->cCopyPathPasses = cCopyPathPasses.Read();
        pStats->rtLongestPassWait = rtLongestPassWait.Read(lEpoch);
    }
};
