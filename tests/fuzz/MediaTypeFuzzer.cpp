// Media type acceptance and storage on arbitrary AM_MEDIA_TYPE records: the
// filter's CheckInputType, CheckTransform and SetMediaType called directly,
// and the pins' QueryAccept, ReceiveConnection, Connect, type enumeration and
// disconnection, in any order, on a mixer wired to fake peers. Format blocks
// are allocated with exactly the length the record states (or are missing
// behind a length), so that AddressSanitizer sees any read past them,
// including the WAVEFORMATEX a host's MixBuffer reads through the stored
// input type.
#include <cstdint>
#include <cstring>
#include <vector>

#include "testkit/FakeSample.h"
#include "FuzzInput.h"
#include "MixerBench.h"
#include "UncountedMixCallback.h"
#include "dsbase/MediaType.h"
#include "testkit/CountingUnknown.h"

namespace {

constexpr int kTypes = 4;
constexpr int kMaxOps = 48;
constexpr ULONG kWaveFormatExBytes = 18;

GUID PickGuid(CFuzzInput& in, const GUID& a, const GUID& b, const GUID& c) {
    switch (in.Byte() % 5) {
        case 0:
            return a;
        case 1:
            return b;
        case 2:
            return c;
        case 3:
            return GUID_NULL;
        default: {
            GUID guid;
            in.Fill(&guid, sizeof(guid));
            return guid;
        }
    }
}

// A wave format block: mostly a plausible PCM WAVEFORMATEX with fields
// changed, sometimes raw bytes; any length, and the block is exactly that
// long.
std::vector<BYTE> FormatBlock(CFuzzInput& in) {
    const size_t cb = in.Byte() % 2 ? in.Below(kWaveFormatExBytes + 1) : in.Below(72);
    std::vector<BYTE> block(cb);
    if (in.Bool()) {
        in.Fill(block.data(), cb);
        return block;
    }
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = in.Bool() ? WAVE_FORMAT_PCM : in.U16();
    wfx.nChannels = static_cast<WORD>(in.Below(9));
    wfx.nSamplesPerSec = in.Bool() ? 44100 : in.U32();
    wfx.wBitsPerSample = static_cast<WORD>(in.Bool() ? 16 : in.Below(64));
    wfx.nBlockAlign = static_cast<WORD>(wfx.nChannels * wfx.wBitsPerSample / 8);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    wfx.cbSize = in.Bool() ? 0 : in.U16();
    const size_t cbCopy = cb < kWaveFormatExBytes ? cb : kWaveFormatExBytes;
    if (cbCopy) {
        std::memcpy(block.data(), &wfx, cbCopy);
    }
    if (cb > cbCopy) {
        in.Fill(block.data() + cbCopy, cb - cbCopy);
    }
    return block;
}

void MakeType(CFuzzInput& in, CCountingUnknown& unknown, CMediaType* pmt) {
    pmt->InitMediaType();
    pmt->majortype = PickGuid(in, MEDIATYPE_Audio, MEDIATYPE_Audio, MEDIATYPE_Video);
    pmt->subtype = PickGuid(in, MEDIASUBTYPE_PCM, MEDIASUBTYPE_IEEE_FLOAT, MEDIASUBTYPE_PCM);
    pmt->formattype = PickGuid(in, FORMAT_WaveFormatEx, FORMAT_WaveFormatEx, FORMAT_None);
    pmt->bFixedSizeSamples = in.Bool();
    pmt->bTemporalCompression = in.Bool();
    pmt->lSampleSize = in.U32();
    switch (in.Byte() % 4) {
        case 0:
            break;  // no block
        case 1:
            // A length without a block: a lying record that must not be read.
            pmt->cbFormat = in.Below(64);
            pmt->pbFormat = NULL;
            break;
        default: {
            const std::vector<BYTE> block = FormatBlock(in);
            pmt->SetFormat(block.data(), static_cast<ULONG>(block.size()));
            break;
        }
    }
    if (in.Byte() % 4 == 0) {
        pmt->pUnk = &unknown;
        unknown.AddRef();
    }
}

// A host callback that reads everything it is entitled to: the whole mixing
// buffer, the whole output buffer, and a WAVEFORMATEX through pbWaveFormat.
class CReadingMix : public CUncountedMixCallback {
public:
    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG, BYTE* pbOutput,
                           BYTE* pbWaveFormat, LONG cbOutput) override {
        FUZZ_CHECK(cbMixData >= 0 && cbOutput >= 0);
        FUZZ_CHECK(pbWaveFormat != NULL);
        unsigned sum = 0;
        for (LONG i = 0; i < cbMixData; ++i) {
            sum += pbMixData[i];
        }
        for (LONG i = 0; i < cbOutput; ++i) {
            pbOutput[i] = static_cast<BYTE>(pbOutput[i] + 1);
        }
        WAVEFORMATEX wfx;
        std::memcpy(&wfx, pbWaveFormat, sizeof(wfx));
        m_sum += sum + wfx.nChannels;
        ++cCalls;
        return S_OK;
    }
    int cCalls = 0;

private:
    volatile unsigned m_sum = 0;
};

