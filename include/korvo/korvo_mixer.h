/* Host-facing interface of the Korvo Audio Mixer filter.
 *
 * A host creates the filter by CLSID_KorvoAudioMixerFilter, obtains
 * IKorvoAudioMixerCallback from it by QueryInterface and registers its own
 * IMixBufferCallback, which does the mixing arithmetic. Through
 * IKorvoAudioMixerStatistics it reads what each input did and sets the two
 * live settings: a bound on how long a pass waits for late inputs, and the
 * strict format of the mixing inputs.
 *
 * On Windows this header serves C and C++ hosts alike, as the system's COM
 * headers do:
 * - The identifiers are declared with DEFINE_GUID. Exactly one unit of a
 *   program defines them, by including <initguid.h> before this header.
 * - C++ sees the interfaces as abstract structs, which carry their IIDs for
 *   __uuidof (so IID_PPV_ARGS and smart pointers need no IID named).
 * - C, and C++ with CINTERFACE defined, sees each interface as a struct whose
 *   lpVtbl points to a table of functions taking the object first; with
 *   COBJMACROS defined, IKorvoAudioMixerCallback_SetMixCallback(p, cb) and its
 *   kind call through that table.
 * - The statistics structures are plain C structs, the same for both.
 * The type library embedded in korvo_mixer.ax (resource 1) describes the same
 * interfaces for hosts that import type libraries.
 *
 * Natively (the portable platform layer) the interfaces are C++ only.
 */
#ifndef KORVO_KORVO_MIXER_H
#define KORVO_KORVO_MIXER_H

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
#else
#if !defined(__cplusplus)
#error "natively the Korvo mixer interfaces are declared for C++ only"
#endif
#include "platform/platform.h"
#endif

#if defined(_WIN32)

/* {16AE1840-C991-47D5-8B8E-C5F1C6444FCB} */
DEFINE_GUID(CLSID_KorvoAudioMixerFilter, 0x16ae1840, 0xc991, 0x47d5, 0x8b, 0x8e, 0xc5, 0xf1, 0xc6,
            0x44, 0x4f, 0xcb);
/* {BB86136D-3EE1-4B64-B100-0A51D5556379} */
DEFINE_GUID(IID_IKorvoAudioMixerCallback, 0xbb86136d, 0x3ee1, 0x4b64, 0xb1, 0x00, 0x0a, 0x51, 0xd5,
            0x55, 0x63, 0x79);
/* {20BF4B0A-C5DF-406A-989C-CB23CB795269}
 * The filter never asks for IMixBufferCallback, so the interface needs no
 * fixed identifier; this one is the host kit's own, answered by CPcmMixer's
 * QueryInterface so that a host can recover the callback from an IUnknown. */
DEFINE_GUID(IID_IMixBufferCallback, 0x20bf4b0a, 0xc5df, 0x406a, 0x98, 0x9c, 0xcb, 0x23, 0xcb, 0x79,
            0x52, 0x69);
/* {6E98231B-B8B2-447A-A2D9-156287B96B41} */
DEFINE_GUID(IID_IKorvoAudioMixerStatistics, 0x6e98231b, 0xb8b2, 0x447a, 0xa2, 0xd9, 0x15, 0x62,
            0x87, 0xb9, 0x6b, 0x41);
/* {BC975E2A-2D70-4391-92C3-916EADEC393C}: the filter's property page, served
 * and registered by korvo_mixer.ax beside the filter, which names it through
 * ISpecifyPropertyPages. Windows only: the native module has no page. */
DEFINE_GUID(CLSID_KorvoAudioMixerPropertyPage, 0xbc975e2a, 0x2d70, 0x4391, 0x92, 0xc3, 0x91, 0x6e,
            0xad, 0xec, 0x39, 0x3c);
/* {CDB36D63-C94E-490D-9B4D-DB8FB3CE60C7}: the type library in korvo_mixer.ax. */
DEFINE_GUID(LIBID_KorvoAudioMixer, 0xcdb36d63, 0xc94e, 0x490d, 0x9b, 0x4d, 0xdb, 0x8f, 0xb3, 0xce,
            0x60, 0xc7);

typedef struct IMixBufferCallback IMixBufferCallback;
typedef struct IKorvoAudioMixerCallback IKorvoAudioMixerCallback;
typedef struct IKorvoAudioMixerStatistics IKorvoAudioMixerStatistics;

