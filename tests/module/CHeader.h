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

struct KorvoHeaderField {
    const char* pszStruct;
    const char* pszField;
    size_t oField;  // offsetof
    size_t cbField;
};

struct KorvoHeaderStruct {
    const char* pszStruct;
    size_t cbStruct;
};

// Every method of every interface of korvo_mixer.h, inherited ones included,
// in vtable order; and each interface's vtable size.
extern const struct KorvoHeaderSlot g_rgKorvoHeaderSlots[];
extern const size_t g_cKorvoHeaderSlots;
extern const struct KorvoHeaderVtable g_rgKorvoHeaderVtables[];
extern const size_t g_cKorvoHeaderVtables;
// Every member of every structure of korvo_mixer.h, in order; and each
// structure's size.
extern const struct KorvoHeaderField g_rgKorvoHeaderFields[];
extern const size_t g_cKorvoHeaderFields;
extern const struct KorvoHeaderStruct g_rgKorvoHeaderStructs[];
extern const size_t g_cKorvoHeaderStructs;

// Calls every method of both interfaces once through the call macros, in
// vtable order, with these arguments: QueryInterface(piid, ppv), AddRef,
// Release, then MixBuffer(pbMixData, 1, 2, pbOutput, pbWaveFormat, 3) on
// pCallback and SetMixCallback(pCallback) on pControl.
void KorvoCallThroughCMacros(IMixBufferCallback* pCallback, IKorvoAudioMixerCallback* pControl,
                             const IID* piid, void** ppv, BYTE* pbMixData, BYTE* pbOutput,
                             BYTE* pbWaveFormat);
// Calls every method of IKorvoAudioMixerStatistics once through the call
// macros, in vtable order: QueryInterface(piid, ppv), AddRef, Release,
// GetFilterStatistics(pFilter), GetInputStatistics(4, pInput),
// ResetStatistics, SetMaxWait(5), GetMaxWait(pdw), SetStrictFormat(TRUE),
// GetStrictFormat(pb).
void KorvoCallStatisticsThroughCMacros(IKorvoAudioMixerStatistics* pStatistics, const IID* piid,
                                       void** ppv, KORVO_MIXER_FILTER_STATISTICS* pFilter,
                                       KORVO_MIXER_INPUT_STATISTICS* pInput, DWORD* pdw, BOOL* pb);

#if defined(__cplusplus)
}
#endif
