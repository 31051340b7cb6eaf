/*
 * Forwards each input's samples to the mixer, first refilling the output with 8-bit silence where
 * a pass begins.
 */
#include "tools/korvo-mix/MixCallback.h"

#include <cstring>

STDMETHODIMP CMixCallback::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMixBufferCallback) {
        *ppv = static_cast<IMixBufferCallback*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CMixCallback::MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput,
                                     BYTE* pbOutput, BYTE* pbWaveFormat, LONG cbOutput) {
    // The initial 0x7FFFFFFF makes the first call start a pass; a lone input repeats its number,
    // so every call does.
    if (m_b8Bit && iMixInput <= m_iLastInput && pbOutput && cbOutput > 0) {
        std::memset(pbOutput, 0x80, static_cast<size_t>(cbOutput));
    }
    m_iLastInput = iMixInput;
    return m_pMixer->MixBuffer(pbMixData, cbMixData, iMixInput, pbOutput, pbWaveFormat, cbOutput);
}
