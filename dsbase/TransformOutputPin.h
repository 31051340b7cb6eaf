// CTransformOutputPin: the output pin of a CTransformFilter. It connects only
// after the main input and hands its hooks to the filter. Its IMediaSeeking
// is the main input's upstream peer's: the input sets the output's pace, so
// its position is the output's.
#pragma once

#include "dsbase/BaseOutputPin.h"
#include "dsbase/SeekingPassThrough.h"
#include "platform/platform.h"

class CTransformFilter;
class CTransformInputPin;

// Its lock is the filter's m_csFilter.
class CTransformOutputPin : public CBaseOutputPin {
    friend class CTransformFilter;

public:
    // pInput: the filter's input pin, created first; seeking passes through
    // it (not AddRef'd: the filter owns both pins).
    CTransformOutputPin(LPCWSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                        LPCWSTR pName, CTransformInputPin* pInput);

    // INonDelegatingUnknown
    // Answers IMediaSeeking (a CSeekingPassThrough to the input's upstream
    // peer, with this pin's identity and count), then the base's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin
    // "Out".
    STDMETHODIMP QueryId(LPWSTR* Id) override;

    // IQualityControl
    // The filter's AlterQuality; when it answers S_FALSE the message goes on
    // upstream through the main input.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    // CBasePin
    // E_UNEXPECTED unless the main input is connected; then the filter's
    // CheckConnect(PINDIR_OUTPUT), then the base checks.
    HRESULT CheckConnect(IPin* pPin) override KORVO_REQUIRES(m_pLock);
    // The filter's BreakConnect(PINDIR_OUTPUT), then the base.
    HRESULT BreakConnect() override KORVO_REQUIRES(m_pLock);
    // The filter's CompleteConnect(PINDIR_OUTPUT), then the base (allocator).
    HRESULT CompleteConnect(IPin* pReceivePin) override KORVO_REQUIRES(m_pLock);
    // E_INVALIDARG unless the main input is connected; else CheckTransform
    // with the main input's type.
    HRESULT CheckMediaType(const CMediaType* pmtOut) override;
    // Copies the type into m_mt (a failure is answered at once), then the
    // filter's SetMediaType(PINDIR_OUTPUT).
    HRESULT SetMediaType(const CMediaType* pmt) override KORVO_REQUIRES(m_pLock);
    // VFW_S_NO_MORE_ITEMS unless the main input is connected; else the
    // filter's GetMediaType.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    // CBaseOutputPin
    // The filter's DecideBufferSize.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

protected:
    CTransformFilter* m_pTransformFilter;  // the owner, not AddRef'd

private:
    CSeekingPassThrough m_Seeking;  // its IUnknown is this pin's
};