/* __uuidof for g++ and clang (MSVC reads DECLSPEC_UUID below). */
#if defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IMixBufferCallback, 0x20bf4b0a, 0xc5df, 0x406a, 0x98, 0x9c, 0xcb, 0x23, 0xcb, 0x79,
                0x52, 0x69)
__CRT_UUID_DECL(IKorvoAudioMixerCallback, 0xbb86136d, 0x3ee1, 0x4b64, 0xb1, 0x00, 0x0a, 0x51, 0xd5,
                0x55, 0x63, 0x79)
__CRT_UUID_DECL(IKorvoAudioMixerStatistics, 0x6e98231b, 0xb8b2, 0x447a, 0xa2, 0xd9, 0x15, 0x62,
                0x87, 0xb9, 0x6b, 0x41)
#endif

#define KORVO_INTERFACE_UUID(uuid) DECLSPEC_UUID(uuid) DECLSPEC_NOVTABLE

#else /* native */

// Identifiers are constexpr (internal linkage) rather than inline variables:
// g++ marks inline variables as unique symbols, which keeps a module that
// holds them from ever being unloaded.

// {16AE1840-C991-47D5-8B8E-C5F1C6444FCB}
constexpr CLSID CLSID_KorvoAudioMixerFilter = {
    0x16ae1840, 0xc991, 0x47d5, {0x8b, 0x8e, 0xc5, 0xf1, 0xc6, 0x44, 0x4f, 0xcb}};
// {BB86136D-3EE1-4B64-B100-0A51D5556379}
constexpr IID IID_IKorvoAudioMixerCallback = {
    0xbb86136d, 0x3ee1, 0x4b64, {0xb1, 0x00, 0x0a, 0x51, 0xd5, 0x55, 0x63, 0x79}};
// {20BF4B0A-C5DF-406A-989C-CB23CB795269}: the host kit's own, as above.
constexpr IID IID_IMixBufferCallback = {
    0x20bf4b0a, 0xc5df, 0x406a, {0x98, 0x9c, 0xcb, 0x23, 0xcb, 0x79, 0x52, 0x69}};
// {6E98231B-B8B2-447A-A2D9-156287B96B41}
constexpr IID IID_IKorvoAudioMixerStatistics = {
    0x6e98231b, 0xb8b2, 0x447a, {0xa2, 0xd9, 0x15, 0x62, 0x87, 0xb9, 0x6b, 0x41}};

#define KORVO_INTERFACE_UUID(uuid)

#endif

/* The filter's mixing inputs: KORVO_MIXING_INPUTS of them, at the pin
 * positions after the main input (0) and the output (1), numbered from 0 in
 * MixBuffer and GetInputStatistics, and each named
 * KORVO_MIXING_INPUT_NAME_PREFIX and its number in at least two decimal
 * digits: "Mixing In 00" to "Mixing In 08". */
#define KORVO_MIXING_INPUTS 9
#define KORVO_MIXING_INPUT_NAME_PREFIX L"Mixing In "

#if defined(__cplusplus)
// The name of mixing input k (k >= 0), as the filter names its pin.
inline void KorvoMixingInputName(int k, WCHAR (&name)[32]) {
    const WCHAR* const pPrefix = KORVO_MIXING_INPUT_NAME_PREFIX;
    int i = 0;
    for (; pPrefix[i]; ++i) {
        name[i] = pPrefix[i];
    }
    WCHAR digits[12];
    int cDigits = 0;
    unsigned value = static_cast<unsigned>(k);
    do {
        digits[cDigits++] = static_cast<WCHAR>(L'0' + value % 10);
        value /= 10;
    } while (value);
    if (cDigits < 2) {
        name[i++] = L'0';
    }
    while (cDigits) {
        name[i++] = digits[--cDigits];
    }
    name[i] = 0;
}
#endif

/* The figures of one mixing input. Counts and durations run from the
 * filter's creation or the last ResetStatistics; durations are in 100 ns
 * units. The caller sets cbSize to the size of the structure it was built
 * with: this one, or the first version's (the members up to and including
 * cLate, without rtWaitingNow), or a later, larger one. The filter fills as
 * much as both know and sets cbSize to that; a cbSize below the first
 * version's is refused. Every buffer queued since then was mixed, discarded,
 * dropped or is pending: cQueued = cMixed + cDiscarded + the four cDropped +
 * cPending, give or take the buffers that move while the figures are read. */
