// CBaseInputPin: an input pin with the memory transport (IMemInputPin). It
// checks each sample before a derived pin takes it, keeps the allocator its
// upstream pin chose, and tracks flushing and runtime errors.
#pragma once

#include <atomic>

#include "dsbase/BasePin.h"
#include "platform/platform.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                  LPCWSTR pName);
    // Frees the copy of a sample's media type still held.
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    // Answers IMemInputPin, then as CBasePin.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    // The pin's allocator, AddRef'd for the caller; InitAllocator makes one
    // on the first request. Holds m_pLock.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    // Keeps the upstream pin's choice (AddRef'd, the previous one released) and
    // its read-only flag. Holds m_pLock.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;  // E_NOTIMPL
    // The acceptance checks, on the streaming thread: E_POINTER; CheckStreaming
    // (anything but S_OK is answered as it is); the sample's properties into
    // m_SampleProps (a failure of IMediaSample2::GetProperties, or of
    // GetMediaType on a sample without it, is answered as it is); a media
    // type change that CheckMediaType refuses sets the
    // runtime error, calls EndOfStream, sends EC_ERRORABORT and answers
    // VFW_E_INVALIDMEDIATYPE. S_OK when the sample may be taken. Derived pins
    // call this first and then take the sample.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Receive for each sample in order; stops at the first answer other than
    // S_OK, which it returns. *nSamplesProcessed counts the S_OK ones.
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                 LONG* nSamplesProcessed) override;
    // S_OK when a connected output pin of the filter delivers to a pin that
    // can block (or has no IMemInputPin), or when no output pin is connected;
    // otherwise S_FALSE.
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin
    // Set and clear m_bFlushing under m_pLock; EndFlush also clears the
    // runtime error.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    // CBasePin
    // Decommits and releases the allocator; a failing decommit is answered and
    // the allocator kept.
    HRESULT BreakConnect() override KORVO_REQUIRES(m_pLock);
    // Decommits the allocator (unblocking an upstream GetBuffer) and clears
    // flushing and the runtime error.
    HRESULT Inactive() override KORVO_REQUIRES(m_pLock);

    // CBaseInputPin
    // The allocator GetAllocator hands out, AddRef'd for the caller:
    // CreateMemoryAllocator's.
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc) KORVO_REQUIRES(m_pLock);
    // Whether a sample may be received now: VFW_E_NOT_CONNECTED unless
    // connected, S_FALSE while flushing, VFW_E_WRONG_STATE while the filter is
    // stopped, VFW_E_RUNTIME_ERROR after a runtime error, else S_OK. Reads
    // atomics only; no lock.
    virtual HRESULT CheckStreaming();

    // Without the lock, for threads that know the allocator cannot change.
    bool IsReadOnly() const KORVO_NO_THREAD_SAFETY_ANALYSIS { return m_bReadOnly; }
    bool IsFlushing() const { return m_bFlushing; }
    // The properties of the sample in the current Receive; valid until the
    // next Receive on this pin, on the streaming thread only. pMediaType, when
    // set, belongs to the sample (or to this pin) and must not be freed.
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }
    // Passes a quality message upstream: to the sink set by SetSink, else to
    // the peer's IQualityControl. VFW_E_NOT_FOUND when neither exists.
    HRESULT PassNotify(Quality& q);

protected:
    ComPtr<IMemAllocator> m_pAllocator KORVO_GUARDED_BY(m_pLock);
    bool m_bReadOnly KORVO_GUARDED_BY(m_pLock);  // from NotifyAllocator
    std::atomic<bool> m_bFlushing;               // written under m_pLock, read without a lock
    AM_SAMPLE2_PROPERTIES m_SampleProps;         // streaming thread only

private:
    // Frees the media type copy taken by a Receive of a sample without
    // IMediaSample2.
    void FreeSampleMediaType();
    AM_MEDIA_TYPE* m_pSampleMediaType;  // owned copy; streaming thread only
};
