// The classes this module serves: the mixer filter, and on Windows its
// property page, which is registered as a COM server only (it is no filter).
#include "dsbase/module/FactoryTemplate.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "korvo/korvo_mixer.h"
#include "module/FilterSetup.h"
#if defined(_WIN32)
#include "propertypage/MixerPropertyPage.h"
#endif

CFactoryTemplate g_Templates[] = {
    {
        g_wszKorvoMixerName,                     // m_Name
        &CLSID_KorvoAudioMixerFilter,            // m_ClsID
        CKorvoAudioMixerFilter::CreateInstance,  // m_lpfnNew
        nullptr,                                 // m_lpfnInit
        &g_sudKorvoMixer,                        // m_pAMovieSetup_Filter
    },
#if defined(_WIN32)
    {
        L"Korvo Audio Mixer Property Page",  // m_Name
        &CLSID_KorvoAudioMixerPropertyPage,  // m_ClsID
        CMixerPropertyPage::CreateInstance,  // m_lpfnNew
        nullptr,                             // m_lpfnInit
        nullptr,                             // m_pAMovieSetup_Filter
    },
#endif
};

int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
