#include "module/FilterSetup.h"

#include "korvo/korvo_mixer.h"

const WCHAR g_wszKorvoMixerName[] = L"Korvo Audio Mixer Filter Ex";

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes = {
    &MEDIATYPE_Audio,    // clsMajorType
    &MEDIASUBTYPE_NULL,  // clsMinorType
};

// The mapper's pin record names its pin through a non-const pointer; the
// mapper only reads it.
const AMOVIESETUP_PIN kPins[] = {
    {
        const_cast<LPWSTR>(L"Input"),  // strName
        FALSE,                         // bRendered
        FALSE,                         // bOutput
        FALSE,                         // bZero
        FALSE,                         // bMany
        &CLSID_NULL,                   // clsConnectsToFilter
        L"Output",                     // strConnectsToPin
        1,                             // nMediaTypes
        &kPinTypes,                    // lpMediaType
    },
    {
        const_cast<LPWSTR>(L"Output"),  // strName
        FALSE,                          // bRendered
        TRUE,                           // bOutput
        FALSE,                          // bZero
        FALSE,                          // bMany
        &CLSID_NULL,                    // clsConnectsToFilter
        L"Input",                       // strConnectsToPin
        1,                              // nMediaTypes
        &kPinTypes,                     // lpMediaType
    },
};

}  // namespace

const AMOVIESETUP_FILTER g_sudKorvoMixer = {
    &CLSID_KorvoAudioMixerFilter,      // clsID
    g_wszKorvoMixerName,               // strName
    MERIT_DO_NOT_USE,                  // dwMerit
    sizeof(kPins) / sizeof(kPins[0]),  // nPins
    kPins,                             // lpPin
};
