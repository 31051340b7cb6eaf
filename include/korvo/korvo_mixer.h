/* Host-facing interface of the Korvo Audio Mixer filter.
 *
 * A host creates the filter by CLSID_KorvoAudioMixerFilter, obtains
 * IKorvoAudioMixerCallback from it by QueryInterface and registers its own
 * IMixBufferCallback, which does the mixing arithmetic.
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
/* {CDB36D63-C94E-490D-9B4D-DB8FB3CE60C7}: the type library in korvo_mixer.ax. */
DEFINE_GUID(LIBID_KorvoAudioMixer, 0xcdb36d63, 0xc94e, 0x490d, 0x9b, 0x4d, 0xdb, 0x8f, 0xb3, 0xce,
            0x60, 0xc7);

typedef struct IMixBufferCallback IMixBufferCallback;
typedef struct IKorvoAudioMixerCallback IKorvoAudioMixerCallback;

/* __uuidof for g++ and clang (MSVC reads DECLSPEC_UUID below). */
#if defined(__CRT_UUID_DECL)
__CRT_UUID_DECL(IMixBufferCallback, 0x20bf4b0a, 0xc5df, 0x406a, 0x98, 0x9c, 0xcb, 0x23, 0xcb, 0x79,
                0x52, 0x69)
__CRT_UUID_DECL(IKorvoAudioMixerCallback, 0xbb86136d, 0x3ee1, 0x4b64, 0xb1, 0x00, 0x0a, 0x51, 0xd5,
                0x55, 0x63, 0x79)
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

#define KORVO_INTERFACE_UUID(uuid)

#endif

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

#else /* C, or C++ with CINTERFACE: Windows only */

/* The same two interfaces, with the same contracts as their C++ declarations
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
/* clang-format on */

struct IMixBufferCallback {
    CONST_VTBL struct IMixBufferCallbackVtbl* lpVtbl;
};

struct IKorvoAudioMixerCallback {
    CONST_VTBL struct IKorvoAudioMixerCallbackVtbl* lpVtbl;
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
#endif

#endif

#endif /* KORVO_KORVO_MIXER_H */