typedef struct KORVO_MIXER_INPUT_STATISTICS {
    DWORD cbSize;
    BOOL bConnected;   /* counted in the mix: the pass visits it */
    BOOL bEndOfStream; /* now; a flush, a stop or a disconnection clears it */
    LONG cPending;     /* buffers waiting for the pass now (0 to 2) */
    LONGLONG cQueued;  /* buffers copied into the ring */
    LONGLONG cMixed;   /* buffers handed to MixBuffer */
    /* Buffers removed unread, by cause: a pass without a callback; a flush
     * of this input; a stop of the filter; a disconnection (none in
     * practice: a disconnection needs a stopped filter, whose stop dropped
     * them); a pass that caught a late input up (the older of two, see
     * SetMaxWait). */
    LONGLONG cDiscarded;
    LONGLONG cDroppedByFlush;
    LONGLONG cDroppedByStop;
    LONGLONG cDroppedByDisconnection;
    LONGLONG cDroppedLate;
    LONGLONG cFlushes; /* BeginFlush calls on this input */
    /* Passes that had to wait for this input's buffer: their number, the time
     * they waited in all, the longest single wait. */
    LONGLONG cWaits;
    LONGLONG rtWaited;
    LONGLONG rtLongestWait;
    /* Receive calls held back because both slots were pending: their number,
     * the time they were held in all, the longest single hold. */
    LONGLONG cHolds;
    LONGLONG rtHeld;
    LONGLONG rtLongestHold;
    /* Passes that skipped this input because the wait limit was reached. */
    LONGLONG cLate;
    /* Added after the first version: how long the pass has been waiting for
     * this input's buffer right now, 0 while it is not. Unlike the waits
     * above, it grows while the wait lasts, so that a mix frozen by a stalled
     * input (no wait limit) shows which input it waits for and since when.
     * What holds now: a reset leaves it alone. */
    LONGLONG rtWaitingNow;
} KORVO_MIXER_INPUT_STATISTICS;

/* The figures of the filter, as for one input (cbSize likewise). */
typedef struct KORVO_MIXER_FILTER_STATISTICS {
    DWORD cbSize;
    LONG cMixInputs;           /* KORVO_MIXING_INPUTS: GetInputStatistics answers for these */
    LONG cConnectedMixInputs;  /* now */
    BOOL bCallbackRegistered;  /* now; FALSE: the copy path */
    LONGLONG llUnitsPerSecond; /* of every duration: 10,000,000 (100 ns) */
    LONGLONG cPasses;          /* main-input samples that went through the pass */
    LONGLONG cDelivered;       /* output samples downstream took */
    LONGLONG cCopyPathPasses;  /* passes without a callback */
    /* The longest time one pass waited for its mixing inputs in all: what the
     * wait limit bounds. (A pass that waits for nothing takes only the
     * callbacks' time, which is not measured: timing every pass would cost
     * two clock reads per sample.) */
    LONGLONG rtLongestPassWait;
} KORVO_MIXER_FILTER_STATISTICS;

#if defined(__cplusplus) && !(defined(_WIN32) && defined(CINTERFACE))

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
struct KORVO_INTERFACE_UUID("20BF4B0A-C5DF-406A-989C-CB23CB795269") IMixBufferCallback
    : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput,
                                                BYTE* pbOutput, BYTE* pbWaveFormat,
                                                LONG cbOutput) = 0;
};

// Implemented by the filter; its IUnknown methods are the filter's.
struct KORVO_INTERFACE_UUID("BB86136D-3EE1-4B64-B100-0A51D5556379") IKorvoAudioMixerCallback
    : public IUnknown {
    // Registers pCallback (NULL removes the registration) and always answers
    // S_OK. Not reference counted: the host keeps the object valid while it is
    // registered. Waits while a mixing pass runs; once it returns, no pass
    // uses the previous pointer any more.
    virtual HRESULT STDMETHODCALLTYPE SetMixCallback(IMixBufferCallback* pCallback) = 0;
};

