// IKorvoAudioMixerStatistics: the reader's side of the statistics and the
// two live settings. The counters belong to the threads that write them; a
// reader only loads them, and a reset only moves the reader's baseline and
// epoch, so that nothing here ever makes the streaming path wait.
#include <cstddef>
#include <cstring>

#include "platform/HResultMacros.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "filter/MonotonicTime.h"
#include "mixpin/MixingInputPin.h"

namespace {

// The sums of a since the baseline b (what holds now and the maxima are not
// sums and stay as they are).
void SubtractBaseline(const KORVO_MIXER_INPUT_STATISTICS& b, KORVO_MIXER_INPUT_STATISTICS* a) {
    a->cQueued -= b.cQueued;
    a->cMixed -= b.cMixed;
    a->cDiscarded -= b.cDiscarded;
    a->cDroppedByFlush -= b.cDroppedByFlush;
    a->cDroppedByStop -= b.cDroppedByStop;
    a->cDroppedByDisconnection -= b.cDroppedByDisconnection;
    a->cDroppedLate -= b.cDroppedLate;
    a->cFlushes -= b.cFlushes;
    a->cWaits -= b.cWaits;
    a->rtWaited -= b.rtWaited;
    a->cHolds -= b.cHolds;
    a->rtHeld -= b.rtHeld;
    a->cLate -= b.cLate;
}

void SubtractBaseline(const KORVO_MIXER_FILTER_STATISTICS& b, KORVO_MIXER_FILTER_STATISTICS* a) {
    a->cPasses -= b.cPasses;
    a->cDelivered -= b.cDelivered;
    a->cCopyPathPasses -= b.cCopyPathPasses;
}

// The input structure as its first version had it, without the members added
// since: a host built then passes this size and is answered what it knows.
constexpr size_t kInputStatisticsFirstSize = offsetof(KORVO_MIXER_INPUT_STATISTICS, rtWaitingNow);

// Hands out as much of figures as both the caller's structure and ours hold,
// and says how much that was in its cbSize; nothing beyond is written.
// E_INVALIDARG for one shorter than cbFirstVersion.
template <class T>
HRESULT CopyToCaller(const T& figures, size_t cbFirstVersion, T* pCaller) {
    RETURN_HR_IF(E_INVALIDARG, pCaller->cbSize < cbFirstVersion);
    const DWORD cbFilled = pCaller->cbSize < sizeof(T) ? pCaller->cbSize : DWORD{sizeof(T)};
    std::memcpy(pCaller, &figures, cbFilled);
    pCaller->cbSize = cbFilled;
    return S_OK;
}

}  // namespace

STDMETHODIMP CKorvoAudioMixerFilter::GetFilterStatistics(
    KORVO_MIXER_FILTER_STATISTICS* pStatistics) {
    RETURN_HR_IF(E_POINTER, !pStatistics);
    KORVO_MIXER_FILTER_STATISTICS figures = {};
    figures.cMixInputs = kMixInputs;
    figures.cConnectedMixInputs = m_cConnectedMixPins.load();
    figures.bCallbackRegistered = m_bCallbackRegistered.load() ? TRUE : FALSE;
    figures.llUnitsPerSecond = kUnitsPerSecond;
    {
        CAutoLock lock(&m_csStatistics);
        m_counters.Read(m_lStatisticsEpoch.load(), &figures);
        SubtractBaseline(m_filterBaseline, &figures);
    }
    return CopyToCaller(figures, sizeof(figures), pStatistics);
}

STDMETHODIMP CKorvoAudioMixerFilter::GetInputStatistics(LONG iMixInput,
                                                        KORVO_MIXER_INPUT_STATISTICS* pStatistics) {
    RETURN_HR_IF(E_POINTER, !pStatistics);
    RETURN_HR_IF(E_INVALIDARG, iMixInput < 0 || iMixInput >= kMixInputs);
    KORVO_MIXER_INPUT_STATISTICS figures = {};
    // A pin not created yet has done nothing: all zero. Entries never move,
    // so the pin found here stays valid while the filter lives.
    if (CMixerFilterMixingInputPin* const pPin = m_MixPins.At(iMixInput)) {
        CAutoLock lock(&m_csStatistics);
        pPin->ReadStatistics(m_lStatisticsEpoch.load(), MonotonicTimeNow(), &figures);
        SubtractBaseline(m_inputBaselines[iMixInput], &figures);
    }
    return CopyToCaller(figures, kInputStatisticsFirstSize, pStatistics);
}

STDMETHODIMP CKorvoAudioMixerFilter::ResetStatistics() {
    CAutoLock lock(&m_csStatistics);
    // The maxima of the new epoch start empty.
    const LONG lEpoch = m_lStatisticsEpoch.load() + 1;
    m_lStatisticsEpoch.store(lEpoch);
    m_counters.Read(lEpoch, &m_filterBaseline);
    for (int k = 0; k < kMixInputs; ++k) {
        if (CMixerFilterMixingInputPin* const pPin = m_MixPins.At(k)) {
            // The wait in progress holds now: it has no baseline.
            pPin->ReadStatistics(lEpoch, 0, &m_inputBaselines[k]);
        }
    }
    return S_OK;
}

STDMETHODIMP CKorvoAudioMixerFilter::SetMaxWait(DWORD dwMilliseconds) {
    m_dwMaxWait.store(dwMilliseconds);
    return S_OK;
}

STDMETHODIMP CKorvoAudioMixerFilter::GetMaxWait(DWORD* pdwMilliseconds) {
    RETURN_HR_IF(E_POINTER, !pdwMilliseconds);
    *pdwMilliseconds = m_dwMaxWait.load();
    return S_OK;
}

STDMETHODIMP CKorvoAudioMixerFilter::SetStrictFormat(BOOL bStrict) {
    m_bStrictFormat.store(bStrict != FALSE);
    return S_OK;
}

STDMETHODIMP CKorvoAudioMixerFilter::GetStrictFormat(BOOL* pbStrict) {
    RETURN_HR_IF(E_POINTER, !pbStrict);
    *pbStrict = m_bStrictFormat.load() ? TRUE : FALSE;
    return S_OK;
}
