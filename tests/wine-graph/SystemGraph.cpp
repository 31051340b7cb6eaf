/*
 * Builds, runs and takes down a DirectShow graph around one mixer filter, with the system's file
 * readers and WAVE parsers upstream and either a test sink or a grabber and null renderer
 * downstream. Build goes from the graph manager to the mixer, the output filters and the file
 * chains, then connects the pins; every later call relies on the pointers it fills. Failures pass
 * through Fail, which keeps the text for Error(). Stop and SeekToStart run their graph call on a
 * detached thread and set m_bWedged when it misses its deadline. That flag is final: both then
 * refuse to work, and the destructor leaks the graph instead of releasing it.
 */
#include "SystemGraph.h"

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "platform/windows/ExtraGuids.h"
#include "testkit/ComInit.h"
#include "testkit/MediaTypes.h"

namespace {

// The new object's reference goes straight into pResult, which owns it from then on. The calling
// thread must have COM initialised, or CoCreateInstance fails.
template <class T>
HRESULT CreateSystemObject(REFCLSID clsid, REFIID riid, ComPtr<T>* pResult) {
    return CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, riid,
                            reinterpret_cast<void**>(pResult->ReleaseAndGetAddressOf()));
}

}  // namespace

// An absolute Linux path gets the drive in front and then backslashes: /build/mixer.dll becomes
// Z:\build\mixer.dll. A path that does not start with a slash keeps its start and only has its
// separators changed.
std::wstring MixerModulePath() {
    std::string path = KORVO_MIXER_MODULE_PATH;
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return std::wstring(path.begin(), path.end());  // the build tree's path is ASCII
}

