#include "host/MixGraph.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "dsbase/ComPtr.h"
#include "dsbase/Unknown.h"
#include "host/filters/SilenceSourceFilter.h"
#include "host/filters/WavSourceFilter.h"
#include "host/filters/WavWriterFilter.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <dshow.h>
#endif

namespace {

#if defined(_WIN32)
constexpr const char kMixerModuleName[] = "korvo_mixer.ax";
#else
constexpr const char kMixerModuleName[] = "libkorvo_mixer.so";
#endif

typedef HRESULT(STDAPICALLTYPE* PfnDllGetClassObject)(REFCLSID, REFIID, LPVOID*);

std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The mixer's module, loaded by path for as long as this object lives; the
// objects it made must be released before.
class CMixerModule {
public:
    ~CMixerModule() {
        if (m_hModule) {
            FreeLibrary(m_hModule);
        }
    }

    HRESULT CreateMixer(const std::string& path, IBaseFilter** ppFilter, std::string* pReason) {
        m_hModule = LoadLibraryA(path.c_str());
        if (!m_hModule) {
            *pReason = "cannot load the mixer module " + path + " (error " +
                       std::to_string(GetLastError()) + ")";
            return E_FAIL;
        }
        auto pfn = reinterpret_cast<PfnDllGetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllGetClassObject")));
        if (!pfn) {
            *pReason = "the mixer module " + path + " has no DllGetClassObject";
            return E_FAIL;
        }
        ComPtr<IClassFactory> pFactory;
        HRESULT hr = pfn(CLSID_KorvoAudioMixerFilter, IID_IClassFactory,
                         reinterpret_cast<void**>(pFactory.ReleaseAndGetAddressOf()));
        if (FAILED(hr)) {
            *pReason = "the mixer module has no class object for the mixer (" + HrText(hr) + ")";
            return hr;
        }
        hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
        if (FAILED(hr)) {
            *pReason = "the mixer filter cannot be created (" + HrText(hr) + ")";
        }
        return hr;
    }

private:
    HMODULE m_hModule = nullptr;
};

// What the run loop needs from a graph: membership, connections, the state
// changes and the event queue.
class CGraphDriver {
public:
    virtual ~CGraphDriver() = default;
    // The graph to add filters to and connect pins in; not AddRef'd.
    virtual IFilterGraph* Graph() = 0;
    virtual HRESULT Run() = 0;
    virtual HRESULT Stop() = 0;
    // The next event, waiting up to msTimeout: S_OK with the event, S_FALSE
    // when none came.
    virtual HRESULT NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) = 0;
};

#if !defined(_WIN32)

