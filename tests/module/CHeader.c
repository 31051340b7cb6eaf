/* The public header from C: its C vtable layout, and its call macros. A
 * method named here that the C struct lacks fails to compile. */
#define COBJMACROS
#include "tests/module/CHeader.h"

/* Records both names as text beside the method's byte offset in the C vtable. Offset divided by
   pointer size is the slot number: with 8-byte pointers the three IUnknown methods sit at 0, 8 and
   16, and the next method at 24. The arguments are pasted and stringized unexpanded, so they must
   be the plain names. */
#define KORVO_SLOT(itf, method) \
    { #itf, #method, offsetof(itf##Vtbl, method) }
/* The size shows a method added to the interface even when no slot row names it. */
#define KORVO_VTABLE(itf) \
    { #itf, sizeof(itf##Vtbl) }
/* The null pointer is never followed, since sizeof doesn't evaluate its operand. Size is kept
   beside offset because a field can shrink from 8 to 4 bytes ahead of an 8-aligned neighbour
   without moving any offset. */
#define KORVO_FIELD(s, field) \
    { #s, #field, offsetof(s, field), sizeof(((s*)0)->field) }
/* Includes padding at the end, which the field rows alone can't show. */
#define KORVO_STRUCT(s) \
    { #s, sizeof(s) }

/* Inherited methods have rows too, because in C each vtable struct spells them out itself. A const
   object at file scope has external linkage in C, unlike in C++, so other translation units can
   refer to this table. */
const struct KorvoHeaderSlot g_rgKorvoHeaderSlots[] = {
    KORVO_SLOT(IMixBufferCallback, QueryInterface),
    KORVO_SLOT(IMixBufferCallback, AddRef),
    KORVO_SLOT(IMixBufferCallback, Release),
    KORVO_SLOT(IMixBufferCallback, MixBuffer),
    KORVO_SLOT(IKorvoAudioMixerCallback, QueryInterface),
    KORVO_SLOT(IKorvoAudioMixerCallback, AddRef),
    KORVO_SLOT(IKorvoAudioMixerCallback, Release),
    KORVO_SLOT(IKorvoAudioMixerCallback, SetMixCallback),
    KORVO_SLOT(IKorvoAudioMixerStatistics, QueryInterface),
    KORVO_SLOT(IKorvoAudioMixerStatistics, AddRef),
    KORVO_SLOT(IKorvoAudioMixerStatistics, Release),
    KORVO_SLOT(IKorvoAudioMixerStatistics, GetFilterStatistics),
    KORVO_SLOT(IKorvoAudioMixerStatistics, GetInputStatistics),
    KORVO_SLOT(IKorvoAudioMixerStatistics, ResetStatistics),
    KORVO_SLOT(IKorvoAudioMixerStatistics, SetMaxWait),
    KORVO_SLOT(IKorvoAudioMixerStatistics, GetMaxWait),
    KORVO_SLOT(IKorvoAudioMixerStatistics, SetStrictFormat),
    KORVO_SLOT(IKorvoAudioMixerStatistics, GetStrictFormat),
};
/* Computed here, where the array's length is known; the 18 rows above give 18, and a new row needs
   no other edit. */
const size_t g_cKorvoHeaderSlots = sizeof(g_rgKorvoHeaderSlots) / sizeof(g_rgKorvoHeaderSlots[0]);

/* If the slot rows cover every method, these sizes are 4, 4 and 10 pointers, or 32, 32 and 80
   bytes with 8-byte pointers. An interface added to the slot table needs its row here as well. */
const struct KorvoHeaderVtable g_rgKorvoHeaderVtables[] = {
    KORVO_VTABLE(IMixBufferCallback),
    KORVO_VTABLE(IKorvoAudioMixerCallback),
    KORVO_VTABLE(IKorvoAudioMixerStatistics),
};
const size_t g_cKorvoHeaderVtables =
    sizeof(g_rgKorvoHeaderVtables) / sizeof(g_rgKorvoHeaderVtables[0]);

/* Rows are tied to fields by name, so a renamed or removed field stops the build, while a newly
   added one goes unlisted until it gets a row. */
const struct KorvoHeaderField g_rgKorvoHeaderFields[] = {
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cbSize),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, bConnected),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, bEndOfStream),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cPending),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cQueued),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cMixed),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cDiscarded),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cDroppedByFlush),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cDroppedByStop),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cDroppedByDisconnection),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cDroppedLate),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cFlushes),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cWaits),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, rtWaited),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, rtLongestWait),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cHolds),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, rtHeld),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, rtLongestHold),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, cLate),
    KORVO_FIELD(KORVO_MIXER_INPUT_STATISTICS, rtWaitingNow),
    KORVO_FIELD(KORVO_MIXER_FILTER_STATISTICS, cbSize),
    KORVO_FIELD(KORVO_MIXER_FILTER_STATISTICS, cMixInputs),
    KORVO_FIELD(KORVO_MIXER_FILTER_STATISTICS, cConnectedMixInputs),
    KORVO_FIELD(KORVO_MIXER_FILTER_STATISTICS, bCallbackRegistered),
    KORVO_FIELD(KORVO_MIXER_FILTER_STATISTICS, llUnitsPerSecond),
    KORVO_FIELD(KORVO_MIXER_FILTER_STATISTICS, cPasses),
    KORVO_FIELD(KORVO_MIXER_FILTER_STATISTICS, cDelivered),
    KORVO_FIELD(KORVO_MIXER_FILTER_STATISTICS, cCopyPathPasses),
    KORVO_FIELD(KORVO_MIXER_FILTER_STATISTICS, rtLongestPassWait),
};
const size_t g_cKorvoHeaderFields =
    sizeof(g_rgKorvoHeaderFields) / sizeof(g_rgKorvoHeaderFields[0]);

