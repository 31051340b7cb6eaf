/*
 * Streams a WAV file's samples into the buffers it is handed. Create learns the format with a
 * temporary reader, builds the filter from it and then opens the filter's own reader on the same
 * path. OnStart rewinds that reader so that a further run starts at the beginning, and FillBuffer
 * copies from it.
 */
#include "host/filters/WavSourceFilter.h"

#include <memory>
#include <new>

CWavSourceFilter::CWavSourceFilter(const WavFormat& format, uint32_t msBuffer, HRESULT* phr)
    : CPcmSourceFilter(L"WAV source", CLSID_KorvoWavSource, format, msBuffer, phr) {}

HRESULT CWavSourceFilter::Create(const std::string& path, uint32_t msBuffer,
                                 CWavSourceFilter** ppFilter, std::string* pReason) {
    if (!ppFilter || !pReason) {
        return E_POINTER;
    }
    *ppFilter = nullptr;
    // The constructor needs the format, which must therefore be read before m_reader exists.
    CWavReader probe;
    if (!probe.Open(path, pReason)) {
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    std::unique_ptr<CWavSourceFilter> pFilter(new (std::nothrow)
                                                  CWavSourceFilter(probe.Format(), msBuffer, &hr));
    if (!pFilter) {
        *pReason = "out of memory";
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        *pReason = "out of memory";
        return hr;
    }
    probe.Close();
    if (!pFilter->m_reader.Open(path, pReason)) {
        return E_FAIL;
    }
    pFilter->NonDelegatingAddRef();
    *ppFilter = pFilter.release();
    return S_OK;
}

HRESULT CWavSourceFilter::OnStart(std::string* pReason) {
    return m_reader.Rewind(pReason) ? S_OK : E_FAIL;
}

HRESULT CWavSourceFilter::FillBuffer(BYTE* pb, LONG cb, LONG* pcbFilled, std::string* pReason) {
    *pcbFilled = 0;
    size_t cbDone = 0;
    // A read may bring less than asked for, so only one of 0 bytes ends the loop early; the last
    // buffer can be partly filled.
    while (cbDone < static_cast<size_t>(cb)) {
        size_t cbRead = 0;
        if (!m_reader.Read(pb + cbDone, static_cast<size_t>(cb) - cbDone, &cbRead, pReason)) {
            return E_FAIL;
        }
        if (cbRead == 0) {
            break;
        }
        cbDone += cbRead;
    }
    *pcbFilled = static_cast<LONG>(cbDone);
    return S_OK;
}
