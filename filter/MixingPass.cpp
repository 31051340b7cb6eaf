// The mixing pass: one output sample per main-input sample, built by the
// host's callback from one pending buffer of each connected mixing input, or
// a copy of the main input's data when no callback is registered.
#include <cstring>

#include "dsbase/MediaType.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "filter/MonotonicTime.h"
#include "filter/WaitBudget.h"
#include "mixpin/MixingInputPin.h"
#include "platform/HResultMacros.h"

namespace {

LONG AtLeastZero(LONG value) {
    return value < 0 ? 0 : value;
}

LONG Smaller(LONG a, LONG b) {
    return a < b ? a : b;
}

}  // namespace

HRESULT CKorvoAudioMixerFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
    if (!pIn || !pOut) {
        return E_POINTER;
    }
    // Checked before m_csMix: a sample without a buffer consumes nothing.
    BYTE* pbIn = nullptr;
    BYTE* pbOut = nullptr;
    if (FAILED(pIn->GetPointer(&pbIn)) || !pbIn || FAILED(pOut->GetPointer(&pbOut)) || !pbOut) {
        return E_POINTER;
    }
    // A main sample is never cut. The output's buffers follow the main
    // input's from every pause, so one that still does not fit is refused
    // whole, before anything is consumed.
    if (AtLeastZero(pIn->GetActualDataLength()) > AtLeastZero(pOut->GetSize())) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    RETURN_IF_FAILED(CopyTypeToOutput(pIn, pOut));
    CAutoLock lock(&m_csMix);
    CWaitBudget budget(m_dwMaxWait);
    const bool bBuilt = MixPass(pIn, pOut, pbIn, pbOut, &budget);
    m_counters.cPasses.Increment();
    // The clock is read only by waits: a pass that found every buffer costs
    // none of it.
    if (budget.Spent() > 0) {
        m_counters.rtLongestPassWait.Note(budget.Spent(), StatisticsEpoch());
    }
    m_bPassBuiltOutput = bBuilt;
    return bBuilt ? S_OK : S_FALSE;
}

