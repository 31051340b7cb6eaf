// CFakePeerPin: the pin on the other end of a connection, outside any
// filter, reduced to what a connection needs, and allocating nothing after
// construction (the fault suite counts every allocation of the thread that
// drives it). As an output pin it is the upstream end of an input; as an
// input pin (with IMemInputPin) the downstream end of an output pin: it
// offers the allocator the test gives it, keeps the allocator it is notified
// of, and counts what it is delivered. Like a real pin it holds its
// connector and that allocator until it is disconnected itself.
//
// Owned by the test (it never deletes itself); its references are counted
// (testkit/CountedFake.h). One thread at a time.
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "testkit/CountedFake.h"

class CFakePeerPin : public IPin, public IMemInputPin, public CCountedFake {
public:
    explicit CFakePeerPin(PIN_DIRECTION dir) : CCountedFake("CFakePeerPin"), m_dir(dir) {}
    virtual ~CFakePeerPin() { ReleaseHeld(); }
    CFakePeerPin(const CFakePeerPin&) = delete;
    CFakePeerPin& operator=(const CFakePeerPin&) = delete;

    // Configuration.
    // Offered by IMemInputPin::GetAllocator (AddRef'd for the caller); the
    // test owns it. Without one GetAllocator answers hrGetAllocator, and the
    // output pin then creates its own.
    IMemAllocator* pOfferedAllocator = nullptr;
    HRESULT hrGetAllocator = VFW_E_NO_ALLOCATOR;
    // Answered by GetAllocatorRequirements.
    ALLOCATOR_PROPERTIES requirements = {};
    // Answered by NotifyAllocator; a failure keeps no allocator.
    HRESULT hrNotifyAllocator = S_OK;
    // Answered by Receive and ReceiveCanBlock.
    HRESULT hrReceive = S_OK;
    HRESULT hrReceiveCanBlock = S_FALSE;
    // Whether QueryInterface answers IMemInputPin (input pins only).
    bool bMemInputPin = true;
    // Whether Receive keeps (AddRefs) the last sample until the next one or
    // ReleaseHeld, so that a test can look at it afterwards.
    bool bKeepLast = false;

    // Records.
    int cNotifyAllocator = 0;
    bool bNotifiedReadOnly = false;
    int cReceived = 0;
    IMediaSample* pLastReceived = nullptr;  // not AddRef'd: only compared
    LONG lLastActual = -1;
    int cEndOfStream = 0;
    int cBeginFlush = 0;
    int cEndFlush = 0;
    int cNewSegment = 0;
    REFERENCE_TIME tSegmentStart = 0;

    IMemAllocator* Allocator() const { return m_pAllocator; }
    IPin* ConnectedPin() const { return m_pConnected; }
    IMediaSample* LastSample() const { return m_pLastSample; }
    IPin* Pin() { return static_cast<IPin*>(this); }

    // Gives back the connected pin and the allocator (what a disconnection of
    // this end does).
    void ReleaseHeld() {
        ReleaseLastSample();
        if (m_pAllocator) {
            m_pAllocator->Release();
            m_pAllocator = nullptr;
        }
        if (m_pConnected) {
            m_pConnected->Release();
            m_pConnected = nullptr;
        }
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
            *ppv = static_cast<IPin*>(this);
        } else if (IsEqualIID(riid, IID_IMemInputPin) && m_dir == PINDIR_INPUT && bMemInputPin) {
            *ppv = static_cast<IMemInputPin*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CountAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CountRelease(); }

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override {
        if (!pConnector || !pmt) {
            return E_POINTER;
        }
        if (m_pConnected) {
            return VFW_E_ALREADY_CONNECTED;
        }
        m_pConnected = pConnector;
        m_pConnected->AddRef();
        return S_OK;
    }
    STDMETHODIMP Disconnect() override {
        if (!m_pConnected) {
            return S_FALSE;
        }
        ReleaseHeld();
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** ppPin) override {
        if (!ppPin) {
            return E_POINTER;
        }
        *ppPin = m_pConnected;
        if (!m_pConnected) {
            return VFW_E_NOT_CONNECTED;
        }
        m_pConnected->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override {
        if (!pInfo) {
            return E_POINTER;
        }
        pInfo->pFilter = nullptr;
        pInfo->dir = m_dir;
        pInfo->achName[0] = L'\0';
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override {
        if (!pPinDir) {
            return E_POINTER;
        }
        *pPinDir = m_dir;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override {
        ++cEndOfStream;
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override {
        ++cBeginFlush;
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        ++cEndFlush;
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME, double) override {
        ++cNewSegment;
        tSegmentStart = tStart;
        return S_OK;
    }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
        if (!ppAllocator) {
            return E_POINTER;
        }
        *ppAllocator = pOfferedAllocator;
        if (!pOfferedAllocator) {
            return hrGetAllocator;
        }
        pOfferedAllocator->AddRef();
        return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override {
        if (!pAllocator) {
            return E_POINTER;
        }
        ++cNotifyAllocator;
        bNotifiedReadOnly = bReadOnly != FALSE;
        if (FAILED(hrNotifyAllocator)) {
            return hrNotifyAllocator;
        }
        pAllocator->AddRef();
        if (m_pAllocator) {
            m_pAllocator->Release();
        }
        m_pAllocator = pAllocator;
        return S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override {
        if (!pProps) {
            return E_POINTER;
        }
        *pProps = requirements;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* pSample) override {
        if (!pSample) {
            return E_POINTER;
        }
        ++cReceived;
        pLastReceived = pSample;
        lLastActual = pSample->GetActualDataLength();
        if (bKeepLast) {
            ReleaseLastSample();
            m_pLastSample = pSample;
            m_pLastSample->AddRef();
        }
        return hrReceive;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                 LONG* nSamplesProcessed) override {
        if (!pSamples || !nSamplesProcessed) {
            return E_POINTER;
        }
        *nSamplesProcessed = 0;
        for (LONG i = 0; i < nSamples; ++i) {
            const HRESULT hr = Receive(pSamples[i]);
            if (hr != S_OK) {
                return hr;
            }
            ++*nSamplesProcessed;
        }
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return hrReceiveCanBlock; }

    void ReleaseLastSample() {
        if (m_pLastSample) {
            m_pLastSample->Release();
            m_pLastSample = nullptr;
        }
    }

private:
    const PIN_DIRECTION m_dir;
    IPin* m_pConnected = nullptr;           // AddRef'd while connected
    IMemAllocator* m_pAllocator = nullptr;  // AddRef'd, as notified
    IMediaSample* m_pLastSample = nullptr;  // AddRef'd while bKeepLast
};
