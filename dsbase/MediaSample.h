// A media sample of our allocators: one buffer that the allocator owns, with
// the sample's times, flags, stream identifier and optional media type.
#pragma once

#include <atomic>

#include "platform/platform.h"

class CBaseAllocator;

// CMediaSample implements IMediaSample2 (and IMediaSample, IUnknown) with its
// own reference count. It does not own its buffer. When its count drops to
// zero it forgets its properties and returns itself to its allocator through
// IMemAllocator::ReleaseBuffer; a sample made without an allocator deletes
// itself instead.
//
// Threads: the reference count is atomic; everything else belongs to whichever
// thread holds the sample, one at a time, as DirectShow passes samples on.
class CMediaSample : public IMediaSample2 {
public:
    // pBuffer/length: the buffer the sample hands out (not owned; may be NULL
    // and set later with SetPointer). pAllocator is not AddRef'd: the allocator
    // owns its samples and outlives them. phr is left alone; construction
    // cannot fail.
    CMediaSample(LPCWSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr,
                 LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    // Points the sample at another buffer; the actual length becomes the whole
    // buffer. E_INVALIDARG for a negative length.
    HRESULT SetPointer(BYTE* pBuffer, LONG cBytes);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    // S_OK with both times; VFW_S_NO_STOP_TIME when only the start was set (the
    // stop then reads start + 1); VFW_E_SAMPLE_TIME_NOT_SET when none was.
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    // A NULL start clears both times; a NULL end sets the start alone.
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    // S_OK or S_FALSE.
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW above GetSize(), E_INVALIDARG below zero.
    STDMETHODIMP SetActualDataLength(LONG lActual) override;
    // *ppMediaType receives a copy that the caller frees with DeleteMediaType;
    // S_FALSE and NULL when the sample carries no type.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    // Stores a copy (E_OUTOFMEMORY leaves the old type in place); NULL clears.
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    // VFW_E_MEDIA_TIME_NOT_SET when no media time was set.
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    // A NULL start clears the media times; a start needs an end (E_POINTER).
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    // IMediaSample2
    // Copies the first cbProperties bytes of the sample's AM_SAMPLE2_PROPERTIES
    // (cbData reports how many). pMediaType in it is the sample's own type, not
    // a copy: valid while the caller holds the sample, and not to be freed.
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    // Applies every field that lies wholly within the first cbProperties bytes.
    // pbBuffer and cbBuffer cannot be changed (E_INVALIDARG if given and
    // different); lActual is checked as SetActualDataLength checks it; the
    // type is taken from pMediaType when dwSampleFlags has
    // AM_SAMPLE_TYPECHANGED and cleared otherwise. Nothing changes on failure.
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

protected:
    friend class CBaseAllocator;

    // Back to the state of a sample fresh from its allocator: no times, no
    // media times, no type, no flags, media stream, the whole buffer as data.
    void ResetProperties();
    // GetProperties' copy of the first cb bytes of AM_SAMPLE2_PROPERTIES.
    void PutProperties(BYTE* pb, DWORD cb) const;

    LPCWSTR const m_pName;               // debugging name, not owned
    CBaseAllocator* const m_pAllocator;  // not AddRef'd; NULL: self-deleting
    std::atomic<LONG> m_cRef;
    BYTE* m_pBuffer;  // not owned
    LONG m_cbBuffer;
    LONG m_lActual;
    DWORD m_dwFlags;  // AM_SAMPLE_* bits
    DWORD m_dwTypeSpecificFlags;
    DWORD m_dwStreamId;
    REFERENCE_TIME m_Start;
    REFERENCE_TIME m_End;
    LONGLONG m_MediaStart;
    LONGLONG m_MediaEnd;
    bool m_bMediaTimeValid;
    AM_MEDIA_TYPE* m_pMediaType;  // owned; NULL when the sample carries none

    // Link in the allocator's free list; guarded by the allocator's lock.
    CMediaSample* m_pNext;
};
