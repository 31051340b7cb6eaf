/*
 * Puts a mixer and a sink into a test graph, then lets each test add sources one by one. A source
 * is created, added to the graph and only then connected, and the first failing step ends the call
 * with its HRESULT. The bench keeps its own references to the filters, while the raw mixer pointer
 * is borrowed from the ComPtr beside it. The sample helpers stamp each buffer with its stream and
 * number, so a test can tell from recorded bytes which buffer arrived.
 */
#include "MixerGraph.h"

#include <string>
#include <utility>

#include "testkit/MediaTypes.h"

ComPtr<IBaseFilter> CreateMixer(CKorvoAudioMixerFilter** ppMixer, LPUNKNOWN pOuter) {
    HRESULT hr = S_OK;
    CUnknown* const pUnknown = CKorvoAudioMixerFilter::CreateInstance(pOuter, &hr);
    if (!pUnknown || FAILED(hr)) {
        return nullptr;
    }
    CKorvoAudioMixerFilter* const pMixer = static_cast<CKorvoAudioMixerFilter*>(pUnknown);
    if (ppMixer) {
        *ppMixer = pMixer;
    }
    // The first reference; released by the ComPtr.
    pMixer->NonDelegatingAddRef();
    ComPtr<IBaseFilter> filter;
    // Attach adopts the reference taken above; a plain assignment would add a second one and keep
    // the mixer alive.
    filter.Attach(static_cast<IBaseFilter*>(pMixer));
    return filter;
}

std::vector<BYTE> MixBytes(int input, int seq, LONG cb) {
    std::vector<BYTE> bytes(static_cast<size_t>(cb));
    for (LONG i = 0; i < cb; ++i) {
        // For input 1, seq 2, byte 3 this gives 73 + 62 + 21 = 156; larger sums wrap at 256.
        bytes[static_cast<size_t>(i)] = static_cast<BYTE>((input * 73 + seq * 31 + i * 7) & 0xff);
    }
    // The tag overwrites the pattern, as far as the buffer has room for it.
    if (cb > 0) {
        bytes[0] = static_cast<BYTE>(input);
    }
    if (cb > 1) {
        bytes[1] = static_cast<BYTE>(seq);
    }
    return bytes;
}

std::pair<int, int> MixTag(const std::vector<BYTE>& bytes) {
    if (bytes.size() < 2) {
        return {-1, -1};
    }
    return {bytes[0], bytes[1]};
}

CSampleDesc MixSample(int input, int seq, LONG cb) {
    return CSampleDesc::Bytes(MixBytes(input, seq, cb));
}

std::vector<CSampleDesc> MixSamples(int input, int firstSeq, int count, LONG cb) {
    std::vector<CSampleDesc> descs;
    for (int seq = firstSeq; seq < firstSeq + count; ++seq) {
        descs.push_back(MixSample(input, seq, cb));
    }
    return descs;
}

IPin* MixerPin(CKorvoAudioMixerFilter* pMixer, int n) {
    return pMixer->GetPin(n);
}

CMixerGraph::CMixerGraph() : m_graph(CTestGraph::Create()), m_sink(CTestSinkFilter::Create()) {
    m_mixer = CreateMixer(&m_pMixer);
    if (m_graph && m_mixer && m_sink) {
        m_graph->AddFilter(m_mixer.Get(), L"mixer");
        m_graph->AddFilter(m_sink.Get(), L"sink");
    }
}

CMixerGraph::~CMixerGraph() {
    if (m_graph) {
        m_graph->DisconnectAll();
    }
}

CMixerFilterMixingInputPin* CMixerGraph::MixPin(int k) const {
    // Position 0 is the main input and 1 the output, so mixing input 1 is pin 3. The cast is
    // unchecked: k must not be negative.
    return static_cast<CMixerFilterMixingInputPin*>(m_pMixer->GetPin(2 + k));
}

HRESULT CMixerGraph::ConnectMain(const CMediaType& mt, std::vector<CSampleDesc> samples,
                                 LONG cbMinBuffer) {
    m_main = CTestSourceFilter::Create(mt, std::move(samples));
    if (!m_main) {
        return E_OUTOFMEMORY;
    }
    // Must precede the connection, during which the pins agree on buffer sizes.
    m_main->SetMinBufferSize(cbMinBuffer);
    HRESULT hr = m_graph->AddFilter(m_main.Get(), L"main source");
    if (FAILED(hr)) {
        return hr;
    }
    return m_graph->ConnectDirect(m_main->OutputPin(), MixerPin(m_pMixer, 0), &mt);
}

HRESULT CMixerGraph::ConnectOutput() {
    return m_graph->ConnectDirect(MixerPin(m_pMixer, 1), m_sink->InputPin(), NULL);
}

HRESULT CMixerGraph::ConnectMainPath(std::vector<CSampleDesc> samples, LONG cbMinBuffer) {
    HRESULT hr = ConnectMain(MakePcmType(), std::move(samples), cbMinBuffer);
    if (FAILED(hr)) {
        return hr;
    }
    return ConnectOutput();
}

HRESULT CMixerGraph::ConnectMixSource(int k, const CMediaType& mt,
                                      std::vector<CSampleDesc> samples) {
    ComPtr<CTestSourceFilter> source = CTestSourceFilter::Create(mt, std::move(samples));
    if (!source) {
        return E_OUTOFMEMORY;
    }
    const std::wstring name = L"mix source " + std::to_wstring(m_mixSources.size());
    HRESULT hr = m_graph->AddFilter(source.Get(), name.c_str());
    if (FAILED(hr)) {
        return hr;
    }
    // Stored before connecting, so a source whose connection fails still takes up an index.
    m_mixSources.push_back(source);
    return m_graph->ConnectDirect(source->OutputPin(), MixerPin(m_pMixer, 2 + k), &mt);
}