// Implemented by the filter; its IUnknown methods are the filter's. Every
// method may be called from any thread at any time and returns at once: the
// figures are read without taking any lock that streaming holds, so a
// monitor that reads them a few times a second slows nothing down. The
// figures of one call are each exact, but not taken at one instant.
struct KORVO_INTERFACE_UUID("6E98231B-B8B2-447A-A2D9-156287B96B41") IKorvoAudioMixerStatistics
    : public IUnknown {
    // The filter's figures. E_POINTER; E_INVALIDARG for a cbSize below this
    // header's size.
    virtual HRESULT STDMETHODCALLTYPE
    GetFilterStatistics(KORVO_MIXER_FILTER_STATISTICS* pStatistics) = 0;
    // The figures of mixing input iMixInput (0 for "Mixing In 00"), also of
    // one never connected (then all zero). E_POINTER; E_INVALIDARG for an
    // index outside 0 to cMixInputs - 1 or a cbSize below the structure's
    // first version (see KORVO_MIXER_INPUT_STATISTICS).
    virtual HRESULT STDMETHODCALLTYPE
    GetInputStatistics(LONG iMixInput, KORVO_MIXER_INPUT_STATISTICS* pStatistics) = 0;
    // Counts and durations start again from zero; what holds now (connected,
    // pending, end-of-stream, the wait in progress) stays. Changes nothing on
    // the streaming path.
    virtual HRESULT STDMETHODCALLTYPE ResetStatistics() = 0;

    // Bounds the time one pass waits for mixing inputs without a buffer, in
    // all, in milliseconds; effective at once, for a pass already waiting
    // too (so that a host can free a stalled graph). Once a pass has waited
    // that long, each input it still finds without a buffer is skipped for
    // that pass and counted late; and a pass that finds two buffers on an
    // input that was late drops the older one (cDroppedLate), so that the
    // input is one buffer behind again, not two. 0 never waits (a pass mixes
    // what is there); INFINITE, the default, waits as long as it takes, so
    // that nothing is ever skipped. The resolution is one poll (1 ms). S_OK.
    virtual HRESULT STDMETHODCALLTYPE SetMaxWait(DWORD dwMilliseconds) = 0;
    // The limit in force; E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE GetMaxWait(DWORD* pdwMilliseconds) = 0;
    // TRUE: a mixing input accepts only the main input's exact type (format
    // block included), refusing any other with VFW_E_TYPE_NOT_ACCEPTED, and
    // offers only that type, so that intelligent connect can put a converter
    // in between. FALSE, the default: any type with the main input's major
    // type, subtype and format type is accepted and its bytes are mixed as
    // the host's callback reads them. Applies to connections made
    // afterwards; inputs already connected stay. S_OK.
    virtual HRESULT STDMETHODCALLTYPE SetStrictFormat(BOOL bStrict) = 0;
    // The setting; E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE GetStrictFormat(BOOL* pbStrict) = 0;
};

#else /* C, or C++ with CINTERFACE: Windows only */

/* The same three interfaces, with the same contracts as their C++ declarations
 * above. Each table lists IUnknown's three methods first, in their COM order,
 * and every function takes the object itself first (laid out by hand, as
 * COM headers read). */
/* clang-format off */
typedef struct IMixBufferCallbackVtbl {
    BEGIN_INTERFACE
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IMixBufferCallback* This, REFIID riid,
                                               void** ppvObject);
    ULONG(STDMETHODCALLTYPE* AddRef)(IMixBufferCallback* This);
    ULONG(STDMETHODCALLTYPE* Release)(IMixBufferCallback* This);
    HRESULT(STDMETHODCALLTYPE* MixBuffer)(IMixBufferCallback* This, BYTE* pbMixData,
                                          LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                                          BYTE* pbWaveFormat, LONG cbOutput);
    END_INTERFACE
} IMixBufferCallbackVtbl;

typedef struct IKorvoAudioMixerCallbackVtbl {
    BEGIN_INTERFACE
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKorvoAudioMixerCallback* This, REFIID riid,
                                               void** ppvObject);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKorvoAudioMixerCallback* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKorvoAudioMixerCallback* This);
    HRESULT(STDMETHODCALLTYPE* SetMixCallback)(IKorvoAudioMixerCallback* This,
                                               IMixBufferCallback* pCallback);
    END_INTERFACE
} IKorvoAudioMixerCallbackVtbl;

