// CTransformFilter: a filter with one input and one output pin that turns
// each input sample into one output sample. Derived filters supply the media
// type rules, the buffer sizing and Transform.
#pragma once

#include <atomic>

#include "dsbase/BaseFilter.h"
#include "dsbase/CritSec.h"
#include "dsbase/MediaType.h"
#include "dsbase/PublishedPtr.h"
#include "dsbase/TransformInputPin.h"
#include "dsbase/TransformOutputPin.h"
#include "platform/platform.h"

// Locks: m_csFilter (state, connections, flushing; the lock of both pins) and
// m_csReceive (held by the input pin for the whole delivery of one sample,
// and by Stop before the output is made inactive, so that a stop waits for a
// sample in progress). The order in which they nest: docs/design.md.
class CTransformFilter : public CBaseFilter {
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

public:
    // Creates no pin: GetPin creates both on the first request. The filter is
    // stopped, its lock is m_csFilter, its pin version 1.
    CTransformFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);
    // Deletes the input pin, then the output pin.
    ~CTransformFilter() override;

    // CBaseFilter
    // 2.
    int GetPinCount() override;
    // 0 the input, 1 the output, else NULL. Creates both pins on the first
    // request for either ("XForm In", "XForm Out"); when either cannot be
    // created neither is kept and the next request tries again. Takes no lock:
    // a filter whose pins are asked for from several threads serialises it.
    CBasePin* GetPin(int n) override;

    // IMediaFilter
    // Holds m_csFilter. S_OK at once when stopped. With either pin absent or
    // unconnected: State_Stopped, S_OK. Otherwise the input is made inactive,
    // then m_csReceive is taken, the output made inactive and StopStreaming
    // called; State_Stopped only when that succeeds. Answers StopStreaming's
    // result.
    STDMETHODIMP Stop() override;
    // Holds m_csFilter. With either pin absent or unconnected: State_Paused
    // without walking the pins, S_OK. Otherwise, from State_Stopped,
    // StartStreaming (under m_csReceive), then CBaseFilter::Pause.
    STDMETHODIMP Pause() override;

    // CTransformFilter hooks.
    // Fills pOut from pIn. S_OK delivers pOut; S_FALSE skips it (and reports a
    // quality change once, unless the input is flushing: then S_FALSE goes
    // upstream and nothing else happens); a failure is answered upstream.
    // Streaming thread, under m_csReceive.
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut)
        KORVO_REQUIRES(m_csReceive) = 0;
    // S_OK to accept the input type.
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    // S_OK when mtOut may go with mtIn.
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    // Sets the output allocator's properties; see CBaseOutputPin.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
    // The output's type list.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;
    // Around streaming: StartStreaming on leaving State_Stopped, StopStreaming
    // on entering it. Both S_OK.
    virtual HRESULT StartStreaming() KORVO_REQUIRES(m_csReceive);
    virtual HRESULT StopStreaming() KORVO_REQUIRES(m_csReceive);
    // Quality message from downstream; S_FALSE passes it upstream.
    virtual HRESULT AlterQuality(Quality q);
    // The agreed type of a connection of direction; S_OK.
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt)
        KORVO_REQUIRES(m_csFilter);
    // Per-direction connection hooks, run by the pins' own; all S_OK.
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin) KORVO_REQUIRES(m_csFilter);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir) KORVO_REQUIRES(m_csFilter);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin)
        KORVO_REQUIRES(m_csFilter);
    // A sample accepted by the input pin, under m_csReceive. One whose stream
    // id is not AM_STREAM_MEDIA goes straight downstream. Otherwise an output
    // sample (InitializeOutputSample), Transform, and on S_OK delivery; the
    // downstream result is answered. The output sample is always released.
    virtual HRESULT Receive(IMediaSample* pSample) KORVO_REQUIRES(m_csReceive);
    // Stream control from the input pin, passed downstream through the output;
    // VFW_E_NOT_CONNECTED when the output is absent or unconnected.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // An output sample for pSample from the output's allocator, with the
    // input's times (where valid), sync point and discontinuity; through
    // IMediaSample2, all input flags but the type change and the type's own
    // flags. The actual data length stays as the allocator left it.
    // *ppOutSample AddRef'd for the caller.
    HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

    // The filter lock, by a name the analysis knows: for a caller that runs
    // a connection hook itself.
    CCritSec* FilterLock() KORVO_RETURN_CAPABILITY(m_csFilter) { return &m_csFilter; }

protected:
    // Written by the streaming thread in Receive and by state changes on
    // application threads (a pause of a running filter does not wait for
    // Receive), hence atomic.
    std::atomic<bool> m_bEOSDelivered;    // end-of-stream sent downstream since the last stop
    std::atomic<bool> m_bSampleSkipped;   // Transform skipped the previous sample
    std::atomic<bool> m_bQualityChanged;  // EC_QUALITY_CHANGE sent since the last pause
    CCritSec m_csFilter;
    CCritSec m_csReceive;

    // Owned; created by GetPin, which its callers serialise, and read by
    // other threads without a lock. The output is published before the
    // input, so that whoever sees the input sees the output too.
    TPublishedPtr<CTransformInputPin> m_pInput;
    TPublishedPtr<CTransformOutputPin> m_pOutput;

private:
    // For the pins, which hold m_csFilter as their own lock when they run the
    // per-direction hooks (checked where assertions are on).
    void AssertFilterLockHeld() const KORVO_ASSERT_CAPABILITY(m_csFilter) {
        m_csFilter.AssertHeld();
    }
};