bool SameBytes(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    return IsEqualGUID(a.majortype, b.majortype) && IsEqualGUID(a.subtype, b.subtype) &&
           IsEqualGUID(a.formattype, b.formattype) && a.cbFormat == b.cbFormat &&
           (a.cbFormat == 0 ||
            (a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0));
}

// PCM that a host can divide by: channels, a rate, whole frames.
bool IsAcceptablePcm(const AM_MEDIA_TYPE& mt) {
    if (!IsEqualGUID(mt.majortype, MEDIATYPE_Audio) ||
        !IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || !mt.pbFormat || mt.cbFormat < 16) {
        return false;
    }
    WAVEFORMATEX wfx = {};
    std::memcpy(&wfx, mt.pbFormat, 16);
    return wfx.wFormatTag == WAVE_FORMAT_PCM && wfx.nChannels && wfx.nSamplesPerSec &&
           wfx.nBlockAlign && wfx.nBlockAlign == wfx.nChannels * ((wfx.wBitsPerSample + 7) / 8);
}

// Every type the pin offers, each freed; the count.
int EnumerateTypes(IPin* pPin) {
    IEnumMediaTypes* pEnum = NULL;
    if (FAILED(pPin->EnumMediaTypes(&pEnum))) {
        return -1;
    }
    int cTypes = 0;
    for (;;) {
        AM_MEDIA_TYPE* pmt = NULL;
        ULONG cFetched = 0;
        if (pEnum->Next(1, &pmt, &cFetched) != S_OK || cFetched != 1) {
            break;
        }
        FUZZ_CHECK(pmt != NULL);
        // A format block the enumerator hands out is whole.
        if (pmt->cbFormat) {
            FUZZ_CHECK(pmt->pbFormat != NULL);
            volatile BYTE last = pmt->pbFormat[pmt->cbFormat - 1];
            (void)last;
        }
        DeleteMediaType(pmt);
        ++cTypes;
        FUZZ_CHECK(cTypes <= 2 + 9 + 1);
    }
    pEnum->Release();
    return cTypes;
}

