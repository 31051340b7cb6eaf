// CTransformInputPin: the input pin of a CTransformFilter. It hands the
// connection hooks to the filter and each accepted sample to the filter's
// Receive, under the filter's m_csReceive.
#pragma once

#include "dsbase/BaseInputPin.h"
#include "platform/platform.h"

class CTransformFilter;

// Its lock is the filter's m_csFilter.
class CTransformInputPin : public CBaseInputPin {
    friend class CTransformFilter;

public:
    // phr: set to a failure when construction fails, otherwise left alone.
    CTransformInputPin(LPCWSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                       LPCWSTR pName);

    // IPin
    // "In": one identifier for every input pin of a transform filter.
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    // Under m_csReceive: CheckStreaming, then the filter's EndOfStream.
    STDMETHODIMP EndOfStream() override;
    // Under m_csFilter: VFW_E_NOT_CONNECTED unless this pin and the output are
    // connected; then the base (sets m_bFlushing) and the filter's BeginFlush.
    STDMETHODIMP BeginFlush() override;
    // Under m_csFilter, the same check; the filter's EndFlush, and only if that
    // succeeds the base (clears m_bFlushing and the runtime error).
    STDMETHODIMP EndFlush() override;
    // Records the segment, then the filter's NewSegment.
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMemInputPin
    // Takes m_csReceive for the whole delivery: the base checks, then the
    // filter's Receive only when they answer S_OK.
    STDMETHODIMP Receive(IMediaSample* pSample) override;

    // CBasePin
    // The filter's CheckConnect(PINDIR_INPUT), then the base checks.
    HRESULT CheckConnect(IPin* pPin) override KORVO_REQUIRES(m_pLock);
    // The filter's BreakConnect(PINDIR_INPUT), then the base.
    HRESULT BreakConnect() override KORVO_REQUIRES(m_pLock);
    // The filter's CompleteConnect(PINDIR_INPUT), then the base.
    HRESULT CompleteConnect(IPin* pReceivePin) override KORVO_REQUIRES(m_pLock);
    // CheckInputType; any answer but S_OK is final. Then, when the output is
    // connected, CheckTransform against the output's type.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Copies the type into m_mt (a failure is answered at once), then the
    // filter's SetMediaType(PINDIR_INPUT).
    HRESULT SetMediaType(const CMediaType* pmt) override KORVO_REQUIRES(m_pLock);

    // CBaseInputPin
    // VFW_E_NOT_CONNECTED unless the filter's output is connected; then the
    // base checks.
    HRESULT CheckStreaming() override;

protected:
    CTransformFilter* m_pTransformFilter;  // the owner, not AddRef'd
};