HRESULT CKorvoAudioMixerFilter::CopyTypeToOutput(IMediaSample* pIn, IMediaSample* pOut) {
    AM_MEDIA_TYPE* pmt = nullptr;
    const HRESULT hrGet = pIn->GetMediaType(&pmt);
    // A type that cannot be read still counts as a change when the main input
    // saw one on this sample (Transform runs inside its Receive).
    const bool bTypeChange =
        pmt || (FAILED(hrGet) && m_pInput &&
                (m_pInput->SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0);
    const HRESULT hrSet = pOut->SetMediaType(pmt);
    DeleteMediaType(pmt);
    if (!bTypeChange) {
        return S_OK;
    }
    return FAILED(hrGet) ? hrGet : hrSet;
}

bool CKorvoAudioMixerFilter::IsMainInputFlushing() const {
    CTransformInputPin* const pInput = m_pInput;
    return pInput && pInput->IsFlushing();
}

bool CKorvoAudioMixerFilter::MixPass(IMediaSample* pIn, IMediaSample* pOut, BYTE* pbIn, BYTE* pbOut,
                                     CWaitBudget* pBudget) {
    // Negative lengths and sizes count as empty, and no more is copied than
    // either buffer holds.
    const LONG cbOut = AtLeastZero(pOut->GetSize());
    const LONG cbCopy = Smaller(Smaller(AtLeastZero(pIn->GetActualDataLength()), cbOut),
                                AtLeastZero(pIn->GetSize()));

    // The path is chosen here; only MixBuffer itself, on this thread, can
    // change the registration before the pass ends (m_csMix is re-entrant).
    // The callbacks add into a zeroed output; the copy path writes each byte
    // once, the input's data and zeros after it.
    const bool bCallbackPath = m_pMixCallback;
    if (bCallbackPath) {
        std::memset(pbOut, 0, static_cast<size_t>(cbOut));
    } else {
        std::memcpy(pbOut, pbIn, static_cast<size_t>(cbCopy));
        std::memset(pbOut + cbCopy, 0, static_cast<size_t>(cbOut - cbCopy));
        m_counters.cCopyPathPasses.Increment();
    }
    // Only counted (connected) inputs are visited, in position order, so that
    // an unconnected input in front of a connected one is never waited for.
    LONG cVisited = 0;
    for (int k = 0; cVisited < m_cConnectedMixPins.load() && k < m_MixPins.Count(); ++k) {
        CMixerFilterMixingInputPin* const pPin = m_MixPins.At(k);
        if (!pPin->IsCounted()) {
            continue;
        }
        // A flush of the main input ends the pass at once (its upstream
        // thread must come back): no further buffer is consumed.
        if (IsMainInputFlushing()) {
            return false;
        }
        ++cVisited;
        // Read before each input: a callback that registered another one (or
        // none) is never called again in this pass.
        IMixBufferCallback* const pCallback = m_pMixCallback;
        if (!pCallback) {
            // Copy path, also for the rest of a pass whose callback went away:
            // one buffer discarded, nobody waited for.
            pPin->DiscardOldestBuffer();
            continue;
        }
        if (!MixFromInput(pPin, pCallback, k, pbOut, cbOut, pBudget)) {
            return false;
        }
    }
    // Whatever was mixed of a sample whose flush has begun is stale.
    if (IsMainInputFlushing()) {
        return false;
    }

    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    if (pIn->GetTime(&tStart, &tStop) == S_OK) {
        pOut->SetTime(&tStart, &tStop);
    }
    LONGLONG tMediaStart = 0;
    LONGLONG tMediaStop = 0;
    if (pIn->GetMediaTime(&tMediaStart, &tMediaStop) == S_OK) {
        pOut->SetMediaTime(&tMediaStart, &tMediaStop);
    }
    // The input's full length goes out; if the output refuses it, the bytes
    // actually written do, never a stale length.
    if (FAILED(pOut->SetActualDataLength(pIn->GetActualDataLength()))) {
        pOut->SetActualDataLength(cbCopy);
    }
    return true;
}

bool CKorvoAudioMixerFilter::MixFromInput(CMixerFilterMixingInputPin* pPin,
                                          IMixBufferCallback* pCallback, LONG iMixInput,
                                          BYTE* pbOut, LONG cbOut, CWaitBudget* pBudget) {
    BYTE* const pbWaveFormat = StoredInputType().pbFormat;
    // Only with a limit can an input fall behind, so only then is it caught
    // up.
    const bool bCatchUp = pBudget->IsLimited();
    auto mixOldest = [&] {
        return pPin->MixOldestBuffer(pCallback, iMixInput, pbOut, pbWaveFormat, cbOut, bCatchUp);
    };
    // A pending buffer is taken in the m_csQueue hold that finds it; the pin's
    // lock is never held across the sleep, so that its thread can append
    // meanwhile.
    if (mixOldest()) {
        return true;
    }
    // The clock is read only once the pass has to wait: an input that has
    // ended costs nothing more.
    REFERENCE_TIME rtWaitStart = 0;
    bool bWaited = false;
    bool bMixing = true;  // false: the main input began flushing
    for (;;) {
        if (IsMainInputFlushing()) {
            bMixing = false;
            break;
        }
        // A flushing input is skipped like an ended one: its stream starts
        // over, and this pass does not wait for it.
        if (IsStoppedOrStopping() || pPin->IsEndOfStream() || pPin->IsFlushing()) {
            // One last look: a buffer queued since the one before is mixed.
            mixOldest();
            break;
        }
        if (pBudget->IsSpent(bWaited ? MonotonicTimeNow() - rtWaitStart : 0)) {
            if (!mixOldest()) {
                pPin->SkipAsLate();
            }
            break;
        }
        if (!bWaited) {
            rtWaitStart = MonotonicTimeNow();
            bWaited = true;
            pPin->BeginWait(rtWaitStart);
        }
        Sleep(1);
        if (mixOldest()) {
            break;
        }
    }
    if (bWaited) {
        const REFERENCE_TIME rtWaited = MonotonicTimeNow() - rtWaitStart;
        pPin->EndWait(rtWaited);
        pBudget->Spend(rtWaited);
    }
    return bMixing;
}