void Run(CFuzzInput& in, CCountingUnknown& unknown) {
    CMixerBench bench;
    FUZZ_CHECK(bench.Mixer() != NULL);
    CKorvoAudioMixerFilter* const pMixer = bench.Mixer();
    CMediaType types[kTypes];
    for (CMediaType& mt : types) {
        MakeType(in, unknown, &mt);
    }
    CReadingMix mix;

    for (int op = 0; op < kMaxOps && !in.Empty(); ++op) {
        const CMediaType& mt = types[in.Below(kTypes)];
        const CMediaType& other = types[in.Below(kTypes)];
        const int k = static_cast<int>(in.Below(3));
        switch (in.Byte() % 12) {
            case 0: {
                const HRESULT hr = pMixer->CheckInputType(&mt);
                FUZZ_CHECK(hr == S_OK || hr == E_INVALIDARG);
                FUZZ_CHECK(hr != S_OK || IsAcceptablePcm(mt));
                break;
            }
            case 1: {
                const HRESULT hr = pMixer->CheckTransform(&mt, &other);
                FUZZ_CHECK(hr == S_OK || hr == E_FAIL);
                FUZZ_CHECK(hr != S_OK ||
                           (IsEqualGUID(mt.majortype, MEDIATYPE_Audio) && SameBytes(mt, other)));
                break;
            }
            case 2: {
                const HRESULT hr = bench.Pin(in.Below(3) == 0 ? 0 : 2 + k)->QueryAccept(&mt);
                FUZZ_CHECK(hr == S_OK || hr == S_FALSE);
                break;
            }
            case 3: {
                const HRESULT hr = bench.ConnectMain(mt);
                if (hr == S_OK) {
                    FUZZ_CHECK(IsAcceptablePcm(mt));
                    AM_MEDIA_TYPE connected = {};
                    FUZZ_CHECK(bench.Pin(0)->ConnectionMediaType(&connected) == S_OK);
                    FUZZ_CHECK(SameBytes(connected, mt));
                    FreeMediaType(connected);
                }
                break;
            }
            case 4: {
                const HRESULT hr = bench.Pin(1)->Connect(bench.OutputPeer().Pin(), &mt);
                if (hr == S_OK) {
                    // Exactly the main input's type (a partial mt only picks
                    // from the types offered).
                    AM_MEDIA_TYPE connected = {};
                    FUZZ_CHECK(bench.Pin(1)->ConnectionMediaType(&connected) == S_OK);
                    FUZZ_CHECK(SameBytes(connected, pMixer->MainInput()->CurrentMediaType()));
                    FreeMediaType(connected);
                }
                break;
            }
            case 5: {
                const LONG cBefore = pMixer->ConnectedMixPinCount();
                const HRESULT hr = bench.ConnectMix(k, k, mt);
                FUZZ_CHECK(pMixer->ConnectedMixPinCount() == cBefore + (hr == S_OK ? 1 : 0));
                break;
            }
            case 6:
                EnumerateTypes(bench.Pin(in.Bool() ? 1 : 2 + k));
                break;
            case 7: {
                const PIN_DIRECTION dir = in.Bool() ? PINDIR_INPUT : PINDIR_OUTPUT;
                CAutoLock lock(pMixer->FilterLock());  // as the pins run the hook
                const HRESULT hr = pMixer->SetMediaType(dir, &mt);
                FUZZ_CHECK(hr == S_OK || hr == E_OUTOFMEMORY);
                break;
            }
            case 8: {
                const int n =
                    static_cast<int>(in.Below(3)) == 2 ? 2 + k : static_cast<int>(in.Below(2));
                bench.Disconnect(n);
                break;
            }
            case 9: {
                CAutoLock lock(pMixer->FilterLock());
                pMixer->BreakConnect(in.Bool() ? PINDIR_INPUT : PINDIR_OUTPUT);
                break;
            }
            case 10: {
                // A pass, if the main path is up: every counted mixing input
                // gets a buffer first, so the pass never waits.
                if (!pMixer->MainInput() || !pMixer->MainInput()->IsConnected() ||
                    !pMixer->OutputPin()->IsConnected()) {
                    break;
                }
                pMixer->SetMixCallback(in.Bool() ? &mix : NULL);
                if (FAILED(bench.Filter()->Pause())) {
                    break;
                }
                const std::vector<BYTE> bytes(64, 0x11);
                bool bWouldWait = false;
                for (int i = 0; i < pMixer->MixPinCount(); ++i) {
                    CMixerFilterMixingInputPin* const pPin = pMixer->MixPin(i);
                    if (pPin->IsCounted() && bench.InputStats(i).cPending < 2) {
                        CFakeSample sample(64, bytes);
                        pPin->Receive(&sample);
                    }
                    bWouldWait =
                        bWouldWait || (pPin->IsCounted() && bench.InputStats(i).cPending == 0 &&
                                       !pPin->IsEndOfStream());
                }
                if (!bWouldWait) {
                    CFakeSample main(64, bytes);
                    bench.MemInput(0)->Receive(&main);
                }
                bench.Filter()->Stop();
                break;
            }
            default: {
                // What a host reads through the stored input type: a whole
                // WAVEFORMATEX, whatever the block's stated length.
                const CMediaType& stored = pMixer->StoredInputType();
                if (stored.pbFormat) {
                    WAVEFORMATEX wfx;
                    std::memcpy(&wfx, stored.pbFormat, sizeof(wfx));
                    volatile WORD tag = wfx.wFormatTag;
                    (void)tag;
                }
                break;
            }
        }
    }
    bench.Filter()->Stop();
    FUZZ_CHECK(bench.Close());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CCountingUnknown unknown;
    {
        CFuzzInput in(data, size);
        Run(in, unknown);
    }
    // Every reference a copied type took on pUnk came back.
    FUZZ_CHECK(unknown.RefCount() == 0);
    return 0;
}
