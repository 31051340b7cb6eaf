/*
 * Connects the streaming calls of the graph to the writer filter that does the work. Receive and
 * EndOfStream take the writer's m_csReceive, let the base check whether data is welcome, call the
 * filter and send the resulting event once the lock is released. Active and Inactive open and
 * close the file around them.
 */
#include "host/filters/WavWriterInputPin.h"

#include "dsbase/Allocator.h"
#include "host/filters/PcmMediaType.h"
#include "host/filters/WavWriterFilter.h"
#include "platform/HResultMacros.h"

CWavWriterInputPin::CWavWriterInputPin(CWavWriterFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"WAV writer input", pFilter, pLock, phr, L"In"), m_pWriter(pFilter) {}

HRESULT CWavWriterInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    WavFormat format;
    if (!PcmFormatOf(*pmt, &format)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (m_pWriter->m_bHaveExpected && format != m_pWriter->m_expected) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CWavWriterInputPin::Active() {
    // The file is created only after the base has succeeded, so a pin that cannot start leaves an
    // existing file at the path untouched.
    RETURN_IF_FAILED(CBaseInputPin::Active());
    return m_pWriter->OpenFile();
}

HRESULT CWavWriterInputPin::Inactive() {
    // First refuse samples (the base marks the pin inactive and decommits),
    // then close the file under the receive lock.
    const HRESULT hr = CBaseInputPin::Inactive();
    // Runs whatever the base returned, so that an error there does not leave the file open.
    m_pWriter->CloseFile();
    return hr;
}

HRESULT CWavWriterInputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return CreateOwnMemoryAllocator(ppAlloc);
}

STDMETHODIMP CWavWriterInputPin::Receive(IMediaSample* pSample) {
    CWavWriterFilter::Event event = CWavWriterFilter::Event::kNone;
    HRESULT hr;
    {
        CAutoLock lock(&m_pWriter->m_csReceive);
        hr = CBaseInputPin::Receive(pSample);
        // S_FALSE also ends the call here: it is a success code, yet the sample was not accepted
        // and must not be written.
        if (hr != S_OK) {
            return hr;
        }
        hr = m_pWriter->WriteSample(pSample, &event);
    }
    m_pWriter->Send(event);
    return hr;
}

STDMETHODIMP CWavWriterInputPin::ReceiveCanBlock() {
    return S_FALSE;
}

STDMETHODIMP CWavWriterInputPin::EndOfStream() {
    CWavWriterFilter::Event event = CWavWriterFilter::Event::kNone;
    {
        CAutoLock lock(&m_pWriter->m_csReceive);
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK) {
            return hr;
        }
        m_pWriter->Complete(&event);
    }
    m_pWriter->Send(event);
    return S_OK;
}
