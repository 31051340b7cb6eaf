/*
 * Wraps a block of memory with the details that travel with it: the length in use, times, flags
 * and an optional media type. They can be reached one at a time through the getters and setters,
 * or together through an AM_SAMPLE2_PROPERTIES block, and both ways work on the same members, so a
 * rule kept in one must hold in the other. One such rule is that AM_SAMPLE_TYPECHANGED is set
 * exactly while a media type is held. On the last Release the sample is reset and goes back to its
 * allocator, or is deleted if it has none.
 */
#include "dsbase/MediaSample.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dsbase/Allocator.h"
#include "dsbase/MediaType.h"

namespace {

// True when the field at offset/size lies wholly within the caller's cb bytes.
constexpr bool Covers(DWORD cb, size_t offset, size_t size) {
    // With cb 20, lActual (bytes 12 to 15) is covered, but tStart (bytes 16 to 23) is not.
    return offset + size <= static_cast<size_t>(cb);
}

#define KORVO_COVERS(cb, field) \
    Covers(cb, offsetof(AM_SAMPLE2_PROPERTIES, field), sizeof(AM_SAMPLE2_PROPERTIES::field))

// S_OK when the flag is set, S_FALSE when not: the answer of the Is* getters.
HRESULT FlagAnswer(DWORD dwFlags, DWORD dwFlag) {
    // Both answers are success codes, so callers must compare with S_OK; SUCCEEDED would accept
    // either.
    return (dwFlags & dwFlag) ? S_OK : S_FALSE;
}

void SetFlag(DWORD* pdwFlags, DWORD dwFlag, bool bSet) {
    *pdwFlags = bSet ? (*pdwFlags | dwFlag) : (*pdwFlags & ~dwFlag);
}

// Reads *pValue from offset in pb when the field lies wholly within cb bytes.
template <typename T>
void TakeField(const BYTE* pb, DWORD cb, size_t offset, T* pValue) {
    // A field that is cut off leaves *pValue as it was, unlike PutField, which writes the part
    // that fits. memcpy also spares pb any alignment requirement.
    if (Covers(cb, offset, sizeof(T))) {
        std::memcpy(pValue, pb + offset, sizeof(T));
    }
}

// Writes the bytes of value that fall within the first cb bytes of pb, at
// offset: the caller's block is a prefix of AM_SAMPLE2_PROPERTIES.
template <typename T>
void PutField(BYTE* pb, DWORD cb, size_t offset, const T& value) {
    // With cb 20, the 8-byte tStart at offset 16 takes the second branch and only its first 4
    // bytes are written. A field starting at or after cb is left out.
    if (offset + sizeof(T) <= cb) {
        std::memcpy(pb + offset, &value, sizeof(T));
    } else if (offset < cb) {
        std::memcpy(pb + offset, &value, cb - offset);
    }
}

}  // namespace

CMediaSample::CMediaSample(LPCWSTR pName, CBaseAllocator* pAllocator, HRESULT* /*phr*/,
                           LPBYTE pBuffer, LONG length)
    : m_pName(pName),
      m_pAllocator(pAllocator),
      m_cRef(0),
      m_pBuffer(pBuffer),
      m_cbBuffer(length < 0 ? 0 : length),
      m_lActual(0),
      m_dwFlags(0),
      m_dwTypeSpecificFlags(0),
      m_dwStreamId(AM_STREAM_MEDIA),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_bMediaTimeValid(false),
      m_pMediaType(nullptr),
      m_pNext(nullptr) {
    // A new sample counts as full; whoever writes less into it must lower the length with
    // SetActualDataLength.
    m_lActual = m_cbBuffer;
}

CMediaSample::~CMediaSample() {
    // The media type is the sample's own copy and is freed here. The buffer is not: the sample
    // only points to it.
    DeleteMediaType(m_pMediaType);
}