typedef struct IKorvoAudioMixerStatisticsVtbl {
    BEGIN_INTERFACE
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKorvoAudioMixerStatistics* This, REFIID riid,
                                               void** ppvObject);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKorvoAudioMixerStatistics* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKorvoAudioMixerStatistics* This);
    HRESULT(STDMETHODCALLTYPE* GetFilterStatistics)(IKorvoAudioMixerStatistics* This,
                                                    KORVO_MIXER_FILTER_STATISTICS* pStatistics);
    HRESULT(STDMETHODCALLTYPE* GetInputStatistics)(IKorvoAudioMixerStatistics* This,
                                                   LONG iMixInput,
                                                   KORVO_MIXER_INPUT_STATISTICS* pStatistics);
    HRESULT(STDMETHODCALLTYPE* ResetStatistics)(IKorvoAudioMixerStatistics* This);
    HRESULT(STDMETHODCALLTYPE* SetMaxWait)(IKorvoAudioMixerStatistics* This,
                                           DWORD dwMilliseconds);
    HRESULT(STDMETHODCALLTYPE* GetMaxWait)(IKorvoAudioMixerStatistics* This,
                                           DWORD* pdwMilliseconds);
    HRESULT(STDMETHODCALLTYPE* SetStrictFormat)(IKorvoAudioMixerStatistics* This, BOOL bStrict);
    HRESULT(STDMETHODCALLTYPE* GetStrictFormat)(IKorvoAudioMixerStatistics* This,
                                                BOOL* pbStrict);
    END_INTERFACE
} IKorvoAudioMixerStatisticsVtbl;
/* clang-format on */

struct IMixBufferCallback {
    CONST_VTBL struct IMixBufferCallbackVtbl* lpVtbl;
};

struct IKorvoAudioMixerCallback {
    CONST_VTBL struct IKorvoAudioMixerCallbackVtbl* lpVtbl;
};

struct IKorvoAudioMixerStatistics {
    CONST_VTBL struct IKorvoAudioMixerStatisticsVtbl* lpVtbl;
};

#if defined(COBJMACROS)
#define IMixBufferCallback_QueryInterface(This, riid, ppvObject) \
    ((This)->lpVtbl->QueryInterface(This, riid, ppvObject))
#define IMixBufferCallback_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IMixBufferCallback_Release(This) ((This)->lpVtbl->Release(This))
#define IMixBufferCallback_MixBuffer(This, pbMixData, cbMixData, iMixInput, pbOutput,         \
                                     pbWaveFormat, cbOutput)                                  \
    ((This)->lpVtbl->MixBuffer(This, pbMixData, cbMixData, iMixInput, pbOutput, pbWaveFormat, \
                               cbOutput))

#define IKorvoAudioMixerCallback_QueryInterface(This, riid, ppvObject) \
    ((This)->lpVtbl->QueryInterface(This, riid, ppvObject))
#define IKorvoAudioMixerCallback_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IKorvoAudioMixerCallback_Release(This) ((This)->lpVtbl->Release(This))
#define IKorvoAudioMixerCallback_SetMixCallback(This, pCallback) \
    ((This)->lpVtbl->SetMixCallback(This, pCallback))

#define IKorvoAudioMixerStatistics_QueryInterface(This, riid, ppvObject) \
    ((This)->lpVtbl->QueryInterface(This, riid, ppvObject))
#define IKorvoAudioMixerStatistics_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IKorvoAudioMixerStatistics_Release(This) ((This)->lpVtbl->Release(This))
#define IKorvoAudioMixerStatistics_GetFilterStatistics(This, pStatistics) \
    ((This)->lpVtbl->GetFilterStatistics(This, pStatistics))
#define IKorvoAudioMixerStatistics_GetInputStatistics(This, iMixInput, pStatistics) \
    ((This)->lpVtbl->GetInputStatistics(This, iMixInput, pStatistics))
#define IKorvoAudioMixerStatistics_ResetStatistics(This) ((This)->lpVtbl->ResetStatistics(This))
#define IKorvoAudioMixerStatistics_SetMaxWait(This, dwMilliseconds) \
    ((This)->lpVtbl->SetMaxWait(This, dwMilliseconds))
#define IKorvoAudioMixerStatistics_GetMaxWait(This, pdwMilliseconds) \
    ((This)->lpVtbl->GetMaxWait(This, pdwMilliseconds))
#define IKorvoAudioMixerStatistics_SetStrictFormat(This, bStrict) \
    ((This)->lpVtbl->SetStrictFormat(This, bStrict))
#define IKorvoAudioMixerStatistics_GetStrictFormat(This, pbStrict) \
    ((This)->lpVtbl->GetStrictFormat(This, pbStrict))
#endif

#endif

#endif /* KORVO_KORVO_MIXER_H */