// With a name given, dir is ignored. The name is compared with PIN_INFO::achName, whereas
// IBaseFilter::FindPin, used elsewhere here for the mixer's pins, looks up a pin's identifier.
// *ppPin is NULL on every failure.
HRESULT FindPin(IBaseFilter* pFilter, LPCWSTR pName, PIN_DIRECTION dir, IPin** ppPin) {
    *ppPin = NULL;
    ComPtr<IEnumPins> pEnum;
    HRESULT hr = pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IPin> pPin;
    while (pEnum->Next(1, pPin.ReleaseAndGetAddressOf(), NULL) == S_OK) {
        PIN_INFO info = {};
        if (FAILED(pPin->QueryPinInfo(&info))) {
            continue;
        }
        // QueryPinInfo hands out a reference to the owning filter; without this release each pin
        // looked at would keep its filter alive.
        if (info.pFilter) {
            info.pFilter->Release();
        }
        if (pName ? std::wstring(info.achName) == pName : info.dir == dir) {
            *ppPin = pPin.Detach();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// CSystemMixGraph

CSystemMixGraph::~CSystemMixGraph() {
    // m_control is empty if Build failed before it got that far, and then there is nothing to
    // stop. Stop can itself set m_bWedged, so the flag is tested again below.
    if (m_control && !m_bWedged) {
        Stop();
    }
    if (m_bWedged) {
        Abandon();
        return;
    }
    // From here on the graph is stopped. The callback belongs to the caller, who may destroy it
    // right after this object, so the mixer must let go of it first.
    if (m_mixControl) {
        m_mixControl->SetMixCallback(NULL);
    }
    // The grabber was given a bare pointer to m_grabbed, which is destroyed together with this
    // object.
    ComPtr<ISampleGrabber> grabber;
    if (m_grabber && SUCCEEDED(m_grabber.As(IID_ISampleGrabber, &grabber))) {
        grabber->SetCallback(NULL, 0);
    }
    if (m_graph) {
        // Leaving the graph breaks a filter's connections.
        std::vector<IBaseFilter*> filters = {m_mixer.Get(), m_sink.Get(), m_grabber.Get(),
                                             m_renderer.Get(), m_silent.Get()};
        for (CFileChain& chain : m_chains) {
            filters.push_back(chain.reader.Get());
            filters.push_back(chain.parser.Get());
        }
        // Entries are NULL for the output that was not chosen and for whatever a failed Build
        // never created.
        for (IBaseFilter* pFilter : filters) {
            if (pFilter) {
                m_graph->RemoveFilter(pFilter);
            }
        }
    }
}

// Detach empties a pointer without releasing its object, so the member destructors that run after
// this find nothing to release. A new member that holds a graph object must be detached here too.
void CSystemMixGraph::Abandon() {
    // Threads of the graph may still run the mixer's code and the sink's:
    // nothing is released and the module stays loaded.
    m_pModule->Pin();
    m_graph.Detach();
    m_control.Detach();
    m_event.Detach();
    m_mixer.Detach();
    m_mixControl.Detach();
    m_statistics.Detach();
    m_sink.Detach();
    m_grabber.Detach();
    m_renderer.Detach();
    m_silent.Detach();
    // unique_ptr::release gives up ownership without deleting: the grabber may still call this
    // object.
    m_grabbed.release();
    for (CFileChain& chain : m_chains) {
        chain.reader.Detach();
        chain.parser.Detach();
    }
}

// Never returns a success code, so callers can return its result directly: a failing hr comes back
// unchanged, while S_FALSE, for example, comes back as E_FAIL. Each call replaces the earlier
// message.
HRESULT CSystemMixGraph::Fail(HRESULT hr, const std::string& what) {
    m_error = what + " (" + HrText(hr) + ")";
    return FAILED(hr) ? hr : E_FAIL;
}

// A failure returns at once and undoes nothing; the destructor copes with a graph that is only
// partly built.
HRESULT CSystemMixGraph::Build(const std::vector<std::wstring>& files, Output output) {
    HRESULT hr = CreateSystemObject(CLSID_FilterGraph, IID_IGraphBuilder, &m_graph);
    if (FAILED(hr)) {
        return Fail(hr, "no filter graph manager");
    }
    ComPtr<IMediaFilter> mediaFilter;
    hr = m_graph.As(IID_IMediaControl, &m_control);
    if (SUCCEEDED(hr)) {
        hr = m_graph.As(IID_IMediaEvent, &m_event);
    }
    if (SUCCEEDED(hr)) {
        hr = m_graph.As(IID_IMediaFilter, &mediaFilter);
    }
    // The manager sends its own EC_COMPLETE only once every renderer it
    // recognises has sent one, and it does not take the test sink for a
    // renderer: without its default handling the sink's EC_COMPLETE reaches
    // the queue itself.
    if (SUCCEEDED(hr) && output == Output::TestSink) {
        hr = mediaFilter->SetSyncSource(NULL);
        if (SUCCEEDED(hr)) {
            hr = m_event->CancelDefaultHandling(EC_COMPLETE);
        }
    }
    if (FAILED(hr)) {
        return Fail(hr, "the graph manager lacks an interface");
    }

    std::string reason;
    // The module is shared by all graphs made from the same CMixerModule, so only the first of
    // them loads it.
    if (!m_pModule->IsLoaded()) {
        hr = m_pModule->Load(MixerModulePath(), &reason);
    }
    if (SUCCEEDED(hr)) {
        hr = m_pModule->CreateMixer(m_mixer.ReleaseAndGetAddressOf(), &reason);
    }
    if (FAILED(hr)) {
        return Fail(hr, reason);
    }
    hr = m_mixer.As(IID_IKorvoAudioMixerCallback, &m_mixControl);
    if (SUCCEEDED(hr)) {
        hr = m_mixer.As(IID_IKorvoAudioMixerStatistics, &m_statistics);
    }
    if (FAILED(hr)) {
        return Fail(hr, "the mixer answers no IKorvoAudioMixerCallback or Statistics");
    }
    hr = m_graph->AddFilter(m_mixer.Get(), L"Korvo Audio Mixer");
    if (FAILED(hr)) {
        return Fail(hr, "the mixer cannot join the graph");
    }
    hr = AddOutputFilters(output);
    if (FAILED(hr)) {
        return hr;
    }

    for (const std::wstring& file : files) {
        // The chain is stored before it is filled, so that the destructor also finds the filters
        // of a chain that failed halfway. The pointer to back() holds only until the vector grows
        // again, and AddFileChain does not keep it.
        m_chains.emplace_back();
        hr = AddFileChain(file, &m_chains.back());
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The code below takes m_chains[0] as the main input.
    if (m_chains.empty()) {
        return Fail(E_INVALIDARG, "no files");
    }

    // Main input, output, mixing inputs: the output takes only the main
    // input's type, and a mixing input needs a connected main input.
    auto connect = [this](IBaseFilter* pParser, LPCWSTR pMixerPin) {
        ComPtr<IPin> out;
        ComPtr<IPin> in;
        HRESULT hrPin = FindPin(pParser, NULL, PINDIR_OUTPUT, out.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hrPin)) {
            hrPin = m_mixer->FindPin(pMixerPin, in.ReleaseAndGetAddressOf());
        }
        if (SUCCEEDED(hrPin)) {
            // ConnectDirect puts no converter in between, and the NULL type leaves the two pins to
            // agree on one.
            hrPin = m_graph->ConnectDirect(out.Get(), in.Get(), NULL);
        }
        if (FAILED(hrPin)) {
            // Narrowing character by character is enough, as the names passed in are plain ASCII.
            std::string name(pMixerPin, pMixerPin + wcslen(pMixerPin));
            return Fail(hrPin, "cannot connect a WAVE Parser to the mixer's " + name);
        }
        return S_OK;
    };
    hr = connect(m_chains[0].parser.Get(), L"Input");
    if (FAILED(hr)) {
        return hr;
    }
    hr = ConnectOutput();
    if (FAILED(hr)) {
        return hr;
    }
    // Chain 0 is the main input, so chain k feeds mixing input k - 1: chain 1 goes to "Mixing In
    // 00" and chain 2 to "Mixing In 01".
    for (size_t k = 1; k < m_chains.size(); ++k) {
        wchar_t name[32];
        swprintf(name, 32, L"Mixing In %02u", static_cast<unsigned>(k - 1));
        hr = connect(m_chains[k].parser.Get(), name);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Must run before ConnectOutput, which tells the two outputs apart by whether m_sink is set.
HRESULT CSystemMixGraph::AddOutputFilters(Output output) {
    if (output == Output::TestSink) {
        m_sink = CTestSinkFilter::Create();
        if (!m_sink) {
            return Fail(E_OUTOFMEMORY, "no test sink");
        }
        const HRESULT hr = m_graph->AddFilter(m_sink.Get(), L"Sink");
        return FAILED(hr) ? Fail(hr, "the sink cannot join the graph") : S_OK;
    }
    HRESULT hr = CreateSystemObject(CLSID_SampleGrabber, IID_IBaseFilter, &m_grabber);
    if (SUCCEEDED(hr)) {
        hr = CreateSystemObject(CLSID_NullRenderer, IID_IBaseFilter, &m_renderer);
    }
    if (FAILED(hr)) {
        return Fail(hr, "no Sample Grabber or Null Renderer");
    }
    ComPtr<ISampleGrabber> grabber;
    hr = m_grabber.As(IID_ISampleGrabber, &grabber);
    if (SUCCEEDED(hr)) {
        // The grabber need not keep a copy of its own, since the callback sees each sample as it
        // passes.
        hr = grabber->SetBufferSamples(FALSE);
    }
    if (SUCCEEDED(hr)) {
        // Method 0 selects SampleCB, which receives the media sample itself with its times, rather
        // than BufferCB.
        hr = grabber->SetCallback(m_grabbed.get(), 0);
    }
    if (SUCCEEDED(hr)) {
        hr = m_graph->AddFilter(m_grabber.Get(), L"Sample Grabber");
    }
    if (SUCCEEDED(hr)) {
        hr = m_graph->AddFilter(m_renderer.Get(), L"Null Renderer");
    }
    return FAILED(hr) ? Fail(hr, "the Sample Grabber or the Null Renderer cannot join the graph")
                      : S_OK;
}

HRESULT CSystemMixGraph::ConnectOutput() {
    ComPtr<IPin> mixerOut;
    HRESULT hr = m_mixer->FindPin(L"Output", mixerOut.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return Fail(hr, "the mixer has no output");
    }
    if (m_sink) {
        hr = m_graph->ConnectDirect(mixerOut.Get(), m_sink->InputPin(), NULL);
        return FAILED(hr) ? Fail(hr, "cannot connect the mixer's output to the sink") : S_OK;
    }
    // The grabber's output connects only once its input is.
    ComPtr<IPin> grabberIn;
    ComPtr<IPin> grabberOut;
    ComPtr<IPin> rendererIn;
    hr = FindPin(m_grabber.Get(), NULL, PINDIR_INPUT, grabberIn.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = m_graph->ConnectDirect(mixerOut.Get(), grabberIn.Get(), NULL);
    }
    if (SUCCEEDED(hr)) {
        hr = FindPin(m_grabber.Get(), NULL, PINDIR_OUTPUT, grabberOut.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = FindPin(m_renderer.Get(), NULL, PINDIR_INPUT, rendererIn.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = m_graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), NULL);
    }
    return FAILED(hr) ? Fail(hr,
                             "cannot connect the mixer's output through the Sample Grabber to "
                             "the Null Renderer")
                      : S_OK;
}

HRESULT CSystemMixGraph::GraphSeeking(ComPtr<IMediaSeeking>* pSeeking) const {
    return m_graph.As(IID_IMediaSeeking, pSeeking);
}

HRESULT CSystemMixGraph::ConnectSilentMixingInput() {
    const CMediaType mt = MakePcmType();
    m_silent = CTestSourceFilter::Create(mt);
    if (!m_silent) {
        return Fail(E_OUTOFMEMORY, "no silent source");
    }
    // Set before the filter joins the graph, so that no run can start it streaming.
    m_silent->SetAutoStream(false);
    HRESULT hr = m_graph->AddFilter(m_silent.Get(), L"Silent source");
    if (FAILED(hr)) {
        return Fail(hr, "the silent source cannot join the graph");
    }
    wchar_t name[32];
    // The next free input follows from the number of chains: a main file and one mixing file make
    // 2 chains, hence "Mixing In 01". Chains from AddUnconnectedFile count as well.
    swprintf(name, 32, L"Mixing In %02u", static_cast<unsigned>(m_chains.size() - 1));
    ComPtr<IPin> in;
    hr = m_mixer->FindPin(name, in.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = m_graph->ConnectDirect(m_silent->OutputPin(), in.Get(), &mt);
    }
    return FAILED(hr) ? Fail(hr, "cannot connect the silent source") : S_OK;
}

// The chain joins m_chains like those of Build, so the destructor takes its filters out too. The
// caller must release the pin.
HRESULT CSystemMixGraph::AddUnconnectedFile(const std::wstring& file, IPin** ppOutput) {
    *ppOutput = NULL;
    m_chains.emplace_back();
    const HRESULT hr = AddFileChain(file, &m_chains.back());
    if (FAILED(hr)) {
        return hr;
    }
    return FindPin(m_chains.back().parser.Get(), NULL, PINDIR_OUTPUT, ppOutput);
}

HRESULT CSystemMixGraph::SeekToStart(std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds* pElapsed) {
    if (m_bWedged) {
        return E_ABORT;
    }
    ComPtr<IMediaSeeking> seeking;
    HRESULT hr = GraphSeeking(&seeking);
    if (FAILED(hr)) {
        return hr;
    }
    // As in Stop: the thread keeps what it uses, should the call hang.
    auto result = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> done = result->get_future();
    // The time measured includes starting the thread and initialising COM on it.
    const auto start = std::chrono::steady_clock::now();
    std::thread([seeking, result] {
        CComInit com;
        LONGLONG tStart = 0;
        result->set_value(seeking->SetPositions(&tStart, AM_SEEKING_AbsolutePositioning, NULL,
                                                AM_SEEKING_NoPositioning));
    }).detach();
    // On a timeout *pElapsed is left unwritten. Dropping the future does not block, as it comes
    // from a promise and not from std::async, and the thread's late set_value still finds the
    // promise it shares.
    if (done.wait_for(timeout) != std::future_status::ready) {
        m_bWedged = true;
        return E_ABORT;
    }
    *pElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return done.get();
}

// Connecting the reader to the parser is part of the job, not just a convenience: the parser
// offers an output pin only once its input is connected and it has read the file's header. Callers
// look for that pin right afterwards.
HRESULT CSystemMixGraph::AddFileChain(const std::wstring& file, CFileChain* pChain) {
    HRESULT hr = CreateSystemObject(CLSID_AsyncReader, IID_IBaseFilter, &pChain->reader);
    if (FAILED(hr)) {
        return Fail(hr, "no File Source (Async.)");
    }
    hr = CreateSystemObject(CLSID_WAVEParser, IID_IBaseFilter, &pChain->parser);
    if (FAILED(hr)) {
        return Fail(hr, "no WAVE Parser (is gstreamer1.0-plugins-good:i386 installed?)");
    }
    ComPtr<IFileSourceFilter> fileSource;
    hr = pChain->reader.As(IID_IFileSourceFilter, &fileSource);
    if (SUCCEEDED(hr)) {
        hr = fileSource->Load(file.c_str(), NULL);
    }
    if (FAILED(hr)) {
        return Fail(hr, "the File Source cannot load a file");
    }
    // The filters get no names, so several chains can join the same graph without clashing.
    hr = m_graph->AddFilter(pChain->reader.Get(), NULL);
    if (SUCCEEDED(hr)) {
        hr = m_graph->AddFilter(pChain->parser.Get(), NULL);
    }
    if (FAILED(hr)) {
        return Fail(hr, "a file filter cannot join the graph");
    }
    ComPtr<IPin> out;
    ComPtr<IPin> in;
    hr = FindPin(pChain->reader.Get(), NULL, PINDIR_OUTPUT, out.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = FindPin(pChain->parser.Get(), NULL, PINDIR_INPUT, in.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = m_graph->ConnectDirect(out.Get(), in.Get(), NULL);
    }
    if (FAILED(hr)) {
        return Fail(hr, "the File Source cannot be connected to the WAVE Parser");
    }
    return S_OK;
}

// Also returns false while the output pin is unconnected, and leaves *pFormat untouched whenever
// it returns false.
bool CSystemMixGraph::OutputFormat(WAVEFORMATEX* pFormat) const {
    ComPtr<IPin> out;
    if (FAILED(m_mixer->FindPin(L"Output", out.ReleaseAndGetAddressOf()))) {
        return false;
    }
    AM_MEDIA_TYPE mt = {};
    if (FAILED(out->ConnectionMediaType(&mt))) {
        return false;
    }
    const bool bWave =
        mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(PCMWAVEFORMAT);
    if (bWave) {
        *pFormat = WAVEFORMATEX();
        // PCMWAVEFORMAT is WAVEFORMATEX without cbSize. Copying just that part accepts a 16-byte
        // format block and leaves cbSize 0, so the extra bytes of a longer format are not
        // announced.
        std::memcpy(pFormat, mt.pbFormat, sizeof(PCMWAVEFORMAT));
    }
    // ConnectionMediaType gives the caller its own format block and reference, which have to be
    // freed whether or not the format was usable.
    CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk) {
        mt.pUnk->Release();
    }
    return bWave;
}

HRESULT CSystemMixGraph::Run() {
    // An EC_COMPLETE left over from an earlier run would make WaitForComplete return at once.
    DropEvents();
    return m_control->Run();
}

void CSystemMixGraph::DropEvents() {
    long code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    // A timeout of 0 only polls, so the loop ends as soon as the queue is empty.
    while (m_event->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        m_event->FreeEventParams(code, param1, param2);
    }
}

// Waits in slices of 50 ms, so it can overrun the timeout by about one slice. With a timeout of
// zero it returns false without reading the queue.
bool CSystemMixGraph::WaitForComplete(std::string* pReason, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        if (m_event->GetEvent(&code, &param1, &param2, 50) != S_OK) {
            // E_ABORT: nothing within the slice.
            if (m_sink && m_sink->EndOfStreamCount() > 0) {
                return true;
            }
            continue;
        }
        // Some events carry strings or interface pointers that must be freed. Below, param1 is
        // read only as a number, which is still valid after this.
        m_event->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE) {
            return true;
        }
        if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED ||
            code == EC_ERROR_STILLPLAYING) {
            *pReason = "the graph aborted: event " + std::to_string(code) + ", " +
                       HrText(static_cast<HRESULT>(param1));
            return false;
        }
    }
    *pReason = "no EC_COMPLETE within the deadline";
    return false;
}

HRESULT CSystemMixGraph::Stop(std::chrono::milliseconds timeout) {
    if (m_bWedged) {
        return E_ABORT;
    }
    // The thread keeps its own reference to the graph and its result, so it
    // may outlive this object if the stop hangs.
    auto result = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> done = result->get_future();
    ComPtr<IMediaControl> control = m_control;
    std::thread([control, result] {
        // COM is initialised per thread, and this thread is new.
        CComInit com;
        result->set_value(control->Stop());
    }).detach();
    // From here on Stop and SeekToStart return E_ABORT without touching the graph, and the
    // destructor goes through Abandon.
    if (done.wait_for(timeout) != std::future_status::ready) {
        m_bWedged = true;
        return E_ABORT;
    }
    return done.get();
}
