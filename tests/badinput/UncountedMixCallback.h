// The IUnknown of a host callback that a test keeps on its stack: no
// reference counting and no interface to hand out, so a fake writes only
// MixBuffer. Allocates nothing: usable while a fault is armed.
#pragma once

#include "korvo/korvo_mixer.h"
#include "platform/platform.h"

class CUncountedMixCallback : public IMixBufferCallback {
public:
    // IUnknown
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        if (ppv) {
            *ppv = NULL;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};