// A graph of our own for the native build: it keeps its filters in the order
// they were added, which the caller makes downstream first, and changes their
// states in that order. Its event sink queues the filters' events.
class CNativeGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    CNativeGraph() : CUnknown(L"Native mix graph", nullptr) {}
    ~CNativeGraph() override { RemoveAll(); }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IFilterGraph) {
            return GetInterface(static_cast<IFilterGraph*>(this), ppv);
        }
        if (riid == IID_IMediaEventSink) {
            return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
        if (!pFilter) {
            return E_POINTER;
        }
        const HRESULT hr = pFilter->JoinFilterGraph(this, pName);
        if (FAILED(hr)) {
            return hr;
        }
        m_filters.emplace_back(pFilter);
        return S_OK;
    }
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override {
        for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
            if (it->Get() == pFilter) {
                pFilter->JoinFilterGraph(nullptr, nullptr);
                m_filters.erase(it);
                return S_OK;
            }
        }
        return VFW_E_NOT_FOUND;
    }
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override {
        if (ppEnum) {
            *ppEnum = nullptr;
        }
        return E_NOTIMPL;
    }
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
        (void)pName;
        if (ppFilter) {
            *ppFilter = nullptr;
        }
        return E_NOTIMPL;
    }
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
        if (!ppinOut || !ppinIn) {
            return E_POINTER;
        }
        return ppinOut->Connect(ppinIn, pmt);
    }
    STDMETHODIMP Reconnect(IPin* ppin) override {
        (void)ppin;
        return E_NOTIMPL;
    }
    STDMETHODIMP Disconnect(IPin* ppin) override { return ppin ? ppin->Disconnect() : E_POINTER; }
    STDMETHODIMP SetDefaultSyncSource() override { return S_OK; }

    // IMediaEventSink: any thread.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
        (void)EventParam2;
        {
            std::lock_guard<std::mutex> lock(m_mutexEvents);
            m_events.push_back({EventCode, EventParam1});
        }
        m_cvEvents.notify_all();
        return S_OK;
    }

    // The state changes of a filter graph manager: every filter paused, then
    // run, each pass downstream first; stopping pauses a running graph first.
    HRESULT Pause() {
        for (auto& pFilter : m_filters) {
            const HRESULT hr = pFilter->Pause();
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }
    HRESULT Run() {
        const HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
        for (auto& pFilter : m_filters) {
            const HRESULT hrRun = pFilter->Run(0);
            if (FAILED(hrRun)) {
                return hrRun;
            }
        }
        return S_OK;
    }
    HRESULT Stop() {
        HRESULT hrFirst = S_OK;
        for (auto& pFilter : m_filters) {
            FILTER_STATE state = State_Stopped;
            if (SUCCEEDED(pFilter->GetState(0, &state)) && state == State_Running) {
                pFilter->Pause();
            }
        }
        for (auto& pFilter : m_filters) {
            const HRESULT hr = pFilter->Stop();
            if (FAILED(hr) && SUCCEEDED(hrFirst)) {
                hrFirst = hr;
            }
        }
        return hrFirst;
    }
    HRESULT NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) {
        std::unique_lock<std::mutex> lock(m_mutexEvents);
        if (!m_cvEvents.wait_for(lock, std::chrono::milliseconds(msTimeout),
                                 [this] { return !m_events.empty(); })) {
            return S_FALSE;
        }
        *pCode = m_events.front().code;
        *pParam1 = m_events.front().param1;
        m_events.pop_front();
        return S_OK;
    }
    // As a graph manager does when it lets its filters go: stopped, every
    // pin disconnected at both ends (connected pins hold references on each
    // other's filters, so connected filters would keep each other alive),
    // then out of the graph.
    void RemoveAll() {
        Stop();
        for (auto& pFilter : m_filters) {
            ComPtr<IEnumPins> pEnum;
            if (FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()))) {
                continue;
            }
            ComPtr<IPin> pPin;
            while (pEnum->Next(1, pPin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
                ComPtr<IPin> pPeer;
                if (SUCCEEDED(pPin->ConnectedTo(pPeer.ReleaseAndGetAddressOf())) && pPeer) {
                    pPeer->Disconnect();
                }
                pPin->Disconnect();
            }
        }
        for (auto& pFilter : m_filters) {
            pFilter->JoinFilterGraph(nullptr, nullptr);
        }
        m_filters.clear();
    }

private:
    struct Event {
        LONG code;
        LONG_PTR param1;
    };
    std::vector<ComPtr<IBaseFilter>> m_filters;  // downstream first; caller's thread only
    std::mutex m_mutexEvents;                    // guards m_events
    std::condition_variable m_cvEvents;
    std::deque<Event> m_events;
};

class CNativeDriver : public CGraphDriver {
public:
    HRESULT Init(std::string* pReason) {
        CNativeGraph* pGraph = new (std::nothrow) CNativeGraph();
        if (!pGraph) {
            *pReason = "out of memory";
            return E_OUTOFMEMORY;
        }
        pGraph->NonDelegatingAddRef();
        m_pGraph = pGraph;
        return S_OK;
    }
    ~CNativeDriver() override {
        if (m_pGraph) {
            m_pGraph->RemoveAll();
            m_pGraph->NonDelegatingRelease();
        }
    }
    IFilterGraph* Graph() override { return m_pGraph; }
    HRESULT Run() override { return m_pGraph->Run(); }
    HRESULT Stop() override { return m_pGraph->Stop(); }
    HRESULT NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) override {
        return m_pGraph->NextEvent(msTimeout, pCode, pParam1);
    }

