// An outer object for aggregation tests, shared by the suites that drive a
// class factory: it counts the references an inner object forwards to it and
// answers only IUnknown itself. Lives on the stack; Release never deletes.
#pragma once

#include <atomic>

#include "platform/platform.h"

// A value no out-parameter holds by chance: a call that must clear its
// out-parameter on failure is seen to do so.
inline void* const kPoison = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5a5a5a5a));

class CCountingOuter : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_cRef); }

    LONG Refs() const { return m_cRef.load(); }

private:
    std::atomic<LONG> m_cRef{1};
};
