/*
 * Implements the receiving end of a connection: it agrees on an allocator, vets arriving samples
 * and records their properties in m_SampleProps. Receive asks CheckStreaming first, then fills the
 * properties through IMediaSample2 or the older getters, and finally checks a changed media type.
 * BeginFlush, EndFlush, Inactive and a refused type set or clear the flags that CheckStreaming
 * reads. The allocator held since GetAllocator or NotifyAllocator is decommitted by Inactive and
 * let go by BreakConnect.
 */
#include "dsbase/BaseInputPin.h"

#include <cstring>

#include "dsbase/Allocator.h"
#include "dsbase/BaseFilter.h"
#include "platform/HResultMacros.h"

CBaseInputPin::CBaseInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                             HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_bReadOnly(false),
      m_bFlushing(false),
      m_SampleProps(),
      m_pSampleMediaType(nullptr) {}

CBaseInputPin::~CBaseInputPin() {
    FreeSampleMediaType();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IMemInputPin)) {
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) {
        return E_POINTER;
    }
    *ppAllocator = nullptr;
    CAutoLock lock(m_pLock);
    // Created on the first request and then kept, so later calls offer the same allocator until
    // NotifyAllocator or BreakConnect changes it.
    if (!m_pAllocator) {
        RETURN_IF_FAILED(InitAllocator(m_pAllocator.ReleaseAndGetAddressOf()));
    }
    return m_pAllocator.CopyTo(ppAllocator);
}

HRESULT CBaseInputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return CreateMemoryAllocator(ppAlloc);
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // Replaces the allocator this pin may have offered itself. The temporary takes its reference
    // before the old one is dropped, so naming the allocator already held does no harm.
    m_pAllocator = ComPtr<IMemAllocator>(pAllocator);
    m_bReadOnly = bReadOnly != FALSE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) {
    return E_NOTIMPL;
}

// Resetting the pointer keeps the next Receive or the destructor from freeing the same type twice.
void CBaseInputPin::FreeSampleMediaType() {
    if (m_pSampleMediaType) {
        DeleteMediaType(m_pSampleMediaType);
        m_pSampleMediaType = nullptr;
    }
}

// S_OK means that the sample may be processed and m_SampleProps describes it. A derived Receive
// should call this first and stop on any other answer.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) {
        return E_POINTER;
    }
    HRESULT hr = CheckStreaming();
    // Compared with S_OK rather than tested with FAILED, because S_FALSE from a flushing pin must
    // also turn the sample away.
    if (hr != S_OK) {
        return hr;
    }

    FreeSampleMediaType();
    if (ComPtr<IMediaSample2> sample2;
        SUCCEEDED(
            pSample->QueryInterface(IID_IMediaSample2, sample2.ReleaseAndGetVoidAddressOf())) &&
        sample2) {
        // m_pSampleMediaType stays NULL on this path, so the pin does not free a type that came
        // through GetProperties.
        RETURN_IF_FAILED(
            sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps)));
    } else {
        std::memset(&m_SampleProps, 0, sizeof(m_SampleProps));
        m_SampleProps.cbData = sizeof(m_SampleProps);
        m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
        DWORD dwFlags = 0;
        if (pSample->IsDiscontinuity() == S_OK) {
            dwFlags |= AM_SAMPLE_DATADISCONTINUITY;
        }
        if (pSample->IsPreroll() == S_OK) {
            dwFlags |= AM_SAMPLE_PREROLL;
        }
        if (pSample->IsSyncPoint() == S_OK) {
            dwFlags |= AM_SAMPLE_SPLICEPOINT;
        }
        const HRESULT hrTime = pSample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop);
        // S_OK marks both times valid, VFW_S_NO_STOP_TIME just the start. Any other answer sets
        // neither flag, and then tStart and tStop mean nothing.
        if (hrTime == S_OK) {
            dwFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        } else if (hrTime == VFW_S_NO_STOP_TIME) {
            dwFlags |= AM_SAMPLE_TIMEVALID;
        }
        // The sample hands out its own copy of a changed type; this pin keeps
        // it until the next Receive so that SampleProps() stays valid.
        AM_MEDIA_TYPE* pmt = nullptr;
        const HRESULT hrType = pSample->GetMediaType(&pmt);
        if (hrType == S_OK && pmt) {
            // Both members point at one copy: m_pSampleMediaType owns it, and the one in
            // m_SampleProps borrows it.
            m_pSampleMediaType = pmt;
            m_SampleProps.pMediaType = pmt;
            dwFlags |= AM_SAMPLE_TYPECHANGED;
        } else {
            DeleteMediaType(pmt);
            // A type change that cannot be read (its copy ran out of memory)
            // cannot be checked: the sample is refused, never taken as
            // unchanged.
            if (FAILED(hrType)) {
                return hrType;
            }
        }
        pSample->GetPointer(&m_SampleProps.pbBuffer);
        m_SampleProps.lActual = pSample->GetActualDataLength();
        m_SampleProps.cbBuffer = pSample->GetSize();
        m_SampleProps.dwSampleFlags = dwFlags;
    }

    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        const CMediaType* const pmt = static_cast<const CMediaType*>(m_SampleProps.pMediaType);
        if (CheckMediaType(pmt) != S_OK) {
            // Set before the end of stream is sent, so that further samples get
            // VFW_E_RUNTIME_ERROR from CheckStreaming until EndFlush or Inactive clears it.
            m_bRunTimeError = true;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                            LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed) {
        return E_POINTER;
    }
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    while (nSamples-- > 0) {
        // The count of accepted samples is also the index of the next one. If the third of five
        // answers S_FALSE, *nSamplesProcessed stays 2 and S_FALSE is returned. With nSamples zero
        // or negative the result is S_OK and a count of 0.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) {
            break;
        }
        ++*nSamplesProcessed;
    }
    return hr;
}