/* A field appended to a struct usually shows up here as a larger size, unless it fits into the
   padding at the end. */
const struct KorvoHeaderStruct g_rgKorvoHeaderStructs[] = {
    KORVO_STRUCT(KORVO_MIXER_INPUT_STATISTICS),
    KORVO_STRUCT(KORVO_MIXER_FILTER_STATISTICS),
};
const size_t g_cKorvoHeaderStructs =
    sizeof(g_rgKorvoHeaderStructs) / sizeof(g_rgKorvoHeaderStructs[0]);

/* Each macro expands to a call through the object's lpVtbl with the object as first argument, so
   both interface pointers must be valid. Results are dropped; what can be observed is which method
   ran and with what arguments. */
void KorvoCallThroughCMacros(IMixBufferCallback* pCallback, IKorvoAudioMixerCallback* pControl,
                             const IID* piid, void** ppv, BYTE* pbMixData, BYTE* pbOutput,
                             BYTE* pbWaveFormat) {
    IMixBufferCallback_QueryInterface(pCallback, piid, ppv);
    IMixBufferCallback_AddRef(pCallback);
    IMixBufferCallback_Release(pCallback);
    /* The literals 1, 2 and 3 all differ, so a callee that records them can tell if two were
       swapped. */
    IMixBufferCallback_MixBuffer(pCallback, pbMixData, 1, 2, pbOutput, pbWaveFormat, 3);
    IKorvoAudioMixerCallback_QueryInterface(pControl, piid, ppv);
    IKorvoAudioMixerCallback_AddRef(pControl);
    IKorvoAudioMixerCallback_Release(pControl);
    /* Passes on the same callback object that was called directly above. */
    IKorvoAudioMixerCallback_SetMixCallback(pControl, pCallback);
}

/* Works like the function above for the statistics interface, with the results left in the
   caller's variables. */
void KorvoCallStatisticsThroughCMacros(IKorvoAudioMixerStatistics* pStatistics, const IID* piid,
                                       void** ppv, KORVO_MIXER_FILTER_STATISTICS* pFilter,
                                       KORVO_MIXER_INPUT_STATISTICS* pInput, DWORD* pdw, BOOL* pb) {
    IKorvoAudioMixerStatistics_QueryInterface(pStatistics, piid, ppv);
    IKorvoAudioMixerStatistics_AddRef(pStatistics);
    IKorvoAudioMixerStatistics_Release(pStatistics);
    /* The structs are passed on as the caller prepared them, cbSize included. Both are read ahead
       of ResetStatistics, so they hold the figures from before the reset. */
    IKorvoAudioMixerStatistics_GetFilterStatistics(pStatistics, pFilter);
    IKorvoAudioMixerStatistics_GetInputStatistics(pStatistics, 4, pInput);
    IKorvoAudioMixerStatistics_ResetStatistics(pStatistics);
    /* The setter runs before its getter, so an object that stores the value hands 5 back through
       pdw; likewise TRUE comes back through pb below. */
    IKorvoAudioMixerStatistics_SetMaxWait(pStatistics, 5);
    IKorvoAudioMixerStatistics_GetMaxWait(pStatistics, pdw);
    IKorvoAudioMixerStatistics_SetStrictFormat(pStatistics, TRUE);
    IKorvoAudioMixerStatistics_GetStrictFormat(pStatistics, pb);
}
