// The public header's interfaces as a C host sees them, from a unit compiled
// as strict C: where each method sits in its interface's C vtable struct
// (offsetof), and calls through the COBJMACROS call macros.
#pragma once

#include <stddef.h>

#include "korvo/korvo_mixer.h"

#if defined(__cplusplus)
extern "C" {
#endif

struct KorvoHeaderSlot {
    const char* pszInterface;
    const char* pszMethod;
    size_t oVft;  // bytes from the start of the vtable
};

struct KorvoHeaderVtable {
    const char* pszInterface;
    size_t cbVtable;  // sizeof the whole C vtable struct
};

// Every method of every interface of korvo_mixer.h, inherited ones included,
// in vtable order; and each interface's vtable size.
extern const struct KorvoHeaderSlot g_rgKorvoHeaderSlots[];
extern const size_t g_cKorvoHeaderSlots;
extern const struct KorvoHeaderVtable g_rgKorvoHeaderVtables[];
extern const size_t g_cKorvoHeaderVtables;

// Calls every method of both interfaces once through the call macros, in
// vtable order, with these arguments: QueryInterface(piid, ppv), AddRef,
// Release, then MixBuffer(pbMixData, 1, 2, pbOutput, pbWaveFormat, 3) on
// pCallback and SetMixCallback(pCallback) on pControl.
void KorvoCallThroughCMacros(IMixBufferCallback* pCallback, IKorvoAudioMixerCallback* pControl,
                             const IID* piid, void** ppv, BYTE* pbMixData, BYTE* pbOutput,
                             BYTE* pbWaveFormat);

#if defined(__cplusplus)
}
#endif