private:
    CNativeGraph* m_pGraph = nullptr;
};

#else  // _WIN32

// The system's filter graph manager.
class CSystemDriver : public CGraphDriver {
public:
    HRESULT Init(std::string* pReason) {
        HRESULT hr =
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(m_pBuilder.ReleaseAndGetAddressOf()));
        if (FAILED(hr)) {
            *pReason = "the filter graph manager cannot be created (" + HrText(hr) + ")";
            return hr;
        }
        hr = m_pBuilder.As(IID_IMediaControl, &m_pControl);
        if (SUCCEEDED(hr)) {
            hr = m_pBuilder.As(IID_IMediaEvent, &m_pEvent);
        }
        ComPtr<IMediaFilter> pMediaFilter;
        if (SUCCEEDED(hr)) {
            hr = m_pBuilder.As(IID_IMediaFilter, &pMediaFilter);
        }
        // No reference clock: nothing waits for presentation times.
        if (SUCCEEDED(hr)) {
            hr = pMediaFilter->SetSyncSource(nullptr);
        }
        if (FAILED(hr)) {
            *pReason = "the filter graph manager lacks an interface (" + HrText(hr) + ")";
        }
        return hr;
    }
    IFilterGraph* Graph() override { return m_pBuilder.Get(); }
    HRESULT Run() override { return m_pControl->Run(); }
    HRESULT Stop() override { return m_pControl->Stop(); }
    HRESULT NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) override {
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        const HRESULT hr =
            m_pEvent->GetEvent(&code, &param1, &param2, static_cast<long>(msTimeout));
        if (FAILED(hr)) {
            return S_FALSE;  // E_ABORT: nothing within the timeout
        }
        *pCode = code;
        *pParam1 = param1;
        m_pEvent->FreeEventParams(code, param1, param2);
        return S_OK;
    }

private:
    ComPtr<IGraphBuilder> m_pBuilder;
    ComPtr<IMediaControl> m_pControl;
    ComPtr<IMediaEvent> m_pEvent;
};

#endif

