// CFakeAllocator: an allocator whose answers the test sets and which records
// what it is asked. GetBuffer hands out m_pSample (AddRef'd), or fails when it
// is NULL. Owned by the test (it never deletes itself); its references are
// counted (testkit/CountedFake.h).
#pragma once

#include <atomic>
#include <functional>

#include "platform/platform.h"
#include "testkit/CountedFake.h"

// Stands in for an IMemAllocator by answering from public fields that a test sets beforehand and
// reads afterwards. SetProperties and GetProperties share m_props, so an accepted request is what
// later queries report. Commit and Decommit keep no state beyond their counts, so GetBuffer
// depends on m_pSample alone, whatever the order of calls.
class CFakeAllocator : public IMemAllocator, public CCountedFake {
public:
    CFakeAllocator() : CCountedFake("CFakeAllocator") {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
            *ppv = static_cast<IMemAllocator*>(this);
            CountAddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CountAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CountRelease(); }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override {
        ++m_cSetProperties;
        m_lastRequest = *pRequest;
        // The request is already recorded here, but a failure leaves m_props and *pActual
        // untouched. A success code such as S_FALSE is not passed on: the answer is then S_OK.
        if (FAILED(m_hrSetProperties)) {
            return m_hrSetProperties;
        }
        m_props = *pRequest;
        *pActual = m_props;
        return S_OK;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override {
        *pProps = m_props;
        return S_OK;
    }
    STDMETHODIMP Commit() override {
        ++m_cCommit;
        return m_hrCommit;
    }
    STDMETHODIMP Decommit() override {
        ++m_cDecommit;
        // Runs on the caller's thread after the count, so a hook reading m_cDecommit already sees
        // this call.
        if (m_onDecommit) {
            m_onDecommit();
        }
        return m_hrDecommit;
    }
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd,
                           DWORD dwFlags) override {
        ++m_cGetBuffer;
        m_bGotStart = pStart != nullptr;
        m_bGotEnd = pEnd != nullptr;
        m_dwGetBufferFlags = dwFlags;
        *ppBuffer = m_pSample;
        // The arguments are recorded and *ppBuffer is NULL by now, even when the call fails.
        if (!m_pSample) {
            return VFW_E_NOT_COMMITTED;
        }
        m_pSample->AddRef();
        return S_OK;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return S_OK; }

    HRESULT m_hrSetProperties = S_OK;
    HRESULT m_hrCommit = S_OK;
    HRESULT m_hrDecommit = S_OK;
    ALLOCATOR_PROPERTIES m_props = {};
    ALLOCATOR_PROPERTIES m_lastRequest = {};
    std::function<void()> m_onDecommit;
    // No reference is held for this field, so the sample must outlive its use here.
    IMediaSample* m_pSample = nullptr;
    int m_cSetProperties = 0;
    // Atomic, unlike the other counts, so another thread can read it during a call.
    std::atomic<int> m_cCommit{0};
    std::atomic<int> m_cDecommit{0};
    int m_cGetBuffer = 0;
    bool m_bGotStart = false;
    bool m_bGotEnd = false;
    DWORD m_dwGetBufferFlags = 0;
};
