/* The public header from C: its C vtable layout, and its call macros. A
 * method named here that the C struct lacks fails to compile. */
#define COBJMACROS
#include "tests/module/CHeader.h"

#define KORVO_SLOT(itf, method) \
    { #itf, #method, offsetof(itf##Vtbl, method) }
#define KORVO_VTABLE(itf) \
    { #itf, sizeof(itf##Vtbl) }

const struct KorvoHeaderSlot g_rgKorvoHeaderSlots[] = {
    KORVO_SLOT(IMixBufferCallback, QueryInterface),
    KORVO_SLOT(IMixBufferCallback, AddRef),
    KORVO_SLOT(IMixBufferCallback, Release),
    KORVO_SLOT(IMixBufferCallback, MixBuffer),
    KORVO_SLOT(IKorvoAudioMixerCallback, QueryInterface),
    KORVO_SLOT(IKorvoAudioMixerCallback, AddRef),
    KORVO_SLOT(IKorvoAudioMixerCallback, Release),
    KORVO_SLOT(IKorvoAudioMixerCallback, SetMixCallback),
};
const size_t g_cKorvoHeaderSlots = sizeof(g_rgKorvoHeaderSlots) / sizeof(g_rgKorvoHeaderSlots[0]);

const struct KorvoHeaderVtable g_rgKorvoHeaderVtables[] = {
    KORVO_VTABLE(IMixBufferCallback),
    KORVO_VTABLE(IKorvoAudioMixerCallback),
};
const size_t g_cKorvoHeaderVtables =
    sizeof(g_rgKorvoHeaderVtables) / sizeof(g_rgKorvoHeaderVtables[0]);

void KorvoCallThroughCMacros(IMixBufferCallback* pCallback, IKorvoAudioMixerCallback* pControl,
                             const IID* piid, void** ppv, BYTE* pbMixData, BYTE* pbOutput,
                             BYTE* pbWaveFormat) {
    IMixBufferCallback_QueryInterface(pCallback, piid, ppv);
    IMixBufferCallback_AddRef(pCallback);
    IMixBufferCallback_Release(pCallback);
    IMixBufferCallback_MixBuffer(pCallback, pbMixData, 1, 2, pbOutput, pbWaveFormat, 3);
    IKorvoAudioMixerCallback_QueryInterface(pControl, piid, ppv);
    IKorvoAudioMixerCallback_AddRef(pControl);
    IKorvoAudioMixerCallback_Release(pControl);
    IKorvoAudioMixerCallback_SetMixCallback(pControl, pCallback);
}
