/*
 * Deep-copies, compares and releases media types whose format block lives in COM task memory.
 * Ownership rests on two free functions: CopyMediaType overwrites its target without freeing it,
 * and FreeMediaType gives up what a record owns, so replacing a type means freeing first and
 * copying second, as Set does. The constructors reach the empty state before they copy anything,
 * so the destructor can run FreeMediaType whatever the copy returned. The format-buffer methods
 * change pbFormat and cbFormat together.
 */
#include "dsbase/MediaType.h"

#include <cstring>
#include <new>

namespace {

// Overwrites pbFormat and pUnk without releasing them, so the record must own nothing when it gets
// here.
void InitEmpty(AM_MEDIA_TYPE& mt) {
    std::memset(&mt, 0, sizeof(mt));
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = 1;
}

}  // namespace

CMediaType::CMediaType() : AM_MEDIA_TYPE() {
    InitEmpty(*this);
}

CMediaType::CMediaType(const GUID* pMajorType) : CMediaType() {
    if (pMajorType) {
        majortype = *pMajorType;
    }
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : CMediaType() {
    const HRESULT hr = CopyMediaType(this, &rt);
    // *phr is written only on failure: the caller must initialise it, and an earlier error in it
    // survives a successful copy.
    if (FAILED(hr) && phr) {
        *phr = hr;
    }
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr) {}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
    Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
    Set(rt);
    return *this;
}

bool CMediaType::operator==(const CMediaType& rt) const {
    if (!IsEqualGUID(majortype, rt.majortype) || !IsEqualGUID(subtype, rt.subtype) ||
        !IsEqualGUID(formattype, rt.formattype) || cbFormat != rt.cbFormat) {
        return false;
    }
    // Decided before the pointers are looked at, so with both lengths 0 a stray pbFormat makes no
    // difference.
    if (cbFormat == 0) {
        return true;
    }
    return pbFormat && rt.pbFormat && std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const CMediaType& rt) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(rt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    // Self-assignment must stop here: FreeMediaType would free the very block and pUnk that
    // CopyMediaType then reads.
    if (&rt == static_cast<const AM_MEDIA_TYPE*>(this)) {
        return S_OK;
    }
    FreeMediaType(*this);
    return CopyMediaType(this, &rt);
}

bool CMediaType::IsValid() const {
    return !IsEqualGUID(majortype, GUID_NULL);
}

void CMediaType::SetType(const GUID* pType) {
    majortype = pType ? *pType : GUID_NULL;
}

void CMediaType::SetSubtype(const GUID* pSubtype) {
    subtype = pSubtype ? *pSubtype : GUID_NULL;
}

void CMediaType::SetFormatType(const GUID* pFormatType) {
    formattype = pFormatType ? *pFormatType : GUID_NULL;
}

ULONG CMediaType::GetSampleSize() const {
    return IsFixedSize() ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

void CMediaType::SetVariableSize() {
    // lSampleSize keeps its old value. After SetSampleSize(4) and then SetSampleSize(0) the field
    // still holds 4, but GetSampleSize answers 0 because it tests the flag first.
    bFixedSizeSamples = FALSE;
}

void CMediaType::SetTemporalCompression(bool bCompressed) {
    bTemporalCompression = bCompressed ? TRUE : FALSE;
}

bool CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return true;
    }
    if (!pFormat) {
        return false;
    }
    BYTE* const pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!pNew) {
        ResetFormatBuffer();
        return false;
    }
    // The copy is made before the old block is freed, so pFormat may point into this type's own
    // format block.
    std::memcpy(pNew, pFormat, length);
    ResetFormatBuffer();
    pbFormat = pNew;
    cbFormat = length;
    return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    // The kept block still holds its old bytes, so callers must fill the whole buffer in this case
    // too.
    if (pbFormat && cbFormat == length) {
        return pbFormat;
    }
    BYTE* const pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    ResetFormatBuffer();
    if (pNew) {
        pbFormat = pNew;
        cbFormat = length;
    }
    return pNew;
}

// Moves to a new block even when the length is unchanged, so pointers taken earlier from Format()
// go stale. Growing from 40 to 88 bytes copies 40 and leaves the last 48 uninitialised; shrinking
// from 88 to 40 copies the first 40.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    BYTE* const pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!pNew) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (pbFormat) {
        std::memcpy(pNew, pbFormat, cbFormat < length ? cbFormat : length);
    }
    ResetFormatBuffer();
    pbFormat = pNew;
    cbFormat = length;
    return pNew;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) {
        CoTaskMemFree(pbFormat);
    }
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    // Must come before InitEmpty, which would wipe the pointers and leak the block and the
    // reference.
    FreeMediaType(*this);
    InitEmpty(*this);
}

bool CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
           IsEqualGUID(formattype, GUID_NULL);
}

bool CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    if (!ppartial) {
        return true;
    }
    if (!IsEqualGUID(ppartial->majortype, GUID_NULL) &&
        !IsEqualGUID(majortype, ppartial->majortype)) {
        return false;
    }
    if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) {
        return false;
    }
    // Naming a format type also fixes the block: a ppartial with a format type and cbFormat 0
    // rejects a type that carries 88 format bytes.
    if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, ppartial->formattype)) {
            return false;
        }
        if (cbFormat != ppartial->cbFormat) {
            return false;
        }
        if (cbFormat != 0 && (!pbFormat || !ppartial->pbFormat ||
                              std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0)) {
            return false;
        }
    }
    return true;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    if (!pSrc) {
        return nullptr;
    }
    AM_MEDIA_TYPE* const pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) {
        return nullptr;
    }
    // The new record is still uninitialised, which is fine because CopyMediaType does not read the
    // target's old contents. After a failure the target owns nothing, so freeing the record alone
    // is enough.
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) {
        return;
    }
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        IUnknown* const pUnk = mt.pUnk;
        // Detached before Release, so that code run by the release cannot reach the old pointer
        // through mt.
        mt.pUnk = nullptr;
        pUnk->Release();
    }
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (!pmtTarget || !pmtSource) {
        return E_POINTER;
    }
    if (pmtTarget == pmtSource) {
        return S_OK;
    }
    *pmtTarget = *pmtSource;
    // The struct assignment has just copied the source's pointers. Clearing them at once means an
    // early return cannot leave the target with pointers it does not own, which a later
    // FreeMediaType would release.
    pmtTarget->pUnk = nullptr;
    pmtTarget->pbFormat = nullptr;
    if (pmtSource->cbFormat != 0) {
        if (!pmtSource->pbFormat) {
            // A length without a block: nothing to copy; keep the target
            // consistent rather than pointing at nothing.
            pmtTarget->cbFormat = 0;
        } else {
            pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
            if (!pmtTarget->pbFormat) {
                pmtTarget->cbFormat = 0;
                return E_OUTOFMEMORY;
            }
            std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
        }
    }
    // Done after the allocation, the one step that can run out of memory, so that error path has
    // no reference to give back.
    if (pmtSource->pUnk) {
        pmtTarget->pUnk = pmtSource->pUnk;
        pmtTarget->pUnk->AddRef();
    }
    return S_OK;
}
