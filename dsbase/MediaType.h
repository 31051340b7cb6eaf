// CMediaType: an AM_MEDIA_TYPE that owns its format block (CoTaskMemAlloc'd)
// and holds a reference on its pUnk, plus the free functions that create,
// copy and free AM_MEDIA_TYPE records in the COM task-memory convention.
#pragma once

#include "platform/platform.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    // The empty type: GUID_NULL ids, fixed-size samples, no temporal
    // compression, sample size 1, no pUnk, no format block.
    CMediaType();
    // The empty type with majortype set to *pMajorType (GUID_NULL when NULL).
    explicit CMediaType(const GUID* pMajorType);
    // Deep copies. When the format block cannot be copied the new type is
    // left without one and *phr (if given) is set to E_OUTOFMEMORY.
    CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
    ~CMediaType();

    // Deep copies that cannot report a failure: use Set() where an
    // out-of-memory must be seen; here it leaves the type without format.
    CMediaType& operator=(const AM_MEDIA_TYPE& rt);
    CMediaType& operator=(const CMediaType& rt);

    // Equal when majortype, subtype, formattype and cbFormat are equal and
    // either cbFormat is 0 or both blocks exist and match byte for byte.
    // bFixedSizeSamples, bTemporalCompression, lSampleSize and pUnk are not
    // compared.
    bool operator==(const CMediaType& rt) const;
    bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

    // Replaces this type by a deep copy of rt: S_OK, or E_OUTOFMEMORY with the
    // identifiers copied and no format block.
    HRESULT Set(const CMediaType& rt);
    HRESULT Set(const AM_MEDIA_TYPE& rt);

    // True when a major type is set (majortype is not GUID_NULL).
    bool IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* pType);
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* pSubtype);
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pFormatType);

    bool IsFixedSize() const { return bFixedSizeSamples != FALSE; }
    bool IsTemporalCompressed() const { return bTemporalCompression != FALSE; }
    ULONG GetSampleSize() const;
    // A size of 0 makes the samples variable-sized; any other fixes them.
    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(bool bCompressed);

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block by a copy of length bytes at pFormat (which
    // may be NULL only when length is 0). False when out of memory, leaving
    // the type without a format block.
    bool SetFormat(const BYTE* pFormat, ULONG length);
    // A new, uninitialised block of length bytes in place of the old one;
    // NULL (and no block) when out of memory. Keeps an equal-sized block.
    BYTE* AllocFormatBuffer(ULONG length);
    // As AllocFormatBuffer, but keeps the old contents up to the new length.
    BYTE* ReallocFormatBuffer(ULONG length);
    // Frees the format block: cbFormat 0, pbFormat NULL.
    void ResetFormatBuffer();
    // Frees format block and pUnk and returns to the empty type.
    void InitMediaType();

    // A partially specified type has GUID_NULL for its major type, subtype or
    // format type: each such identifier is a wildcard, whatever else the type
    // carries (a format block beside a GUID_NULL format type means nothing).
    bool IsPartiallySpecified() const;
    // True when this type agrees with ppartial on every identifier that
    // ppartial specifies; the format block is compared only when ppartial
    // names a format type.
    bool MatchesPartial(const CMediaType* ppartial) const;
};

// A new AM_MEDIA_TYPE (CoTaskMemAlloc'd) holding a deep copy of *pSrc; NULL
// when out of memory. The caller frees it with DeleteMediaType.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Frees the format block, releases pUnk and frees the record itself. NULL is
// accepted and ignored.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Frees the format block and releases pUnk; the record itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Deep copy of *pmtSource into *pmtTarget (whose old contents are not freed).
// E_POINTER for NULL arguments; E_OUTOFMEMORY when the format block cannot be
// copied, in which case the target has no format block and no pUnk.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
