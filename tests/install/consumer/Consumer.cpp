// A host built against the installed headers and libraries alone:
//
//   korvo_consumer MODULE OUT.wav
//
// mixes two buffers with the host kit's CPcmMixer and checks the saturated
// sum; loads the installed mixer module from MODULE, creates the filter
// through its class object, registers the mixer with it and removes it again;
// and streams the kit's silence source into its WAV writer, connected pin to
// pin, into OUT.wav. Exit code 0 when every step gave what a host expects.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "korvo/korvo_mixer.h"
#include "korvo/media_type.h"
#include "korvo/pcm_mixer.h"
#include "korvo/silence_source_filter.h"
#include "korvo/wav_writer_filter.h"

namespace {

int Fail(const char* pszWhat, HRESULT hr) {
    std::fprintf(stderr, "korvo_consumer: %s (0x%08lX)\n", pszWhat,
                 static_cast<unsigned long>(static_cast<ULONG>(hr)));
    return 1;
}

void Put16(BYTE* pb, int v) {
    pb[0] = static_cast<BYTE>(v & 0xff);
    pb[1] = static_cast<BYTE>((v >> 8) & 0xff);
}

int Get16(const BYTE* pb) {
    return static_cast<short>(static_cast<unsigned short>(pb[0] | (pb[1] << 8)));
}

// Two inputs into one zeroed output, as the filter calls a mixer: the sum of
// each sample pair, saturated.
int MixesTheSaturatedSum(CPcmMixer* pMixer, WAVEFORMATEX* pwfx) {
    const int a[4] = {1000, -2000, 30000, -30000};
    const int b[4] = {-1, 5, 10000, -10000};
    const int sum[4] = {999, -1995, 32767, -32768};
    BYTE abA[8];
    BYTE abB[8];
    BYTE abOut[8] = {};
    for (int i = 0; i < 4; ++i) {
        Put16(abA + 2 * i, a[i]);
        Put16(abB + 2 * i, b[i]);
    }
    BYTE* pbFormat = reinterpret_cast<BYTE*>(pwfx);
    HRESULT hr = pMixer->MixBuffer(abA, sizeof(abA), 0, abOut, pbFormat, sizeof(abOut));
    if (hr == S_OK) {
        hr = pMixer->MixBuffer(abB, sizeof(abB), 1, abOut, pbFormat, sizeof(abOut));
    }
    if (hr != S_OK) {
        return Fail("CPcmMixer::MixBuffer failed", hr);
    }
    for (int i = 0; i < 4; ++i) {
        if (Get16(abOut + 2 * i) != sum[i]) {
            std::fprintf(stderr, "korvo_consumer: sample %d is %d, not %d\n", i,
                         Get16(abOut + 2 * i), sum[i]);
            return 1;
        }
    }
    if (pMixer->GetClippedSamples() != 2) {
        return Fail("two clipped samples are not counted", E_FAIL);
    }
    return 0;
}

// The installed module, loaded by path as a host that does not register it
// loads it; the module stays loaded until the process ends.
int DrivesTheInstalledFilter(const char* pszModule, CPcmMixer* pMixer) {
    typedef HRESULT(STDAPICALLTYPE * PfnGetClassObject)(REFCLSID, REFIID, void**);
    const HMODULE hModule = LoadLibraryA(pszModule);
    if (!hModule) {
        std::fprintf(stderr, "korvo_consumer: cannot load %s\n", pszModule);
        return 1;
    }
    const auto pfnGetClassObject = reinterpret_cast<PfnGetClassObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(hModule, "DllGetClassObject")));
    if (!pfnGetClassObject) {
        return Fail("the module has no DllGetClassObject", E_FAIL);
    }
    IClassFactory* pFactory = nullptr;
    HRESULT hr = pfnGetClassObject(CLSID_KorvoAudioMixerFilter, IID_IClassFactory,
                                   reinterpret_cast<void**>(&pFactory));
    if (FAILED(hr)) {
        return Fail("no class object", hr);
    }
    IBaseFilter* pFilter = nullptr;
    hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pFilter));
    pFactory->Release();
    if (FAILED(hr)) {
        return Fail("no filter", hr);
    }
    IKorvoAudioMixerCallback* pControl = nullptr;
    hr = pFilter->QueryInterface(IID_IKorvoAudioMixerCallback, reinterpret_cast<void**>(&pControl));
    if (SUCCEEDED(hr)) {
        hr = pControl->SetMixCallback(pMixer);
        if (hr == S_OK) {
            hr = pControl->SetMixCallback(nullptr);
        }
        pControl->Release();
    }
    const ULONG cRef = pFilter->Release();
    if (hr != S_OK) {
        return Fail("the filter does not take the mixer", hr);
    }
    if (cRef != 0) {
        return Fail("the filter outlives its last reference", E_FAIL);
    }
    return 0;
}

