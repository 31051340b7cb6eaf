// The classes this module serves: the mixer filter, and nothing else.
#include "dsbase/module/FactoryTemplate.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "korvo/korvo_mixer.h"
#include "module/FilterSetup.h"

CFactoryTemplate g_Templates[] = {
    {
        g_wszKorvoMixerName,                     // m_Name
        &CLSID_KorvoAudioMixerFilter,            // m_ClsID
        CKorvoAudioMixerFilter::CreateInstance,  // m_lpfnNew
        nullptr,                                 // m_lpfnInit
        &g_sudKorvoMixer,                        // m_pAMovieSetup_Filter
    },
};

int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
