// The filter's registration data: its friendly name and the setup records the
// filter mapper is given. Constant data, shared by the factory template table,
// so the name and the CLSID exist once.
#pragma once

#include "platform/platform.h"
#include "dsbase/SetupData.h"

// "Korvo Audio Mixer Filter Ex".
extern const WCHAR g_wszKorvoMixerName[];

// The main input ("Input") and the output ("Output"), each taking any audio
// subtype, merit MERIT_DO_NOT_USE so that automatic graph building never picks
// the filter. The mixing inputs are not registered.
extern const AMOVIESETUP_FILTER g_sudKorvoMixer;
