/*
 * Builds and drives a small DirectShow graph in which bench sources feed a real mixer filter whose
 * output ends in a counting sink. CBenchMixer::Start creates the filters, connects their pins with
 * one media type, runs the graph and then has the sources fill their samples. Step pushes those
 * same samples through on the caller's thread, and the sink pin counts, and if asked stamps, what
 * arrives. Stop halts the filters before the samples are dropped; the destructor then also
 * detaches the mix callback and takes the connections apart.
 */
#include "bench/BenchGraph.h"

#include <new>

#include "host/filters/PcmMediaType.h"
#include "host/wav/WavFormat.h"

namespace {

// {6A1C7E0B-3D52-4F0E-9B6E-2C8F4D1A7B30}
constexpr CLSID kClsidBenchSource = {
    0x6a1c7e0b, 0x3d52, 0x4f0e, {0x9b, 0x6e, 0x2c, 0x8f, 0x4d, 0x1a, 0x7b, 0x30}};
// {6A1C7E0B-3D52-4F0E-9B6E-2C8F4D1A7B31}
constexpr CLSID kClsidBenchSink = {
    0x6a1c7e0b, 0x3d52, 0x4f0e, {0x9b, 0x6e, 0x2c, 0x8f, 0x4d, 0x1a, 0x7b, 0x31}};

HRESULT ConnectPins(IPin* pOut, IPin* pIn, const CMediaType& mt) {
    // Start passes in whatever GetPin returned, so a missing pin ends here as E_POINTER instead of
    // a call through null.
    if (!pOut || !pIn) {
        return E_POINTER;
    }
    return pOut->Connect(pIn, &mt);
}

}  // namespace

CMediaType BenchPcmType(uint32_t nSamplesPerSec, uint16_t nChannels, uint16_t wBitsPerSample) {
    CMediaType mt;
    MakePcmMediaType(MakePcmFormat(nSamplesPerSec, nChannels, wBitsPerSample), &mt);
    return mt;
}

// CBenchSourcePin

CBenchSourcePin::CBenchSourcePin(CBenchSource* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(L"bench source pin", pFilter, pLock, phr, L"Out"), m_pSource(pFilter) {}

HRESULT CBenchSourcePin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    // The whole type must match, not just the major type, so a connection has the bench's exact
    // format or is not made.
    return *pmt == m_pSource->Type() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CBenchSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) {
        return E_POINTER;
    }
    if (iPosition != 0) {
        // Position 0 is the single type on offer. From position 1 the answer is
        // VFW_S_NO_MORE_ITEMS, which is a success code, so a caller has to compare with S_OK to
        // know that it got a type.
        return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    }
    return pMediaType->Set(m_pSource->Type());
}

HRESULT CBenchSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    if (!pAlloc || !pprop) {
        return E_POINTER;
    }
    ALLOCATOR_PROPERTIES request = *pprop;
    request.cBuffers = request.cBuffers < 1 ? 1 : request.cBuffers;
    // The size is set outright, whatever the downstream pin proposed, while its buffer count and
    // alignment are kept and only raised to at least 1.
    request.cbBuffer = m_pSource->BufferBytes();
    request.cbAlign = request.cbAlign < 1 ? 1 : request.cbAlign;
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // An allocator may succeed and still grant something else. With 1920 bytes asked, 4096 granted
    // is fine but 1024 fails the connection, since Prepare fills BufferBytes() bytes without
    // looking at the sample's size.
    return actual.cbBuffer >= m_pSource->BufferBytes() ? S_OK : E_FAIL;
}

// CBenchSource

CBenchSource::CBenchSource(const CMediaType& mt, LONG cbBuffer, HRESULT* phr)
    : CBaseFilter(L"bench source", nullptr, &m_csFilter, kClsidBenchSource),
      m_mt(mt),
      m_cbBuffer(cbBuffer) {
    m_pPin.reset(new (std::nothrow) CBenchSourcePin(this, &m_csFilter, phr));
    if (!m_pPin) {
        *phr = E_OUTOFMEMORY;
    }
}

ComPtr<CBenchSource> CBenchSource::Create(const CMediaType& mt, LONG cbBuffer) {
    HRESULT hr = S_OK;
    CBenchSource* const pSource = new (std::nothrow) CBenchSource(mt, cbBuffer, &hr);
    if (!pSource) {
        return nullptr;
    }
    // The reference is taken before hr is looked at, so a source whose construction failed is
    // released on return.
    ComPtr<CBenchSource> source(pSource);
    return SUCCEEDED(hr) ? source : nullptr;
}