// The pin of pFilter whose name is pName, AddRef'd; enumerated rather than
// found by id, since a filter's FindPin may know other ids than its names.
HRESULT FindPinByName(IBaseFilter* pFilter, LPCWSTR pName, IPin** ppPin) {
    *ppPin = nullptr;
    ComPtr<IEnumPins> pEnum;
    HRESULT hr = pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IPin> pPin;
    while (pEnum->Next(1, pPin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_INFO info = {};
        if (SUCCEEDED(pPin->QueryPinInfo(&info))) {
            if (info.pFilter) {
                info.pFilter->Release();
            }
            if (std::wstring(info.achName) == pName) {
                *ppPin = pPin.Detach();
                return S_OK;
            }
        }
    }
    return VFW_E_NOT_FOUND;
}

// "Mixing In %02d" for position k (0 to 99).
std::wstring MixingPinName(size_t k) {
    std::wstring name = L"Mixing In ";
    name += static_cast<wchar_t>(L'0' + k / 10 % 10);
    name += static_cast<wchar_t>(L'0' + k % 10);
    return name;
}

// The error that best explains a failed run: the writer's or a source's own
// reason first, the graph's result otherwise.
void Explain(const MixGraphSettings& settings, CWavWriterFilter* pWriter,
             const std::vector<CWavSourceFilter*>& wavSources, CSilenceSourceFilter* pSilence,
             const std::string& graphReason, MixGraphError* pError) {
    const std::string writerReason = pWriter->LastError();
    if (!writerReason.empty()) {
        *pError = {MixGraphFault::kOutput, settings.outputPath, writerReason};
        return;
    }
    for (size_t k = 0; k < wavSources.size(); ++k) {
        const std::string reason = wavSources[k]->LastError();
        if (!reason.empty()) {
            *pError = {MixGraphFault::kInput, settings.inputs[k], reason};
            return;
        }
    }
    if (pSilence && !pSilence->LastError().empty()) {
        *pError = {MixGraphFault::kGraph, std::string(), pSilence->LastError()};
        return;
    }
    *pError = {MixGraphFault::kGraph, std::string(), graphReason};
}

// Stops filters (already stopped ones are left alone), pausing running ones
// first, each pass downstream first: the first filters, then the sources.
void StopFilters(const std::vector<IBaseFilter*>& first,
                 const std::vector<ComPtr<IBaseFilter>>& sources) {
    std::vector<IBaseFilter*> filters = first;
    for (const auto& pSource : sources) {
        filters.push_back(pSource.Get());
    }
    for (IBaseFilter* pFilter : filters) {
        FILTER_STATE state = State_Stopped;
        if (SUCCEEDED(pFilter->GetState(0, &state)) && state == State_Running) {
            pFilter->Pause();
        }
    }
    for (IBaseFilter* pFilter : filters) {
        FILTER_STATE state = State_Stopped;
        if (SUCCEEDED(pFilter->GetState(0, &state)) && state != State_Stopped) {
            pFilter->Stop();
        }
    }
}

#if !defined(_WIN32)

// Ends a lock-step run that stops making steps (a callback that never
// returns, say): after msTimeout without a Tick it stops the mixer, whose stop
// signal ends any wait of a pass, so that the pump's next delivery is
// refused. One wake-up per timeout; Tick is a relaxed increment.
class CStallWatch {
public:
    CStallWatch(IBaseFilter* pMixer, uint32_t msTimeout)
        : m_pMixer(pMixer), m_msTimeout(msTimeout) {
        try {
            m_thread = std::thread([this] { Watch(); });
        } catch (const std::system_error&) {
            // No watch: the run goes on without one.
        }
    }
    ~CStallWatch() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bDone = true;
        }
        m_cvDone.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    CStallWatch(const CStallWatch&) = delete;
    CStallWatch& operator=(const CStallWatch&) = delete;

    // The pump's thread, after every step.
    void Tick() { m_cSteps.fetch_add(1, std::memory_order_relaxed); }
    bool Stalled() const { return m_bStalled.load(); }

private:
    void Watch() {
        uint64_t cLast = m_cSteps.load(std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_cvDone.wait_for(lock, std::chrono::milliseconds(m_msTimeout),
                                  [this] { return m_bDone; })) {
            const uint64_t c = m_cSteps.load(std::memory_order_relaxed);
            if (c == cLast) {
                m_bStalled = true;
                lock.unlock();
                m_pMixer->Stop();
                return;
            }
            cLast = c;
        }
    }

    IBaseFilter* const m_pMixer;  // the run's reference keeps it alive
    const uint32_t m_msTimeout;
    std::atomic<uint64_t> m_cSteps{0};
    std::atomic<bool> m_bStalled{false};
    std::mutex m_mutex;  // guards m_bDone
    std::condition_variable m_cvDone;
    bool m_bDone = false;
    std::thread m_thread;
};

