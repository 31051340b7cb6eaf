// CPcmMixer::SetInputFormatsFromFilter: the mixing inputs' formats as the
// mixer filter's pins are connected. Apart from MixBuffer because it calls
// into the filter, whose pins take the filter's lock.
#include "korvo/pcm_mixer.h"

#include "platform/platform.h"

namespace {

// k for a pin named "Mixing In 0k" (two digits), or -1.
LONG MixingInputOf(const WCHAR* pName) {
    const WCHAR kPrefix[] = {'M', 'i', 'x', 'i', 'n', 'g', ' ', 'I', 'n', ' '};
    for (size_t i = 0; i < sizeof(kPrefix) / sizeof(kPrefix[0]); ++i) {
        if (pName[i] != kPrefix[i]) {
            return -1;
        }
    }
    const WCHAR* const pDigits = pName + sizeof(kPrefix) / sizeof(kPrefix[0]);
    if (pDigits[0] < '0' || pDigits[0] > '9' || pDigits[1] < '0' || pDigits[1] > '9' ||
        pDigits[2] != 0) {
        return -1;
    }
    return (pDigits[0] - '0') * 10 + (pDigits[1] - '0');
}

// A wave format block that holds every field SetInputFormat reads: a
// PCMWAVEFORMAT, or all of a WAVEFORMATEXTENSIBLE when it says it is one.
bool HasWholeWaveFormat(const AM_MEDIA_TYPE& mt) {
    constexpr ULONG kPcmBytes = 16;
    constexpr ULONG kExtensibleBytes = 40;
    if (!IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) || !mt.pbFormat ||
        mt.cbFormat < kPcmBytes) {
        return false;
    }
    const WORD wTag = static_cast<WORD>(mt.pbFormat[0] | mt.pbFormat[1] << 8);
    return wTag != WAVE_FORMAT_EXTENSIBLE || mt.cbFormat >= kExtensibleBytes;
}

void FreeFormat(AM_MEDIA_TYPE* pmt) {
    if (pmt->pbFormat) {
        CoTaskMemFree(pmt->pbFormat);
        pmt->pbFormat = nullptr;
    }
    if (pmt->pUnk) {
        pmt->pUnk->Release();
        pmt->pUnk = nullptr;
    }
}

}  // namespace

HRESULT CPcmMixer::SetInputFormatsFromFilter(IBaseFilter* pMixerFilter) {
    if (!pMixerFilter) {
        return E_POINTER;
    }
    IEnumPins* pEnum = nullptr;
    HRESULT hr = pMixerFilter->EnumPins(&pEnum);
    if (FAILED(hr)) {
        return hr;
    }
    bool abSeen[kMixInputs] = {};
    HRESULT hrFirst = S_OK;
    IPin* pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
        PIN_INFO info = {};
        LONG k = -1;
        if (SUCCEEDED(pPin->QueryPinInfo(&info))) {
            if (info.pFilter) {
                info.pFilter->Release();
            }
            k = info.dir == PINDIR_INPUT ? MixingInputOf(info.achName) : -1;
        }
        if (k >= 0 && k < kMixInputs) {
            abSeen[k] = true;
            AM_MEDIA_TYPE mt = {};
            hr = pPin->ConnectionMediaType(&mt);
            if (hr == VFW_E_NOT_CONNECTED) {
                hr = SetInputFormat(k, nullptr);
            } else if (SUCCEEDED(hr)) {
                hr = HasWholeWaveFormat(mt)
                         ? SetInputFormat(k, reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat))
                         : E_INVALIDARG;
                FreeFormat(&mt);
            }
            if (FAILED(hr) && SUCCEEDED(hrFirst)) {
                hrFirst = hr;
            }
        }
        pPin->Release();
        pPin = nullptr;
    }
    pEnum->Release();
    for (LONG k = 0; k < kMixInputs; ++k) {
        if (!abSeen[k]) {
            SetInputFormat(k, nullptr);
        }
    }
    return hrFirst;
}