HRESULT CBenchSource::Prepare(uint32_t seed) {
    // The allocator hands out buffers only once committed, hence the need for a paused or running
    // filter. A sample held from an earlier Prepare is released first; with a single buffer in the
    // allocator the call would otherwise wait for the one held here.
    HRESULT hr = m_pPin->GetDeliveryBuffer(m_pSample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* pb = nullptr;
    hr = m_pSample->GetPointer(&pb);
    if (FAILED(hr) || !pb) {
        return E_FAIL;
    }
    // Noise at a quarter of full scale: sums of a few inputs clip, as real
    // mixes do now and then, so the mixer's clipping path is exercised.
    uint32_t x = seed * 2654435761u + 1;
    for (LONG i = 0; i + 1 < m_cbBuffer; i += 2) {
        x = x * 1664525u + 1013904223u;
        // The top 16 bits, 0..65535, become 0..16383 after the division and -8192..8191 after the
        // subtraction. Four inputs at -8192 just reach -32768, so it takes a fifth to clip.
        const int16_t v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) / 4 - 8192);
        pb[i] = static_cast<BYTE>(v);
        pb[i + 1] = static_cast<BYTE>(static_cast<uint16_t>(v) >> 8);
    }
    m_pSample->SetActualDataLength(m_cbBuffer);
    // Reference time counts 100 ns units, so this is 0 to 10 ms. Every Send delivers the same
    // sample, so the stamp does not advance from step to step.
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 100000;
    m_pSample->SetTime(&tStart, &tStop);
    return S_OK;
}

// CBenchSinkPin

CBenchSinkPin::CBenchSinkPin(CBenchSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"bench sink pin", pFilter, pLock, phr, L"In"), m_pSink(pFilter) {}

HRESULT CBenchSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    return pmt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CBenchSinkPin::Receive(IMediaSample* pSample) {
    if (!pSample) {
        return E_POINTER;
    }
    // The count is read here and stored below as two separate operations, so deliveries must come
    // one at a time. Those beyond the table are still counted: after StartStamping(2000), delivery
    // 2000 raises the count but leaves no stamp.
    const uint64_t i = m_pSink->m_cReceived.load(std::memory_order_relaxed);
    if (i < m_pSink->m_stamps.size()) {
        m_pSink->m_stamps[i] = std::chrono::steady_clock::now();
    }
    // Release: a reader of the count sees the stamps written before it.
    m_pSink->m_cReceived.store(i + 1, std::memory_order_release);
    return S_OK;
}

// CBenchSink

CBenchSink::CBenchSink(HRESULT* phr)
    : CBaseFilter(L"bench sink", nullptr, &m_csFilter, kClsidBenchSink) {
    m_pPin.reset(new (std::nothrow) CBenchSinkPin(this, &m_csFilter, phr));
    if (!m_pPin) {
        *phr = E_OUTOFMEMORY;
    }
}

ComPtr<CBenchSink> CBenchSink::Create() {
    HRESULT hr = S_OK;
    CBenchSink* const pSink = new (std::nothrow) CBenchSink(&hr);
    if (!pSink) {
        return nullptr;
    }
    ComPtr<CBenchSink> sink(pSink);
    return SUCCEEDED(hr) ? sink : nullptr;
}

void CBenchSink::StartStamping(size_t cStamps) {
    // This may move the table's storage, so no delivery may be under way. Zeroing the count makes
    // the next delivery number 0 again, in step with the table.
    m_stamps.assign(cStamps, std::chrono::steady_clock::time_point());
    m_cReceived = 0;
}

// CEmptyMixCallback

STDMETHODIMP CEmptyMixCallback::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = riid == IID_IUnknown ? static_cast<IUnknown*>(this) : nullptr;
    // No reference is added because this object keeps no count; its owner must keep it alive while
    // a filter may call it.
    return *ppv ? S_OK : E_NOINTERFACE;
}

// CBenchMixer

CBenchMixer::~CBenchMixer() {
    // Streaming ends before the callback is detached. The null checks here and in Stop let this
    // run after a Start that failed part way.
    Stop();
    if (m_pControl) {
        m_pControl->SetMixCallback(nullptr);
    }
    // Connected pins hold references on each other's filters: the graph
    // breaks both ends of every connection.
    if (m_graph) {
        m_graph->RemoveAll();
    }
}

