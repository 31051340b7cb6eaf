/*
 * Builds one mixer filter and connects its pins to fake peers, so a test can drive the filter
 * without a graph. Pin 0 is the main input, pin 1 the output, and mixing input k is pin 2 + k.
 * Connections start with the main input, because the output is offered the type that pin holds.
 * Close undoes everything and tells whether the peers' reference counts returned to zero.
 */
#include "MixerBench.h"

#include "testkit/MediaTypes.h"

CMixerBench::CMixerBench() : m_mtPcm(MakePcmType()) {
    HRESULT hr = S_OK;
    CUnknown* const pUnknown = CKorvoAudioMixerFilter::CreateInstance(NULL, &hr);
    // A new CUnknown has a count of zero, so the AddRef takes the bench's own reference, which
    // Close gives back. A failed object has no reference to release and is deleted directly.
    if (pUnknown && SUCCEEDED(hr)) {
        m_pMixer = static_cast<CKorvoAudioMixerFilter*>(pUnknown);
        m_pMixer->NonDelegatingAddRef();
    } else {
        delete pUnknown;
    }
}

CMixerBench::~CMixerBench() {
    Close();
}

IPin* CMixerBench::Pin(int n) const {
    return m_pMixer ? m_pMixer->GetPin(n) : NULL;
}

IMemInputPin* CMixerBench::MemInput(int n) const {
    CBasePin* const pPin = m_pMixer ? m_pMixer->GetPin(n) : NULL;
    // Valid for input pins only, so n must not be 1: the cast is unchecked.
    return pPin ? static_cast<CBaseInputPin*>(pPin) : NULL;
}

CMixerFilterMixingInputPin* CMixerBench::MixPin(int k) const {
    return static_cast<CMixerFilterMixingInputPin*>(Pin(2 + k));
}

HRESULT CMixerBench::ConnectMain(const CMediaType& mt) {
    IPin* const pMain = Pin(0);
    if (!pMain) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = pMain->ReceiveConnection(m_mainPeer.Pin(), &mt);
    if (FAILED(hr)) {
        return hr;
    }
    // What the upstream output pin does next: size the allocator it is
    // offered and hand it back.
    IMemInputPin* const pMemInput = MemInput(0);
    IMemAllocator* pAllocator = NULL;
    hr = pMemInput->GetAllocator(&pAllocator);
    if (SUCCEEDED(hr)) {
        ALLOCATOR_PROPERTIES request = {1, kBufferBytes, 1, 0};
        ALLOCATOR_PROPERTIES actual = {};
        hr = pAllocator->SetProperties(&request, &actual);
        if (SUCCEEDED(hr)) {
            hr = pMemInput->NotifyAllocator(pAllocator, FALSE);
        }
        pAllocator->Release();
    }
    // The pin is already connected here, so a failed allocator step must undo that, or the caller
    // would get an error with a connected pin.
    if (FAILED(hr)) {
        Disconnect(0);
    }
    return hr;
}

HRESULT CMixerBench::ConnectMain() {
    return ConnectMain(m_mtPcm);
}

HRESULT CMixerBench::ConnectOutput() {
    IPin* const pMain = Pin(0);
    IPin* const pOutput = Pin(1);
    if (!pMain || !pOutput) {
        return E_OUTOFMEMORY;
    }
    const CMediaType& mt = static_cast<CBasePin*>(pMain)->CurrentMediaType();
    return pOutput->Connect(m_outputPeer.Pin(), &mt);
}

HRESULT CMixerBench::ConnectMix(int k, int i, const CMediaType& mt) {
    IPin* const pPin = Pin(2 + k);
    if (!pPin) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = pPin->ReceiveConnection(m_mixPeers[i].Pin(), &mt);
    // Peer i need not equal k, so the pairing is recorded for PeerOf; with k = 0 and i = 3, pin 2
    // leads to mixing peer 3.
    if (SUCCEEDED(hr) && k < 16) {
        m_aiMixPeerOf[k] = i;
    }
    return hr;
}

HRESULT CMixerBench::ConnectAll(int cMix) {
    HRESULT hr = ConnectMain();
    if (SUCCEEDED(hr)) {
        hr = ConnectOutput();
    }
    for (int k = 0; k < cMix && SUCCEEDED(hr); ++k) {
        hr = ConnectMix(k, k, m_mtPcm);
    }
    return hr;
}

CFakePeerPin* CMixerBench::PeerOf(int n) {
    if (n == 0) {
        return &m_mainPeer;
    }
    if (n == 1) {
        return &m_outputPeer;
    }
    const int k = n - 2;
    if (k < 16 && m_aiMixPeerOf[k] >= 0) {
        return &m_mixPeers[m_aiMixPeerOf[k]];
    }
    return NULL;
}

HRESULT CMixerBench::Disconnect(int n) {
    IPin* const pPin = Pin(n);
    if (!pPin) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = pPin->Disconnect();
    if (CFakePeerPin* const pPeer = PeerOf(n)) {
        pPeer->ReleaseHeld();
    }
    // Cleared only after PeerOf has used the entry, and only on S_OK, so a refused disconnect
    // keeps its pairing.
    if (n >= 2 && n - 2 < 16 && hr == S_OK) {
        m_aiMixPeerOf[n - 2] = -1;
    }
    return hr;
}

bool CMixerBench::Close() {
    if (m_pMixer) {
        // Base class pins refuse to disconnect unless the filter is stopped.
        m_pMixer->Stop();
        // Only pins that exist: no pin is created on the way out.
        const int cMix = m_pMixer->MixPinCount();
        for (int k = 0; k < cMix; ++k) {
            CMixerFilterMixingInputPin* const pPin = m_pMixer->MixPin(k);
            if (pPin->IsConnected()) {
                Disconnect(2 + k);
            }
        }
        if (m_pMixer->OutputPin() && m_pMixer->OutputPin()->IsConnected()) {
            Disconnect(1);
        }
        if (m_pMixer->MainInput() && m_pMixer->MainInput()->IsConnected()) {
            Disconnect(0);
        }
        m_pMixer->NonDelegatingRelease();
        m_pMixer = NULL;
    }
    // Runs even without a filter, so a repeated call, such as the destructor's after a test's own,
    // only checks the counts again.
    m_mainPeer.ReleaseHeld();
    m_outputPeer.ReleaseHeld();
    bool bBalanced = m_mainPeer.RefCount() == 0 && m_outputPeer.RefCount() == 0;
    for (CFakePeerPin& peer : m_mixPeers) {
        peer.ReleaseHeld();
        bBalanced = bBalanced && peer.RefCount() == 0;
    }
    return bBalanced;
}
