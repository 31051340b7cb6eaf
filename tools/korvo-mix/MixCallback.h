// The callback korvo-mix registers with the mixer: CPcmMixer does the
// arithmetic; this adapter lays down the silence of unsigned 8-bit PCM (0x80)
// before the first input of each pass is added, since the filter clears the
// output buffer to zero bytes, which for 8-bit samples is full negative scale.
#pragma once

#include "korvo/pcm_mixer.h"

class CMixCallback final : public IMixBufferCallback {
public:
    // pMixer is used, not owned; b8Bit: the stream is 8-bit PCM.
    CMixCallback(CPcmMixer* pMixer, bool b8Bit) : m_pMixer(pMixer), m_b8Bit(b8Bit) {}

    // IUnknown: the filter never calls these; the object lives on the
    // caller's stack for longer than it is registered.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // IMixBufferCallback, on the mixer's streaming thread. A pass calls in
    // ascending iMixInput, so a call whose input is not above the previous
    // call's starts a new pass on a freshly cleared buffer.
    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                           BYTE* pbWaveFormat, LONG cbOutput) override;

private:
    CPcmMixer* const m_pMixer;
    const bool m_b8Bit;
    LONG m_iLastInput = 0x7FFFFFFF;  // streaming thread only
};
