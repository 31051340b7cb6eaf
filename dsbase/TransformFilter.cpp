/*
 * Drives a filter with one input and one output pin that turns input samples into output samples.
 * A media sample reaches Receive from the input pin under m_csReceive; InitializeOutputSample gets
 * an output buffer for it, the derived class's Transform fills that buffer, and the output pin
 * delivers it on the same thread. Stop and Pause work under m_csFilter and take m_csReceive inside
 * it around the streaming hooks. End of stream, flushes and new segments go straight on to the
 * output pin. The skipped and quality flags carry a dropped sample's effect over to later samples,
 * until a pause of a connected filter clears them.
 */
#include "dsbase/TransformFilter.h"

#include <cstddef>
#include <new>

#include "platform/HResultMacros.h"

CTransformFilter::CTransformFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid),
      m_bEOSDelivered(false),
      m_bSampleSkipped(false),
      m_bQualityChanged(false),
      m_pInput(nullptr),
      m_pOutput(nullptr) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    m_pInput = nullptr;
    delete m_pOutput;
    m_pOutput = nullptr;
}

int CTransformFilter::GetPinCount() {
    return 2;
}

CBasePin* CTransformFilter::GetPin(int n) {
    // Refused before anything is created: GetPin(2) answers NULL and leaves a new filter without
    // pins.
    if (n != 0 && n != 1) {
        return nullptr;
    }
    if (!m_pInput) {
        // Starts as S_OK because the pin constructors write it only on failure; both pins report
        // through it.
        HRESULT hr = S_OK;
        CTransformInputPin* const pInput =
            new (std::nothrow) CTransformInputPin(L"Transform input pin", this, &hr, L"XForm In");
        if (!pInput) {
            return nullptr;
        }
        if (FAILED(hr)) {
            delete pInput;
            return nullptr;
        }
        CTransformOutputPin* const pOutput = new (std::nothrow)
            CTransformOutputPin(L"Transform output pin", this, &hr, L"XForm Out", pInput);
        // Deleting a null pOutput does nothing, so one branch serves both a failed allocation and
        // a failed constructor. m_pInput is still null here, which is what makes the next request
        // start again.
        if (!pOutput || FAILED(hr)) {
            delete pOutput;
            delete pInput;
            return nullptr;
        }
        // The output first: a caller that sees the input sees both.
        m_pOutput = pOutput;
        m_pInput = pInput;
    }
    return n == 0 ? static_cast<CBasePin*>(m_pInput.Get()) : m_pOutput.Get();
}

namespace {

bool IsPinConnected(const CBasePin* pPin) {
    return pPin && pPin->IsConnected();
}

}  // namespace

STDMETHODIMP CTransformFilter::Stop() {
    CAutoLock lockFilter(&m_csFilter);
    if (m_State == State_Stopped) {
        return S_OK;
    }
    // Pause leaves StartStreaming out under the same test, so StopStreaming is left out here as
    // well.
    if (!IsPinConnected(m_pInput) || !IsPinConnected(m_pOutput)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // The input first: decommitting its allocator releases an upstream thread
    // blocked in GetBuffer. Then m_csReceive waits for a sample in progress
    // before the output's allocator goes away under it.
    m_pInput->AssertPinLockHeld();
    m_pInput->Inactive();
    CAutoLock lockReceive(&m_csReceive);
    // Both pins use m_csFilter as their lock, and lockFilter has held it since the start of Stop.
    m_pOutput->AssertPinLockHeld();
    m_pOutput->Inactive();
    const HRESULT hr = StopStreaming();
    // A failure keeps the old state, so the next Stop goes through the whole sequence again
    // instead of returning at the first test.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
    CAutoLock lockFilter(&m_csFilter);
    if (!IsPinConnected(m_pInput) || !IsPinConnected(m_pOutput)) {
        m_State = State_Paused;
        return S_OK;
    }
    HRESULT hr = S_OK;
    // Remembered before CBaseFilter::Pause, since the rollback below may undo only a start made by
    // this call. A pause from State_Running neither starts nor stops streaming.
    const bool bStarting = m_State == State_Stopped;
    if (bStarting) {
        // Held only for this block: m_csReceive is free again when CBaseFilter::Pause runs.
        CAutoLock lockReceive(&m_csReceive);
        m_bEOSDelivered = false;
        hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) {
        hr = CBaseFilter::Pause();
        if (FAILED(hr) && bStarting) {
            CAutoLock lockReceive(&m_csReceive);
            StopStreaming();
        }
    }
    // Cleared whether or not the pause succeeded, so the next dropped sample can raise
    // EC_QUALITY_CHANGE again.
    m_bSampleSkipped = false;
    m_bQualityChanged = false;
    return hr;
}

HRESULT CTransformFilter::StartStreaming() {
    return S_OK;
}

// An override is called by Stop and also by Pause, to undo a start when CBaseFilter::Pause fails
// after it.
HRESULT CTransformFilter::StopStreaming() {
    return S_OK;
}

HRESULT CTransformFilter::AlterQuality(Quality /*q*/) {
    return S_FALSE;
}

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION /*direction*/, const CMediaType* /*pmt*/) {
    return S_OK;
}

// An override that fails ends the connection attempt before the pin's base checks run.
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION /*dir*/, IPin* /*pPin*/) {
    return S_OK;
}

