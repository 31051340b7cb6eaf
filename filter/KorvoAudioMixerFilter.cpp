#include "filter/KorvoAudioMixerFilter.h"

#include <cwchar>
#include <new>

#include "mixpin/MixingInputPin.h"
#include "platform/HResultMacros.h"

namespace {

constexpr int kPinCount =
    CKorvoAudioMixerFilter::kFirstMixPosition + CKorvoAudioMixerFilter::kMixInputs;

// The names FindPin knows besides the mixing inputs' names, at their pin
// positions: the main pins' ids (QueryId) and names, and "Input" and
// "Output", the names of the registration data.
constexpr struct {
    LPCWSTR pName;
    int iPosition;
} kFindPinTable[] = {
    {L"In", 0}, {L"XForm In", 0}, {L"Input", 0}, {L"Out", 1}, {L"XForm Out", 1}, {L"Output", 1},
};

// The position of the pin FindPin knows by Id, or -1: nothing beyond the
// eleventh pin.
int FindPinPosition(LPCWSTR Id) {
    for (const auto& entry : kFindPinTable) {
        if (std::wcscmp(Id, entry.pName) == 0) {
            return entry.iPosition;
        }
    }
    for (int k = 0; k < CKorvoAudioMixerFilter::kMixInputs; ++k) {
        WCHAR name[32];
        KorvoMixingInputName(k, name);
        if (std::wcscmp(Id, name) == 0) {
            return CKorvoAudioMixerFilter::kFirstMixPosition + k;
        }
    }
    return -1;
}

}  // namespace

CUnknown* WINAPI CKorvoAudioMixerFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    CKorvoAudioMixerFilter* const pFilter = new (std::nothrow) CKorvoAudioMixerFilter(pUnk, phr);
    if (!pFilter && phr) {
        *phr = E_OUTOFMEMORY;
    }
    return pFilter;
}

CKorvoAudioMixerFilter::CKorvoAudioMixerFilter(LPUNKNOWN pUnk, HRESULT* /*phr*/)
    : CTransformFilter(nullptr, pUnk, CLSID_KorvoAudioMixerFilter) {}

CKorvoAudioMixerFilter::~CKorvoAudioMixerFilter() {
    // Last to first, while m_csFilter, the pins' lock, still exists.
    while (CMixerFilterMixingInputPin* const pPin = m_MixPins.PopBack()) {
        delete pPin;
    }
}

STDMETHODIMP CKorvoAudioMixerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IKorvoAudioMixerCallback)) {
        return GetInterface(static_cast<IKorvoAudioMixerCallback*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IKorvoAudioMixerStatistics)) {
        return GetInterface(static_cast<IKorvoAudioMixerStatistics*>(this), ppv);
    }
#if defined(_WIN32)
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages)) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    }
#endif
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

#if defined(_WIN32)
STDMETHODIMP CKorvoAudioMixerFilter::GetPages(CAUUID* pPages) {
    RETURN_HR_IF(E_POINTER, !pPages);
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    RETURN_HR_IF(E_OUTOFMEMORY, !pPages->pElems);
    pPages->pElems[0] = CLSID_KorvoAudioMixerPropertyPage;
    pPages->cElems = 1;
    return S_OK;
}
#endif

STDMETHODIMP CKorvoAudioMixerFilter::Stop() {
    // Held across the base pause and stop (which take it again) so that a
    // Pause or Run on another thread cannot lower the signal halfway.
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) {
        return S_OK;
    }
    if (m_State == State_Running) {
        RETURN_IF_FAILED(CTransformFilter::Pause());
    }
    // The base stop takes m_csReceive, which a pass waiting for a mixing
    // buffer holds; the signal ends that wait without the lock.
    m_bStopping = true;
    const HRESULT hr = CTransformFilter::Stop();
    if (FAILED(hr)) {
        m_bStopping = false;
        return hr;
    }
    m_timerResolution.Release();
    // A run from stopped starts every stream afresh, as the graph restarts
    // its sources.
    StartMixStreamsOver();
    return S_OK;
}

