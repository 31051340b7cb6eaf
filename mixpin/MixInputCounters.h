// CMixInputCounters: the counters of one mixing input, grouped by the thread
// that writes them, each group on a cache line of its own so that the
// input's streaming thread and the mixing pass never write the same line.
#pragma once

#include "filter/StatCounters.h"
#include "korvo/korvo_mixer.h"
#include "platform/platform.h"

struct CMixInputCounters {
    // The input's streaming thread, in Receive (under m_csPinReceive).
    struct alignas(64) CIntake {
        CStatCounter cQueued;
        CStatCounter cHolds;
        CStatCounter rtHeld;
        CStatLongest rtLongestHold;
    } intake;
    // The mixing pass (the main input's streaming thread, under m_csMix).
    struct alignas(64) CPass {
        CStatCounter cMixed;
        CStatCounter cDiscarded;
        CStatCounter cDroppedLate;
        CStatCounter cWaits;
        CStatCounter rtWaited;
        CStatLongest rtLongestWait;
        CStatCounter cLate;
        CStatWaitInProgress rtWaitingNow;
    } pass;
    // Flushes, stops and disconnections, all under the filter's m_csFilter.
    struct alignas(64) CControl {
        CStatCounter cDroppedByFlush;
        CStatCounter cDroppedByStop;
        CStatCounter cDroppedByDisconnection;
        CStatCounter cFlushes;
    } control;

    // The sums since creation, the maxima of epoch lEpoch and the wait in
    // progress at rtNow into *pStats (its cbSize and the rest of what holds
    // now are left alone). Any thread.
    void Read(LONG lEpoch, REFERENCE_TIME rtNow, KORVO_MIXER_INPUT_STATISTICS* pStats) const {
        pStats->cQueued = intake.cQueued.Read();
        pStats->cHolds = intake.cHolds.Read();
        pStats->rtHeld = intake.rtHeld.Read();
        pStats->rtLongestHold = intake.rtLongestHold.Read(lEpoch);
        pStats->cMixed = pass.cMixed.Read();
        pStats->cDiscarded = pass.cDiscarded.Read();
        pStats->cDroppedLate = pass.cDroppedLate.Read();
        pStats->cWaits = pass.cWaits.Read();
        pStats->rtWaited = pass.rtWaited.Read();
        pStats->rtLongestWait = pass.rtLongestWait.Read(lEpoch);
        pStats->cLate = pass.cLate.Read();
        pStats->rtWaitingNow = pass.rtWaitingNow.Read(rtNow);
        pStats->cDroppedByFlush = control.cDroppedByFlush.Read();
        pStats->cDroppedByStop = control.cDroppedByStop.Read();
        pStats->cDroppedByDisconnection = control.cDroppedByDisconnection.Read();
        pStats->cFlushes = control.cFlushes.Read();
    }
};