// Receive here can block if a connected pin downstream can, so the question is passed on through
// each connected output pin until one may block.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    const int cPins = m_pFilter->GetPinCount();
    int cOutputPins = 0;
    for (int i = 0; i < cPins; ++i) {
        CBasePin* const pPin = m_pFilter->GetPin(i);
        if (!pPin) {
            break;
        }
        PIN_DIRECTION dir;
        if (FAILED(pPin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) {
            continue;
        }
        IPin* const pConnected = pPin->GetConnected();
        if (!pConnected) {
            continue;
        }
        ++cOutputPins;
        ComPtr<IMemInputPin> inputPin;
        if (FAILED(pConnected->QueryInterface(IID_IMemInputPin,
                                              inputPin.ReleaseAndGetVoidAddressOf())) ||
            !inputPin) {
            // Not our transport: assume the worst.
            return S_OK;
        }
        // An error counts as blocking too; S_FALSE is the one answer that promises otherwise.
        if (inputPin->ReceiveCanBlock() != S_FALSE) {
            return S_OK;
        }
    }
    // With two connected outputs that both answered S_FALSE the result is S_FALSE. With no
    // connected output nobody has made that promise, so the answer is S_OK.
    return cOutputPins == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    // From here CheckStreaming answers S_FALSE. This does not wait for a Receive already under way
    // on another thread.
    m_bFlushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    // A flush also ends the error state left by a refused media type, so samples can flow again.
    m_bRunTimeError = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter* pSender, Quality /*q*/) {
    return pSender ? S_OK : E_POINTER;
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
    // A sink set on this pin takes precedence; otherwise the message goes upstream to the
    // connected output pin.
    if (IQualityControl* const pSink = m_pQSink) {
        return pSink->Notify(m_pFilter, q);
    }
    IPin* const pConnected = GetConnected();
    if (!pConnected) {
        return VFW_E_NOT_FOUND;
    }
    ComPtr<IQualityControl> qualityControl;
    if (FAILED(pConnected->QueryInterface(IID_IQualityControl,
                                          qualityControl.ReleaseAndGetVoidAddressOf())) ||
        !qualityControl) {
        return VFW_E_NOT_FOUND;
    }
    return qualityControl->Notify(m_pFilter, q);
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        // If Decommit fails the allocator is kept and the error returned. Otherwise it is
        // released, so that the next connection starts without one.
        RETURN_IF_FAILED(m_pAllocator->Decommit());
        m_pAllocator = nullptr;
    }
    return S_OK;
}

// Clears the flags so that the next activation starts afresh. Decommit also wakes threads waiting
// in the allocator's GetBuffer, when it is a CBaseAllocator, and they get VFW_E_NOT_COMMITTED.
HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    m_bFlushing = false;
    if (!m_pAllocator) {
        return S_OK;
    }
    return m_pAllocator->Decommit();
}

// The order decides the answer when several conditions hold: a pin that is flushing on a stopped
// filter answers S_FALSE, not VFW_E_WRONG_STATE.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    if (m_bFlushing) {
        return S_FALSE;
    }
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bRunTimeError) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}
