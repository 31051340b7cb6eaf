// Host-facing interface of the Korvo Audio Mixer filter.
//
// A host creates the filter by CLSID_KorvoAudioMixerFilter, obtains
// IKorvoAudioMixerCallback from it by QueryInterface and registers its own
// IMixBufferCallback, which does the mixing arithmetic.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
#else
#include "platform/platform.h"
#endif

// Identifiers are constexpr (internal linkage) rather than inline variables:
// g++ marks inline variables as unique symbols, which keeps a module that
// holds them from ever being unloaded.

// {16AE1840-C991-47D5-8B8E-C5F1C6444FCB}
constexpr CLSID CLSID_KorvoAudioMixerFilter = {
    0x16ae1840, 0xc991, 0x47d5, {0x8b, 0x8e, 0xc5, 0xf1, 0xc6, 0x44, 0x4f, 0xcb}};

// {BB86136D-3EE1-4B64-B100-0A51D5556379}
constexpr IID IID_IKorvoAudioMixerCallback = {
    0xbb86136d, 0x3ee1, 0x4b64, {0xb1, 0x00, 0x0a, 0x51, 0xd5, 0x55, 0x63, 0x79}};

// Implemented by the host. The filter calls only MixBuffer, never AddRef,
// Release or QueryInterface, and asks no object for this interface.
//
// MixBuffer runs on the main input's streaming thread, once per connected
// mixing input with a pending buffer, in ascending iMixInput, all calls of one
// main-input sample on the same pbOutput (all zero before the first call).
// pbMixData holds cbMixData bytes and stays unchanged for the call;
// pbWaveFormat is the WAVEFORMATEX of the input connected last. Read no more
// than cbMixData bytes, write no more than cbOutput bytes, keep no pointer,
// and never wait for the filter (its streaming locks are held). The result
// is not looked at.
struct IMixBufferCallback : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput,
                                                BYTE* pbOutput, BYTE* pbWaveFormat,
                                                LONG cbOutput) = 0;
};

// Implemented by the filter; its IUnknown methods are the filter's.
struct IKorvoAudioMixerCallback : public IUnknown {
    // Registers pCallback (NULL removes the registration) and always answers
    // S_OK. Not reference counted: the host keeps the object valid while it is
    // registered. Waits while a mixing pass runs; once it returns, no pass
    // uses the previous pointer any more.
    virtual HRESULT STDMETHODCALLTYPE SetMixCallback(IMixBufferCallback* pCallback) = 0;
};