// Both pins drop this result, so an override cannot prevent a disconnection.
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION /*dir*/) {
    return S_OK;
}

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION /*direction*/, IPin* /*pReceivePin*/) {
    return S_OK;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample,
                                                 IMediaSample** ppOutSample) {
    if (!pSample || !ppOutSample) {
        return E_POINTER;
    }
    *ppOutSample = nullptr;
    // The input pin's record of the sample now being received. pSample itself is read only for its
    // media times, in the branch without IMediaSample2.
    AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
    const DWORD dwInFlags = pProps->dwSampleFlags;

    // Hints for the allocator. After a dropped sample, an input that is no splice point asks with
    // both flags, AM_GBF_PREVFRAMESKIPPED | AM_GBF_NOTASYNCPOINT; a splice point with no drop
    // before it asks with 0.
    DWORD dwBufferFlags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(dwInFlags & AM_SAMPLE_SPLICEPOINT)) {
        dwBufferFlags |= AM_GBF_NOTASYNCPOINT;
    }
    ComPtr<IMediaSample> outSample;
    RETURN_IF_FAILED(m_pOutput->GetDeliveryBuffer(
        outSample.ReleaseAndGetAddressOf(),
        (dwInFlags & AM_SAMPLE_TIMEVALID) ? &pProps->tStart : nullptr,
        (dwInFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : nullptr, dwBufferFlags));
    if (!outSample) {
        return E_UNEXPECTED;
    }

    if (ComPtr<IMediaSample2> outSample2;
        SUCCEEDED(outSample.As(IID_IMediaSample2, &outSample2)) && outSample2) {
        // Everything up to the stream id: flags, actual length (kept as the
        // allocator left it) and times.
        const DWORD cbHead = static_cast<DWORD>(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId));
        AM_SAMPLE2_PROPERTIES outProps = {};
        // Read first because SetProperties writes the whole head back: the buffer's actual length
        // and its own type change flag must survive that.
        RETURN_IF_FAILED(outSample2->GetProperties(cbHead, reinterpret_cast<BYTE*>(&outProps)));
        outProps.cbData = cbHead;
        outProps.dwTypeSpecificFlags = pProps->dwTypeSpecificFlags;
        // The type change flag comes from the output buffer, the other flags from the input. Input
        // flags 0x19 (splice point, type change, valid time) over output flags 0 give 0x11; had
        // the allocator set 0x8 on the buffer, the result would be 0x19.
        outProps.dwSampleFlags = (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) |
                                 (dwInFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
        // Copied even when not valid: the flags taken over above say which of the two times count.
        outProps.tStart = pProps->tStart;
        outProps.tStop = pProps->tStop;
        RETURN_IF_FAILED(outSample2->SetProperties(cbHead, reinterpret_cast<BYTE*>(&outProps)));
    } else {
        if (dwInFlags & AM_SAMPLE_TIMEVALID) {
            outSample->SetTime(&pProps->tStart,
                               (dwInFlags & AM_SAMPLE_STOPVALID) ? &pProps->tStop : nullptr);
        }
        if (dwInFlags & AM_SAMPLE_SPLICEPOINT) {
            outSample->SetSyncPoint(TRUE);
        }
        if (dwInFlags & AM_SAMPLE_DATADISCONTINUITY) {
            outSample->SetDiscontinuity(TRUE);
        }
        if (dwInFlags & AM_SAMPLE_PREROLL) {
            outSample->SetPreroll(TRUE);
        }
        LONGLONG tMediaStart = 0;
        LONGLONG tMediaEnd = 0;
        if (pSample->GetMediaTime(&tMediaStart, &tMediaEnd) == S_OK) {
            outSample->SetMediaTime(&tMediaStart, &tMediaEnd);
        }
    }
    // Done after GetDeliveryBuffer has been told of the skip. If Transform drops this sample too,
    // Receive sets the flag again.
    if (dwInFlags & AM_SAMPLE_DATADISCONTINUITY) {
        m_bSampleSkipped = false;
    }
    *ppOutSample = outSample.Detach();
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    if (!pSample) {
        return E_POINTER;
    }
    AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
    // Samples of other streams are not media data, so they are forwarded as they are and Transform
    // never sees them.
    if (pProps->dwStreamId != AM_STREAM_MEDIA) {
        return m_pOutput->Deliver(pSample);
    }

    ComPtr<IMediaSample> outSample;
    RETURN_IF_FAILED(InitializeOutputSample(pSample, outSample.ReleaseAndGetAddressOf()));
    HRESULT hr = Transform(pSample, outSample.Get());
    // The downstream answer replaces Transform's, and the skip mark is cleared even if delivery
    // failed. A Transform result other than S_OK or S_FALSE matches no branch and is returned
    // unchanged.
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(outSample.Get());
        m_bSampleSkipped = false;
    } else if (hr == S_FALSE && m_pInput->IsFlushing()) {
        // Given up to a flush: no quality change, and the upstream thread
        // hears what a flushing pin answers.
    } else if (hr == S_FALSE) {
        // Transform dropped the sample: not an error upstream, but downstream
        // learns of the quality change once.
        m_bSampleSkipped = true;
        // Three drops in a row raise one event; the flag stays set until Pause clears it.
        if (!m_bQualityChanged) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = true;
        }
        // S_FALSE from Receive would tell the upstream filter to stop sending, so a dropped sample
        // has to be answered with S_OK.
        hr = S_OK;
    }
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    if (!m_pOutput) {
        return VFW_E_NOT_CONNECTED;
    }
    const HRESULT hr = m_pOutput->DeliverEndOfStream();
    // Recorded only once downstream has accepted it; Stop and a pause from State_Stopped reset it.
    if (SUCCEEDED(hr)) {
        m_bEOSDelivered = true;
    }
    return hr;
}

HRESULT CTransformFilter::BeginFlush() {
    if (!m_pOutput) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    if (!m_pOutput) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (!m_pOutput) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}
