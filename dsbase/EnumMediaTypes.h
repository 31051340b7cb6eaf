// CEnumMediaTypes: the enumerator IPin::EnumMediaTypes hands out, walking the
// pin's GetMediaType list. Not one of the module's counted objects; it holds a
// reference on its pin (so on the pin's filter).
#pragma once

#include <atomic>

#include "dsbase/ComPtr.h"
#include "platform/platform.h"

class CBasePin;

// One enumerator is used by one thread at a time; it takes no lock.
class CEnumMediaTypes : public IEnumMediaTypes {
public:
    // pPin is AddRef'd. pEnumMediaTypes: the enumerator to copy (for Clone),
    // or NULL to start at position 0 under the pin's current type version.
    CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
    virtual ~CEnumMediaTypes();
    CEnumMediaTypes(const CEnumMediaTypes&) = delete;
    CEnumMediaTypes& operator=(const CEnumMediaTypes&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IEnumMediaTypes
    // Asks GetMediaType for the next positions, each time with a new empty
    // CMediaType, and hands out each S_OK answer as a CreateMediaType copy
    // (the caller frees each with DeleteMediaType); stops at the first other
    // answer (S_FALSE). VFW_E_ENUM_OUT_OF_SYNC when the pin's type version
    // changed. pcFetched may be NULL only when cMediaTypes is 1.
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    // Moves on; S_FALSE when the last position skipped holds no type.
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    // Back to 0 under the pin's current type version.
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    bool AreWeOutOfSync() const;

    std::atomic<LONG> m_cRef;
    const ComPtr<CBasePin> m_pPin;
    int m_Position;
    LONG m_Version;
};