// Points the sample at other memory and marks all of it as used. The former buffer is not freed,
// and times, flags and media type stay as they are. A negative size is refused before anything
// changes.
HRESULT CMediaSample::SetPointer(BYTE* pBuffer, LONG cBytes) {
    if (cBytes < 0) {
        return E_INVALIDARG;
    }
    m_pBuffer = pBuffer;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

// Returns everything but the buffer, its size and the allocator to the state after construction.
// Times need no separate invalid mark, since clearing the flags also clears AM_SAMPLE_TIMEVALID
// and AM_SAMPLE_STOPVALID. The pointer must be set to null after the delete, or the next
// SetMediaType or the destructor would free the type again.
void CMediaSample::ResetProperties() {
    m_lActual = m_cbBuffer;
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_Start = m_End = 0;
    m_MediaStart = m_MediaEnd = 0;
    m_bMediaTimeValid = false;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

// IUnknown

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // IMediaSample2 first: every input pin asks for it on every Receive.
    if (IsEqualIID(riid, IID_IMediaSample2) || IsEqualIID(riid, IID_IMediaSample) ||
        IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CMediaSample::Release() {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const LONG cRef = --m_cRef;
    if (cRef == 0) {
        // The next holder must find a clean sample; and once it is back in the
        // allocator (which may free it at once) this object must not be touched.
        ResetProperties();
        if (m_pAllocator) {
            m_pAllocator->ReleaseBuffer(this);
        } else {
            delete this;
        }
    }
    return static_cast<ULONG>(cRef);
}

// IMediaSample

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer) {
        return E_POINTER;
    }
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() {
    return m_cbBuffer;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) {
        return E_POINTER;
    }
    // Whether the times count is held in the flags, so a flag change through SetProperties also
    // decides what is answered here.
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *pTimeStart = m_Start;
    // With only a start time set, the end is made up as one unit later: a start of 500 gives 500
    // and 501, and the success code VFW_S_NO_STOP_TIME tells the caller that the end is not real.
    if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
        *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_End;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    // Both bits are cleared first, so a call without an end time drops an earlier one, and a null
    // start removes both times even if an end is passed.
    m_dwFlags &= ~static_cast<DWORD>(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (!pTimeStart) {
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (pTimeEnd) {
        m_End = *pTimeEnd;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() {
    return FlagAnswer(m_dwFlags, AM_SAMPLE_SPLICEPOINT);
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    // Comparing with FALSE makes a BOOL of any non-zero value count as set.
    SetFlag(&m_dwFlags, AM_SAMPLE_SPLICEPOINT, bIsSyncPoint != FALSE);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() {
    return FlagAnswer(m_dwFlags, AM_SAMPLE_PREROLL);
}

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
    SetFlag(&m_dwFlags, AM_SAMPLE_PREROLL, bIsPreroll != FALSE);
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() {
    return m_lActual;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lActual) {
    // Keeps the length between 0 and the buffer size, both included; SetProperties applies the
    // same limits with the same error codes.
    if (lActual < 0) {
        return E_INVALIDARG;
    }
    if (lActual > m_cbBuffer) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_lActual = lActual;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType) {
        return E_POINTER;
    }
    *ppMediaType = nullptr;
    // S_FALSE with a null pointer means that no type is attached. Otherwise the caller gets a copy
    // of its own and frees it with DeleteMediaType.
    if (!m_pMediaType) {
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    if (!pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
        m_dwFlags &= ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED);
        return S_OK;
    }
    // The copy is made before the old type is deleted, so running out of memory leaves the sample
    // unchanged, and passing in the type already held works too.
    AM_MEDIA_TYPE* pCopy = CreateMediaType(pMediaType);
    if (!pCopy) {
        return E_OUTOFMEMORY;
    }
    DeleteMediaType(m_pMediaType);
    m_pMediaType = pCopy;
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
    return FlagAnswer(m_dwFlags, AM_SAMPLE_DATADISCONTINUITY);
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    SetFlag(&m_dwFlags, AM_SAMPLE_DATADISCONTINUITY, bDiscontinuity != FALSE);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) {
        return E_POINTER;
    }
    // Media times have no flag in m_dwFlags and no field in the properties block, hence a bool of
    // their own.
    if (!m_bMediaTimeValid) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    // Unlike SetTime, a start without an end is refused, and the pair set before stays valid.
    if (!pTimeEnd) {
        return E_POINTER;
    }
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_bMediaTimeValid = true;
    return S_OK;
}

// IMediaSample2

// Each field goes straight to the caller's block, cut off where cb ends.
// Assembling a local copy first made every Receive read back 8-byte words
// just written as 4-byte halves, which the processor cannot forward from its
// store buffer.
inline void CMediaSample::PutProperties(BYTE* pb, DWORD cb) const {
    std::memset(pb, 0, cb);  // the padding too
    // cbData tells the caller how many bytes were filled in, which is less than it asked for when
    // its block is larger than the structure.
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, cbData), cb);
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags), m_dwTypeSpecificFlags);
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags), m_dwFlags);
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, lActual), m_lActual);
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, tStart), m_Start);
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, tStop), m_End);
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), m_dwStreamId);
    // The block receives the sample's own type pointer, not a copy. The caller must not free it,
    // and it goes stale once the type is replaced or the sample is reset.
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), m_pMediaType);
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), m_pBuffer);
    PutField(pb, cb, offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), m_cbBuffer);
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
    if (cbProperties == 0) {
        return S_OK;
    }
    if (!pbProperties) {
        return E_POINTER;
    }
    // The whole block is the usual request; with its size known every field
    // copy is a plain store.
    constexpr DWORD cbAll = sizeof(AM_SAMPLE2_PROPERTIES);
    if (cbProperties >= cbAll) {
        PutProperties(pbProperties, cbAll);
    } else {
        PutProperties(pbProperties, cbProperties);
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
    if (cbProperties == 0) {
        return S_OK;
    }
    if (!pbProperties) {
        return E_POINTER;
    }
    // Read field by field, in the widths a caller writes them in: one copy
    // of the block would read back 8-byte words just written as 4-byte
    // halves, as with GetProperties. Only fields wholly within cb count.
    const DWORD cb =
        std::min<DWORD>(cbProperties, static_cast<DWORD>(sizeof(AM_SAMPLE2_PROPERTIES)));
    // Fields the caller's block does not reach stay zero here. Zero is also a valid value, so each
    // use below must first ask KORVO_COVERS, or a short block would wipe members it never
    // mentioned.
    AM_SAMPLE2_PROPERTIES props = {};
    TakeField(pbProperties, cb, offsetof(AM_SAMPLE2_PROPERTIES, dwTypeSpecificFlags),
              &props.dwTypeSpecificFlags);
    TakeField(pbProperties, cb, offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags),
              &props.dwSampleFlags);
    TakeField(pbProperties, cb, offsetof(AM_SAMPLE2_PROPERTIES, lActual), &props.lActual);
    TakeField(pbProperties, cb, offsetof(AM_SAMPLE2_PROPERTIES, tStart), &props.tStart);
    TakeField(pbProperties, cb, offsetof(AM_SAMPLE2_PROPERTIES, tStop), &props.tStop);
    TakeField(pbProperties, cb, offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), &props.dwStreamId);
    TakeField(pbProperties, cb, offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), &props.pMediaType);
    TakeField(pbProperties, cb, offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), &props.pbBuffer);
    TakeField(pbProperties, cb, offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), &props.cbBuffer);

    // Validate everything before changing anything.
    if (KORVO_COVERS(cb, pbBuffer) && props.pbBuffer != m_pBuffer) {
        return E_INVALIDARG;
    }
    if (KORVO_COVERS(cb, cbBuffer) && props.cbBuffer != m_cbBuffer) {
        return E_INVALIDARG;
    }
    if (KORVO_COVERS(cb, lActual)) {
        if (props.lActual < 0) {
            return E_INVALIDARG;
        }
        if (props.lActual > m_cbBuffer) {
            return VFW_E_BUFFER_OVERFLOW;
        }
    }
    // A type is taken only when both the flag and the pointer are within the block, since neither
    // says enough alone.
    const bool bSetsType = KORVO_COVERS(cb, dwSampleFlags) && KORVO_COVERS(cb, pMediaType);
    AM_MEDIA_TYPE* pNewType = nullptr;
    // Copied before the old type is deleted, because the pointer may be this very sample's own
    // type, handed out by GetProperties. It is also the last step that can fail, so from here on
    // the changes are made in full.
    if (bSetsType && (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType) {
        pNewType = CreateMediaType(props.pMediaType);
        if (!pNewType) {
            return E_OUTOFMEMORY;
        }
    }

    if (KORVO_COVERS(cb, dwTypeSpecificFlags)) {
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    }
    if (KORVO_COVERS(cb, dwSampleFlags)) {
        // The caller's type bit is not taken over directly. The old one is kept, so a block that
        // ends before pMediaType cannot make the flag disagree with the type held; the last step
        // sets it when both fields are present.
        const DWORD typeBit = m_dwFlags & AM_SAMPLE_TYPECHANGED;
        m_dwFlags = (props.dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED)) | typeBit;
    }
    if (KORVO_COVERS(cb, lActual)) {
        m_lActual = props.lActual;
    }
    if (KORVO_COVERS(cb, tStart)) {
        m_Start = props.tStart;
    }
    if (KORVO_COVERS(cb, tStop)) {
        m_End = props.tStop;
    }
    if (KORVO_COVERS(cb, dwStreamId)) {
        m_dwStreamId = props.dwStreamId;
    }
    // Without the flag or with a null pointer pNewType is null, so such a block removes the type
    // held, as SetMediaType does for null.
    if (bSetsType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = pNewType;
        if (pNewType) {
            m_dwFlags |= AM_SAMPLE_TYPECHANGED;
        } else {
            m_dwFlags &= ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED);
        }
    }
    return S_OK;
}
