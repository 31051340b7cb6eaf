// Fakes that count their references. They never delete themselves: a test owns
// them (on the stack or in a fixture), and every reference the code under test
// took must be back by the end of the test (testkit/CountedFake.h).
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "testkit/CountedFake.h"

// Counts AddRef and Release on any interface I (which derives from IUnknown).
// QueryInterface answers IUnknown and the one identifier given at construction
// with this object, and takes a reference; anything else is E_NOINTERFACE.
// Counters are atomic: any thread may take and give references.
template <class I>
class TCountingUnknown : public I, public CCountedFake {
public:
    explicit TCountingUnknown(REFIID riid, const char* pszWhat = "a counting fake")
        : CCountedFake(pszWhat), m_iid(riid) {}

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
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        ++m_cAddRefs;
        return CountAddRef();
    }
    STDMETHODIMP_(ULONG) Release() override {
        ++m_cReleases;
        return CountRelease();
    }

    LONG AddRefCalls() const { return m_cAddRefs.load(); }
    LONG ReleaseCalls() const { return m_cReleases.load(); }
    LONG QueryInterfaceCalls() const { return m_cQueries.load(); }

private:
    const IID m_iid;
    std::atomic<LONG> m_cAddRefs{0};
    std::atomic<LONG> m_cReleases{0};
    std::atomic<LONG> m_cQueries{0};
};

// A plain counting IUnknown: an outer unknown for aggregation, the pUnk of a
// media type, any reference a test wants to watch.
class CCountingUnknown : public TCountingUnknown<IUnknown> {
public:
    CCountingUnknown() : TCountingUnknown<IUnknown>(IID_IUnknown, "CCountingUnknown") {}
};
