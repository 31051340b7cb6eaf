// CWavWriterInputPin: the input pin ("In") of a CWavWriterFilter. It accepts
// integer PCM and hands every sample and the end-of-stream to its filter,
// which writes the file.
#pragma once

#include "dsbase/BaseInputPin.h"
#include "dsbase/CritSec.h"
#include "platform/platform.h"

class CWavWriterFilter;

class CWavWriterInputPin : public CBaseInputPin {
public:
    CWavWriterInputPin(CWavWriterFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    // CBasePin
    // Integer PCM in FORMAT_WaveFormatEx; only the filter's expected format
    // when it was given one.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Creates the file (under the filter lock, leaving State_Stopped).
    HRESULT Active() override KORVO_REQUIRES(m_pLock);
    // Closes an unfinished file as it stands.
    HRESULT Inactive() override KORVO_REQUIRES(m_pLock);

    // CBaseInputPin
    // A CMemAllocator of this binary (CreateOwnMemoryAllocator) rather than
    // the system's, which on Windows signals a kernel object for every buffer.
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override KORVO_REQUIRES(m_pLock);

    // IMemInputPin, on the streaming thread.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Writes nothing and never blocks: the writer takes samples at once.
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin, on the streaming thread.
    STDMETHODIMP EndOfStream() override;

private:
    CWavWriterFilter* const m_pWriter;
};
