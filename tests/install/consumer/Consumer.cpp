// A host built against the installed headers and libraries alone:
//
//   korvo_consumer MODULE
//
// mixes two buffers with the host kit's CPcmMixer and checks the saturated
// sum, then loads the installed mixer module from MODULE, creates the filter
// through its class object, registers the mixer with it and removes it again.
// Exit code 0 when every step gave what a host expects.
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <dshow.h>
#endif

#include "korvo/korvo_mixer.h"
#include "korvo/pcm_mixer.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvo_consumer MODULE\n");
        return 2;
    }
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 44100 * 4;
    CPcmMixer* pMixer = nullptr;
    HRESULT hr = CPcmMixer::Create(&wfx, &pMixer);
    if (FAILED(hr)) {
        return Fail("no CPcmMixer", hr);
    }
    int rc = MixesTheSaturatedSum(pMixer, &wfx);
    if (rc == 0) {
        rc = DrivesTheInstalledFilter(argv[1], pMixer);
    }
    pMixer->Release();
    if (rc == 0) {
        std::printf("korvo_consumer: mixed, and the installed filter took the mixer\n");
    }
    return rc;
}