// The lock-step pump: for every buffer of the pacing stream, first the next
// buffer of each mixing source that has not ended (its end-of-stream with or
// after its last buffer), then the pacing buffer, whose pass therefore finds
// a buffer or an end-of-stream on every mixing input. No mixing input ever
// holds more than one pending buffer, so no Receive waits for room either.
// S_OK once the pacing stream has delivered its end-of-stream; otherwise the
// failure of the delivery that stopped it, with *pReason for the caller.
HRESULT PumpLockStep(const MixGraphSettings& settings, CSilenceSourceFilter* pPacing,
                     const std::vector<CWavSourceFilter*>& sources, IBaseFilter* pMixer,
                     CWavWriterFilter* pWriter, std::string* pReason) {
    using Clock = std::chrono::steady_clock;
    CStallWatch watch(pMixer, settings.msStallTimeout);
    std::vector<bool> ended(sources.size(), false);
    Clock::time_point tLastProgress = Clock::now();
    HRESULT hr = S_OK;
    for (uint32_t iStep = 1;; ++iStep) {
        for (size_t k = 0; k < sources.size(); ++k) {
            if (ended[k]) {
                continue;
            }
            hr = sources[k]->DeliverNext();
            if (FAILED(hr)) {
                break;
            }
            ended[k] = hr == S_FALSE;
        }
        if (SUCCEEDED(hr)) {
            hr = pPacing->DeliverNext();
        }
        if (FAILED(hr) || watch.Stalled()) {
            if (watch.Stalled()) {
                *pReason = "mixing stalled: no progress for " +
                           std::to_string(settings.msStallTimeout / 1000) + " s";
                return E_FAIL;
            }
            *pReason = "mixing stopped (" + HrText(hr) + ")";
            return hr;
        }
        if (hr == S_FALSE) {
            break;
        }
        watch.Tick();
        // The clock is read only every few steps: a step takes microseconds.
        if (settings.onProgress && iStep % 64 == 0 &&
            Clock::now() - tLastProgress >= std::chrono::milliseconds(100)) {
            tLastProgress = Clock::now();
            settings.onProgress(pWriter->BytesWritten());
        }
    }
    if (settings.onProgress) {
        settings.onProgress(pWriter->BytesWritten());
    }
    return S_OK;
}

#endif

}  // namespace

std::string MixerModuleBesideExecutable() {
    char path[4096];
    const DWORD cch = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (cch == 0 || cch >= sizeof(path)) {
        return kMixerModuleName;
    }
    std::string dir(path, cch);
    const size_t slash = dir.find_last_of("/\\");
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    return dir + kMixerModuleName;
}