HRESULT CBenchMixer::Start(int cMixInputs, const CMediaType& mt, LONG cbBuffer) {
    HRESULT hr = S_OK;
    CUnknown* const pUnknown = CKorvoAudioMixerFilter::CreateInstance(nullptr, &hr);
    if (!pUnknown || FAILED(hr)) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    m_pMixer = static_cast<CKorvoAudioMixerFilter*>(pUnknown);
    // The new object starts without a reference of its own; this adds the first and Attach hands
    // it to m_mixer without adding another. m_pMixer is only a borrowed pointer, valid as long as
    // m_mixer holds the filter.
    m_pMixer->NonDelegatingAddRef();
    m_mixer.Attach(static_cast<IBaseFilter*>(m_pMixer));
    hr = m_mixer.As(IID_IKorvoAudioMixerCallback, &m_pControl);
    if (SUCCEEDED(hr)) {
        hr = m_mixer.As(IID_IKorvoAudioMixerStatistics, &m_pStatistics);
    }
    if (FAILED(hr)) {
        return hr;
    }
    m_graph = ComPtr<CKitGraph>(new (std::nothrow) CKitGraph(L"bench graph"));
    m_main = CBenchSource::Create(mt, cbBuffer);
    m_sink = CBenchSink::Create();
    if (!m_graph || !m_main || !m_sink) {
        return E_OUTOFMEMORY;
    }
    // Downstream first, the order of the graph's state changes; the main
    // input, the output, then the mixing inputs in position order.
    hr = m_graph->AddFilter(m_sink.Get(), L"sink");
    if (SUCCEEDED(hr)) {
        hr = m_graph->AddFilter(m_mixer.Get(), L"mixer");
    }
    if (SUCCEEDED(hr)) {
        hr = m_graph->AddFilter(m_main.Get(), L"main");
    }
    if (SUCCEEDED(hr)) {
        hr = ConnectPins(m_main->OutputPin(), m_pMixer->GetPin(0), mt);
    }
    if (SUCCEEDED(hr)) {
        hr = ConnectPins(m_pMixer->GetPin(1), m_sink->InputPin(), mt);
    }
    for (int k = 0; k < cMixInputs && SUCCEEDED(hr); ++k) {
        ComPtr<CBenchSource> source = CBenchSource::Create(mt, cbBuffer);
        if (!source) {
            return E_OUTOFMEMORY;
        }
        // Sources are only ever appended, so Start is meant to be called once per object.
        m_mixSources.push_back(source);
        hr = m_graph->AddFilter(source.Get(), nullptr);
        if (SUCCEEDED(hr)) {
            // Pins 0 and 1 are the main input and the output, so mixing input k sits at pin k + 2.
            hr = ConnectPins(source->OutputPin(), m_pMixer->GetPin(2 + k), mt);
        }
    }
    if (SUCCEEDED(hr)) {
        // Running comes before Prepare because the sources need committed allocators. Nothing
        // flows yet, as the sources send only when told to.
        hr = m_graph->Run();
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Each source gets its own seed, 1 for the main one and 2, 3, 4 for three mixing sources, so
    // the inputs do not carry identical noise.
    hr = m_main->Prepare(1);
    for (size_t k = 0; k < m_mixSources.size() && SUCCEEDED(hr); ++k) {
        hr = m_mixSources[k]->Prepare(static_cast<uint32_t>(k + 2));
    }
    return hr;
}

CMixerFilterMixingInputPin* CBenchMixer::MixPin(int k) const {
    return m_pMixer->MixPin(k);
}

HRESULT CBenchMixer::Step() {
    for (auto& source : m_mixSources) {
        const HRESULT hr = source->Send();
        // Receive can answer S_FALSE, a success code, when it takes no more samples. That becomes
        // E_FAIL, so a caller testing with FAILED notices the refused buffer.
        if (hr != S_OK) {
            return FAILED(hr) ? hr : E_FAIL;
        }
    }
    const HRESULT hr = m_main->Send();
    return hr == S_OK ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

void CBenchMixer::Stop() {
    StopFilters();
    if (m_main) {
        m_main->Unprepare();
    }
    for (auto& source : m_mixSources) {
        source->Unprepare();
    }
}

void CBenchMixer::StopFilters() {
    if (m_graph) {
        m_graph->Stop();
    }
}
