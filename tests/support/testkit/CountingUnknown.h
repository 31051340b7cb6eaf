// Fakes that count their references. They never delete themselves: a test owns
// them (on the stack or in a fixture) and checks at the end that every
// reference the code under test took was given back.
#pragma once

#include <atomic>

#include "platform/platform.h"

// Counts AddRef and Release on any interface I (which derives from IUnknown).
// QueryInterface answers IUnknown and the one identifier given at construction
// with this object, and takes a reference; anything else is E_NOINTERFACE.
// Counters are atomic: any thread may take and give references.
template <class I>
class TCountingUnknown : public I {
public:
    explicit TCountingUnknown(REFIID riid) : m_iid(riid) {}
    virtual ~TCountingUnknown() = default;
    TCountingUnknown(const TCountingUnknown&) = delete;
    TCountingUnknown& operator=(const TCountingUnknown&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        ++m_cQueries;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        ++m_cAddRefs;
        return static_cast<ULONG>(++m_cRef);
    }
    STDMETHODIMP_(ULONG) Release() override {
        ++m_cReleases;
        return static_cast<ULONG>(--m_cRef);
    }

    // References held now (AddRefs minus Releases); negative means too many
    // Releases.
    LONG RefCount() const { return m_cRef.load(); }
    LONG AddRefCalls() const { return m_cAddRefs.load(); }
    LONG ReleaseCalls() const { return m_cReleases.load(); }
    LONG QueryInterfaceCalls() const { return m_cQueries.load(); }

private:
    const IID m_iid;
    std::atomic<LONG> m_cRef{0};
    std::atomic<LONG> m_cAddRefs{0};
    std::atomic<LONG> m_cReleases{0};
    std::atomic<LONG> m_cQueries{0};
};

// A plain counting IUnknown: an outer unknown for aggregation, the pUnk of a
// media type, any reference a test wants to watch.
class CCountingUnknown : public TCountingUnknown<IUnknown> {
public:
    CCountingUnknown() : TCountingUnknown<IUnknown>(IID_IUnknown) {}
};
