// CEnumPins: the enumerator EnumPins hands out. It is not one of the module's
// counted objects; it holds a reference on its filter.
#pragma once

#include <atomic>
#include <vector>

#include "dsbase/ComPtr.h"
#include "platform/platform.h"

class CBaseFilter;
class CBasePin;

// One enumerator is used by one thread at a time; it takes no filter lock.
class CEnumPins : public IEnumPins {
public:
    // pFilter is AddRef'd. pEnumPins: the enumerator to copy (for Clone), or
    // NULL to start at position 0 reading the pin count and version now.
    // Check IsValid() after construction: a copy can run out of memory.
    CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
    virtual ~CEnumPins();
    CEnumPins(const CEnumPins&) = delete;
    CEnumPins& operator=(const CEnumPins&) = delete;

    bool IsValid() const { return m_bValid; }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IEnumPins
    // Up to cPins pins, each AddRef'd for the caller, passing over pins handed
    // out before; S_FALSE when fewer remain. VFW_E_ENUM_OUT_OF_SYNC (nothing
    // handed out, position unchanged) when the pin version changed or GetPin
    // answers NULL. pcFetched may be NULL only when cPins is 1.
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    // Moves on without asking GetPin; S_FALSE (at the end) when fewer remain.
    STDMETHODIMP Skip(ULONG cPins) override;
    // Back to 0, forgetting the pins handed out; rereads count and version.
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    bool AreWeOutOfSync() const;

    std::atomic<LONG> m_cRef;
    const ComPtr<CBaseFilter> m_pFilter;
    int m_Position;
    int m_PinCount;
    LONG m_Version;
    std::vector<CBasePin*> m_PinCache;  // pins handed out since the last Reset
    bool m_bValid;
};