HRESULT RunMixGraph(const MixGraphSettings& settings, MixGraphResult* pResult,
                    MixGraphError* pError) {
    *pResult = MixGraphResult();
    *pError = MixGraphError();
    auto fail = [pError](MixGraphFault fault, const std::string& file, const std::string& reason,
                         HRESULT hr) {
        *pError = {fault, file, reason};
        return FAILED(hr) ? hr : E_FAIL;
    };
    if (settings.inputs.empty() || settings.inputs.size() > 9) {
        return fail(MixGraphFault::kGraph, "", "1 to 9 inputs are needed", E_INVALIDARG);
    }

    // The module outlives every object below (destroyed in reverse order).
    CMixerModule module;
    std::string reason;
#if defined(_WIN32)
    CSystemDriver driver;
#else
    CNativeDriver driver;
#endif
    HRESULT hr = driver.Init(&reason);
    if (FAILED(hr)) {
        return fail(MixGraphFault::kGraph, "", reason, hr);
    }

    ComPtr<IBaseFilter> pMixer;
    const std::string modulePath =
        settings.modulePath.empty() ? MixerModuleBesideExecutable() : settings.modulePath;
    hr = module.CreateMixer(modulePath, pMixer.ReleaseAndGetAddressOf(), &reason);
    if (FAILED(hr)) {
        return fail(MixGraphFault::kGraph, "", reason, hr);
    }
    ComPtr<IKorvoAudioMixerCallback> pMixControl;
    hr = pMixer.As(IID_IKorvoAudioMixerCallback, &pMixControl);
    if (FAILED(hr)) {
        return fail(MixGraphFault::kGraph, "", "the mixer has no IKorvoAudioMixerCallback", hr);
    }

    CWavWriterFilter* pWriterRaw = nullptr;
    hr = CWavWriterFilter::Create(settings.outputPath, &settings.format, &pWriterRaw);
    if (FAILED(hr)) {
        return fail(MixGraphFault::kGraph, "", "the WAV writer cannot be created", hr);
    }
    ComPtr<IBaseFilter> pWriter;
    pWriter.Attach(pWriterRaw);

    CSilenceSourceFilter* pSilenceRaw = nullptr;
    hr = CSilenceSourceFilter::Create(settings.format, settings.cFrames, settings.msBuffer,
                                      &pSilenceRaw);
    if (FAILED(hr)) {
        return fail(MixGraphFault::kGraph, "", "the silence source cannot be created", hr);
    }
    ComPtr<IBaseFilter> pSilence;
    pSilence.Attach(pSilenceRaw);

    std::vector<ComPtr<IBaseFilter>> sources;
    std::vector<CWavSourceFilter*> wavSources;
    for (const std::string& input : settings.inputs) {
        CWavSourceFilter* pSourceRaw = nullptr;
        hr = CWavSourceFilter::Create(input, settings.msBuffer, &pSourceRaw, &reason);
        if (FAILED(hr)) {
            return fail(MixGraphFault::kInput, input, reason, hr);
        }
        if (pSourceRaw->Format() != settings.format) {
            pSourceRaw->Release();
            return fail(MixGraphFault::kInput, input, "the format changed since it was checked",
                        E_FAIL);
        }
        ComPtr<IBaseFilter> pSource;
        pSource.Attach(pSourceRaw);
        sources.push_back(pSource);
        wavSources.push_back(pSourceRaw);
    }

    // Downstream first: the native graph changes states in this order.
    IFilterGraph* pGraph = driver.Graph();
    hr = pGraph->AddFilter(pWriter.Get(), L"WAV writer");
    if (SUCCEEDED(hr)) {
        hr = pGraph->AddFilter(pMixer.Get(), L"Korvo Audio Mixer");
    }
    if (SUCCEEDED(hr)) {
        hr = pGraph->AddFilter(pSilence.Get(), L"Pacing silence");
    }
    for (size_t k = 0; k < sources.size() && SUCCEEDED(hr); ++k) {
        hr = pGraph->AddFilter(sources[k].Get(), (L"Input " + std::to_wstring(k + 1)).c_str());
    }
    if (FAILED(hr)) {
        return fail(MixGraphFault::kGraph, "",
                    "a filter cannot join the graph (" + HrText(hr) + ")", hr);
    }

    // The main input first, then the output, then the mixing inputs in the
    // order of their positions, all with the one PCM type.
    auto connect = [&](IPin* pOut, IBaseFilter* pTo, LPCWSTR pInName, const std::string& what) {
        ComPtr<IPin> pIn;
        HRESULT hrPin = FindPinByName(pTo, pInName, pIn.ReleaseAndGetAddressOf());
        if (FAILED(hrPin)) {
            return fail(MixGraphFault::kGraph, "", "the mixer has no pin for " + what, hrPin);
        }
        hrPin = pGraph->ConnectDirect(pOut, pIn.Get(), &pSilenceRaw->MediaType());
        if (FAILED(hrPin)) {
            return fail(MixGraphFault::kGraph, "",
                        "cannot connect " + what + " (" + HrText(hrPin) + ")", hrPin);
        }
        return S_OK;
    };
    ComPtr<IPin> pMixerOut;
    hr = connect(pSilenceRaw->OutputPin(), pMixer.Get(), L"XForm In", "the pacing stream");
    if (FAILED(hr)) {
        return hr;
    }
    hr = FindPinByName(pMixer.Get(), L"XForm Out", pMixerOut.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = pGraph->ConnectDirect(pMixerOut.Get(), pWriterRaw->InputPin(),
                                   &pSilenceRaw->MediaType());
    }
    if (FAILED(hr)) {
        return fail(MixGraphFault::kGraph, "", "cannot connect the writer (" + HrText(hr) + ")",
                    hr);
    }
    for (size_t k = 0; k < sources.size(); ++k) {
        hr = connect(wavSources[k]->OutputPin(), pMixer.Get(), MixingPinName(k).c_str(),
                     settings.inputs[k]);
        if (FAILED(hr)) {
            return hr;
        }
    }

    pMixControl->SetMixCallback(settings.pCallback);

#if defined(_WIN32)
    const bool bLockStep = false;
#else
    const bool bLockStep = settings.pump == MixPump::kLockStep;
#endif
    pSilenceRaw->SetCallerDriven(bLockStep);
    for (CWavSourceFilter* pSource : wavSources) {
        pSource->SetCallerDriven(bLockStep);
    }

    // Run, and wait for the writer's completion, an abort, or a stall.
    std::string graphReason;
    bool bComplete = false;
    hr = driver.Run();
    if (FAILED(hr)) {
        graphReason = "the graph cannot run (" + HrText(hr) + ")";
    } else if (bLockStep) {
#if !defined(_WIN32)
        hr =
            PumpLockStep(settings, pSilenceRaw, wavSources, pMixer.Get(), pWriterRaw, &graphReason);
        // The writer completed inside the pacing stream's end-of-stream; an
        // abort that a filter raised on the way is in the event queue.
        LONG code = 0;
        LONG_PTR param1 = 0;
        while (SUCCEEDED(hr) && driver.NextEvent(0, &code, &param1) == S_OK) {
            if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED ||
                code == EC_ERROR_STILLPLAYING) {
                hr = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
                graphReason =
                    "mixing aborted (event " + std::to_string(code) + ", " + HrText(hr) + ")";
            }
        }
        bComplete = SUCCEEDED(hr) && pWriterRaw->IsComplete();
#endif
    } else {
        using Clock = std::chrono::steady_clock;
        uint64_t cbLast = 0;
        Clock::time_point tLastGrowth = Clock::now();
        while (!bComplete) {
            LONG code = 0;
            LONG_PTR param1 = 0;
            if (driver.NextEvent(100, &code, &param1) == S_OK) {
                if (code == EC_COMPLETE) {
                    bComplete = true;
                } else if (code == EC_ERRORABORT || code == EC_USERABORT ||
                           code == EC_STREAM_ERROR_STOPPED || code == EC_ERROR_STILLPLAYING) {
                    hr = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1)
                                                              : E_FAIL;
                    graphReason =
                        "mixing aborted (event " + std::to_string(code) + ", " + HrText(hr) + ")";
                    break;
                }
            }
            const uint64_t cb = pWriterRaw->BytesWritten();
            if (settings.onProgress) {
                settings.onProgress(cb);
            }
            if (cb != cbLast) {
                cbLast = cb;
                tLastGrowth = Clock::now();
            } else if (Clock::now() - tLastGrowth >
                       std::chrono::milliseconds(settings.msStallTimeout)) {
                hr = E_FAIL;
                graphReason = "mixing stalled: no output for " +
                              std::to_string(settings.msStallTimeout / 1000) + " s";
                break;
            }
        }
    }
    driver.Stop();
    // A graph manager whose Run failed half way may hold itself stopped while
    // some filters are not; every filter is stopped here too, downstream first.
    StopFilters({pWriter.Get(), pMixer.Get(), pSilence.Get()}, sources);
    // The callback object is the caller's; once this returns no pass uses it.
    pMixControl->SetMixCallback(nullptr);

    if (bComplete && pWriterRaw->IsComplete()) {
        pResult->cbWritten = pWriterRaw->BytesWritten();
        pResult->peak = pWriterRaw->PeakLevel();
        return S_OK;
    }
    if (graphReason.empty()) {
        graphReason = "the output was not completed";
    }
    Explain(settings, pWriterRaw, wavSources, pSilenceRaw, graphReason, pError);
    return FAILED(hr) ? hr : E_FAIL;
}