// A second of stereo 16-bit silence, source to writer without a graph
// manager: paused, then run, the writer first, as a graph manager orders
// them; the writer says when its file is complete.
int WritesSilence(const char* pszOut) {
    const WavFormat format = MakePcmFormat(44100, 2, 16);
    CMediaType mt;
    WavFormat readBack;
    if (!MakePcmMediaType(format, &mt) || !PcmFormatOf(mt, &readBack) ||
        readBack.nBlockAlign != 4) {
        return Fail("the PCM media type does not read back", E_FAIL);
    }
    CSilenceSourceFilter* pSource = nullptr;
    CWavWriterFilter* pWriter = nullptr;
    HRESULT hr = CSilenceSourceFilter::Create(format, 44100, 20, &pSource);
    if (SUCCEEDED(hr)) {
        hr = CWavWriterFilter::Create(pszOut, &format, &pWriter);
    }
    if (SUCCEEDED(hr)) {
        hr = pSource->OutputPin()->Connect(pWriter->InputPin(), nullptr);
    }
    IBaseFilter* const apFilters[] = {pWriter, pSource};
    for (int step = 0; step < 2 && SUCCEEDED(hr); ++step) {
        for (IBaseFilter* pFilter : apFilters) {
            hr = FAILED(hr) ? hr : step == 0 ? pFilter->Pause() : pFilter->Run(0);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (SUCCEEDED(hr) && !pWriter->IsComplete() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool bComplete = SUCCEEDED(hr) && pWriter->IsComplete();
    const uint64_t cbWritten = bComplete ? pWriter->BytesWritten() : 0;
    for (IBaseFilter* pFilter : apFilters) {
        if (pFilter) {
            pFilter->Stop();
        }
    }
    if (pSource && pWriter) {
        pSource->OutputPin()->Disconnect();
        pWriter->InputPin()->Disconnect();
    }
    for (IBaseFilter* pFilter : apFilters) {
        if (pFilter) {
            pFilter->Release();
        }
    }
    if (!bComplete) {
        return Fail("the silence did not reach the WAV writer's end", FAILED(hr) ? hr : E_FAIL);
    }
    if (cbWritten != 44100 * 4) {
        std::fprintf(stderr, "korvo_consumer: %llu bytes written, not %d\n",
                     static_cast<unsigned long long>(cbWritten), 44100 * 4);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvo_consumer MODULE OUT.wav\n");
        return 2;
    }
    // The filters' allocators come through COM.
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hrCom)) {
        return Fail("no COM", hrCom);
    }
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 44100 * 4;
    CPcmMixer* pMixer = nullptr;
    const HRESULT hr = CPcmMixer::Create(&wfx, &pMixer);
    int rc = FAILED(hr) ? Fail("no CPcmMixer", hr) : MixesTheSaturatedSum(pMixer, &wfx);
    if (rc == 0) {
        rc = DrivesTheInstalledFilter(argv[1], pMixer);
    }
    if (pMixer) {
        pMixer->Release();
    }
    if (rc == 0) {
        rc = WritesSilence(argv[2]);
    }
    if (rc == 0) {
        std::printf("korvo_consumer: mixed, the filter took the mixer, silence written\n");
    }
    CoUninitialize();
    return rc;
}
