/*
 * Looks up pins by walking a filter's enumerator, one pin at a time. Callers get references of
 * their own: FilterPins returns them in smart pointers, FindPinByName hands over a raw pointer to
 * release.
 */
#include "host/graph/GraphPins.h"

#include "dsbase/ComPtr.h"
#include "korvo/korvo_mixer.h"
#include "platform/HResultMacros.h"

std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* pFilter, PIN_DIRECTION dir) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pEnum;
    if (!pFilter || FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()))) {
        return pins;
    }
    ComPtr<IPin> pPin;
    // ReleaseAndGetAddressOf drops the previous pin before the next one is stored; those pushed
    // into the vector keep a reference there.
    while (pEnum->Next(1, pPin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION pinDir = PINDIR_INPUT;
        if (SUCCEEDED(pPin->QueryDirection(&pinDir)) && pinDir == dir) {
            pins.push_back(pPin);
        }
    }
    return pins;
}

HRESULT FindPinByName(IBaseFilter* pFilter, LPCWSTR pName, IPin** ppPin) {
    *ppPin = nullptr;
    ComPtr<IEnumPins> pEnum;
    RETURN_IF_FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()));
    ComPtr<IPin> pPin;
    while (pEnum->Next(1, pPin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_INFO info = {};
        if (SUCCEEDED(pPin->QueryPinInfo(&info))) {
            // QueryPinInfo returns the owning filter AddRef'd, so without this release each pin
            // examined would leak one reference.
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

std::wstring MixingPinName(size_t k) {
    WCHAR name[32];
    KorvoMixingInputName(static_cast<int>(k), name);
    return name;
}