STDMETHODIMP CKorvoAudioMixerFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) {
        // Once more on the way out: an end-of-stream that an upstream thread
        // delivered after the stop (the graph stops its sources after this
        // filter) belongs to the run that ended.
        StartMixStreamsOver();
        m_bStopping = false;
        // While the output's allocator is decommitted: the base pause commits
        // it as it makes the output active.
        RETURN_IF_FAILED(FitOutputBuffersToMainInput());
    }
    const HRESULT hr = CTransformFilter::Pause();
    if (m_State != State_Stopped) {
        m_timerResolution.Hold();
    }
    return hr;
}

STDMETHODIMP CKorvoAudioMixerFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    m_bStopping = false;
    const HRESULT hr = CTransformFilter::Run(tStart);
    if (m_State != State_Stopped) {
        m_timerResolution.Hold();
    }
    return hr;
}

STDMETHODIMP CKorvoAudioMixerFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin) {
        return E_POINTER;
    }
    *ppPin = nullptr;
    if (!Id) {
        return VFW_E_NOT_FOUND;
    }
    const int iPosition = FindPinPosition(Id);
    if (iPosition < 0) {
        return VFW_E_NOT_FOUND;
    }
    CBasePin* const pPin = GetPin(iPosition);
    if (!pPin) {
        return E_OUTOFMEMORY;
    }
    *ppPin = pPin;
    pPin->AddRef();
    return S_OK;
}

STDMETHODIMP CKorvoAudioMixerFilter::SetMixCallback(IMixBufferCallback* pCallback) {
    CAutoLock lock(&m_csMix);
    m_pMixCallback = pCallback;
    m_bCallbackRegistered = pCallback != nullptr;
    return S_OK;
}

HRESULT CKorvoAudioMixerFilter::Receive(IMediaSample* pSample) {
    m_bPassBuiltOutput = false;
    const HRESULT hr = CTransformFilter::Receive(pSample);
    if (m_bPassBuiltOutput && SUCCEEDED(hr)) {
        m_counters.cDelivered.Increment();
    }
    return hr;
}

const CMediaType* CKorvoAudioMixerFilter::ConnectedMainInputType() const {
    CTransformInputPin* const pMain = m_pInput;
    return pMain && pMain->IsConnected() ? &pMain->CurrentMediaType() : nullptr;
}

bool CKorvoAudioMixerFilter::IsOutputConnected() const {
    CTransformOutputPin* const pOutput = m_pOutput;
    return pOutput && pOutput->IsConnected();
}

int CKorvoAudioMixerFilter::GetPinCount() {
    return kPinCount;
}

CBasePin* CKorvoAudioMixerFilter::GetPin(int n) {
    if (n < 0) {
        return nullptr;
    }
    if (n < kFirstMixPosition) {
        // Two threads asking at once must not both create the main pins.
        CAutoLock lock(&m_csPinCreation);
        return CTransformFilter::GetPin(n);
    }
    const int k = n - kFirstMixPosition;
    if (k < m_MixPins.Count()) {
        return m_MixPins.At(k);
    }
    CAutoLock lock(&m_csPinCreation);
    if (!CreateMixPinsUpTo(k)) {
        return nullptr;
    }
    return m_MixPins.At(k);
}

void CKorvoAudioMixerFilter::StartMixStreamsOver() {
    for (int k = 0; k < m_MixPins.Count(); ++k) {
        m_MixPins.At(k)->StartOver(CMixerFilterMixingInputPin::DropCause::kStop);
    }
}

bool CKorvoAudioMixerFilter::CreateMixPinsUpTo(int k) {
    while (m_MixPins.Count() <= k) {
        WCHAR name[32];
        KorvoMixingInputName(m_MixPins.Count(), name);
        HRESULT hr = S_OK;
        CMixerFilterMixingInputPin* const pPin =
            new (std::nothrow) CMixerFilterMixingInputPin(nullptr, this, &hr, name);
        if (!pPin) {
            return false;
        }
        if (FAILED(hr) || !m_MixPins.Append(pPin)) {
            delete pPin;
            return false;
        }
    }
    return true;
}
